#!/usr/bin/env python3
"""A folder on an SMB share: the tool (\\\\127.0.0.1\\b\\) beside `smbclient -c ls` on
the same share of the test's own Samba server (tests/smb_server.py, in a network
namespace of this process), in alternating runs; prints each one's median wall time,
the ratio (median and spread over the rounds) and each one's peak resident memory
(GNU time's, the largest of the rounds). Needs root; says so and stops where it
cannot run.
Usage: bench/smb.py WORKDIR TOOL [--entries N] [--rounds N]"""
import glob
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
import smb_server  # noqa: E402


def option(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def main():
    work, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    entries, rounds = option("--entries", 10000), option("--rounds", 7)
    subprocess.run([sys.executable, os.path.join(here, "make_folders.py"), work, str(entries)], check=True)
    folder = os.path.join(work, "flat-%d" % entries)
    if os.geteuid() != 0:
        print("smb: skipped, not root (the share's server runs in a network namespace of its own)")
        return 0
    try:
        smb_server.enter_private_network()
    except SystemExit:
        print("smb: skipped, no network namespace")
        return 0
    tool_dir = os.path.join(work, "tool-smb")
    os.makedirs(tool_dir, exist_ok=True)
    tool_copy = os.path.join(tool_dir, "tolvane")
    subprocess.run(["cp", tool, tool_copy], check=True)
    with smb_server.SambaServer({"b": folder}) as server:
        environment = dict(os.environ, **server.credentials())
        peer_environment = {k: v for k, v in os.environ.items() if k != "PASSWD"}
        commands = {
            "tool": [tool_copy, "\\\\127.0.0.1\\b\\"],
            "smbclient": server.smbclient_command() + ["-c", "ls"],
        }
        rss_file = os.path.join(tool_dir, "rss")
        times = {name: [] for name in commands}
        rss = {name: [] for name in commands}
        for _ in range(rounds + 1):  # the first round warms the server's caches, not counted
            for name, argv in commands.items():
                for log in glob.glob(os.path.join(tool_dir, "Tolvane-*.log")):
                    os.remove(log)
                start = time.perf_counter()
                run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=environment if name == "tool" else peer_environment)
                times[name].append(time.perf_counter() - start)
                with open(rss_file) as f:
                    rss[name].append(int(f.read().split()[-1]))
                if run.returncode != 0:
                    print("smb: %s failed with %d: %s" % (name, run.returncode, run.stderr.decode(errors="replace")))
                    return 1
        tool_times, peer_times = times["tool"][1:], times["smbclient"][1:]
        ratios = [t / p for t, p in zip(tool_times, peer_times)]
        print("smb share, %d entries, %d alternating rounds: tool %.3f s, smbclient -c ls %.3f s, "
              "tool / smbclient %.2f (%.2f-%.2f); peak RSS KiB tool %d, smbclient %d"
              % (entries, rounds, statistics.median(tool_times), statistics.median(peer_times),
                 statistics.median(ratios), min(ratios), max(ratios), max(rss["tool"]), max(rss["smbclient"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
