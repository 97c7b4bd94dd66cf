#!/usr/bin/env python3
"""Flat folders of the given sizes: names of 10 to 40 characters, about one entry
in fifty a folder and one in a hundred a symbolic link. Kept when already made."""
import os
import random
import sys

def make(path, count):
    done = path + ".done"
    if os.path.exists(done):
        return
    os.makedirs(path, exist_ok=True)
    rng = random.Random(count)
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-."
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(count):
        length = rng.randint(10, 40)
        tag = "%07d" % i
        name = tag + "".join(rng.choice(alphabet) for _ in range(length - len(tag)))
        kind = i % 100
        if kind < 2:
            os.mkdir(name, dir_fd=fd)
        elif kind == 2:
            os.symlink("target-%d" % i, name, dir_fd=fd)
        else:
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.close(fd)
    open(done, "w").close()

if __name__ == "__main__":
    base = sys.argv[1]
    for size in map(int, sys.argv[2:]):
        make(os.path.join(base, "flat-%d" % size), size)
