"""Folders on an SMB share, dumped by the tool from the test's own Samba server
(tests/smb_server.py): each record is what the server tells a Windows client
(smbclient's allinfo: attribute word, short name, size, creation time), for every
form of a share's path, and a DFS link, the reparse point Samba reports, with its
tag 0; and every failure (a wrong password, a missing share or folder, no server
listening) ends with status 1, the header alone and the error Windows gives, with no
credential in any output or file; without libsmbclient a share fails the same way
while a local folder is listed, and a local listing never loads the library. A
server that stops answering, is stopped or is killed mid-listing:
smb_server_gone_test.py. Skipped where the server cannot run: not root, no network
namespace."""
import os
import subprocess

import pytest

import log_reader
from log_reader import END, narrow
from share_runs import (ERROR_ACCESS_DENIED, ERROR_BAD_NET_NAME, ERROR_BAD_NETPATH, ERROR_DIRECTORY,
                        ERROR_INVALID_NAME, ERROR_LOGON_FAILURE, ERROR_NOT_SUPPORTED, ERROR_PATH_NOT_FOUND,
                        FILE_ATTRIBUTE_REPARSE_POINT, SET_TIME, Share, assert_fails, assert_no_credential_anywhere,
                        dumped, header_only, wrong_password, wrong_password_in_user)


@pytest.fixture(scope="module")
def share(samba, module_work, tool_built, share_probe):
    return Share(samba, module_work, tool_built, share_probe)


def mismatched_records(share, log, share_path, names):
    """Every entry's block against what allinfo tells of it: what differs."""
    by_name = log_reader.read(log).by_name()
    if sorted(by_name) != sorted([".", ".."] + [narrow(n) for n in names]):
        return ["the dump lists %r" % sorted(by_name)]
    problems = ["%r is no folder" % dot for dot in (".", "..") if not by_name[dot].attributes & 0x10]
    infos = share.allinfo_all([share_path + n for n in names])
    for name, info in zip(names, infos):
        record = by_name[narrow(name)]
        # allinfo prints the nearest whole second.
        got = (record.attributes, record.short, record.size, (record.creation + 5 * 10**6) // 10**7)
        expected = (info["attributes"], info["short_name"], info["size"], info["create_time"] // 10**7)
        if got != expected:
            problems.append("%s: the dump gives %r, allinfo %r" % (name, got, expected))
        if record.reserved0 is not None:
            problems.append("%s: dwReserved0 shown" % name)
    return problems


ROOT_NAMES = ["sub", "Hidden", "big.bin", "ABC.TXT", "plain.txt", "private", "many"]
SUB_NAMES = ["Caf\u00e9 & 100% #1", "a long file name.txt", "SHORT.TXT"]
# A share's path in each form: (the path, the folder in the share, its entries, who lists it)
FORMS = [
    ("\\\\127.0.0.1\\t\\", "", ROOT_NAMES, "user"),
    ("\\\\127.0.0.1\\t", "", ROOT_NAMES, "user"),
    ("//127.0.0.1/t/sub", "sub/", SUB_NAMES, "user"),
    ("\\\\?\\UNC\\127.0.0.1\\t\\sub", "sub/", SUB_NAMES, "user"),
    ("\\\\127.0.0.1/t\\Hidden\\..\\.\\sub\\\\", "sub/", SUB_NAMES, "user"),
    ("//127.0.0.1/t/../sub", "sub/", SUB_NAMES, "user"),
    ("\\\\127.0.0.1\\t\\sub\\Caf\u00e9 & 100% #1", "sub/Caf\u00e9 & 100% #1/", ["\u4e2d.txt"], "user"),
    ("//127.0.0.1/t/sub", "sub/", SUB_NAMES, "guest"),
]
# Facts the share was made with, spelled out once: (attributes, short name or None
# where it is mangled, size, creation time or None where it is the server's own).
MADE = {
    "ABC.TXT": (0x27, "", 5, SET_TIME), "plain.txt": (0x80, "", 5, None),
    "big.bin": (0x20, "", 5 * 1024 * 1024 + 3, None),
    "a long file name.txt": (0x20, None, 5, SET_TIME), "SHORT.TXT": (0x20, "", 5, None),
    "Hidden": (0x12, "", 0, None)}


@pytest.mark.parametrize("path, share_path, names, who", FORMS, ids=["%s (%s)" % (f[0], f[3]) for f in FORMS])
def test_every_form_of_a_shares_path_lists_the_records_the_server_tells(share, path, share_path, names, who):
    share.serving()
    status, printed, log = share.tool.dump(path, getattr(share, who))
    assert (status, printed) == (0, b"")
    assert log.startswith(dumped(path) + END), "the header is not the folder as typed: %r" % log[:80]
    assert mismatched_records(share, log, share_path, names) == []
    records = log_reader.read(log).by_name()
    for name in set(MADE) & set(records):
        attributes, short, size, creation = MADE[name]
        r = records[name]
        assert (r.attributes, r.size) == (attributes, size), name
        if short is not None:
            assert r.short == short, name
        if creation is not None:
            assert r.creation == creation, name
    if "a long file name.txt" in records:
        short = records["a long file name.txt"].short
        assert short.startswith("A") and "~" in short, "the long name has no mangled short name: %r" % short


def test_a_dfs_link_is_a_reparse_point_with_the_tag_0(share):
    """The library does not pass the link's tag on: 0."""
    share.serving()
    status, printed, log = share.tool.dump("\\\\127.0.0.1\\d", share.user)
    assert (status, printed) == (0, b"")
    link = log_reader.read(log).by_name().get("link")
    assert link is not None and link.attributes & FILE_ATTRIBUTE_REPARSE_POINT and link.reserved0 == 0, link


FAILURES = {
    "wrong password": ("\\\\127.0.0.1\\t\\sub", wrong_password, ERROR_LOGON_FAILURE),
    "wrong password in USER": ("//127.0.0.1/t", wrong_password_in_user, ERROR_LOGON_FAILURE),
    "missing share": ("\\\\127.0.0.1\\nosuch", lambda s: s.user, ERROR_BAD_NET_NAME),
    "missing share, folder": ("\\\\127.0.0.1\\nosuch\\sub", lambda s: s.user, ERROR_BAD_NET_NAME),
    "missing folder": ("\\\\127.0.0.1\\t\\nosuch", lambda s: s.user, ERROR_PATH_NOT_FOUND),
    "a file": ("\\\\127.0.0.1\\t\\ABC.TXT", lambda s: s.user, ERROR_DIRECTORY),
    "no access for the guest": ("\\\\127.0.0.1\\t\\private", lambda s: s.guest, ERROR_ACCESS_DENIED),
    "no share named": ("\\\\127.0.0.1", lambda s: s.user, ERROR_INVALID_NAME),
    "no server listening": ("\\\\127.0.0.2\\t", lambda s: s.user, ERROR_BAD_NETPATH),
}


@pytest.mark.parametrize("path, environment, error", FAILURES.values(), ids=FAILURES.keys())
def test_a_failure_ends_with_1_the_header_alone_and_the_error_windows_gives(share, path, environment, error):
    share.serving()
    assert_fails(share, path, environment(share), error)


def test_without_libsmbclient_a_share_fails(share, private_mounts):
    path = "\\\\127.0.0.1\\t"
    status, printed, log = share.tool.dump(path, share.user, hide_library=True)
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert share.tool.last_error(path, share.user, hide_library=True) == (0, ERROR_NOT_SUPPORTED)
    assert b"a password is still in the environment" not in share.tool.outputs[-1]


def test_without_libsmbclient_a_local_folder_is_listed(share, private_mounts):
    status, _, log = share.tool.dump(share.local, share.user, hide_library=True)
    assert status == 0 and b"five.txt" in log, "status %d, log %r" % (status, log[:200])


def test_a_local_listing_never_loads_the_library(share, module_work):
    trace = os.path.join(module_work, "trace")
    traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, share.tool.path,
                             share.local], capture_output=True, timeout=120, env=dict(
                                 share.user, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
    assert traced.returncode == 0
    assert "libsmbclient" not in open(trace).read()


def test_no_credential_is_printed_logged_or_left_in_the_tools_folder(share):
    """Last: what every run above printed and wrote."""
    share.tool.dump("\\\\127.0.0.1\\t\\sub", wrong_password(share))
    assert_no_credential_anywhere(share)
