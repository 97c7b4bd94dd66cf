"""What libsmbclient would do on its own while the tool lists a share, and does not:
read a password from PASSWD_FD or PASSWD_FILE (the tool reads them, with a bound),
leave part of a password in the environment, hold a run far past the answer timeout
when the server stops answering mid-listing, or print on the tool's stdout and stderr
what a user's smb.conf makes it say (while it still honours that file).

Run by pytest against the test's own Samba server (tests/smb_server.py, the samba
fixture); each run sets the share's answer timeout through TOLVANE_TEST_SMB_TIMEOUT_S,
which only tests set."""
import functools
import glob
import os
import resource
import secrets
import shutil
import subprocess
import tempfile
import time

import pytest

import log_reader

ERROR_BAD_NETPATH, ERROR_INVALID_PARAMETER, ERROR_LOGON_FAILURE = 53, 87, 1326
END = b"\r\n\r\n"
TIMEOUT = 3  # seconds: the answer timeout these runs set
# Seconds past it that a run given up on may take on a loaded machine (the sanitizer's
# build has taken 7 s past it beside other builds): still below the four waits of the
# timeout that the library would make on its own.
MARGIN = 8
# A folder whose listing takes the server long enough to be stopped in the middle of
# it: it makes each answer of several megabytes for up to seconds.
MANY = 50000
# The answer timeout of the runs against a server stopped before they connect.
STOPPED_BEFORE_TIMEOUT = 5
# The answer timeout of the run stopped mid-listing: above the server's time to make
# one answer of that folder (the whole folder takes 1.5 s on an idle machine).
STOPPED_TIMEOUT = 3


@pytest.fixture(scope="module")
def programs(tool_built, share_probe):
    return tool_built, share_probe


@pytest.fixture(scope="module")
def share(samba, module_work):
    """A server whose user's password holds "%" and a blank, with one share: a folder
    only the user may list ("private") and one of 5,000 entries; a guest is let in
    elsewhere."""
    folder = os.path.join(module_work, "share")
    os.mkdir(folder, 0o755)
    os.mkdir(os.path.join(folder, "private"), 0o700)
    open(os.path.join(folder, "private", "only for the user"), "w").close()
    make_entries(os.path.join(folder, "some"), 5000)
    server = samba({"t": folder}, password="se%cr et" + secrets.token_hex(6), guest=True)
    server.folder = folder
    return server


@pytest.fixture(scope="module")
def many(share):
    """The share's folder of MANY entries, made only where a test lists it (the server
    serves what the folder holds when asked)."""
    make_entries(os.path.join(share.folder, "many"), MANY)
    return "many"


def make_entries(folder, count):
    os.mkdir(folder)
    for i in range(count):
        os.close(os.open(os.path.join(folder, "entry %06d" % i), os.O_CREAT | os.O_WRONLY, 0o644))


@pytest.fixture
def env(tmp_path):
    """env(**variables): the test's environment without credentials, a home of the
    test's own (env.home: its ~/.smb/smb.conf none unless the test writes one) and the
    short timeout; then `variables`."""
    home = tmp_path / "home"
    home.mkdir()

    def make(**variables):
        base = {k: v for k, v in os.environ.items() if k not in ("USER", "PASSWD", "PASSWD_FD", "PASSWD_FILE")}
        base.update(HOME=str(home), TOLVANE_TEST_SMB_TIMEOUT_S=str(TIMEOUT))
        base.update(variables)
        return base

    make.home = str(home)
    return make


class Run:
    def __init__(self, tool, folder, env, pass_fds=()):
        self.dir = tempfile.mkdtemp(prefix="tolvane-tool-")
        self.path = os.path.join(self.dir, "tolvane")
        shutil.copy(tool, self.path)
        self.folder = folder
        self.started = time.monotonic()
        self.process = subprocess.Popen([self.path, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, env=env, pass_fds=pass_fds)

    def finish(self, timeout=120):
        try:
            self.out, self.err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.out, self.err = self.process.communicate()
        self.ended = time.monotonic()
        self.took = self.ended - self.started
        logs = glob.glob(os.path.join(self.dir, "Tolvane-*.log"))
        self.log = open(logs[0], "rb").read() if len(logs) == 1 else b""
        shutil.rmtree(self.dir, ignore_errors=True)
        return self

    def header_alone(self):
        dump = log_reader.read(self.log)
        return (dump.header, dump.records, dump.tail) == (self.folder.encode() + END, [], b"")

    def entries(self):
        return len(log_reader.read(self.log).records)


def connecting_since(process, timeout=60):
    """When `process` first holds a TCP socket to port 445, connected or connecting
    (a stopped server's kernel still takes the connection); None where it ended
    before. From then on the wait is for the server alone, whatever the process's own
    start took on a loaded machine (the library's load under the sanitizer: seconds)."""
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        if smb_sockets(process.pid):
            return time.monotonic()
        time.sleep(0.005)
    return None


def smb_sockets(pid):
    """The inodes of `pid`'s TCP sockets whose far end is port 445, established or
    connecting (/proc/net/tcp: state 01 or 02)."""
    try:
        held = {os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}
    except OSError:
        return set()  # gone meanwhile
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[2].endswith(":01BD") and fields[3] in ("01", "02") and "socket:[%s]" % fields[9] in held:
                    found.add(fields[9])
    return found


def start_probe(probe, folder, env, pass_fds=()):
    return subprocess.Popen([probe, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            pass_fds=pass_fds)


def probe_result(process):
    """The entries the probe listed and the last error it ended with."""
    out, err = process.communicate(timeout=120)
    words = out.split()
    assert len(words) == 4, out + err
    return int(words[1]), int(words[3])


def last_error(probe, folder, env, pass_fds=()):
    return probe_result(start_probe(probe, folder, env, pass_fds))


def password_pipe(text):
    """A pipe's read end holding `text` and then its end."""
    read_end, write_end = os.pipe()
    os.write(write_end, text.encode())
    os.close(write_end)
    return read_end


def password_file(folder, text):
    path = os.path.join(folder, "password")
    with open(path, "w") as f:
        f.write(text)
    return path


# Each way of giving the password, as Samba's clients read it: the private folder
# lists only for the user; a source that cannot be read is a refused sign-in, with
# nothing printed, never a guest's.
PASSWORD_CASES = [
    ("PASSWD_FD holding the password", "fd", lambda s: s.password + "\nnext line\n", 0, 1),
    ("PASSWD_FD at its end with no newline", "fd", lambda s: s.password, 0, 1),
    ("PASSWD_FD not open", "closed fd", None, ERROR_LOGON_FAILURE, 0),
    ("PASSWD_FD not a number", "value", lambda s: "0x3", ERROR_LOGON_FAILURE, 0),
    ("PASSWD_FD a wrong password, PASSWD's right", "fd+passwd", lambda s: "not it\n",
     ERROR_LOGON_FAILURE, 0),
    ("PASSWD_FILE holding the password", "file", lambda s: s.password + "\n", 0, 1),
    ("PASSWD_FILE missing", "missing file", None, ERROR_LOGON_FAILURE, 0),
    ("PASSWD_FILE a password of 256 bytes", "file", lambda s: "p" * 256 + "\n", ERROR_INVALID_PARAMETER, 0),
]


@pytest.mark.parametrize("what, kind, text, error, entries", PASSWORD_CASES, ids=[c[0] for c in PASSWORD_CASES])
def test_a_password_from_a_descriptor_or_a_file(programs, share, env, what, kind, text, error, entries):
    tool, probe = programs
    folder, home = "\\\\127.0.0.1\\t\\private", env.home
    for asked in ("tool", "probe"):
        variables, fds = {"USER": share.user}, ()
        if kind in ("fd", "fd+passwd"):
            fd = password_pipe(text(share))
            variables["PASSWD_FD"], fds = str(fd), (fd,)
            if kind == "fd+passwd":
                variables["PASSWD"] = share.password
        elif kind == "closed fd":
            variables["PASSWD_FD"] = "9"
        elif kind == "value":
            variables["PASSWD_FD"] = text(share)
        elif kind == "file":
            variables["PASSWD_FILE"] = password_file(home, text(share))
        else:
            variables["PASSWD_FILE"] = os.path.join(home, "nosuch")
        try:
            if asked == "tool":
                run = Run(tool, folder, env(**variables), fds).finish()
                assert (run.process.returncode, run.out, run.err) == (1 if error else 0, b"", b""), what
                assert run.entries() == (3 if entries else 0), run.log[:300]
            else:
                # A listing that opened ends with ERROR_NO_MORE_FILES (18).
                expected = (0, error) if error else (3, 18)
                assert last_error(probe, folder, env(**variables), fds) == expected, what
        finally:
            for fd in fds:
                os.close(fd)


def test_a_descriptor_that_never_gives_a_line_ends_the_run_within_the_timeout(programs, share, env):
    """A pipe whose writer stays open and silent: the run ends, refused, within the
    answer timeout (a guest is let in on this share: a password never read must not
    become a guest's sign-in either)."""
    tool, probe = programs
    read_end, write_end = os.pipe()
    try:
        env = env(USER=share.user, PASSWD_FD=str(read_end))
        # Both at once: each waits out the timeout on its own.
        probing = start_probe(probe, "\\\\127.0.0.1\\t", env, (read_end,))
        run = Run(tool, "\\\\127.0.0.1\\t", env, (read_end,)).finish(timeout=TIMEOUT + 30)
        assert (run.process.returncode, run.out, run.err) == (1, b"", b"")
        assert run.header_alone(), run.log[:300]
        assert run.took < TIMEOUT + MARGIN, run.took
        assert probe_result(probing) == (0, ERROR_LOGON_FAILURE)
    finally:
        os.close(read_end)
        os.close(write_end)


def test_a_password_in_user_is_cleared_whole_from_the_environment_during_the_listing(programs, share, env):
    """USER="WORKGROUP\\name%password" (the password holds "%" and a blank): while the
    listing is under way, /proc/PID/environ holds no byte of the password."""
    tool, _ = programs
    user = "WORKGROUP\\%s%%%s" % (share.user, share.password)
    # A listing that ended before the server was stopped (a busy machine between the
    # server's opening of the folder and its stop) is a miss of the test's timing, not
    # a result: tried again, a few times.
    for _ in range(5):
        run = Run(tool, "\\\\127.0.0.1\\t\\some", env(USER=user, TOLVANE_TEST_SMB_TIMEOUT_S="20"))
        seen = None
        try:
            # The listing stays under way while its environment is read.
            if share.stop_holders(os.path.join(share.folder, "some"), [run.process]):
                with open("/proc/%d/environ" % run.process.pid, "rb") as f:
                    seen = f.read()
        except (FileNotFoundError, ProcessLookupError):
            pass  # the run had ended
        finally:
            share.resume()
            run.finish()
        if seen:
            break
    # An ended run's environment reads empty until it is reaped.
    assert seen, "each of 5 runs ended before its environment was read"
    # The name stays; the "%" may go too; not one byte of the password may stay.
    prefix = ("USER=WORKGROUP\\%s" % share.user).encode()
    assert prefix in seen
    after = seen[seen.index(prefix) + len(prefix):][:1 + len(share.password)]
    assert after[:1] in (b"%", b"\0") and after[1:] == b"\0" * len(share.password), after
    assert share.password[-4:].encode() not in seen
    assert (run.process.returncode, run.out, run.err, run.entries()) == (0, b"", b"", 5002)


def test_a_server_stopped_mid_listing_ends_the_run_within_the_timeout(programs, share, many, env):
    """MANY entries; the server stops answering once it is sending them: status 1,
    the header alone, within the answer timeout and a margin (the library alone waits
    four times the timeout). With the default timeout the same folder lists whole while
    the server answers, though it is silent for seconds (seen: 5 s on a loaded
    machine) while it makes each answer of several megabytes."""
    tool, _ = programs
    path, folder = "\\\\127.0.0.1\\t\\" + many, os.path.join(share.folder, many)
    whole = Run(tool, path, env(TOLVANE_TEST_SMB_TIMEOUT_S="")).finish()
    assert (whole.process.returncode, whole.out, whole.err, whole.entries()) == (0, b"", b"", MANY + 2)
    run = Run(tool, path, env(TOLVANE_TEST_SMB_TIMEOUT_S=str(STOPPED_TIMEOUT)))
    try:
        assert share.stop_holders(folder, [run.process]), "the listing ended before the server was stopped"
        paused = time.monotonic()
        run.finish(timeout=4 * STOPPED_TIMEOUT + 60)
        stopped_for = time.monotonic() - paused
    finally:
        share.resume()
    assert (run.process.returncode, run.out, run.err) == (1, b"", b"")
    assert run.header_alone(), run.log[:300]
    assert stopped_for < STOPPED_TIMEOUT + MARGIN, stopped_for


def test_a_server_stopped_before_the_connection_ends_the_run_within_the_timeout(programs, share, env):
    """Within the answer timeout and a margin wide enough for a loaded machine (a run
    has taken 14.5 s past its connection beside the other stages' tests), yet below
    the tool's default of 20 s."""
    tool, probe = programs
    timeout = STOPPED_BEFORE_TIMEOUT
    env = functools.partial(env, TOLVANE_TEST_SMB_TIMEOUT_S=str(timeout))
    share.pause()
    try:
        # Both at once: each waits out the timeout on its own.
        probing = start_probe(probe, "\\\\127.0.0.1\\t", env())
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run = Run(tool, "\\\\127.0.0.1\\t", env())
        connecting = connecting_since(run.process)
        run.finish(timeout=timeout + 60)
        # The tool's own CPU time: the one child reaped meanwhile.
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        error = probe_result(probing)
    finally:
        share.resume()
    assert (run.process.returncode, run.out, run.err) == (1, b"", b"")
    assert run.header_alone()
    assert connecting is not None, "the run ended before it connected"
    waited = run.ended - connecting
    assert waited < timeout + 12, "%.1f s from the connection on (%.1f s in all, %.1f s of CPU)" % (
        waited, run.took, cpu)
    assert error == (0, ERROR_BAD_NETPATH)


CONFIGURATIONS = [
    ("an unknown parameter and log level 10", "bogus = yes\nlog level = 10\n", 0),
    # Honoured: the server speaks SMB2 and later only, so this client finds no dialect.
    ("client max protocol = NT1, with log level 10", "log level = 10\nclient max protocol = NT1\n", 1),
]


@pytest.mark.parametrize("what, text, status", CONFIGURATIONS, ids=[c[0] for c in CONFIGURATIONS])
def test_the_users_smb_conf_is_honoured_and_nothing_of_the_library_is_printed(programs, share, env, what, text, status):
    tool, _ = programs
    os.mkdir(os.path.join(env.home, ".smb"))
    with open(os.path.join(env.home, ".smb", "smb.conf"), "w") as f:
        f.write("[global]\n" + text)
    run = Run(tool, "\\\\127.0.0.1\\t\\private", env(USER=share.user, PASSWD=share.password)).finish()
    assert (run.process.returncode, run.out, run.err) == (status, b"", b""), what
    assert run.entries() == (3 if status == 0 else 0)
