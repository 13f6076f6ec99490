#!/usr/bin/env python3
"""Runs echoxlat on a pseudo-terminal whose far end is this script, which
plays the terminal: it reads every byte the run writes, answers queries
late as a slow link would, and sends signals while the run waits.

usage: pty_harness.py ECHOXLAT DATA_DIR CASE"""

import fcntl
import locale as pylocale
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

ECHOXLAT, DATA, CASE = sys.argv[1:4]
# Where the progress display goes on an 80x24 screen: the row after the
# banner, moved to and cleared to the end of the screen.
STATUS = b"\x1b[5;1H\x1b[J"
# A run that hangs is stopped after this long; it is not a measure of speed.
HANG_GUARD = 20.0


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


class Terminal:
    """The master side of a fresh 80x24 pseudo-terminal.  The slave side is
    kept open here too, so that its modes can be read before and after."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.output = b""

    def close(self):
        os.close(self.master)
        os.close(self.slave)

    def modes(self):
        return termios.tcgetattr(self.slave)

    def spawn(self, args, cwd, env, stdout=None):
        slave = self.slave

        def become_session_leader_with_terminal():
            # After setsid the slave is made the controlling terminal, with
            # the child's group in the foreground, as a login shell has it.
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        return subprocess.Popen(args, cwd=cwd, env=env, stdin=slave,
                                stdout=slave if stdout is None else stdout, stderr=slave,
                                start_new_session=True,
                                preexec_fn=become_session_leader_with_terminal)

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        return bool(data)

    def drain(self):
        while self.read_some(0.05):
            pass


def terminal_env(term="xterm", locale="C"):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TERM", "TMUX", "LANG", "LANGUAGE") and not k.startswith("LC_")}
    if term is not None:
        env["TERM"] = term
    env["LC_ALL"] = locale
    return env


def scratch_with(config):
    """A scratch directory with squish.cfg: a copy of the named test
    configuration, the given bytes, or a FIFO when config is None."""
    d = tempfile.mkdtemp(prefix="echoxlat-pty-")
    target = os.path.join(d, "squish.cfg")
    if config is None:
        os.mkfifo(target)
    elif isinstance(config, bytes):
        with open(target, "wb") as f:
            f.write(config)
    else:
        shutil.copy(os.path.join(DATA, config, "squish.cfg"), target)
    return d


def read_if_there(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def run(config="plain", term="xterm", locale="C", on_start=None, stdout=None, args=None,
        collect=None, extra_env=None, after=None):
    """Runs echoxlat and plays the terminal.  on_start(terminal, process, dir)
    is called once the run has started; after(terminal) once it has ended.
    Returns the output, the exit status, AREAS.BBS and the redirected progress
    text.  The file named by collect, if any, is returned in place of the
    progress text."""
    d = scratch_with(config)
    tty = Terminal()
    try:
        before = tty.modes()
        out = open(os.path.join(d, stdout), "wb") if stdout else None
        env = terminal_env(term, locale)
        env.update(extra_env or {})
        process = tty.spawn(args or [ECHOXLAT, "squish.cfg", "Sysop Name"], d, env, out)
        if out:
            out.close()
        if on_start:
            on_start(tty, process, d)
        started = time.monotonic()
        while process.poll() is None:
            if time.monotonic() - started > HANG_GUARD:
                process.kill()
                process.wait()
                raise Failure("echoxlat still running after %.0f s; it wrote %r" %
                              (HANG_GUARD, tty.output))
            tty.read_some(0.01)
        tty.drain()
        after_modes = tty.modes()
        expect(before == after_modes,
               "terminal modes differ after the run:\n%r\n%r" % (before, after_modes))
        if after:
            after(tty)
        areas = read_if_there(os.path.join(d, "AREAS.BBS"))
        progress = read_if_there(os.path.join(d, collect or stdout or os.devnull))
        return tty.output, process.returncode, areas, progress
    finally:
        tty.close()
        shutil.rmtree(d, ignore_errors=True)


def open_fifo(d):
    """Opens the FIFO squish.cfg for writing once the run has opened it."""
    path = os.path.join(d, "squish.cfg")
    started = time.monotonic()
    while True:
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() - started > HANG_GUARD:
                raise Failure("the run never opened its configuration")
            time.sleep(0.01)


def wait_for(tty, data):
    started = time.monotonic()
    while data not in tty.output:
        if time.monotonic() - started > HANG_GUARD:
            raise Failure("%r never reached the terminal: %r" % (data, tty.output))
        tty.read_some(0.01)


# Our own sequences: clear screen, and move-and-clear.
OWN_SEQUENCES = re.compile(rb"\x1b\[H\x1b\[2J|\x1b\[\d+;\d+H\x1b\[J")
# What a terminal answers with: a position report, device attributes, status.
REPLIES = {b"\x1b[6n": b"\x1b[5;1R", b"\x1b[c": b"\x1b[?1;2c", b"\x1b[5n": b"\x1b[0n",
           b"\x1b[>c": b"\x1b[>0;0;0c"}


def case_no_query(_):
    # A terminal on a slow link would answer a query only after the run has
    # ended, and its reply would go to the next program.  So the run asks
    # nothing at all, and writes no sequence but its own.
    late = []

    def answer_late(tty):
        for query in REPLIES:
            if query in tty.output:
                late.append(query)

    output, status, _, _ = run(after=answer_late)
    expect(status == 0, "exit status %d" % status)
    expect(late == [], "the run sent %r" % late)
    expect(b"\x1b" not in OWN_SEQUENCES.sub(b"", output), "other sequences in %r" % output)
    expect(STATUS + b"SECOND" in output, "the display is not at row 5: %r" % output)


def case_signal(_):
    # A signal while the run waits for more configuration ends it as the
    # signal does, with the terminal as it was (run checks the modes, which
    # nothing in the program may change).
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        def send_on_display(tty, process, d):
            fifo = open_fifo(d)
            try:
                os.write(fifo, b"Origin o\n")
                wait_for(tty, STATUS + b"o ! Sysop Name")
                process.send_signal(sig)
                process.wait()
            finally:
                os.close(fifo)

        _, status, areas, _ = run(config=None, on_start=send_on_display)
        expect(status == -sig, "%s: expected death by the signal, got status %d" %
               (sig.name, status))
        expect(areas == b"", "%s: an AREAS.BBS was left" % sig.name)


LAST_TAG_SHOWN = b"^[[2J^[[H^[]2;PWNED^G^[[31mRED^[[1;1HMOVEM-BM-^[2JM-BM-^[H^?M-itM-iX"


def case_hostile(_):
    output, status, areas, _ = run(config="hostile")
    expect(status == 0, "exit status %d" % status)
    rest = OWN_SEQUENCES.sub(b"", output)
    expect(b"\x1b" not in rest, "a configuration's escape byte reached the terminal: %r" % rest)
    expect(b"\x7f" not in rest, "DEL reached the terminal")
    # In the C locale no byte from 0x80 up is printable, so none is written.
    expect(all(b < 0x80 for b in rest), "a byte from 0x80 up reached the terminal: %r" % rest)
    expect(STATUS + LAST_TAG_SHOWN in output,
           "the last tag is not shown in caret notation: %r" % rest)
    with open(os.path.join(DATA, "hostile", "AREAS.BBS"), "rb") as f:
        expect(areas == f.read(), "AREAS.BBS differs from the golden file")


CYRILLIC = "Новости".encode()


def case_locale(_):
    # The locale decides what is printable: what it calls so is written as
    # it is, every other byte in caret and M- notation (that of cat -v).
    table = [
        ("C", b"\x9b2J", b"M-^[2J"),
        ("C", b"\xc2\x9b2J", b"M-BM-^[2J"),
        ("C", CYRILLIC, b"M-PM-^]M-PM->M-PM-2M-PM->M-QM-^AM-QM-^BM-PM-8"),
        ("C", b"\xe9t\xe9", b"M-itM-i"),
        ("C.UTF-8", b"\x9b2J", b"M-^[2J"),
        ("C.UTF-8", b"\xc2\x9b2J", b"M-BM-^[2J"),
        ("C.UTF-8", CYRILLIC, CYRILLIC),
        ("C.UTF-8", b"\xe9t\xe9", b"M-itM-i"),
    ]
    for locale, tag, shown in table:
        config = b"Origin o\nEchoArea " + tag + b" P\n"
        output, status, areas, _ = run(config=config, locale=locale)
        name = "%s %r" % (locale, tag)
        expect(status == 0, "%s: exit status %d" % (name, status))
        expect(STATUS + shown + STATUS + b"DONE!" in output, "%s: shown as %r" % (name, output))
        rest = OWN_SEQUENCES.sub(b"", output)
        expect(re.search(rb"\x9b|\xc2[\x80-\x9f]", rest) is None,
               "%s: a C1 control reached the terminal: %r" % (name, rest))
        expect(tag in areas, "%s: AREAS.BBS does not have the tag as it is: %r" % (name, areas))


# Tags that drove an 8-bit xterm: a cursor report and the device attributes
# asked for, the window title set, the screen erased.
C1_TAGS = [b"\x9b6n", b"\x9bc", b"\x9d2;OWNED\x9c", b"\x9b2J"]
C1_SHOWN = b"M-^[6nM-^[cM-^]2;OWNEDM-^\\M-^[2J"


def require_locale(name):
    before = pylocale.setlocale(pylocale.LC_CTYPE)
    try:
        pylocale.setlocale(pylocale.LC_CTYPE, name)
    except pylocale.Error:
        raise Failure("the locale %s is missing: tools/install-deps test generates it" % name)
    finally:
        pylocale.setlocale(pylocale.LC_CTYPE, before)


def case_eight_bit(_):
    # Where each byte is a character, 0x80-0x9F are shown in M- notation,
    # whatever the character set calls them; the Cyrillic letters, from 0xC0
    # up, are shown as they are.
    for name, charset in (("ru_RU.KOI8-R", "koi8-r"), ("ru_RU.CP1251", "cp1251")):
        require_locale(name)
        cyrillic = "Новости".encode(charset)
        tag = b"".join(C1_TAGS) + cyrillic
        config = b"Origin \x9b2J" + cyrillic + b"\nEchoArea " + tag + b" P\n"
        output, status, areas, _ = run(config=config, locale=name)
        expect(status == 0, "%s: exit status %d" % (name, status))
        rest = OWN_SEQUENCES.sub(b"", output)
        raw = sorted({b for b in rest if 0x80 <= b <= 0x9f})
        expect(raw == [], "%s: C1 bytes %r reached the terminal: %r" % (name, raw, output))
        expect(STATUS + C1_SHOWN + cyrillic + STATUS + b"DONE!" in output,
               "%s: the last tag is not shown as %r: %r" % (name, C1_SHOWN + cyrillic, output))
        expect(areas.startswith(b"\x9b2J" + cyrillic + b" ! Sysop Name\r\n") and tag in areas,
               "%s: AREAS.BBS does not have the bytes as they are: %r" % (name, areas))


def case_stall(_):
    # Two lines within the refresh interval, then a stall: the second tag
    # is held back by the rate bound, but shown before the run waits.
    def stall_after_two(tty, process, d):
        fifo = open_fifo(d)
        try:
            os.write(fifo, b"Origin o\nEchoArea SECOND P\n")
            stalled = time.monotonic()
            while STATUS + b"SECOND" not in tty.output and time.monotonic() - stalled < 2.0:
                tty.read_some(0.01)
            expect(STATUS + b"SECOND" in tty.output,
                   "the second tag was not shown during a stall of 2 s: %r" % tty.output)
            os.write(fifo, b"EchoArea THIRD P\n")
        finally:
            os.close(fifo)

    output, status, _, _ = run(config=None, on_start=stall_after_two)
    expect(status == 0, "exit status %d" % status)
    expect(output.endswith(STATUS + b"THIRD" + STATUS + b"DONE!\r\n"),
           "the run did not end with THIRD and DONE!: %r" % output)


def lines_after_banner(output):
    lines = output.replace(b"\r\n", b"\n").split(b"\n")
    return lines[lines.index(b"") + 1:]


def case_no_control(_):
    # On a terminal that cannot take control sequences, none at all is
    # written, the text is still made harmless and clipped to the screen,
    # each text shown is a line of its own, and so is DONE!.
    for term in ("dumb", None, ""):
        output, status, _, _ = run(config="hostile", term=term)
        expect(status == 0, "TERM=%r: exit status %d" % (term, status))
        expect(b"\x1b" not in output, "TERM=%r: an escape byte was written: %r" % (term, output))
        lines = lines_after_banner(output)
        expect(lines[-3:] == [LAST_TAG_SHOWN, b"DONE!", b""],
               "TERM=%r: the run does not end in its last tag and DONE!: %r" % (term, lines))
        expect(all(len(line) < 80 for line in lines), "TERM=%r: lines wider than the screen: %r"
               % (term, lines))


def case_redirected(_):
    # Standard output to a file: a log of the raw bytes, the origin and then
    # one tag a line.  The terminal, through standard error, has nothing to
    # show but the banner, so the cursor moves once, for DONE!.
    output, status, _, progress = run(config="hostile", stdout="progress.out")
    expect(status == 0, "exit status %d" % status)
    with open(os.path.join(DATA, "hostile", "squish.cfg"), "rb") as f:
        lines = f.read().split(b"\n")
    origin = lines[1][len(b"Origin "):]
    tags = [line.split(b" ")[1] for line in lines[2:5]]
    expect(progress == b"\n".join([origin + b" ! Sysop Name"] + tags) + b"\n",
           "the redirected progress is not one raw text a line: %r" % progress)
    expect(output.count(STATUS) == 1 and STATUS + b"DONE!" in output,
           "expected one move to the status row, for DONE!: %r" % output)


def case_background(_):
    # Started as a background job of a shell with job control: the run never
    # reads from the terminal or changes its modes, either of which would
    # stop the job, so it runs to its end.
    shell = ("set -m\n"
             '"$0" squish.cfg "Sysop Name" &\n'
             "wait $!\n")
    output, status, _, _ = run(args=["sh", "-c", shell, ECHOXLAT])
    expect(status == 0, "the background run ended with status %d: %r" % (status, output))
    expect(STATUS + b"DONE!" in output, "expected the display at row 5 in %r" % output)


def case_one_write(_):
    # Each refresh of the display reaches the terminal in one piece, so it
    # never shows half a frame.
    trace = ["strace", "-qq", "-e", "trace=write", "-e", "signal=none", "-xx", "-s", "65536",
             "-o", "trace.txt"]
    if shutil.which("strace") is None:
        raise Failure("strace is not installed: this case needs it (Debian package strace)")
    output, status, _, traced = run(args=trace + [ECHOXLAT, "squish.cfg", "Sysop Name"],
                                    collect="trace.txt",
                                    # A sanitizer build's leak check cannot run traced.
                                    extra_env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                                               ":detect_leaks=0"})
    expect(status == 0, "exit status %d: %r" % (status, output))
    writes = [bytes.fromhex(m.group(1).decode().replace("\\x", ""))
              for m in re.finditer(rb'^write\(1, "((?:\\x[0-9a-f]{2})*)"', traced, re.M)]
    frame = re.compile(re.escape(STATUS) +
                       rb"(The Plain BBS, Somewhere ! Sysop Name\n|FIRST|SECOND)")
    expect(writes[:1] == [b"\x1b[H\x1b[2J"] and
           all(frame.fullmatch(w) or w == STATUS for w in writes[1:]),
           "writes to standard output: %r" % writes)
    expect(any(w.endswith(b"SECOND") for w in writes), "the final state was not shown: %r"
           % writes)


def case_slow(_):
    # Lines that come slowly, as from a pipe or a slow share, each get shown:
    # the refresh rate bounds how often the display changes, not what it
    # skips once the interval has passed.  Without cursor control each is a
    # line of its own.
    shell = ('(printf "Origin o\\n"; for tag in FIRST SECOND THIRD; do sleep 0.2; '
             'printf "EchoArea $tag P\\n"; done) | "$0" /dev/stdin "Sysop Name"\n')
    output, status, _, _ = run(args=["sh", "-c", shell, ECHOXLAT])
    expect(status == 0, "exit status %d: %r" % (status, output))
    for tag in (b"FIRST", b"SECOND", b"THIRD"):
        expect(STATUS + tag in output, "%r was never shown: %r" % (tag, output))
    output, status, _, _ = run(args=["sh", "-c", shell, ECHOXLAT], term="dumb")
    expect(status == 0, "TERM=dumb: exit status %d: %r" % (status, output))
    expect(lines_after_banner(output) ==
           [b"o ! Sysop Name", b"FIRST", b"SECOND", b"THIRD", b"DONE!", b""],
           "TERM=dumb: %r" % output)


CASES = {
    "slow": case_slow,
    "eight_bit": case_eight_bit,
    "stall": case_stall,
    "no_query": case_no_query,
    "signal": case_signal,
    "hostile": case_hostile,
    "locale": case_locale,
    "no_control": case_no_control,
    "redirected": case_redirected,
    "background": case_background,
    "one_write": case_one_write,
}

if __name__ == "__main__":
    try:
        CASES[CASE](None)
    except Failure as failure:
        sys.exit("FAIL %s: %s" % (CASE, failure))
    print("ok", CASE)
