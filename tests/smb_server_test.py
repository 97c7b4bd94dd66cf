"""The test's own SMB server (tests/smb_server.py) against itself: what a client
makes is what allinfo reads back, the password is checked, the guest switch holds,
and pause, resume and kill do what they say. Skipped where the server cannot run:
not root, no network namespace."""
import os
import re
import subprocess

import pytest

import smb_server


def a_share(work, name):
    folder = os.path.join(work, name)
    os.mkdir(folder, 0o755)
    return folder


@pytest.fixture(scope="module")
def server(samba, module_work):
    local = os.path.join(module_work, "local.txt")
    with open(local, "w") as f:
        f.write("hello")
    server = samba({"t": a_share(module_work, "share")}, share_options={"mangled names": "yes"})
    server.client("mkdir sub", 'put "%s" "sub/a long file name.txt"' % local, 'put "%s" ABC.TXT' % local,
                  "setmode ABC.TXT +hr", 'utimes ABC.TXT "2001:01:14-10:20:30" -1 -1 -1')
    return server


def test_what_a_client_sets_is_what_allinfo_reads_back(server):
    info = server.allinfo("ABC.TXT")
    assert (info["attributes"], info["size"], info["short_name"]) == (0x23, 5, "")
    assert info["create_time"] == (979467630 + smb_server.EPOCH_DIFFERENCE) * 10**7


def test_a_long_name_is_mangled(server):
    short = server.allinfo("sub/a long file name.txt")["short_name"]
    assert re.fullmatch(r"A[0-9A-Z_]{5}~[0-9A-Z]\.TXT", short), short


def test_a_folder_is_a_folder(server):
    assert server.allinfo("sub")["attributes"] & 0x10


def smbclient_version():
    said = subprocess.run(["smbclient", "--version"], capture_output=True, text=True, check=True).stdout
    return tuple(int(n) for n in re.match(r"Version (\d+)\.(\d+)", said).groups())


def test_allinfo_names_the_shadow_copies_the_share_lacks_from_samba_4_22_on(server):
    """Samba 4.22's allinfo (Debian 13) prints the server's refusal of the file's shadow
    copies on its standard error, and still ends with 0; 4.17's (Debian 12) prints no
    such line. Either way allinfo() reads the answer, and a real failure still raises."""
    run = server._smbclient("t", 'allinfo "sub/a long file name.txt"')
    refusals = [line for line in run.stderr.splitlines() if "shadow copy" in line]
    expected = [smb_server.shadow_copy_refusal("sub/a long file name.txt")] if smbclient_version() >= (4, 22) else []
    assert (run.returncode, refusals) == (0, expected), run.stdout + run.stderr
    assert "NT_STATUS_" not in run.stdout
    assert server.allinfo("sub/a long file name.txt")["size"] == 5
    with pytest.raises(smb_server.SmbClientError, match="NT_STATUS_OBJECT_NAME_NOT_FOUND"):
        server.allinfo("sub/no such file.txt")


def test_a_wrong_password_is_refused_and_none_is_logged(server):
    wrong = subprocess.run(["smbclient", "//127.0.0.1/t", "-s", server.config, "-U", server.user, "-c", "ls"],
                           input="", capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, PASSWD="not " + server.password))
    assert wrong.returncode != 0, "a wrong password was let in"
    assert server.password not in server.log()


def test_pause_resume_kill_and_start_again(server):
    server.pause()
    assert server._smbclient("t", "ls", timeout=1).returncode != 0, "a paused server answered"
    server.resume()
    assert server._smbclient("t", "ls").returncode == 0, "a resumed server did not answer"
    server.kill()
    assert not server.running()
    assert server._smbclient("t", "ls", timeout=10).returncode != 0, "a killed server answered"
    server.start()
    assert server.allinfo("ABC.TXT")["attributes"] == 0x23, "started again, the server lost its state"


# Last: its server takes port 445 from the one above.
def test_a_guest_is_let_in_where_the_server_lets_guests_in(samba, work):
    folder = a_share(work, "share")
    open(os.path.join(folder, "ABC.TXT"), "w").close()
    server = samba({"t": folder}, guest=True)
    guest = subprocess.run(["smbclient", "//127.0.0.1/t", "-s", server.config, "-N", "-c", "ls"],
                           capture_output=True, text=True, timeout=60)
    assert guest.returncode == 0 and "ABC.TXT" in guest.stdout, guest.stdout + guest.stderr
