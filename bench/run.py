#!/usr/bin/env python3
"""Times the tool against a minimal readdir+statx loop with the same output, against
`find -printf`, and against itself pinned to one CPU (where it queries one entry at a
time), on the same warm folders, in alternating runs; prints the ratios (median and
spread over the rounds) and each one's peak resident memory (GNU time).
Usage: bench/run.py WORKDIR TOOL MINIMAL_LOOP [SIZE | LABEL=FOLDER ...] [--pairs N]
A SIZE is a flat folder made under WORKDIR; LABEL=FOLDER times a folder as it is
(a slow mount, say)."""
import glob
import os
import statistics
import subprocess
import sys
import time

FIND_FORMAT = ("%f\\r\\n  %m %y %s\\r\\n  %b %n\\r\\n  %A@\\r\\n  %T@\\r\\n  %C@\\r\\n  %i\\r\\n\\r\\n")


def pin_to_one_cpu():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def stay():
    """The same fork-and-exec as pinning, so every command starts at the same cost."""


def timed(argv, out_path=None, one_cpu=False):
    """Wall seconds and peak RSS in KiB of one run."""
    rss_file = "/tmp/tolvane-bench-rss"
    stdout = open(out_path, "ab") if out_path else subprocess.DEVNULL
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, stdout=stdout, check=False,
                   preexec_fn=pin_to_one_cpu if one_cpu else stay)
    wall = time.perf_counter() - start
    if out_path:
        stdout.close()
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    return wall, rss


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    pairs = 5
    if "--pairs" in sys.argv:
        pairs = int(sys.argv[sys.argv.index("--pairs") + 1])
        args.remove(str(pairs))
    work, tool, loop = args[:3]
    targets = args[3:] or ["10000", "200000", "1000000"]
    sizes = [t for t in targets if "=" not in t]
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "make_folders.py"), work]
                   + sizes, check=True)
    tool_dir = os.path.join(work, "tool")
    os.makedirs(tool_dir, exist_ok=True)
    tool_copy = os.path.join(tool_dir, "tolvane")
    subprocess.run(["cp", tool, tool_copy], check=True)
    out = os.path.join(work, "out")

    def clean():
        for f in glob.glob(os.path.join(tool_dir, "Tolvane-*.log")) + [out]:
            if os.path.exists(f):
                os.remove(f)

    print("load before: " + open("/proc/loadavg").read().strip())
    print("folder          tool/loop median [min..max]  tool/find median [min..max]  tool/one-cpu median [min..max]"
          "  tool s   loop s   find s  one-cpu s  peak RSS KiB tool/loop/find/one-cpu")
    for target in targets:
        label, folder = target.split("=", 1) if "=" in target else (target, os.path.join(work, "flat-" + target))
        commands = {
            "tool": ([tool_copy, folder], None, False),
            "loop": ([loop, folder, out], None, False),
            "find": (["find", folder, "-maxdepth", "1", "-printf", FIND_FORMAT], out, False),
            "one-cpu": ([tool_copy, folder], None, True),
        }
        for name, command in commands.items():  # warm the folder and the caches
            clean()
            timed(*command)
        walls = {n: [] for n in commands}
        rss = {n: [] for n in commands}
        order = list(commands)
        for i in range(pairs):
            k = i % len(order)
            for name in order[k:] + order[:k]:
                clean()
                w, r = timed(*commands[name])
                walls[name].append(w)
                rss[name].append(r)
        clean()

        def ratio(other):
            r = [t / o for t, o in zip(walls["tool"], walls[other])]
            return "%.3f [%.3f..%.3f]" % (statistics.median(r), min(r), max(r))

        print("%-14s  %-27s  %-27s  %-30s  %.3f    %.3f    %.3f   %.3f    %d/%d/%d/%d" % (
            label, ratio("loop"), ratio("find"), ratio("one-cpu"),
            statistics.median(walls["tool"]), statistics.median(walls["loop"]),
            statistics.median(walls["find"]), statistics.median(walls["one-cpu"]),
            max(rss["tool"]), max(rss["loop"]), max(rss["find"]), max(rss["one-cpu"])))
    print("load after: " + open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
