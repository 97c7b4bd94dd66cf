"""A symbolic link at the log's name, for the Windows build under Wine: the tool must
not follow it (status 1, the target untouched, nothing created where it leads).
Wine makes its own picture of a Unix link: only where it shows the link as a reparse
point can the tool see a link at all, so each kind is first dumped by the tool itself
to learn what Wine shows; a kind Wine shows as its target (or not at all) is
followed by Wine's own open, and is skipped, saying so. A link to a folder is run
too, but proves nothing (a folder takes no log whatever the tool does): where Wine
shows no other kind as a link, it is skipped after its run, so the file as a whole
is skipped."""
import os
import shutil
import subprocess
import time

import pytest

import log_reader

REPARSE_POINT = 0x400
# Wine starts in seconds; links stand at the log's name for every second it may start in.
SECONDS = 60
KEPT = b"what the file held\n"
KINDS = ["a link to a file", "a link that leads nowhere", "a link to a folder"]


def windows_form(path):
    return "Z:" + path.replace("/", "\\")


class Links:
    def __init__(self, wine, exe, work):
        self.wine = wine
        self.tool_dir, self.elsewhere, self.listed = (os.path.join(work, n) for n in ("tool", "elsewhere", "listed"))
        for d in (self.tool_dir, self.elsewhere, self.listed, os.path.join(self.elsewhere, "a folder")):
            os.mkdir(d)
        self.tool = os.path.join(self.tool_dir, "tolvane.exe")
        shutil.copy(exe, self.tool)
        self.victim, self.created = (os.path.join(self.elsewhere, n) for n in ("victim.txt", "new.txt"))
        with open(self.victim, "wb") as f:
            f.write(KEPT)
        open(os.path.join(self.listed, "x"), "w").close()
        self.targets = dict(zip(KINDS, (self.victim, self.created, os.path.join(self.elsewhere, "a folder"))))
        # What Wine shows of each kind of link.
        shown = os.path.join(work, "shown")
        os.mkdir(shown)
        for what, target in self.targets.items():
            os.symlink(target, os.path.join(shown, what))
        self.run(shown)
        logs = [n for n in os.listdir(self.tool_dir) if n.startswith("Tolvane-")]
        self.words = {}
        if len(logs) == 1:
            with open(os.path.join(self.tool_dir, logs[0]), "rb") as f:
                self.words = {r.name: r.attributes for r in log_reader.read(f.read()).records}
        self.clear_tool_dir()

    def run(self, folder):
        return subprocess.run([self.wine, self.tool, windows_form(folder)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600).returncode

    def clear_tool_dir(self):
        for name in os.listdir(self.tool_dir):
            if name != "tolvane.exe":
                os.remove(os.path.join(self.tool_dir, name))

    def shown_as_link(self, what):
        return what in self.words and self.words[what] & REPARSE_POINT


@pytest.fixture(scope="module")
def links(wine, tool_built, module_work):
    return Links(wine, tool_built, module_work)


@pytest.mark.parametrize("what", KINDS)
def test_a_link_at_the_logs_name_is_not_followed(links, what):
    if not links.shown_as_link(what):
        seen = "not at all" if what not in links.words else "as its target (0x%08X)" % links.words[what]
        pytest.skip("Wine shows %s %s, so its own open follows it" % (what, seen))
    now = int(time.time())
    for t in range(now, now + SECONDS):
        os.symlink(links.targets[what], os.path.join(links.tool_dir, "Tolvane-%d.log" % t))
    try:
        assert links.run(links.listed) == 1
        with open(links.victim, "rb") as f:
            assert f.read() == KEPT, "victim.txt changed"
        assert not os.path.lexists(links.created), "new.txt was created"
        made = [n for n in os.listdir(links.tool_dir)
                if n != "tolvane.exe" and not os.path.islink(os.path.join(links.tool_dir, n))]
        assert made == [], "made in the tool's folder"
    finally:
        links.clear_tool_dir()
    # A folder at the log's name takes no log whatever the tool does: its run is no
    # check of the refusal. Skipped, not passed, where nothing here could fail with
    # the refusal taken out.
    if what == "a link to a folder" and not any(links.shown_as_link(k) for k in KINDS if k != what):
        pytest.skip("this Wine shows no link to a file as a reparse point, so none reaches the tool's refusal")
