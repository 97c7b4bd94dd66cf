#!/usr/bin/env python3
"""A folder that Samba shares, dumped by the Linux tool as a local folder: each
entry's record is the one Samba's clients are told. Through smbclient, as a Windows
client would, the test puts files and folders, sets their attributes (setmode) and a
creation time (utimes); beside them it sets values as Samba 3.6 to 4.16 wrote them
(versions 1 to 4, marshalled by Samba's own Python bindings). Then each entry's
attribute word must equal what allinfo reports, and each creation time Samba stored
must appear exactly, to the 100 ns (allinfo shows the nearest second: it must agree
to that second). Where the tool and Samba differ by design, the table below says how, and the
test checks that they differ so.
Argument: the Linux tolvane. Skipped (77) where the private smbd cannot run."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smb_server  # noqa: E402

TOOL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/linux/tolvane"

# What a client does, and the attribute word Samba then tells its clients.
THROUGH_SMB = [
    ("plain.txt", [], 0x20),
    ("hidden.txt", ["setmode {} +h"], 0x22),
    ("system.txt", ["setmode {} +s"], 0x24),
    ("readonly.txt", ["setmode {} +r"], 0x21),
    ("no archive.txt", ["setmode {} -a"], 0x80),
    ("created in 2001.txt", ['utimes {} "2001:01:01-00:00:00" -1 -1 -1'], 0x20),
    ("hidden system readonly.txt", ["setmode {} +h", "setmode {} +s", "setmode {} +r"], 0x27),
    (".dot file", [], 0x22),
]
FOLDERS_THROUGH_SMB = [
    ("plain folder", [], 0x10),
    ("hidden readonly folder", ["setmode {} +hr"], 0x13),
    ("system folder", ["setmode {} +s"], 0x14),
]
CREATED_2001 = (978307200 + smb_server.EPOCH_DIFFERENCE) * 10**7

# Where the two differ by design: (entry, what Samba tells, what the tool shows, why).
DIFFER = [
    ("no value.txt", "0x80, a creation time made from the other times", "0x20 (ARCHIVE), the birth time",
     "a file no client touched: the tool keeps the Linux record"),
    ("wine text.txt", "0x06", "0x26", "Wine's text: Wine's programs are told ARCHIVE too, as for every file"),
    ("not hex.txt", "0x02 (the digits it can read)", "0x20", "malformed: the Linux record"),
    ("too large.txt", "0x80", "0x20", "a value of more than 256 bytes: Samba reads none, the tool the Linux record"),
]


def samba_value(version, attributes, creation_time, valid_flags):
    """A value as Samba marshals it, by Samba's own bindings."""
    from samba.dcerpc import xattr
    from samba.ndr import ndr_pack
    value = xattr.DOSATTRIB()
    value.version = version
    info = {1: xattr.DosInfo1, 2: xattr.DosInfo2Old, 3: xattr.DosInfo3, 4: xattr.DosInfo4}[version]()
    info.attrib = attributes
    info.create_time = creation_time
    if version == 2:
        info.name = "x"
    if version in (3, 4):
        info.valid_flags = valid_flags
    if version == 4:
        info.itime = creation_time + 77  # not the creation time: a value to be told apart
    value.info = info
    return ndr_pack(value)


def stored_creation_time(path):
    """The creation time Samba keeps for `path`, read by Samba's own bindings; None
    where it keeps none."""
    from samba.dcerpc import xattr
    from samba.ndr import ndr_unpack
    try:
        value = ndr_unpack(xattr.DOSATTRIB, os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False))
    except OSError:
        return None
    if value.version == 1:
        return value.info.create_time or None
    if value.version in (3, 4, 5) and value.info.valid_flags & 0x10:
        return value.info.create_time or None
    return None


def to_the_second(count):
    """A FILETIME count as allinfo prints it: to the nearest second, half a second down."""
    seconds, fraction = divmod(count, 10**7)
    return (seconds + (1 if fraction > 5 * 10**6 else 0)) * 10**7


def parse_dump(text):
    """{name: {field: int}} from a dump's text."""
    records = {}
    for block in text.replace("\r\n", "\n").split("\n\n")[1:]:
        lines = block.split("\n")
        if not lines[0]:
            continue
        record = {}
        for line in lines[1:]:
            key, _, value = line.partition("=")
            value = value.split()[0]
            record[key.strip()] = int(value, 16) if value.startswith("0x") else int(value)
        records[lines[0]] = record
    return records


def main():
    try:
        from samba.ndr import ndr_pack  # noqa: F401
    except ImportError:
        print("FAILED: Samba's Python bindings are missing (scripts/install-deps.sh installs python3-samba)")
        return 1
    smb_server.enter_private_network()
    work = tempfile.mkdtemp(prefix="tolvane-samba-share-")
    share, tool_dir = os.path.join(work, "share"), os.path.join(work, "tool")
    os.makedirs(share, 0o755)
    os.mkdir(tool_dir)
    shutil.copy(TOOL, tool_dir)
    tool = os.path.join(tool_dir, os.path.basename(TOOL))
    local = os.path.join(work, "content.txt")
    with open(local, "w") as f:
        f.write("hello")
    failures = []
    try:
        with smb_server.SambaServer({"t": share}) as server:
            commands = ["mkdir sub"]
            for name, steps, _ in THROUGH_SMB:
                commands.append('put "%s" "sub/%s"' % (local, name))
                commands += [step.format('"sub/%s"' % name) for step in steps]
            for name, steps, _ in FOLDERS_THROUGH_SMB:
                commands.append('mkdir "sub/%s"' % name)
                commands += [step.format('"sub/%s"' % name) for step in steps]
            server.client(*commands)

            folder = os.path.join(share, "sub")
            older = {  # name: (version, attributes, valid flags, word Samba tells)
                "version 1.txt": (1, 0x21, 0, 0x21),
                "version 2.txt": (2, 0x26, 0, 0x26),
                "version 3.txt": (3, 0x24, 0x11, 0x24),
                "version 4.txt": (4, 0x22, 0x11, 0x22),
                "version 4 folder": (4, 0x12, 0x11, 0x12),
                "version 3 without its creation time.txt": (3, 0x01, 0x01, 0x01),
            }
            for name, (version, attributes, valid, _) in older.items():
                path = os.path.join(folder, name)
                if name.endswith("folder"):
                    os.mkdir(path)
                else:
                    with open(path, "w") as f:
                        f.write("older")
                # 2001 and 123.4567 ms: a fraction allinfo cannot show.
                os.setxattr(path, "user.DOSATTRIB", samba_value(version, attributes, CREATED_2001 + 1234567, valid))
            values = {"no value.txt": None, "wine text.txt": b"0x6", "not hex.txt": b"0x2zz",
                      "too large.txt": bytes.fromhex("00000500050000001100000022000000e7adc783888ddd01") + b"z" * 280}
            for name, value in values.items():
                path = os.path.join(folder, name)
                with open(path, "w") as f:
                    f.write("local")
                if value is not None:
                    os.setxattr(path, "user.DOSATTRIB", value)

            run = subprocess.run([tool, folder], capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
            logs = glob.glob(os.path.join(tool_dir, "Tolvane-*.log"))
            if run.returncode != 0 or len(logs) != 1:
                print("FAILED: the dump ended with status %d, %d logs" % (run.returncode, len(logs)))
                return 1
            with open(logs[0], "rb") as f:
                dump = parse_dump(f.read().decode("latin-1"))

            expected_words = {name: word for name, _, word in THROUGH_SMB + FOLDERS_THROUGH_SMB}
            expected_words.update({name: told for name, (_, _, _, told) in older.items()})
            expected_words["."] = 0x10
            expected_words[".."] = 0x10
            if sorted(dump) != sorted(list(expected_words) + list(values)):
                failures.append("entries: %r" % sorted(dump))
            stored_times = 0
            for name in sorted(expected_words):
                record = dump.get(name)
                if record is None:
                    continue
                path = {".": "sub", "..": ""}.get(name, "sub/" + name)
                told = server.allinfo(path)
                ours = record["dwFileAttributes"]
                if ours != told["attributes"] or ours != expected_words[name]:
                    failures.append("%s: the dump says 0x%X, Samba's clients are told 0x%X (expected 0x%X)"
                                    % (name, ours, told["attributes"], expected_words[name]))
                stored = stored_creation_time(os.path.join(share, path))
                if stored is not None:
                    stored_times += 1
                    if record["ftCreationTime"] != stored:
                        failures.append("%s: creation time %d, Samba stored %d"
                                        % (name, record["ftCreationTime"], stored))
                    if to_the_second(record["ftCreationTime"]) != told["create_time"]:
                        failures.append("%s: creation time %d, allinfo says %d to the second"
                                        % (name, record["ftCreationTime"], told["create_time"]))
            # Every entry made through the client has one; so do the older versions that flag theirs.
            if stored_times != len(THROUGH_SMB) + len(FOLDERS_THROUGH_SMB) + 1 + 4:
                failures.append("%d creation times stored by Samba compared" % stored_times)
            for name, when in (("created in 2001.txt", CREATED_2001), ("version 3.txt", CREATED_2001 + 1234567),
                               ("version 4.txt", CREATED_2001 + 1234567)):
                if dump.get(name, {}).get("ftCreationTime") != when:
                    failures.append("%s: creation time %r, not %d" % (name, dump.get(name), when))
            # A creation time in a body that Samba does not report (version 2's, one not flagged
            # valid) is not taken: those entries keep the Linux birth time.
            for name in ("version 2.txt", "version 3 without its creation time.txt"):
                if dump.get(name, {}).get("ftCreationTime") == CREATED_2001 + 1234567:
                    failures.append("%s: the creation time of its body, which Samba does not report" % name)

            print("differ by design:", *("\n  %s: Samba %s; the tool %s (%s)" % row for row in DIFFER))
            told = {name: server.allinfo("sub/" + name) for name in values}
            ours = {name: dump.get(name, {}) for name in values}
            checks = [
                ("no value.txt", told["no value.txt"]["attributes"] == 0x80 and
                 ours["no value.txt"].get("dwFileAttributes") == 0x20),
                ("wine text.txt", told["wine text.txt"]["attributes"] == 0x06 and
                 ours["wine text.txt"].get("dwFileAttributes") == 0x26),
                ("not hex.txt", told["not hex.txt"]["attributes"] == 0x02 and
                 ours["not hex.txt"].get("dwFileAttributes") == 0x20),
                ("too large.txt", told["too large.txt"]["attributes"] == 0x80 and
                 ours["too large.txt"].get("dwFileAttributes") == 0x20),
            ]
            failures += ["%s: not as the table says (Samba %r, the tool %r)" % (what, told[what], ours[what])
                         for what, ok in checks if not ok]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED:\n" + "\n".join(failures))
        return 1
    print("passed: every entry's attribute word is the one Samba's clients are told, every stored creation "
          "time exact")
    return 0


if __name__ == "__main__":
    sys.exit(main())
