#!/usr/bin/env python3
"""A symbolic link at the log's name, for the Windows build under Wine: the tool must
not follow it (status 1, the target untouched, nothing created where it leads).
Wine makes its own picture of a Unix link: only where it shows the link as a reparse
point can the tool see a link at all, so each kind is first dumped by the tool itself
to learn what Wine shows; a kind Wine shows as its target (or not at all) is
followed by Wine's own open, and is reported here, not failed. A link to a folder is
run and reported too, but proves nothing (a folder takes no log whatever the tool
does): where Wine shows no other kind as a link, the test is skipped (77).
Arguments: the Wine launcher, tolvane.exe."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINE, EXE = sys.argv[1], sys.argv[2]
REPARSE_POINT = 0x400
# Wine starts in seconds; links stand at the log's name for every second it may start in.
SECONDS = 60


def windows_form(path):
    return "Z:" + path.replace("/", "\\")


def attribute_words(log):
    """{name: attribute word} from a dump's text."""
    words = {}
    for block in log.decode("latin-1").split("\r\n\r\n")[1:]:
        lines = block.split("\r\n")
        if len(lines) > 1 and lines[1].startswith("  dwFileAttributes = 0x"):
            words[lines[0].split(" (")[0]] = int(lines[1].split()[2], 16)
    return words


def main():
    work = tempfile.mkdtemp(prefix="tolvane-wine-links-")
    try:
        tool_dir, elsewhere, listed = (os.path.join(work, n) for n in ("tool", "elsewhere", "listed"))
        for d in (tool_dir, elsewhere, listed, os.path.join(elsewhere, "a folder")):
            os.mkdir(d)
        tool = os.path.join(tool_dir, "tolvane.exe")
        shutil.copy(EXE, tool)
        victim, created = os.path.join(elsewhere, "victim.txt"), os.path.join(elsewhere, "new.txt")
        kept = b"what the file held\n"
        with open(victim, "wb") as f:
            f.write(kept)
        open(os.path.join(listed, "x"), "w").close()
        kinds = [("a link to a file", victim), ("a link that leads nowhere", created),
                 ("a link to a folder", os.path.join(elsewhere, "a folder"))]

        def run(folder):
            return subprocess.run([WINE, tool, windows_form(folder)], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=600).returncode

        def clear_tool_dir():
            for name in os.listdir(tool_dir):
                if name != "tolvane.exe":
                    os.remove(os.path.join(tool_dir, name))

        # What Wine shows of each kind of link.
        shown = os.path.join(work, "shown")
        os.mkdir(shown)
        for what, target in kinds:
            os.symlink(target, os.path.join(shown, what))
        run(shown)
        logs = [n for n in os.listdir(tool_dir) if n.startswith("Tolvane-")]
        words = attribute_words(open(os.path.join(tool_dir, logs[0]), "rb").read()) if len(logs) == 1 else {}
        clear_tool_dir()

        failures, checked = [], 0
        for what, target in kinds:
            if what not in words or not words[what] & REPARSE_POINT:
                seen = "not at all" if what not in words else "as its target (0x%08X)" % words[what]
                print("%s: Wine shows it %s, so its own open follows it; not checked" % (what, seen))
                continue
            # A folder at the log's name takes no log whatever the tool does: its run is
            # no check of the refusal, only a record of what happens.
            if target != os.path.join(elsewhere, "a folder"):
                checked += 1
            now = int(time.time())
            for t in range(now, now + SECONDS):
                os.symlink(target, os.path.join(tool_dir, "Tolvane-%d.log" % t))
            status = run(listed)
            problems = [] if status == 1 else ["status %d" % status]
            if open(victim, "rb").read() != kept:
                problems.append("victim.txt changed")
            if os.path.lexists(created):
                problems.append("new.txt was created")
            made = [n for n in os.listdir(tool_dir)
                    if n != "tolvane.exe" and not os.path.islink(os.path.join(tool_dir, n))]
            if made:
                problems.append("made in the tool's folder: %s" % made)
            print("%s: %s" % (what, "; ".join(problems) or "status 1, nothing written, nothing created"))
            if problems:
                failures.append(what)
            clear_tool_dir()
        if failures:
            print("FAILED: " + ", ".join(failures))
            return 1
        if checked == 0:
            # Skipped, not passed: nothing here could fail with the refusal taken out.
            print("skipped: this Wine shows no link to a file as a reparse point, so none reaches the tool's refusal")
            return 77
        print("passed")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
