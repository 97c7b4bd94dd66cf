"""One folder dumped by the Linux build and by the Windows build under Wine, which
lists Linux files through its own, independent mapping. Where both map the same
facts the records agree; where they differ by design, the table says why."""
import os
import shutil
import subprocess

import pytest

import log_reader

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


def set_with_wine_attrib(wine, root):
    for name, flags, _ in WINE_ATTRIB:
        for flag in flags:
            subprocess.run([wine, "attrib", flag, "Z:" + os.path.join(root, name).replace("/", "\\")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=300, check=True)


def only_log(folder):
    logs = [n for n in os.listdir(folder) if n.startswith("Tolvane-")]
    assert len(logs) == 1, logs
    with open(os.path.join(folder, logs[0]), "rb") as f:
        return f.read()


class Dumps:
    """The folder made, set by Wine's attrib, and dumped by both builds."""

    def __init__(self, wine, exe, linux_tool, work):
        self.work = work
        folder = os.path.join(work, "folder")
        os.mkdir(folder)
        make_folder(folder)
        set_with_wine_attrib(wine, folder)
        self.linux = self.dump(linux_tool, lambda tool: [tool, folder])
        self.windows = self.dump(exe, lambda tool: [wine, tool, "Z:" + folder.replace("/", "\\")])
        os.chmod(os.path.join(folder, "readonly dir"), 0o755)

    def dump(self, tool, command):
        home = os.path.join(self.work, os.path.basename(tool) + ".home")
        os.mkdir(home)
        shutil.copy(tool, home)
        done = subprocess.run(command(os.path.join(home, os.path.basename(tool))),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        assert done.returncode == 0, done
        return log_reader.read(only_log(home)).by_name()


@pytest.fixture(scope="module")
def dumps(wine, tool_built, linux_tool, module_work):
    print("\nagree:", *("\n  %s: %s" % row for row in AGREE))
    print("differ by design:", *("\n  %s: %s" % row for row in DIFFER))
    return Dumps(wine, tool_built, linux_tool, module_work)


def test_both_list_the_same_names(dumps):
    assert sorted(dumps.linux) == sorted(dumps.windows)


BITS = DIRECTORY | HIDDEN | SYSTEM | READONLY


@pytest.mark.parametrize("name", ["small.txt", "big.bin", "empty", ".hidden", "a rather long file name.text",
                                  "readonly.txt", "sub", ".hiddendir", "readonly dir", "sparse.bin", "link to file",
                                  "link to dir", ".", ".."] + [row[0] for row in WINE_ATTRIB])
def test_the_records_agree_where_both_map_the_same_facts(dumps, name):
    lin, win = dumps.linux[name], dumps.windows[name]
    assert lin.attributes & BITS == win.attributes & BITS
    if lin.attributes & ARCHIVE:  # a regular file on Linux
        for field in ("nFileSizeHigh", "nFileSizeLow", "ftLastWriteTime"):
            assert lin.fields[field] == win.fields[field], field


@pytest.mark.parametrize("name, bits", [(name, bits) for name, _, bits in WINE_ATTRIB])
def test_attributes_set_by_wines_attrib(dumps, name, bits):
    assert dumps.linux[name].attributes & (HIDDEN | SYSTEM | READONLY) == bits
    assert dumps.windows[name].attributes & (HIDDEN | SYSTEM | READONLY) == bits


# The facts the table lists as different, as they differ.
def test_cAlternateFileName(dumps):
    assert {n: r.short for n, r in dumps.linux.items() if r.short} == {}
    assert dumps.windows["a rather long file name.text"].short != ""


def test_a_symbolic_link(dumps):
    for link in ("link to file", "link to dir"):
        assert dumps.linux[link].attributes & REPARSE_POINT, link
        assert dumps.linux[link].reserved0 == SYMLINK_TAG, link
        assert dumps.windows[link].reserved0 != SYMLINK_TAG, link
    followed = dumps.windows["link to file"]
    assert not followed.attributes & REPARSE_POINT
    assert followed.fields["nFileSizeLow"] == 5
    assert dumps.linux["link to file"].fields["nFileSizeLow"] == 0


def test_ftCreationTime(dumps):
    # Wine: the 2020 write time; Linux: the birth time of today, or 0.
    assert dumps.windows["small.txt"].creation == dumps.windows["small.txt"].write
    assert dumps.linux["small.txt"].creation != dumps.linux["small.txt"].write


def test_SPARSE_FILE(dumps):
    assert dumps.linux["sparse.bin"].attributes & SPARSE_FILE
    assert not dumps.windows["sparse.bin"].attributes & SPARSE_FILE
