#!/usr/bin/env python3
"""Times the tool against a minimal readdir+statx loop with the same output and
against `find -printf`, on the same warm folders, in alternating runs; prints
the ratios (median and spread over the pairs) and each one's peak resident memory
(GNU time). Usage: bench/run.py WORKDIR TOOL MINIMAL_LOOP [SIZES...] [--pairs N]"""
import glob
import os
import statistics
import subprocess
import sys
import time

FIND_FORMAT = ("%f\\r\\n  %m %y %s\\r\\n  %b %n\\r\\n  %A@\\r\\n  %T@\\r\\n  %C@\\r\\n  %i\\r\\n\\r\\n")


def timed(argv, out_path=None):
    """Wall seconds and peak RSS in KiB of one run."""
    rss_file = "/tmp/tolvane-bench-rss"
    stdout = open(out_path, "ab") if out_path else subprocess.DEVNULL
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, stdout=stdout, check=False)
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
    sizes = [int(s) for s in args[3:]] or [10000, 200000, 1000000]
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "make_folders.py"), work]
                   + [str(s) for s in sizes], check=True)
    tool_dir = os.path.join(work, "tool")
    os.makedirs(tool_dir, exist_ok=True)
    tool_copy = os.path.join(tool_dir, "tolvane")
    subprocess.run(["cp", tool, tool_copy], check=True)
    out = os.path.join(work, "out")

    def clean():
        for f in glob.glob(os.path.join(tool_dir, "Tolvane-*.log")) + [out]:
            if os.path.exists(f):
                os.remove(f)

    print("entries   tool/loop median [min..max]   tool/find median [min..max]   "
          "tool s   loop s   find s   peak RSS KiB tool/loop/find")
    for size in sizes:
        folder = os.path.join(work, "flat-%d" % size)
        commands = {
            "tool": ([tool_copy, folder], None),
            "loop": ([loop, folder, out], None),
            "find": (["find", folder, "-maxdepth", "1", "-printf", FIND_FORMAT], out),
        }
        for name, (argv, path) in commands.items():  # warm the folder and the caches
            clean()
            timed(argv, path)
        walls = {n: [] for n in commands}
        rss = {n: [] for n in commands}
        order = list(commands)
        for i in range(pairs):
            for name in order[i % 3:] + order[:i % 3]:
                clean()
                w, r = timed(*commands[name])
                walls[name].append(w)
                rss[name].append(r)
        clean()
        to_loop = [t / l for t, l in zip(walls["tool"], walls["loop"])]
        to_find = [t / f for t, f in zip(walls["tool"], walls["find"])]
        print("%8d   %.3f [%.3f..%.3f]          %.3f [%.3f..%.3f]          %.3f    %.3f    %.3f    %d/%d/%d" % (
            size, statistics.median(to_loop), min(to_loop), max(to_loop),
            statistics.median(to_find), min(to_find), max(to_find),
            statistics.median(walls["tool"]), statistics.median(walls["loop"]),
            statistics.median(walls["find"]),
            max(rss["tool"]), max(rss["loop"]), max(rss["find"])))


if __name__ == "__main__":
    main()
