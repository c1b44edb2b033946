"""Where the programs of a build are.

CMake writes programs.txt into every build directory: one "<target><TAB><path>" line per
program it builds, with the program's real location. Every script that runs programs of a
build (the demo, the bench scripts, the harnesses and the tests) finds them here, so that no
script keeps its own idea of the build tree's layout; testing/support/kxprograms.sh is the
same for shell scripts.

    build_dir(given=None)           the build directory: given, else $KX_BINARY_DIR, else
                                    the source tree's build/
    program(name, build=None)       the path of program `name` of that build. Raises Missing
                                    (a "missing program" message) when the build does not
                                    list the program or it is not there.
    use_build(given, *names)        for a script's main: takes the build directory given for
                                    itself and every process it starts (KX_BINARY_DIR) and
                                    exits with the message of Missing unless every named
                                    program is there.

A few programs can be replaced by a program of one's own through an environment variable
(OVERRIDES); set and not empty, it wins over the build.
"""

import os

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = "programs.txt"
OVERRIDES = {"kxsp": "KXSP", "kxcmd": "KXCMD", "kxmbpeer": "KXMBPEER", "boxhost": "BOXHOST",
             "configd-standin": "CONFIGD_STANDIN", "url_probe": "URL_PROBE"}


class Missing(RuntimeError):
    pass


def build_dir(given=None):
    return os.path.abspath(given or os.environ.get("KX_BINARY_DIR") or os.path.join(SRC, "build"))


def programs(build=None):
    """{target: path} of the build's programs.txt; empty when the build has none."""
    out = {}
    try:
        with open(os.path.join(build_dir(build), LIST)) as f:
            for line in f:
                name, sep, path = line.rstrip("\n").partition("\t")
                if sep:
                    out[name] = path
    except FileNotFoundError:
        pass
    return out


def program(name, build=None):
    env = OVERRIDES.get(name)
    if env and os.environ.get(env):
        return os.environ[env]
    b = build_dir(build)
    path = programs(b).get(name)
    if path is None:
        raise Missing("missing program %s: %s lists no such program (configure and build first: make)"
                      % (name, os.path.join(b, LIST)))
    if not os.access(path, os.X_OK):
        raise Missing("missing program %s: %s is not there (build first: make)" % (name, path))
    return path


def use_build(given, *names):
    b = build_dir(given)
    os.environ["KX_BINARY_DIR"] = b
    try:
        for name in names:
            program(name, b)
    except Missing as e:
        raise SystemExit(str(e))
    return b
