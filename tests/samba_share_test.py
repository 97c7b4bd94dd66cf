"""A folder that Samba shares, dumped by the Linux tool as a local folder: each
entry's record is the one Samba's clients are told. Through smbclient, as a Windows
client would, the test puts files and folders, sets their attributes (setmode) and a
creation time (utimes); beside them it sets values as Samba 3.6 to 4.16 wrote them
(versions 1 to 4, marshalled by Samba's own Python bindings). Then each entry's
attribute word must equal what allinfo reports, and each creation time Samba stored
must appear exactly, to the 100 ns (allinfo shows the nearest second: it must agree
to that second). Where the tool and Samba differ by design, the table below says how, and the
test checks that they differ so. Skipped where the private smbd cannot run."""
import glob
import os
import shutil
import subprocess

import pytest

import log_reader
import smb_server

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


# name: (version, attributes, valid flags, word Samba tells)
OLDER = {
    "version 1.txt": (1, 0x21, 0, 0x21),
    "version 2.txt": (2, 0x26, 0, 0x26),
    "version 3.txt": (3, 0x24, 0x11, 0x24),
    "version 4.txt": (4, 0x22, 0x11, 0x22),
    "version 4 folder": (4, 0x12, 0x11, 0x12),
    "version 3 without its creation time.txt": (3, 0x01, 0x01, 0x01),
}
# Values set locally, which the table DIFFER is about.
VALUES = {"no value.txt": None, "wine text.txt": b"0x6", "not hex.txt": b"0x2zz",
          "too large.txt": bytes.fromhex("00000500050000001100000022000000e7adc783888ddd01") + b"z" * 280}
EXPECTED_WORDS = {name: word for name, _, word in THROUGH_SMB + FOLDERS_THROUGH_SMB}
EXPECTED_WORDS.update({name: told for name, (_, _, _, told) in OLDER.items()})
EXPECTED_WORDS.update({".": 0x10, "..": 0x10})


class Share:
    """The share made, the folder dumped, and what allinfo tells of each entry."""

    def __init__(self, server, work, tool_built):
        share, tool_dir = os.path.join(work, "share"), os.path.join(work, "tool")
        os.mkdir(tool_dir)
        shutil.copy(tool_built, tool_dir)
        tool = os.path.join(tool_dir, os.path.basename(tool_built))
        local = os.path.join(work, "content.txt")
        with open(local, "w") as f:
            f.write("hello")
        commands = ["mkdir sub"]
        for name, steps, _ in THROUGH_SMB:
            commands.append('put "%s" "sub/%s"' % (local, name))
            commands += [step.format('"sub/%s"' % name) for step in steps]
        for name, steps, _ in FOLDERS_THROUGH_SMB:
            commands.append('mkdir "sub/%s"' % name)
            commands += [step.format('"sub/%s"' % name) for step in steps]
        server.client(*commands)

        self.share, folder = share, os.path.join(share, "sub")
        for name, (version, attributes, valid, _) in OLDER.items():
            path = os.path.join(folder, name)
            if name.endswith("folder"):
                os.mkdir(path)
            else:
                with open(path, "w") as f:
                    f.write("older")
            # 2001 and 123.4567 ms: a fraction allinfo cannot show.
            os.setxattr(path, "user.DOSATTRIB", samba_value(version, attributes, CREATED_2001 + 1234567, valid))
        for name, value in VALUES.items():
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write("local")
            if value is not None:
                os.setxattr(path, "user.DOSATTRIB", value)

        run = subprocess.run([tool, folder], capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        logs = glob.glob(os.path.join(tool_dir, "Tolvane-*.log"))
        assert run.returncode == 0 and len(logs) == 1, "the dump ended with status %d, %d logs" % (
            run.returncode, len(logs))
        with open(logs[0], "rb") as f:
            self.dump = log_reader.read(f.read()).by_name()
        names = sorted(EXPECTED_WORDS) + sorted(VALUES)
        paths = [self.path(name) for name in names]
        self.told = dict(zip(names, server.allinfo_all(paths)))

    @staticmethod
    def path(name):
        return {".": "sub", "..": ""}.get(name, "sub/" + name)


@pytest.fixture(scope="module")
def share(samba, module_work, tool_built):
    try:
        from samba.ndr import ndr_pack  # noqa: F401
    except ImportError:
        pytest.fail("Samba's Python bindings are missing (scripts/install-deps.sh installs python3-samba)",
                    pytrace=False)
    os.makedirs(os.path.join(module_work, "share"), 0o755)
    server = samba({"t": os.path.join(module_work, "share")})
    return Share(server, module_work, tool_built)


def test_the_dump_lists_every_entry(share):
    assert sorted(share.dump) == sorted(list(EXPECTED_WORDS) + list(VALUES))


@pytest.mark.parametrize("name", sorted(EXPECTED_WORDS))
def test_the_attribute_word_is_the_one_samba_tells(share, name):
    ours = share.dump[name].attributes
    assert (ours, share.told[name]["attributes"]) == (EXPECTED_WORDS[name], EXPECTED_WORDS[name]), \
        "the dump says 0x%X, Samba's clients are told 0x%X" % (ours, share.told[name]["attributes"])


@pytest.mark.parametrize("name", sorted(EXPECTED_WORDS))
def test_a_creation_time_samba_stored_is_shown_exactly(share, name):
    stored = stored_creation_time(os.path.join(share.share, share.path(name)))
    if stored is None:
        return  # Samba keeps none: counted below
    record = share.dump[name]
    assert record.creation == stored
    assert to_the_second(record.creation) == share.told[name]["create_time"], "allinfo says otherwise to the second"


def test_every_entry_made_through_the_client_and_each_flagged_older_body_has_a_stored_creation_time(share):
    stored = [name for name in EXPECTED_WORDS
              if stored_creation_time(os.path.join(share.share, share.path(name))) is not None]
    assert len(stored) == len(THROUGH_SMB) + len(FOLDERS_THROUGH_SMB) + 1 + 4, sorted(stored)


CREATION_TIMES = {"created in 2001.txt": CREATED_2001, "version 3.txt": CREATED_2001 + 1234567,
                  "version 4.txt": CREATED_2001 + 1234567}


@pytest.mark.parametrize("name", CREATION_TIMES)
def test_the_creation_time_set(share, name):
    assert share.dump[name].creation == CREATION_TIMES[name]


@pytest.mark.parametrize("name", ["version 2.txt", "version 3 without its creation time.txt"])
def test_a_creation_time_samba_does_not_report_is_not_taken(share, name):
    """A creation time in a body that Samba does not report (version 2's, one not
    flagged valid): those entries keep the Linux birth time."""
    assert share.dump[name].creation != CREATED_2001 + 1234567


# entry: (the word Samba tells, the word the tool shows), as the table DIFFER says.
DIFFERENT_WORDS = {"no value.txt": (0x80, 0x20), "wine text.txt": (0x06, 0x26), "not hex.txt": (0x02, 0x20),
                   "too large.txt": (0x80, 0x20)}


@pytest.mark.parametrize("row", DIFFER, ids=[row[0] for row in DIFFER])
def test_where_they_differ_by_design(share, row):
    name = row[0]
    print("%s: Samba %s; the tool %s (%s)" % row)
    assert (share.told[name]["attributes"], share.dump[name].attributes) == DIFFERENT_WORDS[name]
