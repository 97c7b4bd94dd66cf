#!/usr/bin/env python3
"""Times the tool against the minimal loop (bench/minimal_loop.cpp), the same loop
reading user.DOSATTRIB as well (the one that makes the tool's system calls per
entry), that loop's two halves (its queries alone, writing nothing; its reading,
formatting and writing alone, querying nothing: what the listing's own thread
cannot hand off), the same queries on every CPU with nothing between them (what
they cost at once, whatever hands them out), `find -printf` and the tool pinned to
one CPU (where it runs one thread and queries one entry at a time), on the same
folders, in alternating
rounds; prints the CPUs the run may use, the medians of wall and CPU seconds (user
and system, GNU time), the ratios (median and spread over the rounds) and each
one's peak resident memory.

The tool's floor on these CPUs is the larger of two walls no listing that makes
these queries can beat: the caller-only run's (its thread's own work, which does not
split), and the queries' CPU seconds one at a time spread evenly over every CPU.

Usage: bench/run.py WORKDIR TOOL MINIMAL_LOOP [TARGET ...] [--pairs N] [--cold-pairs N] [--also TOOL]
A TARGET is SIZE (a flat folder of that many entries, made under WORKDIR, timed warm),
cold-SIZE (the same folder with the kernel's caches dropped before every run: root
only), or LABEL=FOLDER (a folder timed as it is: a slow mount, say). --also times another
build of the tool pinned to one CPU in the same rounds, and prints it beside the
queries alone as the one-thread run is: a build before and after, in one run."""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

FIND_FORMAT = "%f\\r\\n  %m %y %s\\r\\n  %b %n\\r\\n  %A@\\r\\n  %T@\\r\\n  %C@\\r\\n  %i\\r\\n\\r\\n"
COMMANDS = ["tool", "one-thread", "loop", "loop+dosattrib", "queries-only", "queries-parallel", "caller-only", "find"]


def rounds(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("a whole number of rounds is needed, not %r" % text)
    if n < 1:
        raise argparse.ArgumentTypeError("at least one round is needed, not %d" % n)
    return n


def target(text):
    if "=" in text:
        label, folder = text.split("=", 1)
        if not label or not folder:
            raise argparse.ArgumentTypeError("LABEL=FOLDER needs both, not %r" % text)
        return text
    size = text[len("cold-"):] if text.startswith("cold-") else text
    if not size.isdigit() or int(size) < 1:
        raise argparse.ArgumentTypeError("a size is a whole number of entries (or cold-SIZE), not %r" % text)
    return text


def pin_to_one_cpu():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def stay():
    """The same fork-and-exec as pinning, so every command starts at the same cost."""


def drop_caches():
    """Empties the page, dentry and inode caches; the reason where that is refused."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError as e:
        return "writing /proc/sys/vm/drop_caches was refused (%s)" % e.strerror
    return None


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class bench:
    def __init__(self, work, tool, loop, also=None):
        self.work = work
        self.tool_dir = os.path.join(work, "tool")
        os.makedirs(self.tool_dir, exist_ok=True)
        self.tool = os.path.join(self.tool_dir, "tolvane")
        subprocess.run(["cp", tool, self.tool], check=True)
        self.also = None
        self.names = list(COMMANDS)
        if also:
            self.also = os.path.join(self.tool_dir, "tolvane-also")
            subprocess.run(["cp", also, self.also], check=True)
            self.names.append("also-one-thread")
        self.loop = loop
        self.out = os.path.join(work, "out")
        self.rss_file = os.path.join(work, "rss")

    def clean(self):
        for f in glob.glob(os.path.join(glob.escape(self.tool_dir), "Tolvane-*.log")) + [self.out]:
            if os.path.exists(f):
                os.remove(f)

    def commands(self, folder):
        """Each command: its argv, where its standard output goes, whether it runs on one CPU."""
        return {
            "tool": ([self.tool, folder], None, False),
            "one-thread": ([self.tool, folder], None, True),
            "loop": ([self.loop, folder, self.out], None, False),
            "loop+dosattrib": ([self.loop, folder, self.out, "--dosattrib"], None, False),
            "queries-only": ([self.loop, folder, self.out, "--queries-only"], None, False),
            "queries-parallel": ([self.loop, folder, self.out, "--queries-parallel"], None, False),
            "caller-only": ([self.loop, folder, self.out, "--caller-only"], None, False),
            "find": (["find", folder, "-maxdepth", "1", "-printf", FIND_FORMAT], self.out, False),
            "also-one-thread": ([self.also, folder], None, True),
        }

    def timed(self, argv, out_path, one_cpu):
        """Wall seconds, CPU seconds (user and system) and peak RSS in KiB of one run."""
        self.clean()
        stdout = open(out_path, "ab") if out_path else subprocess.DEVNULL
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", self.rss_file] + argv, stdout=stdout,
                             check=False, preexec_fn=pin_to_one_cpu if one_cpu else stay)
        wall = time.perf_counter() - start
        if out_path:
            stdout.close()
        if run.returncode != 0:
            print("  note: %s ended with status %d" % (os.path.basename(argv[0]), run.returncode))
        with open(self.rss_file) as f:
            rss, user, system = f.read().split()[-3:]
        return wall, float(user) + float(system), int(rss)

    def measure(self, folder, pairs, cold):
        """Medians of `pairs` alternating rounds; None where the caches could not be dropped."""
        commands = self.commands(folder)
        if not cold:
            for name in self.names:  # warms the folder and the caches
                self.timed(*commands[name])
        names = self.names
        walls = {n: [] for n in names}
        cpus = {n: [] for n in names}
        rss = {n: [] for n in names}
        for i in range(pairs):
            k = i % len(names)
            for name in names[k:] + names[:k]:
                if cold:
                    refused = drop_caches()
                    if refused:
                        return refused
                w, c, r = self.timed(*commands[name])
                walls[name].append(w)
                cpus[name].append(c)
                rss[name].append(r)
        self.clean()
        return walls, cpus, rss


def spread(values):
    if not values:
        return "-"
    return "%.3f [%.3f..%.3f]" % (statistics.median(values), min(values), max(values))


def ratios(walls, a, b):
    """Round by round; a round whose second figure is 0 (CPU seconds of a tiny folder) has none."""
    return [x / y for x, y in zip(walls[a], walls[b]) if y > 0]


def median_text(values):
    return "%.2f" % statistics.median(values) if values else "-"


def median_ratio(walls, a, b):
    return median_text(ratios(walls, a, b))


def floors(walls, cpus, count):
    """Round by round, the tool's floor on `count` CPUs (the module's docstring)."""
    return [max(w, c / count) for w, c in zip(walls["caller-only"], cpus["queries-only"])]


def over_floor(walls, cpus, count):
    return [t / f for t, f in zip(walls["tool"], floors(walls, cpus, count)) if f > 0]


def main():
    parser = argparse.ArgumentParser(prog="bench/run.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("work", help="where the folders are made")
    parser.add_argument("tool", help="the tool as built")
    parser.add_argument("loop", help="the minimal loop as built")
    parser.add_argument("targets", nargs="*", type=target, default=["200000", "1000000"])
    parser.add_argument("--pairs", type=rounds, default=5, metavar="N", help="alternating rounds (5)")
    parser.add_argument("--cold-pairs", type=rounds, default=3, metavar="N",
                        help="alternating rounds of the cold targets (3)")
    parser.add_argument("--also", metavar="TOOL", help="another build, timed on one CPU in the same rounds")
    args = parser.parse_args()

    sizes = sorted({t[len("cold-"):] if t.startswith("cold-") else t for t in args.targets if "=" not in t}, key=int)
    subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_folders.py"),
                    args.work] + sizes, check=True)
    b = bench(args.work, args.tool, args.loop, args.also)

    count = len(os.sched_getaffinity(0))
    print("%d CPUs this run may use (%d on the machine)" % (count, os.cpu_count()))
    rows = []
    print("%-26s %-6s %-22s %-22s %-22s %-22s %-22s %-22s %-22s" % (
        "folder", "rounds", "tool/loop+dosattrib", "tool/caller-only", "tool/floor", "tool/find", "one-thread/queries",
        "tool/one-thread CPU", "parallel/queries CPU"))
    for t in args.targets:
        cold = t.startswith("cold-")
        if "=" in t:
            label, folder = t.split("=", 1)
        else:
            size = t[len("cold-"):] if cold else t
            label, folder = t, os.path.join(args.work, "flat-" + size)
        pairs = args.cold_pairs if cold else args.pairs
        before = load()
        measured = b.measure(folder, pairs, cold)
        if isinstance(measured, str):
            print("%-26s skipped: %s; the cold figures need root on a machine that lets caches be dropped"
                  % (label, measured))
            continue
        walls, cpus, rss = measured
        print("%-26s %-6d %-22s %-22s %-22s %-22s %-22s %-22s %-22s  (load %s, then %s)" % (
            label, pairs, spread(ratios(walls, "tool", "loop+dosattrib")), spread(ratios(walls, "tool", "caller-only")),
            spread(over_floor(walls, cpus, count)), spread(ratios(walls, "tool", "find")),
            spread(ratios(walls, "one-thread", "queries-only")),
            spread(ratios(cpus, "tool", "one-thread")), spread(ratios(cpus, "queries-parallel", "queries-only")),
            before, load()))
        if args.also:
            print("%-26s %-6s also-one-thread/queries %s" % ("", "", spread(ratios(walls, "also-one-thread", "queries-only"))))
        rows.append((label, walls, cpus, rss, before))

    print()
    print("Medians over the rounds: ratios of wall seconds (CPU seconds where it says so), seconds wall / CPU,")
    print("peak resident memory in KiB (the largest of the rounds), the CPUs the run may use beside each row")
    print("(runs on other CPUs add rows to the same table):")
    print()
    print("| CPUs | folder | tool / loop+DOSATTRIB | tool / caller-only | tool / floor | tool / find "
          "| one thread / queries-only | tool CPU / one thread CPU | queries in parallel CPU / queries-only CPU | " +
          " | ".join("%s s" % n for n in COMMANDS) + " | floor s | peak RSS KiB tool / one thread / loop | load |")
    print("|---" * (12 + len(COMMANDS)) + "|")
    for label, walls, cpus, rss, before in rows:
        med = {n: statistics.median(walls[n]) for n in COMMANDS}
        cpu = {n: statistics.median(cpus[n]) for n in COMMANDS}
        print("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.2f | %d / %d / %d | %s |" % (
            count, label, median_ratio(walls, "tool", "loop+dosattrib"), median_ratio(walls, "tool", "caller-only"),
            median_text(over_floor(walls, cpus, count)), median_ratio(walls, "tool", "find"),
            median_ratio(walls, "one-thread", "queries-only"),
            median_ratio(cpus, "tool", "one-thread"), median_ratio(cpus, "queries-parallel", "queries-only"),
            " | ".join("%.2f / %.2f" % (med[n], cpu[n]) for n in COMMANDS),
            statistics.median(floors(walls, cpus, count)),
            max(rss["tool"]), max(rss["one-thread"]), max(rss["loop"]), before))


if __name__ == "__main__":
    main()
