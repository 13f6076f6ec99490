#!/usr/bin/env python3
"""Runs echoxlat on a pseudo-terminal whose far end is this script, which
plays the terminal: it answers the cursor position query as each case says,
or not at all, or sends a signal while the query waits.

usage: pty_harness.py ECHOXLAT DATA_DIR CASE"""

import fcntl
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
QUERY = b"\x1b[6n"
FALLBACK = b"\x1b[5;1H"
# A run that hangs is stopped after this long; it is not a measure of speed.
HANG_GUARD = 20.0
# The query gives up after about 250 ms, so a run that waits for an answer
# that never comes must still end well within this.
NO_ANSWER_LIMIT = 0.5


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


def terminal_env(term="xterm"):
    env = {k: v for k, v in os.environ.items() if k not in ("TERM", "TMUX")}
    if term is not None:
        env["TERM"] = term
    return env


def scratch_with(config):
    d = tempfile.mkdtemp(prefix="echoxlat-pty-")
    shutil.copy(os.path.join(DATA, config, "squish.cfg"), os.path.join(d, "squish.cfg"))
    return d


def read_if_there(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def run(config="plain", term="xterm", on_query=None, stdout=None, args=None, collect=None,
        extra_env=None):
    """Runs echoxlat and plays the terminal.  on_query(terminal, process) is
    called once when the query has been seen.  Returns the terminal, the
    output, the exit status, the seconds from the query to the end of the
    process (None when no query was seen), AREAS.BBS and the redirected
    progress text.  The file named by collect, if any, is returned in place
    of the progress text."""
    d = scratch_with(config)
    tty = Terminal()
    try:
        before = tty.modes()
        out = open(os.path.join(d, stdout), "wb") if stdout else None
        env = terminal_env(term)
        env.update(extra_env or {})
        process = tty.spawn(args or [ECHOXLAT, "squish.cfg", "Sysop Name"], d, env, out)
        if out:
            out.close()
        started = time.monotonic()
        query_at = None
        while process.poll() is None:
            if time.monotonic() - started > HANG_GUARD:
                process.kill()
                process.wait()
                raise Failure("echoxlat still running after %.0f s; it wrote %r" %
                              (HANG_GUARD, tty.output))
            tty.read_some(0.01)
            if query_at is None and QUERY in tty.output:
                query_at = time.monotonic()
                if on_query:
                    on_query(tty, process)
        ended = time.monotonic()
        tty.drain()
        after = tty.modes()
        expect(before == after, "terminal modes differ after the run:\n%r\n%r" % (before, after))
        areas = read_if_there(os.path.join(d, "AREAS.BBS"))
        progress = read_if_there(os.path.join(d, collect or stdout or os.devnull))
        return tty.output, process.returncode, \
            (ended - query_at if query_at is not None else None), areas, progress
    finally:
        tty.close()
        shutil.rmtree(d, ignore_errors=True)


def answer_with(*pieces):
    def on_query(tty, process):
        for piece in pieces:
            os.write(tty.master, piece)
            time.sleep(0.02)
    return on_query


def case_position(_):
    # What the terminal answers, and where the progress display must go.
    table = [
        ("no answer", [], FALLBACK),
        ("valid", [b"\x1b[9;4R"], b"\x1b[9;4H"),
        ("valid, in pieces", [b"\x1b[1", b"2;", b"7R"], b"\x1b[12;7H"),
        ("cut short", [b"\x1b[9;4"], FALLBACK),
        ("not a report", [b"\x1b[9;4xR"], FALLBACK),
    ]
    for name, pieces, status_sequence in table:
        output, status, waited, _, _ = run(on_query=answer_with(*pieces))
        expect(status == 0, "%s: exit status %d" % (name, status))
        expect(waited is not None, "%s: no position query in %r" % (name, output))
        after_query = output[output.index(QUERY):]
        expect(status_sequence + b"\x1b[K" in after_query,
               "%s: expected the display at %r in %r" % (name, status_sequence, after_query))
        print("%s: query to exit %.3f s" % (name, waited))
        if not pieces:
            expect(waited < NO_ANSWER_LIMIT, "no answer: the run took %.3f s after the query"
                   % waited)


def signal_during_query(sig):
    def on_query(tty, process):
        modes = tty.modes()
        lflag = modes[3]
        expect(not lflag & termios.ECHO and not lflag & termios.ICANON,
               "the query runs with echo or canonical mode still on")
        process.send_signal(sig)
    return on_query


def case_signal(_):
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        output, status, waited, _, _ = run(on_query=signal_during_query(sig))
        expect(waited is not None, "%s: no position query" % sig.name)
        expect(status == -sig, "%s: expected death by the signal, got status %d" %
               (sig.name, status))


# Our own sequences: clear screen, the position query, and move-and-clear.
OWN_SEQUENCES = re.compile(rb"\x1b\[H\x1b\[2J|\x1b\[6n|\x1b\[\d+;\d+H\x1b\[K")


def case_hostile(_):
    output, status, _, areas, _ = run(config="hostile", on_query=answer_with(b"\x1b[5;1R"))
    expect(status == 0, "exit status %d" % status)
    rest = OWN_SEQUENCES.sub(b"", output)
    expect(b"\x1b" not in rest, "a configuration's escape byte reached the terminal: %r" % rest)
    expect(re.search(rb"\xc2[\x80-\x9f]", rest) is None,
           "a configuration's C1 control reached the terminal: %r" % rest)
    expect(b"\x7f" not in rest, "DEL reached the terminal")
    expect(b"^[[2J^[[H^[]2;PWNED^G^[[31mRED^[[1;1HMOVEM-^[2JM-^[H^?\xe9t\xe9X" in rest,
           "the last tag is not shown in caret notation: %r" % rest)
    with open(os.path.join(DATA, "hostile", "AREAS.BBS"), "rb") as f:
        expect(areas == f.read(), "AREAS.BBS differs from the golden file")


def case_no_control(_):
    # On a terminal that cannot take control sequences, none at all is
    # written, not even the query, and the text is still made harmless.
    for term in ("dumb", None, ""):
        output, status, waited, _, _ = run(config="hostile", term=term)
        expect(status == 0, "TERM=%r: exit status %d" % (term, status))
        expect(b"\x1b" not in output, "TERM=%r: an escape byte was written: %r" % (term, output))
        expect(b"^[[2J" in output, "TERM=%r: no progress text in %r" % (term, output))


def case_redirected(_):
    # Standard output to a file: the cursor still moves on the terminal
    # (through standard error), the file gets the raw bytes.
    output, status, _, _, progress = run(config="hostile", stdout="progress.out",
                                         on_query=answer_with(b"\x1b[5;1R"))
    expect(status == 0, "exit status %d" % status)
    expect(b"\x1b[5;1H\x1b[K" in output, "no cursor control on the terminal: %r" % output)
    with open(os.path.join(DATA, "hostile", "squish.cfg"), "rb") as f:
        origin = f.read().split(b"\n")[1][len(b"Origin "):]
    expect(progress.startswith(origin + b" ! Sysop Name\n\x1b[2JCLEAR"),
           "the redirected progress is not the raw text: %r" % progress)


def case_background(_):
    # Started as a background job of a shell with job control: asking the
    # terminal would stop the job, so it does without the answer.
    shell = ("set -m\n"
             '"$0" squish.cfg "Sysop Name" &\n'
             "wait $!\n")
    output, status, waited, _, _ = run(args=["sh", "-c", shell, ECHOXLAT])
    expect(status == 0, "the background run ended with status %d: %r" % (status, output))
    expect(waited is None, "a background job sent the position query")
    expect(FALLBACK + b"\x1b[K" in output, "expected the fallback position in %r" % output)


def case_one_write(_):
    # Each refresh of the display reaches the terminal in one piece, so it
    # never shows half a frame.
    trace = ["strace", "-qq", "-e", "trace=write", "-e", "signal=none", "-xx", "-s", "65536",
             "-o", "trace.txt"]
    if shutil.which("strace") is None:
        raise Failure("strace is not installed: this case needs it (Debian package strace)")
    output, status, _, _, traced = run(args=trace + [ECHOXLAT, "squish.cfg", "Sysop Name"],
                                       on_query=answer_with(b"\x1b[5;1R"), collect="trace.txt",
                                       # A sanitizer build's leak check cannot run traced.
                                       extra_env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                                                  ":detect_leaks=0"})
    expect(status == 0, "exit status %d: %r" % (status, output))
    writes = [bytes.fromhex(m.group(1).decode().replace("\\x", ""))
              for m in re.finditer(rb'^write\(1, "((?:\\x[0-9a-f]{2})*)"', traced, re.M)]
    frame = re.compile(rb"\x1b\[5;1H\x1b\[K(The Plain BBS, Somewhere ! Sysop Name\n|FIRST|SECOND)")
    expect(writes[:1] == [b"\x1b[H\x1b[2J"] and
           all(frame.fullmatch(w) or w == b"\x1b[5;1H\x1b[K" for w in writes[1:]),
           "writes to standard output: %r" % writes)
    expect(any(w.endswith(b"SECOND") for w in writes), "the final state was not shown: %r"
           % writes)


def case_slow(_):
    # Lines that come slowly, as from a pipe or a slow share, each get shown:
    # the refresh rate bounds how often the display changes, not what it
    # skips once the interval has passed.
    shell = ('(printf "Origin o\\n"; for tag in FIRST SECOND THIRD; do sleep 0.2; '
             'printf "EchoArea $tag P\\n"; done) | "$0" /dev/stdin "Sysop Name"\n')
    output, status, _, _, _ = run(args=["sh", "-c", shell, ECHOXLAT],
                                  on_query=answer_with(b"\x1b[5;1R"))
    expect(status == 0, "exit status %d: %r" % (status, output))
    for tag in (b"FIRST", b"SECOND", b"THIRD"):
        expect(b"\x1b[5;1H\x1b[K" + tag in output, "%r was never shown: %r" % (tag, output))


CASES = {
    "slow": case_slow,
    "position": case_position,
    "signal": case_signal,
    "hostile": case_hostile,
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
