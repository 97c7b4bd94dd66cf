#!/usr/bin/env python3
"""The usage path on a real pseudo-terminal: the text, the wait for one key, and
nothing of the key left over for the shell afterwards."""
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from terminal import read_until

TOOL_BUILT = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tolvane"
USAGE = (b"Please specify a folder path as first argument, or drag and drop a folder onto this program.\r\n"
         b"\r\n"
         b"Any key to quit.\r\n")


class on_a_terminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tolvane-pty-")
        self.tool = os.path.join(self.dir, "tolvane")
        shutil.copy(TOOL_BUILT, self.tool)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def logs(self):
        return [n for n in os.listdir(self.dir) if n.startswith("Tolvane-")]

    # The tool, run by a shell on a new terminal; after it the shell reports the
    # status and whatever input the terminal still holds.
    def spawn(self, args=""):
        script = ('"$0" %s; echo "status=$?"; stty -icanon -echo min 0 time 5; '
                  'printf "left["; cat; printf "]"' % args)
        pid, master = pty.fork()
        if pid == 0:
            os.execv("/bin/sh", ["sh", "-c", script, self.tool])
        return pid, master

    def finish(self, pid, master):
        out = read_until(master, lambda d: d.endswith(b"]"), timeout=10)
        _, status = os.waitpid(pid, 0)
        os.close(master)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        return out

    def assert_waits(self, pid, master):
        shown = read_until(master, lambda d: USAGE in d)
        self.assertEqual(shown, USAGE)
        # Still waiting: nothing more comes, and the shell has not gone on.
        self.assertEqual(read_until(master, lambda d: False, timeout=0.5), b"")
        self.assertEqual(os.waitpid(pid, os.WNOHANG), (0, 0))

    def test_one_key_without_enter_ends_it_with_status_1(self):
        pid, master = self.spawn()
        self.assert_waits(pid, master)
        os.write(master, b"x")
        out = self.finish(pid, master)
        self.assertEqual(out, b"status=1\r\nleft[]")
        self.assertEqual(self.logs(), [])

    def test_an_arrow_key_leaves_nothing_on_the_terminal(self):
        pid, master = self.spawn()
        self.assert_waits(pid, master)
        os.write(master, b"\x1b[A")
        self.assertEqual(self.finish(pid, master), b"status=1\r\nleft[]")

    def test_an_empty_first_argument_is_no_argument(self):
        pid, master = self.spawn('""')
        self.assert_waits(pid, master)
        os.write(master, b"q")
        self.assertEqual(self.finish(pid, master), b"status=1\r\nleft[]")
        self.assertEqual(self.logs(), [])

    def test_data_on_a_redirected_standard_input_does_not_end_the_wait(self):
        typed_ahead = os.path.join(self.dir, "input.txt")
        with open(typed_ahead, "wb") as f:
            f.write(b"typed ahead\n" * 100)
        pid, master = self.spawn('< "%s"' % typed_ahead)
        self.assert_waits(pid, master)
        os.write(master, b" ")
        self.assertEqual(self.finish(pid, master), b"status=1\r\nleft[]")

    def test_the_terminal_mode_is_restored_when_a_signal_ends_the_wait(self):
        pid, master = pty.fork()
        if pid == 0:
            os.execv(self.tool, [self.tool])
        self.assertEqual(read_until(master, lambda d: USAGE in d), USAGE)
        time.sleep(0.2)
        mode_while_waiting = subprocess.run(["stty", "-a"], stdin=master, capture_output=True).stdout
        os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), -signal.SIGTERM)
        mode_after = subprocess.run(["stty", "-a"], stdin=master, capture_output=True).stdout
        os.close(master)
        self.assertIn(b"-icanon", mode_while_waiting)
        self.assertIn(b" icanon", mode_after)
        self.assertIn(b" echo", mode_after)

    def test_without_a_terminal_it_ends_at_once(self):
        start = time.monotonic()
        done = subprocess.run([self.tool], stdin=subprocess.DEVNULL, capture_output=True,
                              start_new_session=True, timeout=10)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, USAGE.replace(b"\r\n", b"\n"))
        self.assertEqual(self.logs(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
