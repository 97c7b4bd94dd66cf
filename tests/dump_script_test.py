#!/usr/bin/env python3
"""scripts/dump.sh says what a run did: where the dump is, that the folder could not
be listed (the log holds its header alone), that the dump is not whole, or that the
log's name is no regular file. The script runs in a copy of the project's scripts
beside the built tool, with the install and build steps stubbed out.
Arguments: the built tolvane, the fault shim, the project's scripts folder."""
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOOL, SHIM, SCRIPTS = (os.path.abspath(a) for a in sys.argv[1:4])


def project(work):
    """A project tree whose dump.sh finds the tool already built."""
    root = os.path.join(work, "project")
    os.makedirs(os.path.join(root, "scripts"))
    os.makedirs(os.path.join(root, "build", "tool"))
    for name in ("dump.sh", "debian-path.sh"):
        shutil.copy(os.path.join(SCRIPTS, name), os.path.join(root, "scripts", name))
    for name in ("install-deps.sh", "build.sh"):
        with open(os.path.join(root, "scripts", name), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(root, "scripts", name), 0o755)
    shutil.copy(TOOL, os.path.join(root, "build", "tool", "tolvane"))
    return root


def main():
    work = tempfile.mkdtemp(prefix="tolvane-dump-script-")
    failures = []
    try:
        root = project(work)
        home = os.path.join(root, "build", "tool")
        folder = os.path.join(work, "folder")
        os.mkdir(folder)
        for name in ("a", "victim"):
            open(os.path.join(folder, name), "w").close()
        # A dump far larger than a pipe's buffer: what the run added is read past its first block.
        big = os.path.join(work, "big")
        os.mkdir(big)
        for name in ["victim"] + ["%05d" % i for i in range(5000)]:
            open(os.path.join(big, name), "w").close()
        missing = os.path.join(work, "missing")
        shim = dict(LD_PRELOAD=SHIM, TOLVANE_FAULTS="statx:%d:0:victim\nfstatat:%d:0:victim" % (errno.EIO, errno.EIO),
                    ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

        def fifos():
            # Every second the run may start in: dump.sh checks its packages and the
            # build first, which on a busy machine takes more than a few seconds.
            now = int(time.time())
            for t in range(now, now + 600):
                os.mkfifo(os.path.join(home, "Tolvane-%d.log" % t))

        # (what, folder, environment, preparation, status, the message's beginning, a log named in it)
        cases = [
            ("a folder listed whole", folder, {}, None, 0, "status 0: the dump of %s is at the end of " % folder, True),
            ("a folder that does not exist", missing, {}, None, 1,
             "status 1: %s could not be listed (missing, not a folder, or no access): " % missing, True),
            ("an entry whose status cannot be read", folder, shim, None, 1,
             "status 1: the dump of %s at the end of " % folder, True),
            ("a big folder with such an entry", big, shim, None, 1, "status 1: the dump of %s at the end of " % big,
             True),
            ("FIFOs at the log's names", folder, {}, fifos, 1,
             "status 1: nothing was written: the log's name ", False),
        ]
        for what, listed, environment, prepare, want_status, want_message, names_log in cases:
            for name in os.listdir(home):
                if name.startswith("Tolvane-"):
                    os.remove(os.path.join(home, name))
            if prepare:
                prepare()
            run = subprocess.run([os.path.join(root, "scripts", "dump.sh"), listed], capture_output=True, text=True,
                                 env=dict(os.environ, **environment), stdin=subprocess.DEVNULL, timeout=120)
            message = run.stdout.strip()
            problems = []
            if run.returncode != want_status:
                problems.append("status %d" % run.returncode)
            if not message.startswith(want_message):
                problems.append("it said %r" % message)
            elif names_log:
                log = message[len(want_message):].split(" holds")[0].split(" is not whole")[0]
                if not (log.startswith(home + "/Tolvane-") and os.path.isfile(log)):
                    problems.append("the log it names, %r, is not the run's" % log)
            print("%-40s %s" % (what, "; ".join(problems) or "as expected: " + message))
            if problems:
                failures.append(what)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
