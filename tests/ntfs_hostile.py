"""A seeded sweep of damaged NTFS volumes under the tool, run by hand (not by the test
command): root, ntfs-3g, mkntfs and FUSE needed; the tool best built with the sanitize
preset.

    python3 tests/ntfs_hostile.py build/sanitize/tolvane --cases 1500 --jobs 6 --seed 1
    python3 tests/ntfs_hostile.py build/sanitize/tolvane --seed 1 --only 417 --keep

One image is made and filled through ntfs-3g (a folder in its root record, one of
3,000 entries and three levels, DOS names and reparse points, one whose record has an
attribute list), then each case copies it, changes a few bytes (an index block's names,
lengths, VCNs or header; the folder's record: $INDEX_ROOT, attribute list, $BITMAP;
$MFT's record; $UpCase's units or its length; the boot sector), mounts the copy
read-only with ntfs-3g (or changes the bytes under a live mount, which ntfs-3g has
cached) and runs the tool on one folder, the image readable (the index's view) or
moved away from the mount's source (the driver's view). A case fails on a sanitizer's
report, a signal, a run past the timeout, a status other than 0 or 1, a log cut short,
a record that is neither the index's nor the driver's, records out of every order the
tool could claim, or status 0 without a record for every name readdir gives. Where
ntfs-3g refuses to mount or list the folder, the case is void."""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import log_reader  # noqa: E402
import ntfs_image  # noqa: E402
from ntfs_image import DOS  # noqa: E402

FOLDERS = ["/", "/few", "/big", "/mixed", "/listed"]
BIG, BIG_NAME = 3000, "file number %05d with a long name.txt"
SANITIZER = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:")


# ---- the image ---------------------------------------------------------------------------

def fill(mnt):
    os.mkdir(os.path.join(mnt, "few"))
    for i, name in enumerate(["alpha.txt", "beta.txt", "gamma.txt"]):
        with open(os.path.join(mnt, "few", name), "w") as f:
            f.write("a" * i)
    os.mkdir(os.path.join(mnt, "big"))
    for i in range(BIG):
        os.close(os.open(os.path.join(mnt, "big", BIG_NAME % i), os.O_CREAT | os.O_WRONLY, 0o644))
    mixed = os.path.join(mnt, "mixed")
    os.mkdir(mixed)
    for i, name in enumerate(["Long File Name.txt", "ABC.TXT", "Def.txt", "plain.txt", "caf\u00e9 cr\u00e8me.txt",
                              "$Dollar.txt", "_under.txt", "file10.txt", "File2.txt", "\u00e9t\u00e9.txt"] +
                             ["Item %02d with some length.txt" % i for i in range(40)]):
        with open(os.path.join(mixed, name), "w") as f:
            f.write("x" * (i + 3))
    for name, short in (("Long File Name.txt", "LONGFI~1.TXT"), ("ABC.TXT", "ABC.TXT"), ("Def.txt", "DEF.TXT"),
                        ("Item 07 with some length.txt", "ITEM07~1.TXT")):
        ntfs_image.set_dos_name(os.path.join(mixed, name), short)
    ntfs_image.set_attributes(os.path.join(mixed, "plain.txt"), 0x27)
    ntfs_image.make_links(mixed)
    listed = os.path.join(mnt, "listed")
    os.mkdir(listed)
    for i in range(60):
        open(os.path.join(listed, "listed entry %03d.txt" % i), "w").close()
    # Named streams on the folder fill its record until its attributes spill into
    # others, named by an attribute list.
    for i in range(40):
        os.setxattr(listed, "user.stream%02d" % i, b"s" * 300)


def make_base(path):
    ntfs_image.make(path, 48 << 20)
    mnt = path + ".mnt"
    with ntfs_image.Mount(path, mnt):
        fill(mnt)
    with ntfs_image.Image(path) as image:
        big = image.index("/big")
        listed = image.attributes(image.lookup("/listed"))
    if big.depth < 2 or not any(a.type == ntfs_image.ATTRIBUTE_LIST for a in listed):
        raise SystemExit("the base image lacks a deep index (depth %d) or an attribute list" % big.depth)


# ---- the changes ---------------------------------------------------------------------------

def values(rng, n):
    pick = rng.random()
    if pick < 0.3:
        return bytes(rng.choice([0, 0xFF, 0x7F, 0x80, 1, 2, 0x10, 0x18]) for _ in range(n))
    if pick < 0.5:
        return bytes(rng.randrange(256) ^ 1 for _ in range(n))
    return bytes(rng.randrange(256) for _ in range(n))


def poke(rng, data, start, end, most=4):
    """Changes 1 to `most` bytes of data[start:end]; returns where."""
    at = rng.randrange(start, max(start + 1, end))
    n = min(rng.randint(1, most), len(data) - at)
    data[at:at + n] = values(rng, n)
    return "%d+%d" % (at, n)


def block_entries(index):
    by_block = {}
    for e in index.entries:
        if e.where[0] == "block":
            by_block.setdefault(e.where[1], []).append(e)
    return by_block


def change_block(rng, image, folder, kind):
    index = image.index(folder)
    by_block = block_entries(index)
    vcn = rng.choice(sorted(set(index.blocks_visited)))
    data = index.block(vcn)
    entries = by_block.get(vcn) or []
    e = rng.choice(entries) if entries else None
    if kind == "names" and e:
        start = e.offset + ntfs_image.ENTRY_KEY + ntfs_image.NAME
        where = poke(rng, data, start, start + 2 * len(e.name), 3)
    elif kind == "lengths" and e:
        field = rng.choice([8, 0x0A, 0x0C, ntfs_image.ENTRY_KEY + ntfs_image.NAME_LENGTH,
                            ntfs_image.ENTRY_KEY + ntfs_image.NAMESPACE])
        width = 1 if field >= ntfs_image.ENTRY_KEY else rng.choice([1, 2])
        where = poke(rng, data, e.offset + field, e.offset + field + 1, width)
    elif kind == "vcns":
        nodes = [x for x in entries if ntfs_image.u16(data, x.offset + 0x0C) & ntfs_image.ENTRY_NODE]
        if nodes and rng.random() < 0.7:
            x = rng.choice(nodes)
            at = x.offset + x.length - 8
            struct.pack_into("<q", data, at, rng.choice([0, 1, -1, 2 ** 40, rng.randrange(64)]))
            where = "subnode VCN at %d" % at
        else:
            struct.pack_into("<q", data, 0x10, rng.choice([vcn + 1, 0, -1, rng.randrange(64)]))
            where = "own VCN"
    elif kind == "header":
        where = poke(rng, data, 0x18, 0x28, 4)
    elif kind == "storm":
        where = ", ".join(poke(rng, data, 0x18, len(data), 8) for _ in range(rng.randint(4, 24)))
    else:
        where = poke(rng, data, 0x18, len(data), 8)
    raw = ntfs_image.protect(data)
    if kind == "raw" or rng.random() < 0.1:
        raw = bytearray(raw)
        poke(rng, raw, 0, len(raw), 2)  # the update sequence broken too, now and then
    index.allocation.write(vcn * index.vcn_size, bytes(raw))
    return "%s block %d %s" % (folder, vcn, where)


def attribute_of(image, number, kind):
    return [a for a in image._attributes_of(image.record(number), number) if a.type == kind]


def change_record(rng, image, folder, kind):
    number = image.lookup(folder)
    record = image.record(number)
    attributes = image._attributes_of(record, number)
    wanted = {"root": ntfs_image.INDEX_ROOT, "attribute list": ntfs_image.ATTRIBUTE_LIST,
              "bitmap": ntfs_image.BITMAP, "allocation": ntfs_image.INDEX_ALLOCATION}.get(kind)
    chosen = [a for a in attributes if a.type == wanted]
    if kind == "storm":
        where = ", ".join(poke(rng, record, 0x10, ntfs_image.u32(record, 0x18), 4) for _ in range(rng.randint(4, 16)))
    elif chosen:
        a = rng.choice(chosen)
        if a.resident and rng.random() < 0.8:
            where = poke(rng, record, a.value_offset, a.value_offset + len(a.value), 4)
        else:
            where = poke(rng, record, a.offset, a.offset + a.length, 4)
    else:
        where = poke(rng, record, 0x10, ntfs_image.u32(record, 0x18), 4)
    image.write_record(number, record)
    return "%s record %d %s %s" % (folder, number, kind, where)


def change_mft(rng, image):
    record = image.record(0)
    where = poke(rng, record, 0x10, ntfs_image.u32(record, 0x18), 4)
    raw = ntfs_image.protect(record)
    image.write(image.mft_offset, raw)
    mirrored = rng.random() < 0.7
    if mirrored:  # ntfs-3g compares the first records with $MFTMirr's and refuses a mismatch
        mirror = [a for a in attribute_of(image, 1, ntfs_image.DATA) if not a.name][0]
        image.write(mirror.runs[0][1] * image.cluster, raw)
    return "$MFT record %s%s" % (where, ", mirrored" if mirrored else "")


def change_upcase(rng, image, kind):
    data = [a for a in attribute_of(image, 10, ntfs_image.DATA) if not a.name][0]
    if kind == "units":
        stream = ntfs_image.Stream(image, [data])
        spots = []
        for _ in range(rng.randint(1, 40)):
            unit = rng.choice([rng.randrange(0x80), rng.randrange(0x100), rng.randrange(0x10000)])
            stream.write(2 * unit, struct.pack("<H", rng.randrange(0x10000)))
            spots.append(unit)
        return "$UpCase units %s" % sorted(spots)[:8]
    record = image.record(10)
    size = rng.choice([0, 1, 2, 0x80, 0xFF, 0x100, 0x1000, 0x10000, 0x1FFFE, 0x1FFFF, 0x20002, 1 << 40])
    struct.pack_into("<q", record, data.offset + 0x30, size)
    if rng.random() < 0.5:
        struct.pack_into("<q", record, data.offset + 0x38, size)
    image.write_record(10, record)
    return "$UpCase size %d" % size


def change_boot(rng, image):
    boot = bytearray(image.read(0, 512))
    field = rng.choice([(0x0B, 2), (0x0D, 1), (0x28, 8), (0x30, 8), (0x38, 8), (0x40, 1), (0x44, 1), (0x03, 8)])
    boot[field[0]:field[0] + field[1]] = values(rng, field[1])
    image.write(0, bytes(boot))
    return "boot sector @0x%X" % field[0]


TARGETS = ["block names", "block lengths", "block vcns", "block header", "block raw", "block storm",
           "record root", "record attribute list", "record bitmap", "record allocation", "record storm", "mft",
           "upcase units", "upcase short", "boot"]


def change(rng, path, target, folder):
    with ntfs_image.Image(path, writable=True) as image:
        kind = target.split(" ", 1)[-1]
        if target.startswith("block"):
            return change_block(rng, image, folder, kind)
        if target.startswith("record"):
            return change_record(rng, image, folder, kind)
        if target == "mft":
            return change_mft(rng, image)
        if target.startswith("upcase"):
            return change_upcase(rng, image, kind)
        return change_boot(rng, image)


# ---- what the tool may give ------------------------------------------------------------------

def upcase_of(path):
    """The $UpCase units the image holds (as many as its size gives, the rest their own),
    or None where they cannot be read."""
    try:
        with ntfs_image.Image(path) as image:
            data = [a for a in image.attributes(10) if a.type == ntfs_image.DATA and not a.name][0]
            stream = ntfs_image.Stream(image, [data])
            size = min(stream.data_size, 0x20000) // 2 * 2
            units = list(struct.unpack("<%dH" % (size // 2), stream.read(0, size))) if size > 0 else []
    except Exception:  # the reader here meets the same damage: no table, then
        return None
    return units + list(range(len(units), 0x10000))


def upcase_through(path):
    """The table as the driver gives it at the volume's root."""
    try:
        with open(path, "rb") as f:
            data = f.read(0x20001)
    except OSError:
        return None
    if len(data) != 0x20000:
        return None
    return list(struct.unpack("<65536H", data))


def ascii_table():
    return [u - 32 if 0x61 <= u <= 0x7A else u for u in range(0x10000)]


def units_of(name):
    raw = name.encode("utf-16-le", "surrogatepass")
    return list(struct.unpack("<%dH" % (len(raw) // 2), raw))


def sorted_by(table, names):
    return sorted(names, key=lambda n: ([table[u] for u in units_of(n)], units_of(n)))


def index_of(path, folder):
    try:
        with ntfs_image.Image(path) as image:
            return image.index(folder)
    except Exception:  # damage the reader here does not survive: no index to compare with
        return None


def driver_record(folder, name):
    try:
        return ntfs_image.driver_records(folder, [name])[log_reader.narrow(name)]
    except (OSError, struct.error):
        return None


# ---- one case -----------------------------------------------------------------------------------

class Worker:
    def __init__(self, work, tool, base):
        self.dir = tempfile.mkdtemp(prefix="worker-", dir=work)
        self.tool = os.path.join(self.dir, "tolvane")
        shutil.copy(tool, self.tool)
        self.base = base
        self.image, self.mnt = os.path.join(self.dir, "case.img"), os.path.join(self.dir, "mnt")

    def run_tool(self, folder, timeout):
        for old in os.listdir(self.dir):
            if old.startswith("Tolvane-"):
                os.remove(os.path.join(self.dir, old))
        environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                           UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        started = time.monotonic()
        try:
            run = subprocess.run([self.tool, folder], capture_output=True, env=environment, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return None, None, (e.stderr or b"").decode(errors="replace"), timeout
        logs = [n for n in os.listdir(self.dir) if n.startswith("Tolvane-")]
        log = open(os.path.join(self.dir, logs[0]), "rb").read() if len(logs) == 1 else None
        return run.returncode, log, run.stderr.decode(errors="replace"), time.monotonic() - started


def unmount(mount):
    try:
        mount.unmount()
    except (subprocess.SubprocessError, OSError):
        subprocess.run(["umount", "-l", mount.where], capture_output=True, timeout=60)
        if mount.process.poll() is None:
            mount.process.kill()
        mount.process.wait(timeout=60)


def unread(record):
    """Whether a record is one whose status the driver would not give (an I/O error):
    what readdir knows alone, the kind and HIDDEN, sizes and times 0."""
    return (record.attributes & ~(0x02 | 0x10 | 0x20 | 0x40 | 0x400) == 0 and record.size == 0
            and record.creation == record.access == record.write == 0)


def judge(status, log, stderr, folder_path, readdir, index, tables, view, took):
    """The faults of one run: [(kind, detail)]."""
    if any(s in stderr for s in SANITIZER):
        return [("sanitizer", stderr[-3000:])]
    if status is None:
        return [("hang", stderr[-500:])]
    if status < 0:
        return [("signal %d" % -status, stderr[-1000:])]
    if status not in (0, 1):
        return [("status %d" % status, stderr[-500:])]
    if log is None:
        return [("no log", stderr[-500:])]
    dump = log_reader.read(log)
    faults = []
    if dump.tail:
        faults.append(("log cut short", repr(dump.tail[-200:])))
    got = [r.name for r in dump.records]
    listed = {log_reader.narrow(n): n for n in readdir}
    is_root = folder_path.rstrip("/").endswith("mnt")
    wanted = set(listed) | (set() if is_root else {".", ".."})
    if len(set(got)) != len(got) and len(listed) == len(readdir):
        faults.append(("a name twice", str([n for n in got if got.count(n) > 1][:5])))
    extra = set(got) - wanted
    if extra:
        faults.append(("a record readdir does not give", str(sorted(extra)[:5])))
    if status == 0 and wanted - set(got):
        faults.append(("status 0, names missing", "%d missing: %s" % (len(wanted - set(got)),
                                                                     sorted(wanted - set(got))[:5])))
    from_index = ntfs_image.index_records(index) if index is not None and view == "index" else {}
    sources = set()  # the view each record is of, where the two views differ for it
    for r in dump.records:
        if r.name in (".", "..") or r.name not in listed:
            continue
        driver = driver_record(folder_path, listed[r.name])
        of = set()
        if from_index.get(r.name) == r.text:
            of.add("index")
        if driver == r.text or driver is None and unread(r):
            of.add("driver")
        if not of:
            faults.append(("a record neither view gives", r.text.decode("latin-1")[:400]))
            break
        if driver is None and "index" not in of and status == 0:
            faults.append(("status 0, a status unread", r.text.decode("latin-1")[:400]))
        if len(of) == 1:
            sources |= of
    if len(sources) > 1:
        faults.append(("records of both views", "the index's and the driver's in one dump"))
    took[0] = "/".join(sorted(sources)) or "either"
    names = [listed[n] for n in got if n in listed]
    if len(listed) == len(readdir) and len(set(got)) == len(got):
        orders = [sorted_by(t, names) for t in tables if t is not None]
        if index is not None:
            walk = [e.name for e in index.entries if e.namespace != DOS]
            orders.append([n for n in walk if n in set(names)])
        if names not in orders:
            faults.append(("out of every order", str(names[:8])))
        if got[:2] != [".", ".."] and not is_root and {".", ".."} <= set(got):
            faults.append(("'.' and '..' not first", str(got[:4])))
    return faults


def changes(rng, path, targets, folder):
    """The first change is made on the image as made; a later one that cannot find its
    place in what the earlier ones left (a record or block no longer read here) is
    left out."""
    done = [change(rng, path, targets[0], folder)]
    for target in targets[1:]:
        try:
            done.append(change(rng, path, target, folder))
        except Exception:  # the reader here meets the damage already made
            done.append("(%s: no place left)" % target)
    return "; ".join(done)


def one_case(worker, seed, number, timeout, keep=False):
    """One case: what was changed, how, and what the run gave."""
    rng = random.Random("%d/%d" % (seed, number))
    targets = [rng.choice(TARGETS) for _ in range(1 if rng.random() < 0.7 else rng.randint(2, 3))]
    on_folder = any(t.startswith(("block", "record")) for t in targets)
    folder = rng.choice(["/big", "/mixed", "/listed"] if on_folder else FOLDERS)
    if any(t.startswith("block") for t in targets) and folder == "/listed" and rng.random() < 0.5:
        folder = "/big"
    view = rng.choice(["index", "driver"])
    # When the bytes change: before the mount (ntfs-3g reads them too, and refuses
    # much); under the live mount (ntfs-3g keeps what it read; it checks $UpCase as
    # it mounts); or swapped in at the mount's source, a changed copy renamed over the
    # image that ntfs-3g keeps open, so that only the tool reads the changed bytes.
    when = rng.choices(["before", "live", "swapped"], [4, 2, 4 if view == "index" else 0])[0]
    if when == "before" and any(t.startswith("upcase") for t in targets):
        when = "live"
    out = {"case": number, "target": ", ".join(targets), "folder": folder, "view": view, "when": when}
    subprocess.run(["cp", "--sparse=always", worker.base, worker.image], check=True)
    try:
        if when == "before":
            out["change"] = changes(rng, worker.image, targets, folder)
        try:
            mount = ntfs_image.Mount(worker.image, worker.mnt, read_only=True)
        except OSError as e:
            out["void"] = "mount: %s" % str(e).split(": ", 1)[-1][:300]
            return out
        try:
            folder_path = os.path.join(worker.mnt, folder.strip("/"))
            try:
                if when == "live":
                    os.listdir(folder_path)
                    out["change"] = changes(rng, worker.image, targets, folder)
                elif when == "swapped":
                    swap = worker.image + ".swap"
                    subprocess.run(["cp", "--sparse=always", worker.base, swap], check=True)
                    out["change"] = changes(rng, swap, targets, folder)
                    os.rename(swap, worker.image)
                readdir = os.listdir(folder_path)
            except OSError as e:
                out["void"] = "readdir: %s" % e
                return out
            index = index_of(worker.image, folder)
            tables = [upcase_of(worker.image), upcase_of(worker.base), ascii_table(),
                      upcase_through(os.path.join(worker.mnt, "$UpCase"))]
            if view == "driver":
                os.rename(worker.image, worker.image + ".moved")
            try:
                status, log, stderr, took = worker.run_tool(folder_path, timeout)
            finally:
                if view == "driver":
                    os.rename(worker.image + ".moved", worker.image)
            out.update(status=status, seconds=round(took, 2), names=len(readdir))
            took = [None]
            out["faults"] = judge(status, log, stderr, folder_path, readdir, index, tables, view, took)
            out["records"] = took[0]
            if keep:
                out["log"] = worker.dir
        finally:
            unmount(mount)
    except ntfs_image.Damage as e:
        out["void"] = "change: %s" % e
    finally:
        if not keep and os.path.exists(worker.image):
            os.remove(worker.image)
    return out


_worker = None


def start_worker(work, tool, base):
    global _worker
    _worker = Worker(work, tool, base)


class Stalled(Exception):
    pass


def stalled(signum, frame):
    raise Stalled()


def run_case(seed, number, timeout):
    # ntfs-3g stalling on a volume (a readdir that never returns) is no fault of the
    # tool's, but would hold the sweep: the case is given up, counted void.
    signal.signal(signal.SIGALRM, stalled)
    signal.alarm(int(timeout) * 3)
    try:
        return one_case(_worker, seed, number, timeout)
    except Stalled:
        return {"case": number, "void": "ntfs-3g stalled"}
    except Exception as e:  # the sweep's own fault: shown with the case, the rest go on
        return {"case": number, "sweep": "%r" % e}
    finally:
        signal.alarm(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool")
    parser.add_argument("--cases", type=int, default=1500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--work", default=None, help="where images go (a new temporary folder)")
    parser.add_argument("--only", type=int, action="append", help="run this case alone (repeatable)")
    parser.add_argument("--keep", action="store_true", help="with --only: keep the image and the log")
    parser.add_argument("--report", default=None, help="write every case's outcome here as JSON lines")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("mounting images with ntfs-3g needs root")
    work = args.work or tempfile.mkdtemp(prefix="ntfs-hostile-")
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, "base.img")
    if not os.path.exists(base):
        started = time.monotonic()
        make_base(base)
        print("base image made in %.1f s" % (time.monotonic() - started), flush=True)
    tool = os.path.abspath(args.tool)
    run_dir = tempfile.mkdtemp(prefix="run-", dir=work)  # this run's workers, beside another run's
    numbers = args.only or list(range(args.cases))
    results, started = [], time.monotonic()
    if args.only:
        worker = Worker(run_dir, tool, base)
        results = [one_case(worker, args.seed, n, args.timeout, keep=args.keep) for n in numbers]
    else:
        with concurrent.futures.ProcessPoolExecutor(args.jobs, initializer=start_worker,
                                                    initargs=(run_dir, tool, base)) as pool:
            futures = [pool.submit(run_case, args.seed, n, args.timeout) for n in numbers]
            for i, future in enumerate(concurrent.futures.as_completed(futures)):
                results.append(future.result())
                if (i + 1) % 100 == 0:
                    print("%d cases, %.0f s" % (i + 1, time.monotonic() - started), flush=True)
    results.sort(key=lambda r: r["case"])
    if args.report:
        with open(args.report, "w") as f:
            for r in results:
                f.write(json.dumps(r) + "\n")
    broken = [r for r in results if "sweep" in r]
    void = [r for r in results if "void" in r]
    ran = [r for r in results if "void" not in r and "sweep" not in r]
    for r in broken[:5]:
        print("case %d: the sweep's own fault: %s" % (r["case"], r["sweep"]))
    failed = [r for r in ran if r["faults"]]
    kinds = {}
    for r in failed:
        for kind, _ in r["faults"]:
            kinds[kind] = kinds.get(kind, 0) + 1
    whole = sum(1 for r in ran if r["status"] == 0 and not r["faults"])
    ended_1 = sum(1 for r in ran if r["status"] == 1)
    other = sum(1 for r in ran if r["status"] not in (0, 1))
    print("seed %d: %d cases in %.0f s; %d void (ntfs-3g refused to mount or list); %d ended 0 whole, %d ended 1, "
          "%d other; %d failed; %d the sweep's own faults" % (args.seed, len(results), time.monotonic() - started,
                                                                len(void), whole, ended_1, other, len(failed),
                                                                len(broken)))
    by_view = {v: sum(1 for r in ran if r["view"] == v) for v in ("index", "driver")}
    print("views run: %s; slowest run %.1f s" % (by_view, max([r["seconds"] for r in ran] or [0])))
    taken = {}
    for r in ran:
        key = "%s view run, records %s's" % (r["view"], r.get("records"))
        taken[key] = taken.get(key, 0) + 1
    print("  " + "; ".join("%s: %d" % kv for kv in sorted(taken.items())))
    for kind, n in sorted(kinds.items()):
        print("  %s: %d" % (kind, n))
    for r in failed[:20]:
        print("case %d (%s; %s, %s view, changed %s): %s" % (r["case"], r["change"], r["folder"], r["view"],
                                                               r["when"], r["faults"][0][0]))
        print("   " + r["faults"][0][1][:1500].replace("\n", "\n   "))
    if args.keep:
        print("kept in", work)
    elif not args.work:
        shutil.rmtree(work, ignore_errors=True)
    else:
        shutil.rmtree(run_dir, ignore_errors=True)
    return 1 if failed or broken else 0


if __name__ == "__main__":
    sys.exit(main())
