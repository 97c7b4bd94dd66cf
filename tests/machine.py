"""What this machine can give a test, asked once: root, a network namespace, a private
mount namespace, FUSE. Each probe answers None where the machine gives it, else why
not, in words a skipped test can print; tests/conftest.py turns an answer into a
skip, and a test file whose every test was skipped into SKIP_STATUS for CTest."""
import ctypes
import os
import subprocess

SKIP_STATUS = 77  # CTest's skip, set as SKIP_RETURN_CODE where the tests are registered

CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000
MS_REC, MS_PRIVATE = 16384, 1 << 18


def _libc():
    return ctypes.CDLL(None, use_errno=True)


def not_root(what):
    return None if os.geteuid() == 0 else "not root: %s needs root" % what


def enter_private_network():
    """This process and its children from now on: a network namespace of their own,
    nothing in it but the loopback, up. None, or why it cannot be had."""
    refused = not_root("a private network namespace")
    if refused:
        return refused
    libc = _libc()
    if libc.unshare(CLONE_NEWNET) != 0:
        return "no network namespace: unshare(CLONE_NEWNET): " + os.strerror(ctypes.get_errno())
    up = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
    if up.returncode != 0:
        return "no loopback in the network namespace: ip link set lo up: " + (up.stdout + up.stderr).strip()
    return None


def enter_private_mounts():
    """In a child before it runs (or a probe's child): a mount namespace of its own
    whose mounts reach no other. The errno where it cannot be had, else 0."""
    libc = _libc()
    if libc.unshare(CLONE_NEWNS) != 0:
        return ctypes.get_errno()
    # Where "/" is no mount point (a plain chroot) it cannot be made private: EINVAL.
    if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        return ctypes.get_errno()
    return 0


def private_mounts():
    """None where a child can have a mount namespace of its own, else why not."""
    refused = not_root("a private mount namespace")
    if refused:
        return refused
    pid = os.fork()
    if pid == 0:
        os._exit(min(enter_private_mounts(), 255))
    _, status = os.waitpid(pid, 0)
    error = os.waitstatus_to_exitcode(status)
    if error == 0:
        return None
    return "no private mount namespace (unshare(CLONE_NEWNS), then / made private: %s%s)" % (
        os.strerror(error), "; is / a mount point? a plain chroot's is not" if error == 22 else "")


def fuse():
    """None where FUSE can be mounted, else why not."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine: FUSE is not available"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "FUSE is not available: /dev/fuse: " + e.strerror
    return None
