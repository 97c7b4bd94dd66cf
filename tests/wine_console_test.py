"""The Windows tool's usage path through a real console: started under Wine on a
pseudo-terminal, the process gets a Wine console drawn on that terminal, and its
key wait reads that console's input."""
import fcntl
import os
import pty
import re
import struct
import termios
import time

import pytest

from terminal import read_until

USAGE = ["Please specify a folder path as first argument, or drag and drop a folder onto this program.",
         "",
         "Any key to quit."]
# A cold Wine start takes many seconds; nothing here is timed beyond these bounds.
START_SECONDS = 120
EXIT_SECONDS = 60


def screen_lines(data):
    """The text Wine's console drew: it moves the cursor over blanks (ESC [ n C)
    and wraps its drawing in other control sequences."""
    text = data.decode("latin-1")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return [line.rstrip() for line in text.replace("\r", "").split("\n")]


def shows_usage(data):
    lines = screen_lines(data)
    return any(lines[i:i + 3] == USAGE for i in range(len(lines)))


class Console:
    """The .exe started under Wine on a pseudo-terminal of its own."""

    def __init__(self, wine, exe):
        self.status = None
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            # Wide enough that the console draws the usage line unwrapped.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
            os.execv(wine, [wine, exe])

    def close(self):
        if self.status is None:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.master)

    def exit_status(self):
        deadline = time.monotonic() + EXIT_SECONDS
        while time.monotonic() < deadline:
            read_until(self.master, lambda d: False, 0.2)  # keep the terminal drained
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
        pytest.fail("the tool did not end after the key")

    def assert_shows_usage_and_waits(self):
        shown = read_until(self.master, shows_usage, START_SECONDS)
        assert shows_usage(shown), screen_lines(shown)
        # Still waiting a while later: no key, no end.
        read_until(self.master, lambda d: False, 2.0)
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid:
            self.status = os.waitstatus_to_exitcode(status)
        assert pid == 0, "ended without a key, status %s" % self.status


@pytest.fixture
def console(wine, tool_built):
    console = Console(wine, tool_built)
    yield console
    console.close()


KEYS = {"a plain key": b"x", "an arrow key": b"\x1b[A"}  # the arrow: the terminal's cursor-up sequence


@pytest.mark.parametrize("key", KEYS.values(), ids=KEYS.keys())
def test_a_key_ends_the_wait_with_status_1(console, key):
    console.assert_shows_usage_and_waits()
    os.write(console.master, key)
    assert console.exit_status() == 1
