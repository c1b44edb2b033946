"""The kxcmd program against a running kxsp: exit statuses and the two output streams."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kxharness as kh  # noqa: E402

COM1 = {("Kxsp1Main_v1", "COM_PROT_TYPE"): 0, ("Kxsp1Main_v1", "COM_IDLE_SIZE"): 20,
        ("Kxsp1Main_v1", "COM_MTU"): 256, ("Kxsp1Main_v1", "COM_BREAK_LEN"): 10,
        "serial.opt.baud_rate": "9600"}


class KxcmdAgainstKxsp(unittest.TestCase):
    def test_commands_and_outcomes(self):
        with kh.Unit("k", "--com1", 5000, main=COM1, prot={}, verbosity=1) as u:
            u.start()
            rows = [
                # words, exit status, standard output (prefix), standard error (prefix)
                (["status", "dbi"], 0, "DBuf info: CN:", ""),
                (["status", "qscc"], 1, "", "Error: NILL.\n"),
                (["status", "qtcp"], 0, "TCP server info: CN:0 MaxCN:0 ReachMaxCN:0\n", ""),
                (["nosuch", "word"], 202, "", "Error: Command not found: nosuch\n"),
                (["status"], 204, "", "Error: Command incomplete: status\n"),
                (["putcl", "--com2"], 1, "", "Error: Wrong parameters.\n"),
                (["putcl", "-v", "3"], 0, "", ""),
                (["stdout", "hello", "world"], 0, "", ""),
                (["stderr", "to", "the", "log"], 0, "", ""),
            ]
            for words, status, out, err in rows:
                with self.subTest(words=words):
                    rc, o, e = u.kxcmd(*words)
                    self.assertEqual(rc, status, (o, e))
                    self.assertTrue(o.startswith(out), o)
                    self.assertTrue(e.startswith(err), e)
                    if not out:
                        self.assertEqual(o, "")
                    if not err:
                        self.assertEqual(e, "")
            # The verbosity of putcl took effect at once: the INFO line of qscc is logged now.
            rc, _, _ = u.kxcmd("status", "qscc")
            self.assertEqual(rc, 1)
            self.assertEqual(u.stop(), 0)
            log = u.log()
            self.assertIn("hello world \n", log)
            self.assertIn("to the log \n", log)
            self.assertEqual(log.count("INFO: kxcmd:print_status_queues: Not implemented yet"), 1)
            self.assertEqual(u.leak_report(), 0)

    def test_no_reply_from_a_stopped_unit(self):
        with kh.Unit("s", "--com1", 5000, main=COM1, prot={}) as u:
            u.start()
            self.assertEqual(u.stop(), 0)
            rc, o, e = u.kxcmd("status", "dbi", timeout_ms=300)
            self.assertEqual(rc, 251)


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
