"""The usage path on a real pseudo-terminal: the text, the wait for one key, and
nothing of the key left over for the shell afterwards."""
import os
import pty
import shutil
import signal
import subprocess
import time

import pytest

from terminal import read_until

USAGE = (b"Please specify a folder path as first argument, or drag and drop a folder onto this program.\r\n"
         b"\r\n"
         b"Any key to quit.\r\n")


class Terminal:
    """A fresh copy of the tool in a folder of its own, run on new terminals."""

    def __init__(self, built, folder):
        self.dir = folder
        self.tool = os.path.join(folder, "tolvane")
        shutil.copy(built, self.tool)

    def logs(self):
        return [n for n in os.listdir(self.dir) if n.startswith("Tolvane-")]

    def spawn(self, args=""):
        """The tool, run by a shell on a new terminal; after it the shell reports the
        status and whatever input the terminal still holds."""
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
        assert os.waitstatus_to_exitcode(status) == 0
        return out

    def assert_waits(self, pid, master):
        shown = read_until(master, lambda d: USAGE in d)
        assert shown == USAGE
        # Still waiting: nothing more comes, and the shell has not gone on.
        assert read_until(master, lambda d: False, timeout=0.5) == b""
        assert os.waitpid(pid, os.WNOHANG) == (0, 0)


@pytest.fixture
def terminal(tool_built, work):
    return Terminal(tool_built, work)


def typed_ahead(terminal):
    path = os.path.join(terminal.dir, "input.txt")
    with open(path, "wb") as f:
        f.write(b"typed ahead\n" * 100)
    return '< "%s"' % path


# (the tool's arguments, the key typed)
KEYS = {
    "one key without Enter ends it with status 1": (lambda t: "", b"x"),
    "an arrow key leaves nothing on the terminal": (lambda t: "", b"\x1b[A"),
    "an empty first argument is no argument": (lambda t: '""', b"q"),
    "data on a redirected standard input does not end the wait": (typed_ahead, b" "),
}


@pytest.mark.parametrize("args, key", KEYS.values(), ids=KEYS.keys())
def test_the_usage_waits_for_one_key_and_leaves_nothing_behind(terminal, args, key):
    pid, master = terminal.spawn(args(terminal))
    terminal.assert_waits(pid, master)
    os.write(master, key)
    assert terminal.finish(pid, master) == b"status=1\r\nleft[]"
    assert terminal.logs() == []


def terminal_mode(master):
    return subprocess.run(["stty", "-a"], stdin=master, capture_output=True).stdout


def test_the_terminal_mode_is_restored_when_a_signal_ends_the_wait(terminal):
    pid, master = pty.fork()
    if pid == 0:
        os.execv(terminal.tool, [terminal.tool])
    assert read_until(master, lambda d: USAGE in d) == USAGE
    # The tool sets the mode for its wait after or while it prints: waited for, with a bound.
    deadline = time.monotonic() + 10
    mode_while_waiting = terminal_mode(master)
    while b"-icanon" not in mode_while_waiting and time.monotonic() < deadline:
        time.sleep(0.01)
        mode_while_waiting = terminal_mode(master)
    os.kill(pid, signal.SIGTERM)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == -signal.SIGTERM
    mode_after = terminal_mode(master)
    os.close(master)
    assert b"-icanon" in mode_while_waiting
    assert b" icanon" in mode_after
    assert b" echo" in mode_after


def test_without_a_terminal_it_ends_at_once(terminal):
    start = time.monotonic()
    done = subprocess.run([terminal.tool], stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True, timeout=10)
    assert time.monotonic() - start < 5
    assert done.returncode == 1
    assert done.stdout == USAGE.replace(b"\r\n", b"\n")
    assert terminal.logs() == []
