#!/usr/bin/env python3
"""Runs echoxlat in an 80x24 tmux pane and checks the screen row by row.

usage: tmux_screen.py ECHOXLAT DATA_DIR CASE"""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
from tmux_session import WIDTH, TmuxPane  # noqa: E402

ECHOXLAT, DATA, CASE = sys.argv[1:4]

# A run that cannot reach a terminal writes the banner as plain text; on the
# screen it must stand exactly so, on rows 1 to 3.
_plain = subprocess.run([ECHOXLAT], stdin=subprocess.DEVNULL, capture_output=True)
PLAIN_LINES = [line.expandtabs(8) for line in _plain.stderr.decode().split("\n")]
BANNER = PLAIN_LINES[:3]
USAGE = PLAIN_LINES[4:7]


class Failure(Exception):
    pass


def expect(condition, what, rows=None):
    if not condition:
        if rows is not None:
            what += "\nscreen:\n" + "\n".join("%2d|%s" % (i + 1, r) for i, r in enumerate(rows))
        raise Failure(what)


def expect_rows(rows, first, expected):
    """Rows first, first+1, ... (1-based) hold exactly the expected texts."""
    for i, text in enumerate(expected):
        expect(rows[first - 1 + i] == text,
               "row %d: expected %r, got %r" % (first + i, text, rows[first - 1 + i]), rows)


def expect_banner(rows):
    for i, line in enumerate(BANNER):
        expect(len(line) <= WIDTH, "banner line %d is %d columns wide and wraps on an "
               "%d-column screen: %r" % (i + 1, len(line), WIDTH, line), rows)
    expect_rows(rows, 1, BANNER + [""])


def run_in_pane(pane, config, args, redirect=""):
    """Runs echoxlat on a copy of the named configuration and returns the
    screen and exit status, after checking that the terminal modes came out
    of the run as they went in."""
    if config:
        shutil.copy(os.path.join(DATA, config, "squish.cfg"), pane.path("squish.cfg"))
    pane.run('stty -g > stty.before\n'
             '"$ECHOXLAT" %s %s\n'
             'echo $? > status\n'
             'stty -g > stty.after\n' % (args, redirect), env={"ECHOXLAT": ECHOXLAT})
    rows = pane.screen()
    with open(pane.path("stty.before")) as b, open(pane.path("stty.after")) as a:
        before, after = b.read(), a.read()
    expect(before.strip() != "", "stty -g gave nothing", rows)
    expect(before == after, "terminal modes changed by the run:\n%s%s" % (before, after), rows)
    with open(pane.path("status")) as f:
        return rows, int(f.read())


def case_done(pane):
    rows, status = run_in_pane(pane, "plain", 'squish.cfg "Sysop Name"')
    expect(status == 0, "exit status %d" % status, rows)
    expect_banner(rows)
    expect_rows(rows, 5, ["DONE!"] + [""] * 19)


def case_messages(pane):
    # Usage text and errors are written where the cursor stands: the status
    # position the banner leaves.
    table = [
        ("", 255, USAGE),
        ('squish.cfg "Sysop" Name', 255, USAGE),
        ('missing.cfg "Sysop Name"', 1, ["Could not open Squish config file MISSING.CFG"]),
    ]
    for args, want_status, lines in table:
        rows, status = run_in_pane(pane, "plain", args)
        expect(status == want_status, "%r: exit status %d" % (args, status), rows)
        expect_banner(rows)
        expect_rows(rows, 5, lines + [""] * (20 - len(lines)))


def case_wrap(pane):
    # The origin's progress runs past the right edge onto row 6.  Later
    # refreshes clear only the status row, so the tail stays.
    rows, status = run_in_pane(pane, "wrap", 'squish.cfg "Sysop Name"')
    expect(status == 0, "exit status %d" % status, rows)
    expect_banner(rows)
    expect_rows(rows, 5, ["DONE!", "W" * 10 + "TAIL-END ! Sysop Name"] + [""] * 18)


def case_redirected(pane):
    rows, status = run_in_pane(pane, "plain", 'squish.cfg "Sysop Name"', "> progress.txt")
    expect(status == 0, "exit status %d" % status, rows)
    expect_banner(rows)
    expect_rows(rows, 5, ["DONE!"] + [""] * 19)
    with open(pane.path("progress.txt"), "rb") as f:
        progress = f.read()
    expect(progress == b"The Plain BBS, Somewhere ! Sysop Name\nFIRSTSECOND",
           "redirected progress text: %r" % progress)


def case_hostile(pane):
    rows, status = run_in_pane(pane, "hostile", 'squish.cfg "Sysop Name"')
    expect(status == 0, "exit status %d" % status, rows)
    expect_banner(rows)
    # The origin's tail wrapped onto row 6 shows its control bytes in caret
    # notation, and the UTF-8 C1 CSI as M-^[.
    expect_rows(rows, 5, ["DONE!", "G^[[31mRED^[[1;1HMOVEM-^[2JM-^[H^? ! Sysop Name"] + [""] * 18)
    attributes = pane.screen_with_attributes()
    expect(b"\x1b" not in attributes, "the screen has colours or attributes: %r" % attributes)
    title = pane.title()
    expect("PWNED" not in title, "the window title was set: %r" % title)
    with open(pane.path("AREAS.BBS"), "rb") as got, \
            open(os.path.join(DATA, "hostile", "AREAS.BBS"), "rb") as want:
        expect(got.read() == want.read(), "AREAS.BBS differs from the golden file")


CASES = {
    "done": case_done,
    "messages": case_messages,
    "wrap": case_wrap,
    "redirected": case_redirected,
    "hostile": case_hostile,
}

if __name__ == "__main__":
    with TmuxPane() as pane:
        try:
            CASES[CASE](pane)
        except Failure as failure:
            sys.exit("FAIL %s: %s" % (CASE, failure))
    print("ok", CASE)
