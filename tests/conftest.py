"""What the Python tests share: the built programs they are given (cmake/testing.cmake
passes them as options), folders to work in, and the servers, volumes and prefixes
they need, each made by a fixture that skips the test, saying why, where the machine
cannot give it. A test file whose every test was skipped ends with CTest's skip status."""
import contextlib
import os
import shutil
import subprocess
import tempfile

import pytest

import machine
import ntfs_image
import smb_server

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = {
    "--tool": "the built tolvane (tolvane.exe in the Windows build)",
    "--fault-shim": "tests/fault_shim.cpp built: preloaded to fail the system calls a test names",
    "--share-probe": "tests/share_probe.cpp built: prints a listing's last error",
    "--scripts": "the project's scripts folder",
    "--wine": "the Wine launcher that runs the .exe",
    "--linux-tool": "the Linux tolvane, beside the Windows one",
}


def pytest_addoption(parser):
    for option, what in PROGRAMS.items():
        parser.addoption(option, help=what)


def pytest_sessionfinish(session, exitstatus):
    """Every test skipped and none failed: the file as a whole is skipped, for CTest."""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    stats = reporter.stats if reporter else {}
    if exitstatus == 0 and stats.get("skipped") and not stats.get("passed"):
        session.exitstatus = machine.SKIP_STATUS


def _program(request, option):
    value = request.config.getoption(option)
    if not value:
        pytest.fail("%s is not given: %s" % (option, PROGRAMS[option]), pytrace=False)
    return os.path.abspath(value)


@pytest.fixture(scope="session")
def tool_built(request):
    return _program(request, "--tool")


@pytest.fixture(scope="session")
def fault_shim(request):
    return _program(request, "--fault-shim")


@pytest.fixture(scope="session")
def share_probe(request):
    return _program(request, "--share-probe")


@pytest.fixture(scope="session")
def scripts(request):
    return _program(request, "--scripts")


@pytest.fixture(scope="session")
def linux_tool(request):
    return _program(request, "--linux-tool")


def _scratch(prefix):
    # Readable by everyone: Samba's guest and the tests that run the tool as another
    # user reach what is made inside.
    path = tempfile.mkdtemp(prefix=prefix)
    os.chmod(path, 0o755)
    return path


@pytest.fixture
def work():
    """A folder of the test's own, removed after it."""
    path = _scratch("tolvane-test-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def module_work():
    """A folder that the tests of one file share, removed after the last."""
    path = _scratch("tolvane-tests-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def need(program, package):
    """A program the tests need fails them where it is missing: scripts/install-deps.sh
    installs it, so its absence is an install fault, not a limit of the machine."""
    if shutil.which(program) is None:
        pytest.fail("%s is missing (scripts/install-deps.sh installs %s)" % (program, package), pytrace=False)


@pytest.fixture(scope="session")
def private_network():
    """This process and all it starts after: a network namespace of its own, the
    loopback up; the test is skipped where the machine gives none."""
    refused = machine.enter_private_network()
    if refused:
        pytest.skip(refused)


@pytest.fixture(scope="session")
def private_mounts():
    """A child may have a mount namespace of its own (machine.enter_private_mounts);
    the test is skipped where the machine gives none."""
    refused = machine.private_mounts()
    if refused:
        pytest.skip(refused)


@pytest.fixture(scope="module")
def samba(private_network):
    """samba(shares, **options): a private smbd (tests/smb_server.py) serving
    `shares`, stopped after the last test of the file. One at a time: each listens on
    port 445 of the namespace, so the one before is stopped first."""
    need("smbd", "samba")
    need("smbclient", "smbclient")
    servers = []

    def start(shares, **options):
        for server in servers:
            server.close()
        servers.append(smb_server.SambaServer(shares, **options))
        return servers[-1]

    yield start
    for server in servers:
        server.close()


class NtfsVolume:
    """An NTFS image of `size` bytes made by mkntfs (tests/ntfs_image.py: sparse, quick;
    `cluster` bytes a cluster, or mkntfs's own choice), or one made before (no size),
    mounted with ntfs-3g at `mnt` by mount(): on the image file, or on a read-only
    loop device over it. mount() answers None or why ntfs-3g did not mount it;
    unmount() returns once ntfs-3g has written the volume back and left, and detaches
    the loop device."""

    def __init__(self, work, size, image="ntfs.img", mnt="mnt", cluster=None):
        self.image, self.mnt = os.path.join(work, image), os.path.join(work, mnt)
        os.makedirs(self.mnt, exist_ok=True)
        if size is not None:
            ntfs_image.make(self.image, size, cluster)
        self.mounted = self.loop = None

    def mount(self, read_only=False, loop_device=False):
        try:
            if loop_device:
                self.loop = ntfs_image.LoopDevice(self.image)
            self.mounted = ntfs_image.Mount(self.loop.device if loop_device else self.image, self.mnt, read_only)
        except OSError as e:
            self.unmount()
            return str(e)
        return None

    @contextlib.contextmanager
    def out_of_reach(self):
        """While it lasts, the image is not where the mount table says the mount's
        source is (ntfs-3g keeps it open), so that the tool cannot read the folder's
        own index and lists the driver's view."""
        moved = self.image + ".moved"
        os.rename(self.image, moved)
        try:
            yield
        finally:
            os.rename(moved, self.image)

    def unmount(self):
        if self.mounted:
            self.mounted.unmount()
            self.mounted = None
        if self.loop:
            self.loop.detach()
            self.loop = None


@pytest.fixture(scope="module")
def ntfs_volume(module_work):
    """A fresh 16 MiB NTFS volume mounted through FUSE, unmounted after the last test
    of the file; the test is skipped where FUSE is missing."""
    for program in ("mkntfs", "ntfs-3g"):
        need(program, "ntfs-3g")
    refused = machine.fuse()
    if refused:
        pytest.skip(refused)
    volume = NtfsVolume(module_work, 16 << 20)
    refused = volume.mount()
    if refused:
        # libfuse's own complaints ("fuse: device not found", "fuse: mount failed").
        if "fuse:" in refused.lower():
            pytest.skip("FUSE is not available: " + refused)
        pytest.fail(refused, pytrace=False)
    yield volume
    volume.unmount()


@pytest.fixture(scope="session")
def wine(request):
    """The Wine launcher, with a prefix: CTest's (WINEPREFIX, made by the wine_prefix
    fixture of cmake/testing.cmake) where there is one, else one of the run's own."""
    launcher = _program(request, "--wine")
    prefix = os.environ.get("WINEPREFIX")
    if prefix and os.path.isfile(os.path.join(prefix, "system.reg")):
        yield launcher
        return
    own = tempfile.mkdtemp(prefix="tolvane-wine-prefix-")
    environment = dict(os.environ, WINEPREFIX=own)
    script = os.path.join(HERE, "..", "scripts", "wine-prefix.sh")
    made = subprocess.run([script, "start"], env=environment, capture_output=True, text=True, timeout=600)
    if made.returncode != 0:
        subprocess.run([script, "stop"], env=environment, check=False)
        pytest.skip("no Wine prefix can be made here: scripts/wine-prefix.sh start: status %d %s"
                    % (made.returncode, (made.stdout + made.stderr).strip()))
    os.environ["WINEPREFIX"] = own
    yield launcher
    subprocess.run([script, "stop"], env=environment, check=False)
