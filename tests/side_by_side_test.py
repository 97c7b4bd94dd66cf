#!/usr/bin/env python3
"""One folder dumped by the Linux build and by the Windows build under Wine, which
lists Linux files through its own, independent mapping. Where both map the same
facts the records agree; where they differ by design, the table says why.
Arguments: the Wine launcher, tolvane.exe, the Linux tolvane."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LINUX_TOOL = sys.argv.pop(3) if len(sys.argv) > 3 else "build/linux/tolvane"
EXE = sys.argv.pop(2) if len(sys.argv) > 2 else "build/windows/tolvane.exe"
WINE = sys.argv.pop(1) if len(sys.argv) > 1 else "wine"

DIRECTORY, HIDDEN, SYSTEM, READONLY, ARCHIVE, REPARSE_POINT, SPARSE_FILE = 0x10, 0x2, 0x4, 0x1, 0x20, 0x400, 0x200
SYMLINK_TAG = -1610612724  # 0xA000000C as the dump writes it

# What the two builds report for the same entry.
AGREE = [
    ("names", "both list every entry, . and .. included"),
    ("size words of a regular file", "both report the file's size"),
    ("ftLastWriteTime of a regular file", "both convert the modification time, to 100 ns"),
    ("DIRECTORY, HIDDEN, READONLY", "a folder; a name starting with a dot; no write permission bit"),
    ("HIDDEN, SYSTEM, READONLY set by Wine's attrib", "Wine keeps HIDDEN and SYSTEM in user.DOSATTRIB, "
                                                      "READONLY in the mode bits; both builds read them"),
]
# What Wine's own attrib sets, one flag a call (given several at once, it drops some),
# and the bits both builds must then report.
WINE_ATTRIB = [
    ("wine hidden.txt", ["+h"], HIDDEN),
    ("wine system.txt", ["+s"], SYSTEM),
    ("wine readonly.txt", ["+r"], READONLY),
    ("wine all three.txt", ["+h", "+s", "+r"], HIDDEN | SYSTEM | READONLY),
    ("wine hidden system folder", ["+h", "+s"], HIDDEN | SYSTEM),
]
DIFFER = [
    ("cAlternateFileName", "Wine invents 8.3 names; Linux file systems keep none"),
    ("a symbolic link", "Wine follows a link to a file (the target's record); Linux reports the link "
                        "itself: REPARSE_POINT, size 0, the symbolic-link tag"),
    ("ftCreationTime", "Linux: the birth time statx reports; Wine fills it from the file's other times"),
    ("SPARSE_FILE", "Linux compares allocated blocks with the size; Wine does not report it"),
    ("ftLastAccessTime", "not compared: each run reads the folder at its own moment"),
]


def parse_dump(text):
    """{name: {"short": ..., field: int}} from a dump's text."""
    blocks = text.replace("\r\n", "\n").split("\n\n")
    records = {}
    for block in blocks[1:]:
        lines = block.split("\n")
        if not lines[0]:
            continue
        name, _, short = lines[0].partition(" (")
        record = {"short": short[:-1] if short else ""}
        for line in lines[1:]:
            key, _, value = line.partition("=")
            value = value.split()[0]
            record[key.strip()] = int(value, 16) if value.startswith("0x") else int(value)
        records[name] = record
    return records


def make_folder(root):
    def write(name, data):
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    write("small.txt", b"hello")
    write("big.bin", b"x" * 100000)
    write("empty", b"")
    write(".hidden", b"h")
    write("a rather long file name.text", b"long")
    write("readonly.txt", b"r")
    os.chmod(os.path.join(root, "readonly.txt"), 0o444)
    for d in ("sub", ".hiddendir", "readonly dir"):
        os.mkdir(os.path.join(root, d))
    os.chmod(os.path.join(root, "readonly dir"), 0o555)
    with open(os.path.join(root, "sparse.bin"), "wb") as f:
        f.truncate(10 * 1024 * 1024)
    os.symlink("small.txt", os.path.join(root, "link to file"))
    os.symlink("sub", os.path.join(root, "link to dir"))
    os.utime(os.path.join(root, "small.txt"), ns=(1588748889123456789, 1588748889123456789))
    for name, _, _ in WINE_ATTRIB:
        if name.endswith("folder"):
            os.mkdir(os.path.join(root, name))
        else:
            write(name, b"w")


def set_with_wine_attrib(root):
    for name, flags, _ in WINE_ATTRIB:
        for flag in flags:
            subprocess.run([WINE, "attrib", flag, "Z:" + os.path.join(root, name).replace("/", "\\")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=300, check=True)


def only_log(folder):
    logs = [n for n in os.listdir(folder) if n.startswith("Tolvane-")]
    assert len(logs) == 1, logs
    with open(os.path.join(folder, logs[0]), "rb") as f:
        return f.read().decode("latin-1")


class side_by_side(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tolvane-side-by-side-")
        self.folder = os.path.join(self.work, "folder")
        os.mkdir(self.folder)
        make_folder(self.folder)
        set_with_wine_attrib(self.folder)

    def tearDown(self):
        os.chmod(os.path.join(self.folder, "readonly dir"), 0o755)
        shutil.rmtree(self.work, ignore_errors=True)

    def dump(self, tool, command):
        home = os.path.join(self.work, os.path.basename(tool) + ".home")
        os.mkdir(home)
        shutil.copy(tool, home)
        done = subprocess.run(command(os.path.join(home, os.path.basename(tool))),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done)
        return parse_dump(only_log(home))

    def test_the_records_agree_where_both_map_the_same_facts(self):
        linux = self.dump(LINUX_TOOL, lambda tool: [tool, self.folder])
        windows = self.dump(EXE, lambda tool: [WINE, tool, "Z:" + self.folder.replace("/", "\\")])
        print("\nagree:", *("\n  %s: %s" % row for row in AGREE))
        print("differ by design:", *("\n  %s: %s" % row for row in DIFFER))

        with self.subTest("names"):
            self.assertEqual(sorted(linux), sorted(windows))
        for name in sorted(set(linux) & set(windows)):
            lin, win = linux[name], windows[name]
            with self.subTest(name):
                bits = DIRECTORY | HIDDEN | SYSTEM | READONLY
                self.assertEqual(lin["dwFileAttributes"] & bits, win["dwFileAttributes"] & bits)
                if lin["dwFileAttributes"] & ARCHIVE:  # a regular file on Linux
                    for field in ("nFileSizeHigh", "nFileSizeLow", "ftLastWriteTime"):
                        self.assertEqual(lin[field], win[field], field)
        with self.subTest("attributes set by Wine's attrib"):
            for name, _, bits in WINE_ATTRIB:
                self.assertEqual(linux[name]["dwFileAttributes"] & (HIDDEN | SYSTEM | READONLY), bits, name)
                self.assertEqual(windows[name]["dwFileAttributes"] & (HIDDEN | SYSTEM | READONLY), bits, name)
        # The facts the table lists as different, as they differ.
        with self.subTest("cAlternateFileName"):
            self.assertEqual({n: r["short"] for n, r in linux.items() if r["short"]}, {})
            self.assertNotEqual(windows["a rather long file name.text"]["short"], "")
        with self.subTest("a symbolic link"):
            for link in ("link to file", "link to dir"):
                self.assertTrue(linux[link]["dwFileAttributes"] & REPARSE_POINT, link)
                self.assertEqual(linux[link]["dwReserved0"], SYMLINK_TAG, link)
                self.assertNotEqual(windows[link].get("dwReserved0"), SYMLINK_TAG, link)
            followed = windows["link to file"]
            self.assertFalse(followed["dwFileAttributes"] & REPARSE_POINT)
            self.assertEqual(followed["nFileSizeLow"], 5)
            self.assertEqual(linux["link to file"]["nFileSizeLow"], 0)
        with self.subTest("ftCreationTime"):
            # Wine: the 2020 write time; Linux: the birth time of today, or 0.
            self.assertEqual(windows["small.txt"]["ftCreationTime"], windows["small.txt"]["ftLastWriteTime"])
            self.assertNotEqual(linux["small.txt"]["ftCreationTime"], linux["small.txt"]["ftLastWriteTime"])
        with self.subTest("SPARSE_FILE"):
            self.assertTrue(linux["sparse.bin"]["dwFileAttributes"] & SPARSE_FILE)
            self.assertFalse(windows["sparse.bin"]["dwFileAttributes"] & SPARSE_FILE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
