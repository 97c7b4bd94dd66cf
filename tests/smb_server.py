"""A private Samba server for tests: one smbd of Debian's `samba` package, every piece
of its state in a temporary folder, listening on 127.0.0.1 port 445 inside a network
namespace of the test's own, so it clashes with nothing on the machine and no traffic
leaves the loopback.

    import smb_server
    smb_server.enter_private_network()          # exits 77 (skipped) where it cannot run
    # (a pytest test takes the `samba` fixture of tests/conftest.py instead: it skips
    # the test, saying why, where the namespace cannot be had)
    with smb_server.SambaServer({"t": folder}) as server:
        server.client("mkdir sub", 'put local.txt "sub/a b.txt"', 'setmode "sub/a b.txt" +h')
        info = server.allinfo("sub/a b.txt")    # what a Windows client is told of it
        server.credentials()                    # {"USER": ..., "PASSWD": ...} for a client
        server.pause(); server.resume()         # SIGSTOP / SIGCONT: a server that stops answering
        server.kill()                           # SIGKILL: a server gone mid-conversation
        server.stop()                           # SIGTERM, then waits: a server stopped

- enter_private_network() moves this process, and all it starts after, into a
  network namespace of its own with the loopback up (`unshare(CLONE_NEWNET)`, then
  `ip link set lo up`). It needs root; where it is not root or the kernel gives no
  namespace it prints "SKIPPED: <why>" and exits 77, CTest's skip code.
- SambaServer(shares, ...) writes smb.conf, makes the user and starts
  `smbd --foreground` in a process group of its own; it returns once
  `smbclient ... -c ls` succeeds. `shares` maps each share's name to its folder.
  The user (`user`, "tester" by default) is mapped to this process's own Unix
  account; its password is made afresh for each server unless the test passes one.
  `guest=True` lets a client in without a password (`map to guest = Bad User`,
  `guest ok` on every share; the guest is the Unix user nobody, so the folders must
  be readable by everyone). `global_options` and `share_options` add smb.conf lines,
  such as {"store dos attributes": "yes"} or {"mangled names": "no"};
  `own_options` maps a share's name to lines for that share alone, such as
  {"d": {"msdfs root": "yes"}}.
- client(*commands) runs smbclient's commands (put, mkdir, setmode, utimes,
  allinfo, ls, ...) on a share as a Windows client would, signed in as the user,
  and returns what it printed; a command that fails raises SmbClientError
  (`allowing`: lines that name a status and are no failure, see failed()).
  Names with blanks go in double quotes, as smbclient reads them.
- start() starts the server again after stop() or kill(), with the same state.
- stop_holders(folder, runs, count) waits until `count` of the server's processes
  hold a local folder open (one per client whose listing of it is under way) and
  stops each (SIGSTOP) as soon as it is seen, so that no listing ends meanwhile:
  the moment to kill or pause mid-listing; resume() continues them.
- smbclient_command() is smbclient's command line signed in as the user, for a
  test or benchmark that runs it itself.
- allinfo(path) (allinfo_all(paths): several in one connection) parses `allinfo`: the attribute word, the short name ("" where there
  is none or it is the name itself), the size of the data stream and the four times
  as FILETIME counts of whole seconds (allinfo prints the nearest second). The one
  line smbclient 4.22 adds, its refusal of the shadow copies the share does not keep
  (shadow_copy_refusal()), is no failure; any other status is.
- stop() ends every smbd process with SIGTERM and waits for them (SIGKILL after 10
  s); kill() ends them with SIGKILL; both return once none of them runs any more.
  pause() and resume() stop and continue them.
  stop() is also what leaving the `with` block does; the temporary folder goes then.
- log() is the server's log (log level 1 unless global_options says otherwise).
"""
import ctypes
import datetime
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import machine

SKIP = machine.SKIP_STATUS
# Seconds between 1601-01-01 and 1970-01-01, the FILETIME and Unix epochs.
EPOCH_DIFFERENCE = 11644473600


class SmbClientError(Exception):
    pass


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def enter_private_network():
    """This process and its children from now on: a network namespace of their own,
    nothing in it but the loopback, up."""
    refused = machine.enter_private_network()
    if refused:
        skip(refused + " (for the test's smbd)")


def filetime(text):
    """A time as allinfo prints it ("Sun Jan 14 10:20:30 2001 UTC": rounded to the
    nearest second, in the client's TZ=UTC) as a FILETIME count."""
    match = re.match(r"\w+ (\w+ +\d+ \d+:\d+:\d+ \d+) UTC$", text.strip())
    if not match:
        raise ValueError("unexpected time from allinfo: %r" % text)
    when = datetime.datetime.strptime(match[1], "%b %d %H:%M:%S %Y").replace(tzinfo=datetime.timezone.utc)
    return (int(when.timestamp()) + EPOCH_DIFFERENCE) * 10**7


class SambaServer:
    def __init__(self, shares, user="tester", password=None, guest=False, global_options=None,
                 share_options=None, own_options=None, start_timeout=120):
        self.shares = dict(shares)
        self.user = user
        self.password = password if password is not None else secrets.token_urlsafe(18)
        self.guest = guest
        self.work = tempfile.mkdtemp(prefix="tolvane-smbd-")
        # The guest (nobody) reaches the shares' folders only through a folder it may enter.
        os.chmod(self.work, 0o755)
        self._process = None
        self._output = None
        try:
            self._configure(global_options or {}, share_options or {}, own_options or {})
            self.start(start_timeout)
        except BaseException:
            self.close()
            raise

    # --- setting up -----------------------------------------------------------

    def _path(self, *parts):
        return os.path.join(self.work, *parts)

    def _configure(self, global_options, share_options, own_options):
        for d in ("private", "lock", "state", "cache", "pid", "ncalrpc", "log"):
            os.mkdir(self._path(d), 0o700)
        unix_user = _unix_user_name()
        with open(self._path("users.map"), "w") as f:
            f.write("%s = %s\n" % (unix_user, self.user))
        options = {
            "netbios name": "TOLVANETEST",
            "workgroup": "WORKGROUP",
            "server role": "standalone server",
            "interfaces": "127.0.0.1",
            "bind interfaces only": "yes",
            "smb ports": "445",
            "disable netbios": "yes",
            "private dir": self._path("private"),
            "lock directory": self._path("lock"),
            "state directory": self._path("state"),
            "cache directory": self._path("cache"),
            "pid directory": self._path("pid"),
            "ncalrpc dir": self._path("ncalrpc"),
            "log file": self._path("log", "smbd.log"),
            "log level": "1",
            "max log size": "0",
            "passdb backend": "tdbsam:" + self._path("private", "passdb.tdb"),
            "username map": self._path("users.map"),
            "map to guest": "Bad User" if self.guest else "Never",
            "guest account": "nobody",
            "load printers": "no",
            "printing": "bsd",
            "printcap name": "/dev/null",
            "disable spoolss": "yes",
            "usershare path": "",
            "kernel oplocks": "no",
        }
        options.update(global_options)
        text = "[global]\n" + "".join("  %s = %s\n" % item for item in options.items())
        for name, folder in self.shares.items():
            share = {"path": os.path.abspath(folder), "read only": "no",
                     "guest ok": "yes" if self.guest else "no"}
            share.update(share_options)
            share.update(own_options.get(name, {}))
            text += "[%s]\n" % name + "".join("  %s = %s\n" % item for item in share.items())
        self.config = self._path("smb.conf")
        with open(self.config, "w") as f:
            f.write(text)
        # The client's credentials in a file only this process's user can read: never
        # on a command line, where every process could see them.
        self._authentication_file = self._path("private", "client.auth")
        fd = os.open(self._authentication_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("username = %s\npassword = %s\ndomain = WORKGROUP\n" % (self.user, self.password))
        made = subprocess.run(["smbpasswd", "-c", self.config, "-s", "-a", unix_user],
                              input="%s\n%s\n" % (self.password, self.password), capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError("smbpasswd could not make the user: " + made.stdout + made.stderr)

    def start(self, timeout=120):
        """Starts smbd (again, after stop or kill: the same shares, user and state)."""
        if self.running():
            return
        if getattr(self, "_output", None) is None:
            self._output = open(self._path("log", "smbd.out"), "ab")
        # smbd makes a session and process group of its own (so not started in one):
        # stop, kill and pause reach the processes it forks for each connection too.
        self._process = subprocess.Popen(["smbd", "--foreground", "-s", self.config],
                                         stdin=subprocess.DEVNULL, stdout=self._output,
                                         stderr=subprocess.STDOUT, preexec_fn=_end_with_parent)
        deadline = time.monotonic() + timeout
        share = next(iter(self.shares))
        while True:
            if self._process.poll() is not None:
                raise RuntimeError("smbd ended with status %d before it answered:\n%s"
                                   % (self._process.returncode, self.log()))
            # A client's own start takes seconds on a loaded machine: each try gets
            # what is left of the bound, not a few seconds of its own.
            left = max(5, deadline - time.monotonic())
            probe = self._smbclient(share, "ls", timeout=min(30, left))
            if probe.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise RuntimeError("smbd did not answer `smbclient -c ls` within %d s:\n%s\n%s"
                                   % (timeout, probe.stdout + probe.stderr, self.log()))
            time.sleep(0.1)

    # --- what a client does ---------------------------------------------------

    def smbclient_command(self, share=None):
        """smbclient on `share` (the first by default), signed in as the user: add
        "-c", commands. Its environment needs no PASSWD."""
        return ["smbclient", "//127.0.0.1/%s" % (share or next(iter(self.shares))), "-s", self.config,
                "-A", self._authentication_file]

    def _smbclient(self, share, commands, timeout=60, cwd=None):
        command = self.smbclient_command(share) + ["-c", commands]
        environment = dict(os.environ, TZ="UTC")
        environment.pop("PASSWD", None)
        try:
            return subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd=cwd,
                                  env=environment, errors="surrogateescape")
        except subprocess.TimeoutExpired as e:
            # What came before the timeout is bytes, whatever the run's text mode.
            out = e.stdout.decode(errors="surrogateescape") if isinstance(e.stdout, bytes) else (e.stdout or "")
            return subprocess.CompletedProcess(command, -1, out, "timed out after %d s" % timeout)

    def client(self, *commands, share=None, cwd=None, timeout=60, allowing=()):
        """Runs smbclient's `commands` in order on `share` (the first share by default),
        from the local folder `cwd` (for put and get); returns what smbclient printed.
        `allowing`: whole lines that name a status and are no failure (see failed())."""
        run = self._smbclient(share or next(iter(self.shares)), "; ".join(commands), timeout, cwd)
        if failed(run, allowing):
            raise SmbClientError("smbclient %r: status %d\n%s%s"
                                 % (commands, run.returncode, run.stdout, run.stderr))
        return run.stdout

    def allinfo(self, path, share=None):
        """What the server tells a client of `path`: attributes, short name, size and
        times (FILETIME counts)."""
        return self.allinfo_all([path], share)[0]

    def allinfo_all(self, paths, share=None):
        """allinfo of each of `paths`, in one connection."""
        return allinfo_through(lambda *commands, **options: self.client(*commands, share=share, **options), paths)

    def stop_holders(self, folder, runs, count=1, timeout=30):
        """Waits until `count` of the server's processes hold `folder` (a local path)
        open, one for each client whose listing of it is under way, and stops each
        (SIGSTOP) as soon as it is seen, so that no listing ends before the last has
        begun however busy the machine is; resume() continues them. True once `count`
        are stopped; False where one of `runs` (the clients' Popen objects) ended first:
        a miss of the test's timing, for the test to try again. Raises where neither
        comes within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        stopped = set()
        while len(stopped) < count:
            if any(run.poll() is not None for run in runs):
                return False
            if time.monotonic() > deadline:
                raise RuntimeError("the server held %s open for %d of %d clients after %d s"
                                   % (folder, len(stopped), count, timeout))
            for pid in set(self.holder_processes(folder)) - stopped:
                try:
                    os.kill(pid, signal.SIGSTOP)
                except ProcessLookupError:
                    continue  # its client's listing ended meanwhile
                stopped.add(pid)
            time.sleep(0.001)
        return True

    def holder_processes(self, folder):
        """The server's processes that hold `folder` (a local path) open."""
        target = os.path.realpath(folder)
        pids = []
        for pid in self.processes():
            try:
                if any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target for fd in os.listdir("/proc/%d/fd" % pid)):
                    pids.append(pid)
            except OSError:
                continue  # gone meanwhile
        return pids

    def processes(self):
        """The server's processes: smbd and those it forked."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.getpgid(int(entry)) == self._process.pid:
                        pids.append(int(entry))
                except ProcessLookupError:
                    pass
        return pids

    def credentials(self):
        """The user and password for a client that reads them as Samba's clients do."""
        return {"USER": self.user, "PASSWD": self.password}

    # --- the server's life ----------------------------------------------------

    def _signal_group(self, sig):
        try:
            os.killpg(self._process.pid, sig)
        except ProcessLookupError:
            pass

    def pause(self):
        self._signal_group(signal.SIGSTOP)

    def resume(self):
        self._signal_group(signal.SIGCONT)

    def stop(self):
        if self._process is None or self._process.returncode is not None:
            return
        self._signal_group(signal.SIGCONT)
        self._signal_group(signal.SIGTERM)
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._signal_group(signal.SIGKILL)
            self._process.wait()
        # The connections' processes end with the parent; any left are killed.
        self._signal_group(signal.SIGKILL)
        self._wait_gone()

    def kill(self):
        if self._process is None or self._process.returncode is not None:
            return
        self._signal_group(signal.SIGKILL)
        self._process.wait()
        self._wait_gone()

    def _wait_gone(self, timeout=10):
        """Until no process of the server is left: a signal reaches the connections'
        processes after killpg returns, and one still running holds what it held (a
        share's folder, a connection) for a server started again."""
        deadline = time.monotonic() + timeout
        while any(_alive(pid) for pid in self.processes()):
            if time.monotonic() > deadline:
                raise RuntimeError("smbd's processes %r still run %d s after the server ended"
                                   % (self.processes(), timeout))
            time.sleep(0.01)

    def running(self):
        return self._process is not None and self._process.poll() is None

    def log(self):
        text = ""
        for name in ("smbd.out", "smbd.log"):
            try:
                with open(self._path("log", name), errors="replace") as f:
                    text += f.read()
            except FileNotFoundError:
                pass
        return text

    def close(self):
        self.stop()
        if self._output is not None:
            self._output.close()
            self._output = None
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _alive(pid):
    """Whether `pid` still runs: an ended process whose parent has not reaped it yet
    is listed, as a zombie, until then."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _end_with_parent():
    """In smbd before it runs: SIGTERM when the test's process ends, even one that dies
    without stopping it (smbd's setsid keeps this; its children end with it)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def failed(run, allowing=()):
    """Whether smbclient's `run` (a CompletedProcess) failed. smbclient goes on after a
    failed command and still ends with 0, so a line that names a status (NT_STATUS_)
    is a failure too, but for the whole lines in `allowing`."""
    said = run.stdout.splitlines() + run.stderr.splitlines()
    return run.returncode != 0 or any("NT_STATUS_" in line and line not in allowing for line in said)


def shadow_copy_refusal(path, status="NT_STATUS_INVALID_DEVICE_REQUEST"):
    """The line smbclient 4.22's `allinfo` prints for `path` on a share that keeps no
    shadow copies: allinfo asks for the file's previous versions too, the server
    refuses with `status` (Samba's smbd, with no shadow_copy VFS module:
    INVALID_DEVICE_REQUEST; ksmbd: NOT_SUPPORTED), and smbclient names the refusal
    on its standard error and still ends with 0. smbclient 4.17 prints no such line."""
    return "%s getting shadow copy data for \\%s" % (status, path.replace("/", "\\"))


def allinfo_through(client, paths, refusal="NT_STATUS_INVALID_DEVICE_REQUEST"):
    """allinfo of each of `paths` through `client` (a callable that runs smbclient's
    commands in one connection and returns what it printed, taking `allowing`: the
    lines that are no failure), for any SMB server; `refusal`: the status with which
    the server refuses shadow copies (see shadow_copy_refusal)."""
    text = client(*('allinfo "%s"' % p for p in paths), allowing={shadow_copy_refusal(p, refusal) for p in paths})
    reports = text.split("altname:")[1:]
    if len(reports) != len(paths):
        raise SmbClientError("allinfo of %d paths gave %d reports:\n%s" % (len(paths), len(reports), text))
    return [_parse_allinfo(path, "altname:" + report) for path, report in zip(paths, reports)]


def _parse_allinfo(path, text):
    info = {"short_name": "", "size": 0}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        key, value = key.strip(), value.strip()
        if key == "altname":
            info["short_name"] = value if value != path.rsplit("/", 1)[-1] else ""
        elif key in ("create_time", "access_time", "write_time", "change_time"):
            info[key] = filetime(value)
        elif key == "attributes":
            info["attributes"] = int(re.search(r"\((0x)?([0-9a-fA-F]+)\)", value)[2], 16)
        elif key == "stream" and value.startswith("[::$DATA]"):
            info["size"] = int(value.split(",")[1].split()[0])
    if "attributes" not in info:
        raise SmbClientError("allinfo %r gave no attributes:\n%s" % (path, text))
    return info


def _unix_user_name():
    import pwd
    return pwd.getpwuid(os.geteuid()).pw_name

