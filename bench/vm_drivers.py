#!/usr/bin/env python3
"""Runs in the virtual machine (bench/vm.sh, through scripts/vm-test.sh): the tool
beside `find -printf` of the same fields on a folder of empty files on each of the
kernel's drivers, in alternating rounds; prints each route's medians and the ratio
tool / find (median and spread of the rounds' ratios). Under TCG both are slowed
alike, so only the ratios mean anything.

Usage: vm_drivers.py TOOL OUT [ROUTE | files=N | rounds=N | calls=PROGRAM ...]
OUT is the results folder, unused here. A ROUTE is start (an empty folder on tmpfs:
what starting costs each), ext4, ntfs3, cifs, exfat or vfat; all where none is
named. files (3000) and rounds (30) set the folder's size and the rounds; calls
names bench/fat_calls as built (a path from the checkout), which then lists the vfat
and exFAT folders too, one kind of call more per entry at a time
(bench/fat_calls.cpp): where their time per entry goes; profile=ROUTE[,ROUTE]
adds perf's samples of the tool and of find on those routes' folders, by function;
also=PATH times another build of the tool beside them (a path on this machine outside
/tmp), its log beside a copy of its own."""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
import smb_server  # noqa: E402 (tests/, beside this folder)

# The fields of bench/run.py's find: the name, mode, kind, size, blocks, links, three times and the inode.
FIND_FORMAT = "%f\\r\\n  %m %y %s\\r\\n  %b %n\\r\\n  %A@\\r\\n  %T@\\r\\n  %C@\\r\\n  %i\\r\\n\\r\\n"


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def fill(folder, count):
    """`count` empty files with long names (on FAT each has an 8.3 name beside it)."""
    os.makedirs(folder, exist_ok=True)
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for i in range(count):
            os.close(os.open("empty file %05d.txt" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


class Mounted:
    """An image of `kind` made by `make`, mounted at `where` through a loop device for
    a with-block."""

    def __init__(self, work, kind, make, options=""):
        self.image = os.path.join(work, kind + ".img")
        self.where = os.path.join(work, kind)
        self.kind, self.options = kind, options
        with open(self.image, "wb") as f:
            f.truncate(64 << 20)
        make(self.image)
        os.makedirs(self.where, exist_ok=True)

    def mount(self, options=None):
        options = self.options if options is None else options
        run("mount", "-t", self.kind, "-o", "loop" + ("," + options if options else ""), self.image, self.where)

    def unmount(self):
        run("umount", self.where)


class Timer:
    """Times the tool and find on one folder in alternating rounds."""

    def __init__(self, tool, work):
        self.tool_dir = os.path.join(work, "tool")
        os.makedirs(self.tool_dir, exist_ok=True)
        self.tool = os.path.join(self.tool_dir, "tolvane")
        shutil.copy(tool, self.tool)
        self.out = os.path.join(work, "find.out")
        self.also = None

    def add(self, tool):
        """Another build of the tool, timed beside the first: its copy beside the first's."""
        self.also = os.path.join(self.tool_dir, "tolvane-also")
        shutil.copy(tool, self.also)

    def clean(self):
        for f in glob.glob(os.path.join(glob.escape(self.tool_dir), "Tolvane-*.log")) + [self.out]:
            if os.path.exists(f):
                os.remove(f)

    def once(self, argv, stdout_path=None):
        self.clean()
        stdout = open(stdout_path, "ab") if stdout_path else subprocess.DEVNULL
        start = time.perf_counter()
        status = subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
        if stdout_path:
            stdout.close()
        return wall, status

    def commands(self, folder, extra):
        named = {"tool": ([self.tool, folder], None),
                 "find": (["find", folder, "-maxdepth", "1", "-printf", FIND_FORMAT], self.out)}
        if self.also:
            named["also"] = ([self.also, folder], None)
        named.update(extra)
        return named

    def measure(self, folder, rounds, extra=None):
        """name -> the walls of its rounds; a status other than 0 is told."""
        commands = self.commands(folder, extra or {})
        names = list(commands)
        for name in names:  # warms the caches
            self.once(*commands[name])
        walls = {n: [] for n in names}
        for i in range(rounds):
            k = i % len(names)
            for name in names[k:] + names[:k]:
                wall, status = self.once(*commands[name])
                if status != 0:
                    print("  note: %s ended with status %d" % (name, status))
                walls[name].append(wall)
        self.clean()
        return walls


def spread(values):
    return "%.2f [%.2f..%.2f]" % (statistics.median(values), min(values), max(values))


def ratios(walls, a, b):
    return [x / y for x, y in zip(walls[a], walls[b])]


def make_ext4(image):
    run("mkfs.ext4", "-q", "-F", image)


def make_exfat(image):
    run("mkfs.exfat", image)


def make_vfat(image):
    run("mkfs.fat", "-F", "32", image)


def make_ntfs(image):
    run("mkntfs", "-F", "-q", "-f", image)


def profile(timer, folder, runs=20, lines=30):
    """Where the tool's time and find's goes on `folder`: perf's samples of `runs` runs
    of each (the CPU clock: a virtual machine has no counters), by function, the
    kernel's included."""
    for name, (argv, out) in timer.commands(folder, {}).items():
        data = os.path.join(os.path.dirname(timer.out), name + ".perf")
        script = "for i in $(seq %d); do rm -f %s/Tolvane-*.log; \"$@\" >%s; done" % (
            runs, timer.tool_dir, out or "/dev/null")
        recorded = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o", data, "--",
                                   "sh", "-c", script, "sh"] + argv, capture_output=True, text=True)
        if recorded.returncode != 0:
            print("  perf record of %s failed: %s" % (name, recorded.stderr.strip()[-300:]))
            continue
        comm = os.path.basename(argv[0])
        print("  perf, %d runs of %s, its samples by file, then by function:" % (runs, name))
        for sort, limit in (("dso", "1"), ("dso,sym", "0.4")):
            report = run("perf", "report", "-i", data, "--comm", comm, "--no-children", "--sort", sort,
                         "--stdio", "-g", "none", "--percent-limit", limit)
            shown = [line for line in report.splitlines() if line.strip() and not line.startswith("#")][:lines]
            for line in shown:
                print("    " + line.strip())
    timer.clean()


def local_route(kind, make, options, timer, work, count, rounds, calls, profiled=False):
    """A folder on a volume of `kind`, filled through the driver, then timed; for
    ntfs3 filled, unmounted (so that its index is on the volume) and mounted read-only."""
    volume = Mounted(work, kind, make, options)
    folder = os.path.join(volume.where, "files")
    volume.mount()
    try:
        fill(folder, count)
        if kind == "ntfs3":
            volume.unmount()
            volume.mount("ro")
        extra = {}
        if calls:
            options = ("--stat", "--open", "--attributes") + (("--short-names", "--both") if kind == "vfat" else ())
            for option in options:
                extra["fat_calls " + option] = ([calls, folder, option], None)
        walls = timer.measure(folder, rounds, extra)
        if profiled:
            profile(timer, folder)
        return walls
    finally:
        volume.unmount()


def cifs_route(timer, work, count, rounds):
    """A Samba share (on ext4, as a server's folder is) mounted with the kernel's client."""
    volume = Mounted(work, "ext4", make_ext4)
    volume.mount()
    try:
        share = os.path.join(volume.where, "share")
        fill(share, count)
        with smb_server.SambaServer({"t": share}, start_timeout=180) as server:
            where = os.path.join(work, "cifs")
            os.mkdir(where)
            run("mount", "-t", "cifs", "//127.0.0.1/t", where, "-o",
                "ip=127.0.0.1,username=%s,password=%s" % (server.user, server.password))
            try:
                return timer.measure(where, rounds)
            finally:
                run("umount", where)
    finally:
        volume.unmount()


def main():
    tool = sys.argv[1]
    settings = dict(a.split("=", 1) for a in sys.argv[3:] if "=" in a)
    routes = [a for a in sys.argv[3:] if "=" not in a]  # bench/vm.sh names every route where none is asked for
    count = int(settings.get("files", "3000"))
    rounds = int(settings.get("rounds", "30"))
    work = tempfile.mkdtemp(prefix="bench.")
    timer = Timer(tool, work)
    if "also" in settings:
        timer.add(settings["also"])
    profiled = settings.get("profile", "").split(",")
    calls = None
    if "calls" in settings:
        calls = os.path.join(work, "fat_calls")
        shutil.copy(os.path.join(os.path.dirname(HERE), settings["calls"]), calls)
    print("kernel %s, %d CPUs, %d empty files a folder, %d alternating rounds; wall seconds, medians [min..max]"
          % (os.uname().release, os.cpu_count(), count, rounds))
    local = {"ext4": ("ext4", make_ext4, ""), "ntfs3": ("ntfs3", make_ntfs, ""),
             "exfat": ("exfat", make_exfat, ""), "vfat": ("vfat", make_vfat, "utf8")}
    table = []
    for route in routes:
        started = time.monotonic()
        if route == "cifs":
            walls = cifs_route(timer, work, count, rounds)
        elif route == "start":
            empty = os.path.join(work, "empty")
            os.makedirs(empty, exist_ok=True)
            walls = timer.measure(empty, rounds)
        else:
            kind, make, options = local[route]
            walls = local_route(kind, make, options, timer, work, count, rounds,
                                calls if route in ("vfat", "exfat") else None, route in profiled)
        print("%-6s tool %s s, find %s s, tool / find %s (%.0f s)" % (
            route, spread(walls["tool"]), spread(walls["find"]), spread(ratios(walls, "tool", "find")),
            time.monotonic() - started))
        for name in walls:
            if name.startswith("fat_calls") or name == "also":
                print("         %-26s %s s, / find %s" % (name, spread(walls[name]),
                                                         spread(ratios(walls, name, "find"))))
        table.append((route, statistics.median(ratios(walls, "tool", "find"))))
    print()
    print("| " + " | ".join(route for route, _ in table) + " |")
    print("|---" * len(table) + "|")
    print("| " + " | ".join("%.2f" % ratio for _, ratio in table) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
