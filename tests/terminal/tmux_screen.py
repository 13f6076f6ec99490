#!/usr/bin/env python3
"""Runs echoxlat in a tmux pane, 80x24 unless a case says otherwise, and
checks the screen row by row.

usage: tmux_screen.py ECHOXLAT DATA_DIR CASE"""

import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
from tmux_session import HEIGHT, WIDTH, TmuxPane  # noqa: E402

ECHOXLAT, DATA, CASE = sys.argv[1:4]

# A run that cannot reach a terminal writes the banner as plain text; on the
# screen it must stand exactly so, on rows 1 to 3.
_plain = subprocess.run([ECHOXLAT], stdin=subprocess.DEVNULL, capture_output=True)
PLAIN_LINES = [line.expandtabs(8) for line in _plain.stderr.decode().split("\n")]
BANNER = PLAIN_LINES[:3]
USAGE = PLAIN_LINES[4:7]
# A screen is waited for no longer than this; it is not a measure of speed.
HANG_GUARD = 20.0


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
        ('missing.cfg "Sysop Name"', 1, ["Could not open Squish config file MISSING.CFG",
                                         "missing.cfg: No such file or directory"]),
    ]
    for args, want_status, lines in table:
        rows, status = run_in_pane(pane, "plain", args)
        expect(status == want_status, "%r: exit status %d" % (args, status), rows)
        expect_banner(rows)
        expect_rows(rows, 5, lines + [""] * (20 - len(lines)))


def case_redirected(pane):
    rows, status = run_in_pane(pane, "plain", 'squish.cfg "Sysop Name"', "> progress.txt")
    expect(status == 0, "exit status %d" % status, rows)
    expect_banner(rows)
    expect_rows(rows, 5, ["DONE!"] + [""] * 19)
    with open(pane.path("progress.txt"), "rb") as f:
        progress = f.read()
    # A log: the origin, then one tag a line.
    expect(progress == b"The Plain BBS, Somewhere ! Sysop Name\nFIRST\nSECOND\n",
           "redirected progress text: %r" % progress)


def banner_rows(width):
    """The banner as it stands on a cleared screen of the given width: each
    line wrapped at the right edge, a line that fills its last row taking no
    more rows."""
    rows = []
    for line in BANNER + [""]:
        rows += [line[i:i + width].rstrip() for i in range(0, max(len(line), 1), width)]
    return rows


def check_still(pane, what, expected, scrolled):
    """The screen holds exactly the expected rows, and scrolled rows have
    gone into the history."""
    rows = pane.screen()
    expect(rows == expected, "%s: expected\n%s" % (what, "\n".join(expected)), rows)
    expect(pane.scrolled() == scrolled, "%s: %d rows scrolled off, expected %d" %
           (what, pane.scrolled(), scrolled), rows)


def start_on_fifo(pane, size, term="", locale="C.UTF-8", redirect=""):
    """Starts echoxlat in a pane of the given size on the FIFO squish.cfg,
    with a prompt printed after it, and returns the FIFO opened for writing
    once the run has opened it."""
    if os.path.lexists(pane.path("squish.cfg")):
        os.remove(pane.path("squish.cfg"))
    os.mkfifo(pane.path("squish.cfg"))
    setting = "LC_ALL=%s %s" % (locale, "TERM=" + term if term else "")
    pane.start('stty -g > stty.before\n'
               '%s "$ECHOXLAT" squish.cfg "Sysop Name" %s\n'
               'echo $? > status\n'
               'stty -g > stty.after\n'
               "printf '$ '\n" % (setting, redirect), env={"ECHOXLAT": ECHOXLAT}, size=size)
    started = time.monotonic()
    while True:
        try:
            return os.open(pane.path("squish.cfg"), os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            expect(time.monotonic() - started < HANG_GUARD, "the run never opened squish.cfg",
                   pane.screen())
            time.sleep(0.01)


def settle(pane, expected):
    """Waits until the screen holds the expected rows, and returns it."""
    started = time.monotonic()
    while pane.screen() != expected and time.monotonic() - started < HANG_GUARD:
        time.sleep(0.02)
    return pane.screen()


def expect_clean_end(pane):
    """The run ended with status 0 and left the terminal's modes alone."""
    with open(pane.path("stty.before")) as b, open(pane.path("stty.after")) as a:
        expect(b.read() == a.read(), "terminal modes changed by the run")
    with open(pane.path("status")) as f:
        status = int(f.read())
    expect(status == 0, "exit status %d" % status)


def feed_slowly(pane, size, lines, shown, term="", locale="C.UTF-8"):
    """Runs echoxlat in a pane of the given size on a FIFO fed one line at a
    time.  After each line the screen must show the banner, the progress
    text given for it in shown on the status row and nothing else; at the
    end DONE! on the status row and the prompt below it.  Without cursor
    control (term "dumb") each text is a line of its own instead."""
    width, height = size
    fifo = start_on_fifo(pane, size, term, locale)
    banner = banner_rows(width)
    dumb = term == "dumb"
    below = []

    def screen_for(texts):
        """The rows expected on the screen, and how many scrolled off."""
        rows = banner + texts
        rows += [""] * (height - len(rows))
        return rows[-height:], len(rows) - height

    try:
        for line, text in zip(lines, shown):
            # Longer than the refresh interval, so the line is shown at once.
            time.sleep(0.1)
            os.write(fifo, line + b"\n")
            below = below + [text] if dumb else [text]
            expected, scrolled = screen_for(below)
            settle(pane, expected)
            check_still(pane, "after %r" % line, expected, scrolled)
    finally:
        os.close(fifo)
    pane.wait()
    expected, scrolled = screen_for((below if dumb else []) + ["DONE!", "$"])
    check_still(pane, "at the end", expected, scrolled)
    expect_clean_end(pane)


SIZES = [(40, 12), (80, 5), (24, 9)]


def wide_lines(width):
    """Tags and an origin wider than the screen, and what the status row
    shows of each: as much as fits before the last column."""
    fits = width - 1
    origin = "W" * 100 + "TAIL"
    cyrillic = "НОВОСТИ" * 10
    cjk = "中文" * 30
    return [
        ("Origin " + origin, (origin + " ! Sysop Name")[:fits]),
        ("EchoArea " + "T" * 120 + " P", "T" * fits),
        ("EchoArea SHORT P", "SHORT"),
        ("EchoArea " + cyrillic + " P", cyrillic[:fits]),
        ("EchoArea " + cjk + " P", cjk[:fits // 2]),
        ("EchoArea " + "U" * 200 + " P", "U" * fits),
    ]


def case_wide(pane):
    # On each size the display keeps to its row: on 80x5 the status row is
    # the last one, on 24x9 the banner itself scrolled the screen.
    for size in SIZES:
        cases = wide_lines(size[0])
        try:
            feed_slowly(pane, size, [line.encode() for line, _ in cases],
                        [text for _, text in cases])
        except Failure as failure:
            raise Failure("%dx%d: %s" % (size[0], size[1], failure))


def case_dumb(pane):
    # Without cursor control: one line per text shown, each clipped, then
    # DONE! on a line of its own.
    cases = wide_lines(40)
    feed_slowly(pane, (40, 24), [line.encode() for line, _ in cases],
                [text for _, text in cases], term="dumb")


def case_hostile(pane):
    with open(os.path.join(DATA, "hostile", "squish.cfg"), "rb") as f:
        lines = f.read().split(b"\n")
    origin = lines[1][len(b"Origin "):]
    # The comment goes with the origin line; every text is in caret and M-
    # notation, since the pane runs in the C locale.
    feed = [lines[0] + b"\n" + lines[1]] + lines[2:5]
    shown = [
        ("X" * 60 + "^[[2J^[[H^[]2;PWNED^G^[[31mRED^[[1;1HMOVEM-BM-^[2JM-BM-^[H^? ! Sysop Name")[:79],
        "^[[2JCLEAR",
        "M-itM-i",
        "^[[2J^[[H^[]2;PWNED^G^[[31mRED^[[1;1HMOVEM-BM-^[2JM-BM-^[H^?M-itM-iX",
    ]
    expect(origin.startswith(b"X" * 60), "the hostile origin changed")
    feed_slowly(pane, (WIDTH, HEIGHT), feed, shown, locale="C")
    attributes = pane.screen_with_attributes()
    expect(b"\x1b" not in attributes, "the screen has colours or attributes: %r" % attributes)
    title = pane.title()
    expect("PWNED" not in title, "the window title was set: %r" % title)
    with open(pane.path("AREAS.BBS"), "rb") as got, \
            open(os.path.join(DATA, "hostile", "AREAS.BBS"), "rb") as want:
        expect(got.read() == want.read(), "AREAS.BBS differs from the golden file")


def case_resize(pane):
    # tmux rewraps its lines when the window changes width, as GNU screen,
    # VTE and Konsole do, which moves the banner and the frame on the screen
    # to rows of its choosing.  The first refresh at a new size builds the
    # screen anew: the banner whole at the top, then one status row with the
    # current tag, and nothing of the frames before.  A resize after the
    # last tag is followed by DONE!.
    tags = ["RESIZE.%d." % i + "T" * 61 for i in range(3)]
    expect(all(len(tag) == 70 for tag in tags), "the tags are not 70 characters long")
    fifo = start_on_fifo(pane, (WIDTH, HEIGHT))

    def check(what, width, texts):
        expected = banner_rows(width) + texts
        expected += [""] * (HEIGHT - len(expected))
        rows = settle(pane, expected)
        expect(rows == expected, "%s: expected\n%s" % (what, "\n".join(expected)), rows)

    try:
        for line, text in (("Origin o", "o ! Sysop Name"), ("EchoArea %s P" % tags[0], tags[0])):
            time.sleep(0.1)
            os.write(fifo, line.encode() + b"\n")
            check("at %d columns" % WIDTH, WIDTH, [text])
        for width, tag in ((40, tags[1]), (WIDTH, tags[2])):
            pane.resize((width, HEIGHT))
            # Longer than the refresh interval, and time for tmux to rewrap
            # what it shows before the next tag comes.
            time.sleep(0.2)
            os.write(fifo, b"EchoArea " + tag.encode() + b" P\n")
            check("after the resize to %d columns" % width, width, [tag[:width - 1]])
        pane.resize((40, HEIGHT))
        time.sleep(0.2)
    finally:
        os.close(fifo)
    pane.wait()
    check("at the end, at 40 columns", 40, ["DONE!", "$"])
    expect_clean_end(pane)

    # With standard output redirected the screen holds the banner alone,
    # and DONE! goes below it also when the size changed during the run.
    fifo = start_on_fifo(pane, (WIDTH, HEIGHT), redirect="> progress.txt")
    try:
        os.write(fifo, ("Origin o\nEchoArea %s P\n" % tags[0]).encode())
        check("redirected, at %d columns" % WIDTH, WIDTH, [])
        pane.resize((40, HEIGHT))
        time.sleep(0.2)
    finally:
        os.close(fifo)
    pane.wait()
    check("redirected, at the end, at 40 columns", 40, ["DONE!", "$"])
    expect_clean_end(pane)


CASES = {
    "resize": case_resize,
    "done": case_done,
    "messages": case_messages,
    "wide": case_wide,
    "dumb": case_dumb,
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
