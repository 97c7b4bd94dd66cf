"""scripts/dump.sh says what a run did: where the dump is, that the folder could not
be listed (the log holds its header alone), that the dump is not whole, or that the
log's name is no regular file. The script runs in a copy of the project's scripts
beside the built tool, with the install and build steps stubbed out."""
import errno
import os
import shutil
import subprocess
import time

import pytest


@pytest.fixture(scope="module")
def project(tool_built, scripts, module_work):
    """A project tree whose dump.sh finds the tool already built; its folders to dump."""
    root = os.path.join(module_work, "project")
    os.makedirs(os.path.join(root, "scripts"))
    os.makedirs(os.path.join(root, "build", "tool"))
    for name in ("dump.sh", "debian-path.sh"):
        shutil.copy(os.path.join(scripts, name), os.path.join(root, "scripts", name))
    for name in ("install-deps.sh", "build.sh"):
        with open(os.path.join(root, "scripts", name), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(root, "scripts", name), 0o755)
    shutil.copy(tool_built, os.path.join(root, "build", "tool", "tolvane"))
    folder = os.path.join(module_work, "folder")
    os.mkdir(folder)
    for name in ("a", "victim"):
        open(os.path.join(folder, name), "w").close()
    # A dump far larger than a pipe's buffer: what the run added is read past its first block.
    big = os.path.join(module_work, "big")
    os.mkdir(big)
    for name in ["victim"] + ["%05d" % i for i in range(5000)]:
        open(os.path.join(big, name), "w").close()
    return {"root": root, "home": os.path.join(root, "build", "tool"), "folder": folder, "big": big,
            "missing": os.path.join(module_work, "missing")}


def shim(fault_shim):
    return dict(LD_PRELOAD=fault_shim,
                TOLVANE_FAULTS="statx:%d:0:victim\nfstatat:%d:0:victim" % (errno.EIO, errno.EIO),
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


def fifos(home):
    # Every second the run may start in: dump.sh checks its packages and the
    # build first, which on a busy machine takes more than a few seconds.
    now = int(time.time())
    for t in range(now, now + 600):
        os.mkfifo(os.path.join(home, "Tolvane-%d.log" % t))


# (the folder, the faults, a preparation, status, the message's beginning, whether it names the log)
CASES = {
    "a folder listed whole": ("folder", False, None, 0, "status 0: the dump of {folder} is at the end of ", True),
    "a folder that does not exist": ("missing", False, None, 1,
                                     "status 1: {folder} could not be listed (missing, not a folder, or no access): ",
                                     True),
    "an entry whose status cannot be read": ("folder", True, None, 1, "status 1: the dump of {folder} at the end of ",
                                             True),
    "a big folder with such an entry": ("big", True, None, 1, "status 1: the dump of {folder} at the end of ", True),
    "FIFOs at the log's names": ("folder", False, fifos, 1, "status 1: nothing was written: the log's name ", False),
}


@pytest.mark.parametrize("which, faulty, prepare, want_status, want_message, names_log", CASES.values(),
                         ids=CASES.keys())
def test_the_script_says_what_the_run_did(project, fault_shim, which, faulty, prepare, want_status, want_message,
                                          names_log):
    home, listed = project["home"], project[which]
    for name in os.listdir(home):
        if name.startswith("Tolvane-"):
            os.remove(os.path.join(home, name))
    if prepare:
        prepare(home)
    environment = dict(os.environ, **(shim(fault_shim) if faulty else {}))
    run = subprocess.run([os.path.join(project["root"], "scripts", "dump.sh"), listed], capture_output=True,
                         text=True, env=environment, stdin=subprocess.DEVNULL, timeout=120)
    message = run.stdout.strip()
    want_message = want_message.format(folder=listed)
    assert run.returncode == want_status, message
    assert message.startswith(want_message)
    if names_log:
        log = message[len(want_message):].split(" holds")[0].split(" is not whole")[0]
        assert log.startswith(home + "/Tolvane-") and os.path.isfile(log), "the log it names is not the run's"
