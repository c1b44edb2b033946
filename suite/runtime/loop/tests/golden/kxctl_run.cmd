timers debug
probe add 3 4
probe add 3
probe bare
timers
timers stop
-h
   

nosuch debug
timers --help
