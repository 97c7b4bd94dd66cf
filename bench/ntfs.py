#!/usr/bin/env python3
"""A folder on an NTFS volume mounted with ntfs-3g: the tool, which reads the folder's
own index from the image, beside `find -printf` of comparable fields and beside the
tool where it cannot find the volume (no mount table: /proc hidden in a mount
namespace of its own, so the driver's view, a status query and ntfs-3g's attributes
for every entry), in alternating runs; prints each one's median wall time, the
ratios (median and spread over the rounds) and each one's peak resident memory (GNU
time's, the largest of the rounds). The image (made with mkntfs, filled through the
mount) is kept under WORKDIR for the next run. Needs root for the mount; says so and
stops where it cannot run.
Usage: bench/ntfs.py WORKDIR TOOL [--entries N] [--rounds N]"""
import glob
import os
import statistics
import subprocess
import sys
import time

FIND_FORMAT = "%f\\r\\n  %m %y %s\\r\\n  %A@\\r\\n  %T@\\r\\n  %C@\\r\\n\\r\\n"


def option(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def image_of(work, entries):
    """An image holding the folder `flat` of `entries` empty files, made once."""
    image = os.path.join(work, "ntfs-%d.img" % entries)
    if os.path.exists(image):
        return image
    made = image + ".making"
    with open(made, "wb") as f:
        f.truncate(max(64 << 20, entries * 4096))  # sparse: records and index take far less
    subprocess.run(["mkntfs", "-F", "-q", "-f", made], check=True, capture_output=True)
    where = os.path.join(work, "ntfs-making")
    os.makedirs(where, exist_ok=True)
    subprocess.run(["ntfs-3g", made, where], check=True)
    try:
        folder = os.path.join(where, "flat")
        os.mkdir(folder)
        for first in range(0, entries, 1000):
            subprocess.run(["touch"] + ["f%07d" % i for i in range(first, min(first + 1000, entries))],
                           cwd=folder, check=True)
    finally:
        subprocess.run(["umount", where], check=True)
    os.rename(made, image)
    return image


def main():
    work, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    entries, rounds = option("--entries", 100000), option("--rounds", 7)
    if os.geteuid() != 0:
        print("ntfs: skipped, not root (the image is mounted)")
        return 0
    if not os.path.exists("/dev/fuse"):
        print("ntfs: skipped, no /dev/fuse")
        return 0
    image = image_of(work, entries)
    where = os.path.join(work, "ntfs-%d" % entries)
    os.makedirs(where, exist_ok=True)
    subprocess.run(["umount", where], capture_output=True)
    subprocess.run(["ntfs-3g", "-o", "ro", image, where], check=True)
    tool_dir = os.path.join(work, "tool-ntfs")
    os.makedirs(tool_dir, exist_ok=True)
    tool_copy = os.path.join(tool_dir, "tolvane")
    subprocess.run(["cp", tool, tool_copy], check=True)
    folder = os.path.join(where, "flat")
    commands = {
        "tool": [tool_copy, folder],
        "find": ["find", folder, "-maxdepth", "1", "-printf", FIND_FORMAT],
        # With no mount table the volume is not found: the log goes into the current folder.
        "driver's view": ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$1"',
                          tool_copy, folder],
    }
    try:
        rss_file = os.path.join(tool_dir, "rss")
        times = {name: [] for name in commands}
        rss = {name: [] for name in commands}
        for _ in range(rounds + 1):  # the first round warms ntfs-3g's and the kernel's caches, not counted
            for name, argv in commands.items():
                for log in glob.glob(os.path.join(tool_dir, "Tolvane-*.log")):
                    os.remove(log)
                start = time.perf_counter()
                run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, cwd=tool_dir,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                times[name].append(time.perf_counter() - start)
                with open(rss_file) as f:
                    rss[name].append(int(f.read().split()[-1]))
                if run.returncode != 0:
                    print("ntfs: %s failed with %d: %s" % (name, run.returncode, run.stderr.decode(errors="replace")))
                    return 1
    finally:
        subprocess.run(["umount", where], check=False)
    median = {name: statistics.median(t[1:]) for name, t in times.items()}
    ratio = {name: [a / b for a, b in zip(times["tool"][1:], t[1:])] for name, t in times.items()}
    print("ntfs-3g, a folder of %d entries on an image, %d alternating rounds: tool %.3f s, find -printf %.3f s, "
          "the driver's view %.3f s; tool / find %.2f (%.2f-%.2f), tool / driver's view %.2f (%.2f-%.2f); "
          "peak RSS KiB tool %d, find %d, driver's view %d"
          % (entries, rounds, median["tool"], median["find"], median["driver's view"],
             statistics.median(ratio["find"]), min(ratio["find"]), max(ratio["find"]),
             statistics.median(ratio["driver's view"]), min(ratio["driver's view"]), max(ratio["driver's view"]),
             max(rss["tool"]), max(rss["find"]), max(rss["driver's view"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
