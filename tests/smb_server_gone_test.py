"""A server that stops answering, is stopped before the run or is killed
mid-listing, for the tool and tests/share_probe on a share of the test's own Samba
server (tests/smb_server.py): each run ends with status 1, the header alone and the
error Windows gives, within the answer timeout the test sets, with no credential in
any output or file. Skipped where the server cannot run: not root, no network
namespace."""
import os
import time

import pytest

from share_runs import (ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, Share, assert_fails, assert_no_credential_anywhere,
                        header_only)

# The wait for a server's answer that the test sets (seconds), far below the tool's
# own 20 s, which a unit test holds; only tests set the variable.
TIMEOUT_VARIABLE, ANSWER_TIMEOUT = "TOLVANE_TEST_SMB_TIMEOUT_S", 2


@pytest.fixture(scope="module")
def share(samba, module_work, tool_built, share_probe):
    return Share(samba, module_work, tool_built, share_probe)


def test_a_server_that_stops_answering_ends_the_run_after_the_timeout_the_test_sets(share):
    timeout = ANSWER_TIMEOUT
    environment = dict(share.user, **{TIMEOUT_VARIABLE: str(ANSWER_TIMEOUT)})
    path = "\\\\127.0.0.1\\t\\sub"
    share.serving().pause()
    try:
        started = time.monotonic()
        runs = [share.tool.start(path, environment), share.tool.start_probe(path, environment)]
        status, printed, log = share.tool.finish(runs[0])
        probe_out = runs[1].communicate(timeout=120)[0]
        took = time.monotonic() - started
    finally:
        share.server.resume()
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert probe_out.split()[3:] == [b"%d" % ERROR_BAD_NETPATH], probe_out
    # A margin for starting both on a loaded machine (the sanitizer's build beside
    # other builds has taken twice the timeout), yet one that ends below the default's
    # 20 s where the test sets 2.
    assert timeout - 0.5 < took < timeout + 13, "the run ended after %.1f s, not the timeout of %d s" % (took, timeout)


def test_a_server_stopped_before_the_run(share):
    """Nothing listens."""
    share.serving().stop()
    assert_fails(share, "\\\\127.0.0.1\\t\\sub", share.user, ERROR_BAD_NETPATH)


def test_a_server_killed_mid_listing(share):
    """Killed while the server holds the folder open for both clients, the tool and the
    probe. Each of the server's processes is stopped as soon as it holds the folder,
    so that neither listing ends before the other has begun however busy the machine
    is; a listing that ended before its process was seen is a miss of the test's
    timing, not a result: tried again, a few times."""
    path = "\\\\127.0.0.1\\t\\many"
    # libsmbclient's opendir, failing once most of the folder has come, does not
    # free the entries it has read, and hands back nothing to free them with: a
    # sanitized build's leak check is off for this case alone.
    killed_env = dict(share.user, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    server = share.serving()
    for attempt in range(5):
        run = share.tool.start(path, killed_env)
        probe_run = share.tool.start_probe(path, killed_env)
        caught = server.stop_holders(share.many, [run, probe_run], count=2, timeout=60)
        server.kill()
        status, printed, log = share.tool.finish(run)
        probe_out = probe_run.communicate(timeout=120)[0]
        if caught:
            break
        server.start()
    print("killed mid-listing (attempt %d): FindFirstFileExW gave %s" % (attempt + 1, probe_out.decode().strip()))
    assert caught, "the server never held the folder open for both clients"
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert probe_out.split() == [b"entries", b"0", b"error", b"%d" % ERROR_NETNAME_DELETED], probe_out


def test_no_credential_is_printed_logged_or_left_in_the_tools_folder(share):
    """Last: what every run above printed and wrote."""
    assert_no_credential_anywhere(share)
