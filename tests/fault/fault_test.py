#!/usr/bin/env python3
"""Failure behaviour of the built echoxlat: every system call of a run that
can fail is made to fail, the run is interrupted by signals and killed at
each of its system calls in turn, and the standard streams are taken away.

Whatever happens, AREAS.BBS must hold exactly its previous content (or
exactly the new one, where the run got that far), keep its permission bits,
and no temporary file may remain.  AREAS.BBS is also put where a rename
cannot replace it (sticky, read-only and append-only directories, a second
hard link) and behind a link to a name as long as a name may be.

Usage: fault_test.py --bin ECHOXLAT --data DIR --version V --user self|nobody GROUP CASE
Exits 0 on success, 1 on failure, 77 when the case cannot run here.
"""

import errno
import fcntl
import os
import pwd
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (HANG_GUARD, UMASK, Failure, Skip, after_banner, args, check, cleanups,  # noqa: E402
                     command, data, environment, make_dir, no_core, protect, put_file, summary,
                     traced, traced_calls)
import harness  # noqa: E402

PREVIOUS_MODE = 0o604  # unusual bits, so that losing them shows

run_uid = run_gid = None


# --- the scratch directory -------------------------------------------------


def own(path):
    if run_uid is not None:
        os.lchown(path, run_uid, run_gid)


def owner():
    """The runs' user, who is given every file a case makes."""
    return None if run_uid is None else (run_uid, run_gid)


def snapshot(work):
    """Every entry of work: its type, permission bits and content."""
    return harness.snapshot(work, ("type", "mode", "content"))


def regular(mode, content):
    """A regular file's entry in a snapshot."""
    return {"type": stat.S_IFREG, "mode": mode, "content": content}


def set_up(work, previous=True, config="file"):
    """A directory with squish.cfg and, if asked, the previous AREAS.BBS."""
    make_dir(work, owner=owner())
    cfg = os.path.join(work, "squish.cfg")
    if config == "file":
        put_file(cfg, data("squish.cfg"), owner=owner())
    elif config == "directory":
        make_dir(cfg, owner=owner())
    elif config == "fifo":
        os.mkfifo(cfg, 0o644)
        own(cfg)
    if previous:
        put_file(os.path.join(work, "AREAS.BBS"), data("previous.bbs"), PREVIOUS_MODE, owner=owner())


def reset(work, previous=True):
    """Puts work back as set_up left it, after a run that was cut short."""
    for name in os.listdir(work):
        if name != "squish.cfg":
            os.unlink(os.path.join(work, name))
    if previous:
        put_file(os.path.join(work, "AREAS.BBS"), data("previous.bbs"), PREVIOUS_MODE, owner=owner())


def leftovers(work):
    return sorted(n for n in os.listdir(work) if n not in ("squish.cfg", "AREAS.BBS", "OTHER.BBS"))


def inode(path):
    return os.stat(path).st_ino


def privileged():
    """Whether the runs are made as root, who may rename where others may not."""
    return run_uid is None and os.geteuid() == 0


def new_mode(previous):
    return PREVIOUS_MODE if previous else 0o666 & ~UMASK


def areas(work):
    path = os.path.join(work, "AREAS.BBS")
    if not os.path.lexists(path):
        return None, None
    with open(path, "rb") as f:
        return f.read(), stat.S_IMODE(os.lstat(path).st_mode)


# --- running the program ---------------------------------------------------


def run(work, program_args, strace=None, stdout=None, stderr=None, preexec=None, tmpdir=None,
        prefix=()):
    """Runs echoxlat in work, under strace when given its options, or else
    under the prefix command; returns the exit code (negative for a signal)
    and standard error."""
    err_path = os.path.join(os.path.dirname(work), "stderr")
    with open(err_path, "wb") as err_file, open(os.devnull, "wb") as null:
        proc = subprocess.run(
            command(program_args, owner(), strace, prefix),
            cwd=work,
            stdin=subprocess.DEVNULL,
            stdout=null if stdout is None else stdout,
            stderr=err_file if stderr is None else stderr,
            env=environment(strace is not None, tmpdir),
            preexec_fn=preexec or no_core,
            timeout=HANG_GUARD,
        )
    with open(err_path, "rb") as f:
        return proc.returncode, f.read()


def check_failure(stderr, context, message, file, reason):
    """Standard error after the banner is message, the failure's line as it
    has always been, then a line that names file and gives reason, the
    system's text for the error (errno.EIO gives "Input/output error").  For
    AREAS.BBS the reason may say more around that text."""
    if isinstance(reason, int):
        reason = os.strerror(reason)
    text = after_banner(stderr)
    first, _, cause = text.partition("\n")
    check(first == message, f"{context}: standard error {stderr!r}, expected {message!r} first")
    check(cause.endswith("\n") and cause.count("\n") == 1 and cause.startswith(file + ": ")
          and (reason in cause if file == "AREAS.BBS" else cause == f"{file}: {reason}\n"),
          f"{context}: the cause line is {cause!r}, expected {file}: {reason}")


# --- reading a trace -------------------------------------------------------


def trace(work, program_args, log, strace=()):
    """Runs echoxlat under strace in work and returns its system calls as
    (name, arguments, result) in their order."""
    code, stderr = run(work, program_args, strace=["-s", "256", "-o", log] + list(strace))
    check(code == 0, f"the traced reference run failed with {code}: {stderr!r}")
    return traced_calls(log)


def quoted(arguments):
    m = re.search(r'"((?:[^"\\]|\\.)*)"', arguments)
    return m.group(1) if m else None


# Calls on a name relative to a directory's descriptor: what they act on is
# the name, not the directory.
AT_CALLS = {"openat", "openat2", "renameat", "renameat2", "unlinkat", "linkat", "newfstatat", "statx",
            "fchownat", "fchmodat", "faccessat", "faccessat2", "mkdirat", "readlinkat", "utimensat",
            "symlinkat"}
# A call named in the tables below stands for each call that does the same,
# by a path or relative to a directory.
FAMILIES = {"rename": ("rename", "renameat", "renameat2"), "unlink": ("unlink", "unlinkat"),
            "fstat": ("fstat", "newfstatat", "statx"), "write": ("write", "pwrite64")}


def occurrence(calls, syscall, matches, nth=1):
    """The nth call of syscall, or of its family, for which matches(path)
    holds, path being what its descriptor or its first name argument names,
    UNNAMED for a file made without a name: as (its name, its count among
    the calls of that name), the NAME and N of strace's
    inject=NAME:...:when=N."""
    names = FAMILIES.get(syscall, (syscall,))
    fds, counts = {}, {}
    seen = 0
    for name, arguments, result in calls:
        first = arguments.split(",", 1)[0].strip()
        named = quoted(arguments) if name in AT_CALLS or not first.isdigit() else None
        path = named if named else fds.get(int(first)) if first.isdigit() else None
        if name in ("open", "openat") and "O_TMPFILE" in arguments:
            path = UNNAMED
        counts[name] = counts.get(name, 0) + 1
        if name in names and path is not None and matches(path):
            seen += 1
            if seen == nth:
                return name, counts[name]
        if name in ("open", "openat", "creat") and result.isdigit():
            fds[int(result)] = path
        elif name == "close" and first.isdigit():
            fds.pop(int(first), None)
    raise Failure(f"no call {nth} of {syscall} on the wanted file in the trace")


# --- fault injection -------------------------------------------------------


UNNAMED = "<unnamed>"
TEMP_NAME = r"echoxlat-\d+-\d+\.tmp"


def is_temp(path):
    return path == UNNAMED or re.fullmatch(r"(.*/)?" + TEMP_NAME, path) is not None


def is_unnamed(path):
    return path == UNNAMED


def is_proc_fd(path):
    """The name by which an unnamed file is given a name."""
    return path.startswith("/proc/self/fd/")


def is_areas(path):
    return path == "AREAS.BBS"


def is_config(path):
    return path == "squish.cfg"


def is_dir(path):
    return path == "."


OPEN_CONFIG = "Could not open Squish config file {}"
READ_CONFIG = "Could not read Squish config file {}"
OPEN_AREAS = "Could not open AREAS.BBS file"
WRITE_AREAS = "Could not write AREAS.BBS file"
DONE = "DONE!"

OLD, NEW, NONE = "old", "new", "none"

# name: (syscall, file, nth, error, when suffix, setup, with a previous
# AREAS.BBS, without one).  Each outcome is (status, message, AREAS.BBS
# afterwards, whether it is still the same file[, the error its message
# gives, where that is not the one injected]), or None where the case makes
# no sense, or a dict of those for a run as root (True) and as anyone else.  A syscall of None means the fault is real, not injected.
# The setup "linked" gives the previous AREAS.BBS a second name, OTHER.BBS,
# so that it is rewritten in place.
INJECT = {
    "config_missing": (None, None, 0, None, "", "missing",
                       (1, OPEN_CONFIG, OLD, True), (1, OPEN_CONFIG, NONE, False)),
    "config_directory": (None, None, 0, None, "", "directory",
                         (1, OPEN_CONFIG, OLD, True), (1, OPEN_CONFIG, NONE, False)),
    "config_open": ("openat", is_config, 1, "EACCES", "", "file",
                    (1, OPEN_CONFIG, OLD, True), (1, OPEN_CONFIG, NONE, False)),
    "config_read": ("read", is_config, 2, "EIO", "", "file",
                    (1, READ_CONFIG, OLD, True), (1, READ_CONFIG, NONE, False)),
    "config_close": ("close", is_config, 1, "EIO", "", "file",
                     (1, READ_CONFIG, OLD, True), (1, READ_CONFIG, NONE, False)),
    # No file can be made beside AREAS.BBS: the previous one is rewritten.
    "temp_create": ("openat", is_temp, 1, "EACCES", "+", "file",
                    (0, DONE, NEW, True), (2, OPEN_AREAS, NONE, False)),
    # Every name taken: the search for a free one must end.
    "temp_names_taken": ("openat", is_temp, 1, "EEXIST", "+", "file",
                         (2, OPEN_AREAS, OLD, True), (2, OPEN_AREAS, NONE, False)),
    # Without unnamed files, a named one does as well.
    "temp_unnamed_unsupported": ("openat", is_unnamed, 1, "EOPNOTSUPP", "", "file",
                                 (0, DONE, NEW, False), (0, DONE, NEW, False)),
    # What the previous file has cannot be given to a new one: rewritten.
    "temp_chmod": ("fchmod", is_temp, 1, "EPERM", "", "file",
                   (0, DONE, NEW, True), None),
    "temp_xattr": ("flistxattr", is_temp, 1, "EIO", "", "file",
                   (0, DONE, NEW, True), None),
    "temp_write_full": ("write", is_temp, 1, "ENOSPC", "", "file",
                        (2, WRITE_AREAS, OLD, True), (2, WRITE_AREAS, NONE, False)),
    "temp_write_too_large": ("write", is_temp, 1, "EFBIG", "", "file",
                             (2, WRITE_AREAS, OLD, True), (2, WRITE_AREAS, NONE, False)),
    "temp_fsync": ("fsync", is_temp, 1, "EIO", "", "file",
                   (2, WRITE_AREAS, OLD, True), (2, WRITE_AREAS, NONE, False)),
    "temp_link": ("linkat", is_proc_fd, 1, "EIO", "", "file",
                  (2, WRITE_AREAS, OLD, True), (2, WRITE_AREAS, NONE, False)),
    "temp_close": ("close", is_temp, 1, "EIO", "", "file",
                   (2, WRITE_AREAS, OLD, True), (2, WRITE_AREAS, NONE, False)),
    "rename": ("rename", is_temp, 1, "EIO", "", "file", (2, WRITE_AREAS, OLD, True), None),
    # What the name led to has gone by its fstat, as FUSE says of a file
    # that another run has just renamed over: the name is looked up again.
    "areas_vanished": ("fstat", is_areas, 1, "ESTALE", "", "file", (0, DONE, NEW, False), None),
    # A refusal the checks beforehand did not foresee: rewritten in place.
    "rename_refused": ("rename", is_temp, 1, "EPERM", "", "file", (0, DONE, NEW, True), None),
    # A file server that will not rename over a file open anywhere.
    "rename_busy": ("rename", is_temp, 1, "EBUSY", "", "file", (0, DONE, NEW, True), None),
    # The previous file then has to be rewritten in place, but its owner may
    # not read it, so no copy of it could be kept to write back: the run is
    # refused before it is touched, with the cause of that.  Root may read
    # it.
    "rename_refused_write_only": ("rename", is_temp, 1, "EPERM", "", "write_only",
                                  {True: (0, DONE, NEW, True), False: (2, WRITE_AREAS, OLD, True, "EACCES")},
                                  None),
    # Once the new file has its name, it stays, and the failure is reported.
    # What the commit needs is opened before anything changes: a directory
    # that cannot be opened leaves the previous file.
    "dir_open": ("openat", is_dir, 1, "EACCES", "", "file",
                 (2, OPEN_AREAS, OLD, True), (2, OPEN_AREAS, NONE, False)),
    "dir_fsync": ("fsync", is_dir, 1, "EIO", "", "file",
                  (2, WRITE_AREAS, NEW, False), (2, WRITE_AREAS, NEW, False)),
    # The directory, reached, cannot be opened for its sync: the previous
    # file is rewritten; a new one is refused with the system's own cause.
    "dir_read_open": ("openat", is_dir, 2, "EIO", "", "file",
                      (0, DONE, NEW, True), (2, WRITE_AREAS, NONE, False)),
    # The rewrite in place: the room is made sure of first; a write or sync
    # that fails all the same has the previous content written back.
    "rewrite_no_room": ("fallocate", is_areas, 1, "ENOSPC", "", "linked",
                        (2, WRITE_AREAS, OLD, True), None),
    "rewrite_no_reserve": ("fallocate", is_areas, 1, "EOPNOTSUPP", "", "linked",
                           (0, DONE, NEW, True), None),
    "rewrite_write": ("write", is_areas, 1, "ENOSPC", "", "linked",
                      (2, WRITE_AREAS, OLD, True), None),
    "rewrite_fsync": ("fsync", is_areas, 1, "EIO", "", "linked",
                      (2, WRITE_AREAS, OLD, True), None),
    # Every read from the first of the previous content on fails, so that a
    # second way of keeping it fails too.
    "rewrite_read": ("pread64", is_areas, 1, "EIO", "+", "linked",
                     (2, WRITE_AREAS, OLD, True), None),
    # A directory that only appends, with no unnamed files: the file made
    # there for the new content must not stay after its write failed.
    "append_only_write_full": ("write", is_areas, 1, "ENOSPC", "", "append_only_no_unnamed",
                               None, (2, WRITE_AREAS, NONE, False)),
}

# What the run adds, on a line of its own, to a message about AREAS.BBS:
# the system's reason, and for a rewrite in place that failed part-way
# whether the previous content is back.
# A first write that fails has overwritten nothing, so only the failed sync
# must have had something to write back.
WRITTEN_BACK = {"rewrite_fsync"}


def reason_of(name, error):
    reason = os.strerror(getattr(errno, error))
    if name in WRITTEN_BACK:
        reason += "; the previous content was written back"
    return reason


def set_up_case(work, previous, setup):
    config = "directory" if setup == "directory" else "file"
    set_up(work, previous, config)
    if setup == "linked":
        os.link(os.path.join(work, "AREAS.BBS"), os.path.join(work, "OTHER.BBS"))
    elif setup == "write_only" and previous:
        os.chmod(os.path.join(work, "AREAS.BBS"), 0o200)
    elif setup == "append_only_no_unnamed":
        append_only(work)


def refused_at_once(ref, previous, setup, program_args, unnamed, name):
    """Whether a run in a fresh ref without unnamed files is refused before
    it makes anything, which also keeps the promise that nothing it made
    stays."""
    set_up_case(ref, previous, setup)
    before = snapshot(ref)
    code, stderr = run(ref, program_args, strace=["-o", os.devnull] + unnamed)
    if code != 2:
        return False
    check_failure(stderr, name, OPEN_AREAS, "AREAS.BBS", "")
    check(snapshot(ref) == before, f"{name}: refused, and the directory changed: {snapshot(ref)}")
    print(f"{name}: refused before anything was made")
    return True


def without_unnamed(base, label, previous, setup, program_args):
    """The strace options that refuse the run an unnamed file, as a file
    system without them does, for the setup that asks for that."""
    if setup != "append_only_no_unnamed":
        return []
    ref = os.path.join(base, f"ref-unnamed-{label}")
    set_up_case(ref, previous, setup)
    calls = trace(ref, program_args, os.path.join(base, f"trace-unnamed-{label}"))
    call, when = occurrence(calls, "openat", is_unnamed)
    return ["-e", f"inject={call}:error=EOPNOTSUPP:when={when}"]


def expected_after(before, previous, areas_after, names=("AREAS.BBS",)):
    """The snapshot before, with names (the names of AREAS.BBS) holding what
    the run must leave there."""
    after = dict(before)
    for name in names:
        if areas_after == NEW:
            # The previous file's mode, whichever way it was replaced.
            mode = before[name]["mode"] if previous and name in before else new_mode(previous)
            after[name] = regular(mode, data("AREAS.BBS"))
        elif areas_after == NONE:
            after.pop(name, None)
    return after


def inject_case(base, name):
    syscall, wanted, nth, error, suffix, setup, with_previous, without = INJECT[name]
    config_arg = "missing.cfg" if setup == "missing" else "squish.cfg"
    program_args = [config_arg, "Sysop Name"]
    for previous, outcome in ((True, with_previous), (False, without)):
        if isinstance(outcome, dict):
            outcome = outcome[privileged()]
        if outcome is None:
            continue
        status, message, areas_after, same_file = outcome[:4]
        cause = outcome[4] if len(outcome) > 4 else error
        message = message.format(config_arg.upper())
        label = "with" if previous else "without"
        work = os.path.join(base, f"work-{label}")
        strace = None
        if syscall is not None:
            unnamed = without_unnamed(base, label, previous, setup, program_args)
            ref = os.path.join(base, f"ref-{label}")
            set_up_case(ref, previous, setup)
            if unnamed and refused_at_once(os.path.join(base, f"probe-{label}"), previous, setup,
                                           program_args, unnamed, name):
                continue
            calls = trace(ref, program_args, os.path.join(base, f"trace-{label}"), unnamed)
            call, when = occurrence(calls, syscall, wanted, nth)
            strace = ["-o", os.devnull] + unnamed + ["-e", f"inject={call}:error={error}:when={when}{suffix}"]
        set_up_case(work, previous, setup)
        areas_path = os.path.join(work, "AREAS.BBS")
        before = snapshot(work)
        inode_before = inode(areas_path) if previous else None
        code, stderr = run(work, program_args, strace=strace)
        context = f"{name}, {label} a previous AREAS.BBS"
        check(code == status, f"{context}: exit status {code}, expected {status}")
        if status == 0:
            check(after_banner(stderr) == message + "\n", f"{context}: standard error {stderr!r}")
        else:
            system_error = getattr(errno, cause) if cause else errno.ENOENT if setup == "missing" else errno.EISDIR
            reason = reason_of(name, cause) if status == 2 and cause else system_error
            check_failure(stderr, context, message, config_arg if status == 1 else "AREAS.BBS",
                          reason)
        if areas_after == OLD:
            check(b"could not be written back" not in stderr,
                  f"{context}: the previous file is whole, and the message says otherwise: {stderr!r}")
        names = [n for n in ("AREAS.BBS", "OTHER.BBS") if n in before] or ["AREAS.BBS"]
        want = expected_after(before, previous, areas_after, names)
        after = snapshot(work)
        check(after == want, f"{context}: the directory is not as it should be:\n  want {want}\n  have {after}")
        if same_file:
            check(inode(areas_path) == inode_before, f"{context}: AREAS.BBS is another file now")


# A signal that comes while the new file is being committed is held off
# until the commit has gone one way or the other; strace delivers it at the
# named call.  Up to the rename (or the rewrite in place) the previous file
# stays; from there on the new one is in place, and the signal then ends the
# run.  One the caller ignores, as nohup has SIGHUP ignored, must not count
# as an interruption, though the system keeps it pending.
# name: (syscall, file, signal, ignored by the caller, setup, AREAS.BBS after)
COMMIT = {
    "term_at_temp_fsync": ("fsync", is_temp, "TERM", False, "file", OLD),
    "term_at_rename": ("rename", is_temp, "TERM", False, "file", NEW),
    "term_at_dir_fsync": ("fsync", is_dir, "TERM", False, "file", NEW),
    "term_at_rewrite": ("write", is_areas, "TERM", False, "linked", NEW),
    # The rename refused, the new content is put in place by a rewrite
    # instead: a signal as the previous content is read to be kept waits
    # for that too.
    "term_at_refused_rename_keep": ("pread64", is_areas, "TERM", False, "rename_refused", NEW),
    "ignored_hup_at_temp_fsync": ("fsync", is_temp, "HUP", True, "file", NEW),
    "ignored_hup_at_dir_fsync": ("fsync", is_dir, "HUP", True, "file", NEW),
}


def ignoring_hup():
    no_core()
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


def commit_case(base, name):
    syscall, wanted, signame, ignored, setup, areas_after = COMMIT[name]
    program_args = ["squish.cfg", "Sysop Name"]
    refused = []
    if setup == "rename_refused":
        ref = os.path.join(base, "ref-rename")
        set_up_case(ref, True, setup)
        rename, nth = occurrence(trace(ref, program_args, os.path.join(base, "trace-rename")), "rename", is_temp)
        refused = ["-e", f"inject={rename}:error=EPERM:when={nth}"]
    ref = os.path.join(base, "ref")
    set_up_case(ref, True, setup)
    calls = trace(ref, program_args, os.path.join(base, "trace"), refused)
    call, when = occurrence(calls, syscall, wanted, 1)
    work = os.path.join(base, "work")
    set_up_case(work, True, setup)
    before = snapshot(work)
    strace = ["-o", os.devnull] + refused + ["-e", f"inject={call}:signal={signame}:when={when}"]
    code, stderr = run(work, program_args, strace=strace, preexec=ignoring_hup if ignored else None)
    if ignored:
        check(code == 0, f"{name}: exit status {code}: {stderr!r}")
        check(after_banner(stderr) == "DONE!\n", f"{name}: standard error {stderr!r}")
    else:
        sig = getattr(signal, "SIG" + signame)
        check(code == -sig, f"{name}: exit code {code}, expected death by the signal")
        check(after_banner(stderr) == "", f"{name}: a message after the banner: {stderr!r}")
    names = [n for n in ("AREAS.BBS", "OTHER.BBS") if n in before]
    want = expected_after(before, True, areas_after, names)
    check(snapshot(work) == want, f"{name}: the directory is not as it should be:\n  want {want}\n  have {snapshot(work)}")


# --- interruption ----------------------------------------------------------


def writing_temp(pid, work):
    """Whether process pid has a file open in work other than the
    configuration and AREAS.BBS: the temporary file, named or not."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        targets = [os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)]
    except OSError:
        return False
    ours = (os.path.join(work, "squish.cfg"), os.path.join(work, "AREAS.BBS"))
    return any(t.startswith(work + "/") and t not in ours for t in targets)


def start_stalled(work, payload=None, strace=None):
    """Starts echoxlat on the FIFO squish.cfg, under strace with its options
    if given, feeds it payload (by default an origin and an area line) and
    waits until it blocks reading for more.  Returns the process started,
    the pid of echoxlat's, and the FIFO's end that feeds it."""
    err = open(os.path.join(os.path.dirname(work), "stderr"), "wb")
    proc = subprocess.Popen(
        command(["squish.cfg", "Sysop Name"], owner(), strace),
        cwd=work,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=err,
        env=environment(strace is not None),
        preexec_fn=no_core,
    )
    err.close()
    fifo = os.path.join(work, "squish.cfg")
    deadline = time.monotonic() + HANG_GUARD
    writer = None
    while writer is None:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO or proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                raise Failure(f"echoxlat never opened the FIFO ({proc.poll()})")
            time.sleep(0.01)
    if payload is None:
        payload = b"Origin Fault Test Point\r\nEchoArea LOCAL.TEST C:\\MAIL\\LOCAL -$\r\n"
    os.set_blocking(writer, True)
    os.write(writer, payload)
    # Stalled means: the lines are taken, a temporary file is being written,
    # and the process sleeps, which it can only do in the read.
    while True:
        unread = fcntl.ioctl(writer, termios.FIONREAD, b"\0\0\0\0")
        pid = proc.pid if strace is None else traced(proc)
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, TypeError):
            state = None
        if unread == b"\0\0\0\0" and state == "S" and writing_temp(pid, work):
            break
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            raise Failure(f"echoxlat did not stall on the FIFO ({proc.poll()})")
        time.sleep(0.01)
    time.sleep(0.05)
    return proc, pid, writer


def signal_case(base, name):
    # SIGTERM_dangling_link: AREAS.BBS is a link to a file that does not
    # exist, which the run creates through it; the signal must take that
    # file away again, as a failure does.  SIGTERM_named_temp: without
    # unnamed files, the new content's file has its name all through the
    # run; while it is written no one else may read it, and the signal must
    # remove it.
    signal_name, _, variant = name.partition("_")
    sig = getattr(signal, signal_name)
    dangling, named = variant == "dangling_link", variant == "named_temp"
    strace = None
    if named:
        ref = os.path.join(base, "ref")
        set_up(ref)
        call, when = occurrence(trace(ref, ["squish.cfg", "Sysop Name"], os.path.join(base, "trace")),
                                "openat", is_unnamed)
        strace = ["-o", os.devnull, "-e", f"inject={call}:error=EOPNOTSUPP:when={when}"]
    work = os.path.join(base, "work")
    set_up(work, not dangling, "fifo")
    if dangling:
        os.symlink("target.bbs", os.path.join(work, "AREAS.BBS"))
        own(os.path.join(work, "AREAS.BBS"))
    before = snapshot(work)
    proc, pid, writer = start_stalled(work, strace=strace)
    try:
        if named:
            temps = [n for n in os.listdir(work) if re.fullmatch(TEMP_NAME, n)]
            check(len(temps) == 1, f"{name}: beside AREAS.BBS: {sorted(os.listdir(work))}")
            mode = stat.S_IMODE(os.lstat(os.path.join(work, temps[0])).st_mode)
            check(mode == 0o600, f"{name}: the new content's file has mode {mode:o} while it is written, "
                  f"where AREAS.BBS has {PREVIOUS_MODE:o}")
        os.kill(pid, sig)
        code = proc.wait(HANG_GUARD)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(writer)
    check(code == -sig, f"{name}: exit code {code}, expected death by the signal")
    # Even SIGKILL, which cannot be caught, leaves nothing: while the
    # content is written, its file has no name.
    check(snapshot(work) == before, f"{name}: the directory changed: {snapshot(work)}")
    with open(os.path.join(base, "stderr"), "rb") as f:
        check(after_banner(f.read()) == "", f"{name}: a message after the banner")


def call_positions(calls):
    """Each call of a traced run as strace's injection names it: strace
    counts each system call by itself, so the Nth call of the run is the
    kth call of its own name.  The execve that starts the program is under
    way when tracing begins, so it cannot be stopped and is left out.  The
    last position is a call that never comes, so a run injected there
    completes."""
    positions, counts = [], {}
    for syscall, _, _ in calls[1:]:
        counts[syscall] = counts.get(syscall, 0) + 1
        positions.append((syscall, counts[syscall]))
    positions.append(("exit_group", counts.get("exit_group", 0) + 1))
    return positions


def crash_loop(base, name):
    """Kills the run at its first system call, then at its second, and so on
    until a run completes."""
    sig = getattr(signal, name)
    program_args = ["squish.cfg", "Sysop Name"]
    ref = os.path.join(base, "ref")
    set_up(ref)
    calls = trace(ref, program_args, os.path.join(base, "trace"))
    positions = call_positions(calls)

    work = os.path.join(base, "work")
    set_up(work)
    old, new = data("previous.bbs"), data("AREAS.BBS")
    outcomes = {"old": 0, "new": 0}
    left_behind = set()
    for n, (syscall, k) in enumerate(positions, 2):
        reset(work)
        inject = f"inject={syscall}:signal={name}:when={k}"
        code, stderr = run(work, program_args, strace=["-o", os.devnull, "-e", inject])
        content, mode = areas(work)
        where = f"{name} at call {n} ({syscall} #{k})"
        check(content in (old, new), f"{where}: AREAS.BBS is neither old nor new: {content!r}")
        check(mode == PREVIOUS_MODE, f"{where}: AREAS.BBS mode {mode:o}")
        outcomes["old" if content == old else "new"] += 1
        left = leftovers(work)
        if sig == signal.SIGKILL:
            # The unnamed file is named just before the rename; a kill
            # between the two leaves that name.
            check(all(re.fullmatch(TEMP_NAME, x) for x in left), f"{where}: left {left}")
            left_behind.update(re.sub(r"\d+-\d+", "PID-N", x) for x in left)
        else:
            check(not left, f"{where}: left {left}")
        last = n == len(positions) + 1
        # A signal that arrives once the run has finished may find the
        # process gone, or, in a sanitizer build, tearing down with signals
        # held off; the run has then completed all the same.
        finished = stderr.endswith(b"DONE!\n")
        done = code == 0 and (last or syscall == "exit_group" or finished)
        check(done or code == -sig, f"{where}: exit code {code}: {stderr!r}")
        check(code != 0 or content == new, f"{where}: status 0 without the new AREAS.BBS")
        check(not last or code == 0, f"{where}: the run without a signal failed with {code}")
    print(f"{name} at each of calls 2 to {len(calls)}, then none: AREAS.BBS old "
          f"{outcomes['old']}, new {outcomes['new']} times; left behind: {sorted(left_behind) or 'nothing'}")


DANGLING_TARGET = "target.bbs"


def creates_target(syscall, arguments):
    """Whether the call makes the file where AREAS.BBS leads: opens it to be
    created, or gives a file its name."""
    names = re.findall(r'"((?:[^"\\]|\\.)*)"', arguments)
    if syscall in ("open", "openat") and "O_CREAT" in arguments:
        return bool(names) and names[0] in ("AREAS.BBS", DANGLING_TARGET)
    if syscall in ("link", "linkat", "rename", "renameat", "renameat2"):
        return bool(names) and names[-1] in ("AREAS.BBS", DANGLING_TARGET)
    return False


def dangling_signal_loop(base, name):
    """AREAS.BBS is a link that leads nowhere, so the run creates its target
    through it.  A catchable signal delivered at each call of the run in
    turn, before the target is made, at that call and after it, either ends
    the run with nothing it created left, or comes once the new content is
    in place; never is an empty or partial target left behind."""
    sig = getattr(signal, name.partition("_")[0])
    program_args = ["squish.cfg", "Sysop Name"]

    def dangling(work):
        set_up(work, False)
        os.symlink(DANGLING_TARGET, os.path.join(work, "AREAS.BBS"))
        own(os.path.join(work, "AREAS.BBS"))
    ref = os.path.join(base, "ref")
    dangling(ref)
    calls = trace(ref, program_args, os.path.join(base, "trace"))
    positions = call_positions(calls)
    made = next((i for i, (syscall, arguments, _) in enumerate(calls[1:]) if creates_target(syscall, arguments)),
                None)
    check(made is not None, f"{name}: the reference run never created the link's target")
    work = os.path.join(base, "work")
    dangling(work)
    new = data("AREAS.BBS")
    target = os.path.join(work, DANGLING_TARGET)
    outcomes = {"none": 0, "new": 0}
    for n, (syscall, k) in enumerate(positions):
        reset(work, False)
        os.symlink(DANGLING_TARGET, os.path.join(work, "AREAS.BBS"))
        own(os.path.join(work, "AREAS.BBS"))
        inject = f"inject={syscall}:signal={sig.name}:when={k}"
        code, stderr = run(work, program_args, strace=["-o", os.devnull, "-e", inject])
        where = f"{name} at {syscall} #{k}, call {n - made} from the target's creation"
        content = None
        if os.path.lexists(target):
            with open(target, "rb") as f:
                content = f.read()
        check(content in (None, new), f"{where}: the target holds {len(content or b'')} bytes, "
              f"neither nothing nor the new content; exit code {code}")
        outcomes["none" if content is None else "new"] += 1
        left = sorted(set(os.listdir(work)) - {"squish.cfg", "AREAS.BBS", DANGLING_TARGET})
        check(not left, f"{where}: left {left}")
        last = n == len(positions) - 1
        check(code == -sig or (code == 0 and content == new), f"{where}: exit code {code}: {stderr!r}")
        check(not last or code == 0, f"{where}: the run without a signal failed with {code}")
    print(f"{name} at each of calls 2 to {len(positions)}, the target made at call {made + 2}, then none: "
          f"no target {outcomes['none']}, the new content {outcomes['new']} times")


def call_paths(calls):
    """What each call of a trace acts on, as occurrence() tells it: the name
    it is given, or the file its descriptor was opened as."""
    fds, paths = {}, []
    for name, arguments, result in calls:
        first = arguments.split(",", 1)[0].strip()
        named = quoted(arguments) if name in AT_CALLS or not first.isdigit() else None
        path = named if named else fds.get(int(first)) if first.isdigit() else None
        paths.append(path)
        if name in ("open", "openat", "creat") and result.isdigit():
            fds[int(result)] = path
        elif name == "close" and first.isdigit():
            fds.pop(int(first), None)
    return paths


IN_PLACE_REPEATS = 2000  # an AREAS.BBS that takes several writes


def crash_in_place(base, name):
    """AREAS.BBS with a second name, so that it is rewritten in place, killed
    by SIGKILL at each of the run's calls in turn: up to the first write
    over it, the previous content is whole, and from its sync on, the new
    one.  Between the two, as after a crash, it may be part new and part
    old, which the manual says; how often that was is printed."""
    cfg = data("squish.cfg").splitlines(keepends=True)
    first_area = next(i for i, line in enumerate(cfg) if line.lower().startswith(b"echoarea"))
    config = b"".join(cfg[:first_area]) + b"".join(cfg[first_area:]) * IN_PLACE_REPEATS
    program_args = ["squish.cfg", "Sysop Name"]

    def linked(work):
        if not os.path.isdir(work):
            set_up(work)
        reset(work)
        put_file(os.path.join(work, "squish.cfg"), config, owner=owner())
        os.link(os.path.join(work, "AREAS.BBS"), os.path.join(work, "OTHER.BBS"))
    ref = os.path.join(base, "ref")
    linked(ref)
    calls = trace(ref, program_args, os.path.join(base, "trace"))
    with open(os.path.join(ref, "AREAS.BBS"), "rb") as f:
        new = f.read()
    paths = call_paths(calls)
    writes = [i for i, (c, _, _) in enumerate(calls) if c in FAMILIES["write"] and paths[i] == "AREAS.BBS"]
    check(len(writes) >= 2, f"{name}: the reference run wrote AREAS.BBS {len(writes)} times")
    synced = next(i for i in range(writes[-1], len(calls)) if calls[i][0] == "fsync" and paths[i] == "AREAS.BBS")
    old = data("previous.bbs")
    work = os.path.join(base, "work")
    mixed = 0
    for n, (syscall, k) in enumerate(call_positions(calls), 1):
        linked(work)
        inject = f"inject={syscall}:signal=KILL:when={k}"
        code, stderr = run(work, program_args, strace=["-o", os.devnull, "-e", inject])
        content, _ = areas(work)
        with open(os.path.join(work, "OTHER.BBS"), "rb") as f:
            check(f.read() == content, f"{name} at call {n + 1}: the two names differ")
        where = f"{name} at call {n + 1} ({syscall} #{k}), writes at {writes[0] + 1} to {writes[-1] + 1}"
        if n <= writes[0]:
            check(content == old, f"{where}: the previous content is not whole before the first write")
        elif n >= synced:
            check(content == new, f"{where}: the new content is not whole from the sync on")
        else:
            mixed += content not in (old, new)
        check(code == -signal.SIGKILL or (code == 0 and content == new), f"{where}: exit code {code}: {stderr!r}")
    print(f"{name}: killed at each of {len(calls)} calls; between the first write and the sync, "
          f"{mixed} kills left AREAS.BBS part new and part old")


def crash_case(base, name):
    if name == "SIGKILL_in_place":
        return crash_in_place(base, name)
    (dangling_signal_loop if name.endswith("_dangling_link") else crash_loop)(base, name)


# --- standard streams ------------------------------------------------------


def streams_case(base, name):
    work = os.path.join(base, "work")
    set_up(work)
    before = snapshot(work)
    stdout = stderr = None
    preexec = no_core
    closed_pipe = None
    if name == "stdout_full":
        stdout = open("/dev/full", "wb")
    elif name == "stdout_closed_pipe":
        read_end, closed_pipe = os.pipe()
        os.close(read_end)
        stdout = closed_pipe
    elif name == "stdout_closed":
        preexec = lambda: (no_core(), os.close(1))
    elif name == "stderr_closed":
        preexec = lambda: (no_core(), os.close(2))
    elif name == "all_closed":
        preexec = lambda: (no_core(), os.close(0), os.close(1), os.close(2))
    code, err = run(work, ["squish.cfg", "Sysop Name"], stdout=stdout, preexec=preexec)
    if hasattr(stdout, "close"):
        stdout.close()
    if closed_pipe is not None:
        os.close(closed_pipe)
    check(code == 0, f"{name}: exit status {code}: {err!r}")
    if name not in ("stderr_closed", "all_closed"):
        check(after_banner(err) == "DONE!\n", f"{name}: standard error {err!r}")
    before["AREAS.BBS"] = regular(PREVIOUS_MODE, data("AREAS.BBS"))
    check(snapshot(work) == before, f"{name}: the directory is {snapshot(work)}")


# --- where AREAS.BBS lives ------------------------------------------------

LONG_NAME = "t" * 255  # as long as a file name may be


def chattr(path, flag):
    return subprocess.run(["chattr", flag, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def sticky_other_owner(work):
    """A shared directory as /tmp is, holding a file of another user that
    all may write."""
    if os.geteuid() != 0:
        raise Skip("making another user's file needs root")
    # Where the kernel protects such files, a run as root or nobody may not
    # open this one to write it (fs.link.planted_regular shows that).
    protect("protected_regular", "0")
    os.chown(work, 0, 0)
    os.chmod(work, 0o1777)
    areas = os.path.join(work, "AREAS.BBS")
    os.chmod(areas, 0o666)
    daemon = pwd.getpwnam("daemon")
    os.chown(areas, daemon.pw_uid, daemon.pw_gid)
    return ["AREAS.BBS"]


def other_owner(work):
    """A file of another user that all may write, in a directory of ours:
    only root may give the replacement that owner, so everyone else must
    rewrite it, or the owner and group would change."""
    if os.geteuid() != 0:
        raise Skip("making another user's file needs root")
    areas = os.path.join(work, "AREAS.BBS")
    os.chmod(areas, 0o666)
    daemon = pwd.getpwnam("daemon")
    os.chown(areas, daemon.pw_uid, daemon.pw_gid)
    return ["AREAS.BBS"]


def dir_not_writable(work):
    os.chmod(os.path.join(work, "AREAS.BBS"), 0o666)
    os.chmod(work, 0o555)
    return ["AREAS.BBS"]


def second_link(work):
    os.link(os.path.join(work, "AREAS.BBS"), os.path.join(work, "OTHER.BBS"))
    return ["AREAS.BBS", "OTHER.BBS"]


def long_target(work):
    """AREAS.BBS links to a name that leaves no room for a suffix."""
    os.rename(os.path.join(work, "AREAS.BBS"), os.path.join(work, LONG_NAME))
    os.symlink(LONG_NAME, os.path.join(work, "AREAS.BBS"))
    return [LONG_NAME]


def links_40_deep(work):
    """AREAS.BBS leads to its file through 40 links, as many as Linux
    follows on the way to a file."""
    os.rename(os.path.join(work, "AREAS.BBS"), os.path.join(work, "TARGET.BBS"))
    after = "TARGET.BBS"
    for n in range(39, 0, -1):
        os.symlink(after, os.path.join(work, f"LINK{n}.BBS"))
        own(os.path.join(work, f"LINK{n}.BBS"))
        after = f"LINK{n}.BBS"
    os.symlink(after, os.path.join(work, "AREAS.BBS"))
    own(os.path.join(work, "AREAS.BBS"))
    return ["TARGET.BBS"]


def long_target_dangling(work):
    os.symlink(LONG_NAME, os.path.join(work, "AREAS.BBS"))
    return [LONG_NAME]


def append_only(work):
    if not chattr(work, "+a"):
        raise Skip("this file system or process cannot make a directory append-only")
    cleanups.append(lambda: chattr(work, "-a"))
    return ["AREAS.BBS"]


# name: (setup, previous AREAS.BBS, whether it must stay the same file (for
# an unprivileged user, for root), strace injection at the first call on an
# unnamed file).  The setup gives the names that must end up holding the
# new content.  Root may rename in sticky and read-only directories, so the
# file is replaced then; an ordinary user's file is rewritten in place.
PLACE = {
    "sticky_other_owner": (sticky_other_owner, True, (True, False), None),
    "dir_not_writable": (dir_not_writable, True, (True, False), None),
    "other_owner": (other_owner, True, (True, False), None),
    "second_link": (second_link, True, (True, True), None),
    "long_target_name": (long_target, True, (False, False), None),
    "long_target_name_dangling": (long_target_dangling, False, (False, False), None),
    "links_40_deep": (links_40_deep, True, (False, False), None),
    "append_only": (append_only, True, (True, True), None),
    "append_only_new": (append_only, False, (False, False), None),
    # With no unnamed file to give a name, the new file is made complete at
    # the end, never under a name that could not be removed; or, since a
    # file made there could not be taken away again after a failed write
    # (inject.append_only_write_full), the run is refused before it makes
    # one.
    "append_only_new_no_unnamed": (append_only, False, (False, False), ("openat", "EOPNOTSUPP")),
}


def place_case(base, name):
    setup, previous, stays, inject = PLACE[name]
    program_args = ["squish.cfg", "Sysop Name"]
    tmpdir = os.path.join(base, "tmpdir")
    make_dir(tmpdir, owner=owner())
    strace = None
    if inject is not None:
        ref = os.path.join(base, "ref")
        set_up(ref, previous)
        setup(ref)
        calls = trace(ref, program_args, os.path.join(base, "trace"))
        call, when = occurrence(calls, inject[0], is_unnamed)
        strace = ["-o", os.devnull, "-e", f"inject={call}:error={inject[1]}:when={when}"]
    work = os.path.join(base, "work")
    set_up(work, previous)
    written = setup(work)
    target = os.path.join(work, written[0])
    before = snapshot(work)
    st = os.stat(target) if previous else None
    code, stderr = run(work, program_args, strace=strace, tmpdir=tmpdir)
    if name == "append_only_new_no_unnamed" and code == 2:
        check_failure(stderr, name, OPEN_AREAS, "AREAS.BBS", "")
        check(snapshot(work) == before, f"{name}: refused, and the directory changed: {snapshot(work)}")
        return
    check(code == 0, f"{name}: exit status {code}: {stderr!r}")
    check(after_banner(stderr) == "DONE!\n", f"{name}: standard error {stderr!r}")
    want = expected_after(before, previous, NEW, written)
    if previous:
        for n in written:
            want[n] = regular(stat.S_IMODE(st.st_mode), data("AREAS.BBS"))
    after = snapshot(work)
    check(after == want, f"{name}: the directory is not as it should be:\n  want {want}\n  have {after}")
    check(os.listdir(tmpdir) == [], f"{name}: left in TMPDIR: {os.listdir(tmpdir)}")
    if previous:
        now = os.stat(target)
        check((now.st_uid, now.st_gid) == (st.st_uid, st.st_gid), f"{name}: the owner changed")
        if stays[1 if privileged() else 0]:
            check(now.st_ino == st.st_ino, f"{name}: AREAS.BBS is another file now")
            check(now.st_nlink == st.st_nlink, f"{name}: the file has {now.st_nlink} names")


# --- large outputs ---------------------------------------------------------


def areas_refused(base, work):
    """An AREAS.BBS that cannot be replaced is found out before a byte of a
    large configuration is read."""
    areas = os.path.join(work, "AREAS.BBS")
    os.unlink(areas)
    make_dir(areas, owner=owner())
    before = snapshot(work)
    log = os.path.join(base, "trace")
    code, stderr = run(work, ["squish.cfg", "Sysop Name"], strace=["-o", log, "-e", "trace=openat,read"])
    check(code == 2, f"areas_refused: exit status {code}, expected 2")
    check_failure(stderr, "areas_refused", OPEN_AREAS, "AREAS.BBS", errno.EISDIR)
    config_fd = None
    for name, arguments, result in traced_calls(log):
        if name == "openat" and quoted(arguments) == "squish.cfg":
            config_fd = result
        check(not (name == "read" and config_fd is not None and arguments.split(",", 1)[0].strip() == config_fd),
              f"areas_refused: the configuration was read: {name}({arguments}) = {result}")
    check(config_fd is not None, "areas_refused: the configuration was never opened")
    after = snapshot(work)
    check(after == before, f"areas_refused: the directory changed:\n  before {summary(before)}\n  after  {summary(after)}")

# Runs large enough for many reads and writes.
LARGE_REPEATS = 200_000


def large_texts():
    """A configuration with the fixture's areas over and over, and the
    AREAS.BBS it must give."""
    cfg = data("squish.cfg").splitlines(keepends=True)
    bbs = data("AREAS.BBS").splitlines(keepends=True)
    first_area = next(i for i, line in enumerate(cfg) if line.lower().startswith(b"echoarea"))
    config = b"".join(cfg[:first_area]) + b"".join(cfg[first_area:]) * LARGE_REPEATS
    return config, bbs[0] + b"".join(bbs[1:]) * LARGE_REPEATS


def disk_full_in_place(base, config):
    """A rewrite in place on a file system with no room for the new content
    is refused before a byte of the previous file is overwritten."""
    mount_point = os.path.join(base, "small")
    os.mkdir(mount_point)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount_point],
                      capture_output=True).returncode != 0:
        raise Skip("mounting a small file system needs root")
    try:
        os.chmod(mount_point, 0o755)
        work = os.path.join(mount_point, "work")
        set_up_case(work, True, "linked")
        # The configuration stays outside, so that all the room is AREAS.BBS's.
        outside = os.path.join(base, "large.cfg")
        put_file(outside, config[:1 << 20], owner=owner())
        # The rest of the room goes to a file of its own, but for a block
        # that run() frees again for the messages it collects beside work.
        put_file(os.path.join(mount_point, "stderr"), b"\0" * 4096, owner=owner())
        with open(os.path.join(mount_point, "fill"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        before = snapshot(work)
        code, stderr = run(work, [outside, "Sysop Name"])
        check(code == 2, f"disk_full_in_place: exit status {code}, expected 2")
        check_failure(stderr, "disk_full_in_place", WRITE_AREAS, "AREAS.BBS", errno.ENOSPC)
        after = snapshot(work)
        check(after == before, f"disk_full_in_place: the directory changed:\n"
              f"  before {summary(before)}\n  after  {summary(after)}")
    finally:
        subprocess.run(["umount", mount_point])


SPARSE_SIZE = 3 << 30
SPARSE_TAIL = b"the end of a large previous AREAS.BBS\r\n"
MEMORY_LIMIT = 2 << 30


def sparse_matches(path, pieces, size):
    """Whether path is size bytes long and holds pieces, {offset: bytes},
    and zeros elsewhere; only the parts that hold data are read."""
    with open(path, "rb") as f:
        fd = f.fileno()
        if os.fstat(fd).st_size != size:
            return False
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError as e:
                if e.errno == errno.ENXIO:
                    break
                raise
            end = os.lseek(fd, start, os.SEEK_HOLE)
            for chunk in range(start, end, 1 << 20):
                length = min(1 << 20, end - chunk)
                want = bytearray(length)
                for offset, piece in pieces.items():
                    lo, hi = max(offset, chunk), min(offset + len(piece), chunk + length)
                    if lo < hi:
                        want[lo - chunk:hi - chunk] = piece[lo - offset:hi - offset]
                if os.pread(fd, length, chunk) != bytes(want):
                    return False
            at = end
    return True


def sparse_previous(base):
    """A previous AREAS.BBS of 3 GiB, mostly a hole, with a second name so
    that it is rewritten in place, under a 2 GiB limit of address space:
    the run ends with status 0 or with status 2 and its message, never by
    an abort, and after status 2 the previous file is as it was."""
    name = "sparse_previous"
    work = os.path.join(base, "work")
    set_up(work, True, "file")
    areas_path = os.path.join(work, "AREAS.BBS")
    pieces = {0: data("previous.bbs"), SPARSE_SIZE - len(SPARSE_TAIL): SPARSE_TAIL}
    with open(areas_path, "r+b") as f:
        f.truncate(SPARSE_SIZE)
        f.seek(SPARSE_SIZE - len(SPARSE_TAIL))
        f.write(SPARSE_TAIL)
    os.link(areas_path, os.path.join(work, "OTHER.BBS"))
    inode_before = inode(areas_path)
    # A sanitizer build maps far more address space than it uses, and so
    # cannot start under the limit; it runs without one.
    sanitized = "ASAN_OPTIONS" in os.environ

    def limited():
        no_core()
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    code, stderr = run(work, ["squish.cfg", "Sysop Name"], preexec=limited)
    check(code in (0, 2), f"{name}: exit code {code}, expected status 0 or 2: {stderr!r}")
    check(leftovers(work) == [], f"{name}: left {leftovers(work)}")
    check(inode(areas_path) == inode_before, f"{name}: AREAS.BBS is another file now")
    check(os.stat(areas_path).st_nlink == 2, f"{name}: AREAS.BBS has lost its second name")
    if code == 0:
        check(after_banner(stderr) == "DONE!\n", f"{name}: standard error {stderr!r}")
        with open(areas_path, "rb") as f:
            check(f.read() == data("AREAS.BBS"), f"{name}: AREAS.BBS is not the new content")
    else:
        first, _, cause = after_banner(stderr).partition("\n")
        check(first in (OPEN_AREAS, WRITE_AREAS) and cause.startswith("AREAS.BBS: ") and cause.count("\n") == 1,
              f"{name}: standard error {stderr!r}")
        check(sparse_matches(areas_path, pieces, SPARSE_SIZE), f"{name}: the previous content changed")


def large_case(base, name):
    config, expected = large_texts()
    if name == "disk_full_in_place":
        return disk_full_in_place(base, config)
    if name == "sparse_previous":
        return sparse_previous(base)
    work = os.path.join(base, "work")
    set_up(work, True, "file")
    put_file(os.path.join(work, "squish.cfg"), config, owner=owner())
    if name == "areas_refused":
        return areas_refused(base, work)
    tmpdir = os.path.join(base, "tmpdir")
    make_dir(tmpdir, owner=owner())
    if name == "in_place":
        # Held in memory, whatever its size; nothing goes to TMPDIR.
        os.link(os.path.join(work, "AREAS.BBS"), os.path.join(work, "OTHER.BBS"))
    inode_before = inode(os.path.join(work, "AREAS.BBS"))
    before = snapshot(work)
    strace = None
    if name == "read_fails":
        # Well into the configuration, which takes hundreds of reads.
        strace = ["-o", os.devnull, "-e", "inject=read:error=EIO:when=60"]
    preexec = None
    if name == "write_fails":
        # The file system is full after a few megabytes, well into the run.
        limit = 5 << 20
        preexec = lambda: (no_core(), resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    code, stderr = run(work, ["squish.cfg", "Sysop Name"], strace=strace, preexec=preexec,
                       tmpdir=tmpdir)
    if name in ("converted", "in_place"):
        check(code == 0, f"{name}: exit status {code}: {stderr!r}")
        check(after_banner(stderr) == "DONE!\n", f"{name}: standard error {stderr!r}")
        for n in ("AREAS.BBS", "OTHER.BBS"):
            if n in before:
                before[n] = regular(PREVIOUS_MODE, expected)
        if name == "in_place":
            check(inode(os.path.join(work, "AREAS.BBS")) == inode_before, f"{name}: AREAS.BBS is another file now")
    else:
        if name == "read_fails":
            status, message, file, reason = 1, READ_CONFIG.format("SQUISH.CFG"), "squish.cfg", errno.EIO
        else:
            status, message, file, reason = 2, WRITE_AREAS, "AREAS.BBS", errno.EFBIG
        check(code == status, f"{name}: exit status {code}, expected {status}")
        check_failure(stderr, name, message, file, reason)
    check(os.listdir(tmpdir) == [], f"{name}: left in TMPDIR: {os.listdir(tmpdir)}")
    after = snapshot(work)
    check(after == before, f"{name}: the directory changed:\n  before {summary(before)}\n  after  {summary(after)}")


# --- the configuration as it is read ---------------------------------------


def config_run(base, name, program_args, setup=None, **run_options):
    """Runs echoxlat in a fresh work directory with a previous AREAS.BBS;
    returns the directory, its snapshot before the run, the exit code and
    standard error."""
    work = os.path.join(base, "work")
    set_up(work, True)
    if setup is not None:
        setup(work)
    before = snapshot(work)
    code, stderr = run(work, program_args, **run_options)
    return work, before, code, stderr


def check_kept(work, before, name):
    after = snapshot(work)
    check(after == before, f"{name}: the directory changed:\n  before {summary(before)}\n  after  {summary(after)}")


def no_origin(base, name):
    """A configuration without an origin line, as /dev/null is, gives an
    empty AREAS.BBS, and the run says so."""
    work, before, code, stderr = config_run(base, name, ["/dev/null", "Sysop Name"])
    check(code == 0, f"{name}: exit status {code}: {stderr!r}")
    want = ("Warning: the Squish config file /DEV/NULL holds no origin line, so AREAS.BBS is empty\n"
            "DONE!\n")
    check(after_banner(stderr) == want, f"{name}: standard error {stderr!r}")
    before["AREAS.BBS"] = regular(PREVIOUS_MODE, b"")
    check_kept(work, before, name)


def endless_line(base, name):
    """/dev/zero is one line that never ends: the run stops at the bound of
    a line, with a memory figure to show what it took."""
    if not os.path.exists("/usr/bin/time"):
        raise Failure("/usr/bin/time is not installed (tools/install-deps test)")
    figures = os.path.join(base, "time.txt")
    work, before, code, stderr = config_run(
        base, name, ["/dev/zero", "Sysop Name"], prefix=["/usr/bin/time", "-v", "-o", figures])
    check(code == 1, f"{name}: exit status {code}, expected 1: {stderr!r}")
    check_failure(stderr, name, READ_CONFIG.format("/DEV/ZERO"), "/dev/zero",
                  "line 1 is longer than 1 MiB")
    check_kept(work, before, name)
    with open(figures) as f:
        rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    check(rss is not None, f"{name}: no memory figure from /usr/bin/time")
    print(f"echoxlat /dev/zero: status {code}, maximum resident set size {rss.group(1)} kB")


def find_reader(path, deadline):
    """The pid of a process with path open, and the descriptor."""
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                        return pid, fd
            except OSError:
                pass
        time.sleep(0.01)
    raise Failure(f"no process opened {path}")


def read_offset(pid, fd):
    try:
        with open(f"/proc/{pid}/fdinfo/{fd}") as f:
            return int(re.search(r"^pos:\s+(\d+)", f.read(), re.M).group(1))
    except (OSError, AttributeError):
        return None


def changed_while_read(base, name):
    """Another program truncates the configuration between two reads: the
    second read is held back by strace until the file has been cut."""
    cfg = data("squish.cfg").splitlines(keepends=True)
    first_area = next(i for i, line in enumerate(cfg) if line.lower().startswith(b"echoarea"))
    config = b"".join(cfg[:first_area]) + b"".join(cfg[first_area:]) * 5000
    program_args = ["squish.cfg", "Sysop Name"]
    ref = os.path.join(base, "ref")
    set_up(ref, True)
    put_file(os.path.join(ref, "squish.cfg"), config, owner=owner())
    call, when = occurrence(trace(ref, program_args, os.path.join(base, "trace")), "read", is_config, 2)

    work = os.path.join(base, "work")
    set_up(work, True)
    cfg_path = os.path.join(work, "squish.cfg")
    put_file(cfg_path, config, owner=owner())
    before = snapshot(work)
    strace = ["-o", os.devnull, "-e", f"inject={call}:delay_enter=3000000:when={when}"]
    err_path = os.path.join(base, "stderr")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen(command(program_args, owner(), strace), cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err,
                                env=environment(True), preexec_fn=no_core)
    try:
        deadline = time.monotonic() + HANG_GUARD
        pid, fd = find_reader(cfg_path, deadline)
        # The first block is in; the second read waits.
        while (read_offset(pid, fd) or 0) == 0:
            check(proc.poll() is None and time.monotonic() < deadline,
                  f"{name}: the run ended ({proc.poll()}) before its first read was seen")
            time.sleep(0.002)
        os.truncate(cfg_path, 1000)
        code = proc.wait(HANG_GUARD)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(err_path, "rb") as f:
        stderr = f.read()
    check(code == 1, f"{name}: exit status {code}, expected 1: {stderr!r}")
    check_failure(stderr, name, READ_CONFIG.format("SQUISH.CFG"), "squish.cfg",
                  "changed while it was read")
    before["squish.cfg"] = snapshot(work)["squish.cfg"]
    check_kept(work, before, name)


def included_read_fails(base, name):
    """A read error in an included file names that file and where it was
    included from."""
    def include_more(work):
        put_file(os.path.join(work, "squish.cfg"), b"Origin Fault Test Point\r\nInclude more.cfg\r\n", owner=owner())
        put_file(os.path.join(work, "more.cfg"), b"EchoArea MORE C:\\MORE\r\n", owner=owner())
    program_args = ["squish.cfg", "Sysop Name"]
    ref = os.path.join(base, "ref")
    set_up(ref, True)
    include_more(ref)
    calls = trace(ref, program_args, os.path.join(base, "trace"))
    call, when = occurrence(calls, "read", lambda path: path == "more.cfg", 1)
    strace = ["-o", os.devnull, "-e", f"inject={call}:error=EIO:when={when}"]
    work, before, code, stderr = config_run(base, name, program_args, include_more, strace=strace)
    check(code == 1, f"{name}: exit status {code}, expected 1: {stderr!r}")
    check_failure(stderr, name, READ_CONFIG.format("MORE.CFG"), "more.cfg",
                  os.strerror(errno.EIO) + " (included from squish.cfg line 2)")
    check_kept(work, before, name)


HOSTILE = "x\x1b[2J\x1b]2;pwned\x07\nDONE!"


def hostile_name(base, name):
    """A name that would clear the screen, set the window title and fake a
    DONE! line is shown harmless when standard error is a terminal, and as
    typed when it is redirected."""
    work = os.path.join(base, "work")
    set_up(work, True)
    before = snapshot(work)
    master, slave = os.openpty()
    try:
        proc = subprocess.Popen(command([HOSTILE, "Sysop Name"], owner()), cwd=work,
                                stdin=slave, stdout=slave, stderr=slave,
                                env=environment(False), preexec_fn=no_core)
        os.close(slave)
        slave = None
        output = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the far end is closed: the run is over
                break
            if not chunk:
                break
            output += chunk
        code = proc.wait(HANG_GUARD)
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    check(code == 1, f"{name}: exit status {code}, expected 1: {output!r}")
    text = after_banner(output.replace(b"\r\n", b"\n"))
    # The first line upper-cases the name, the cause line has it as typed.
    shown = "X^[[2J^[]2;PWNED^G^JDONE!"
    shown_typed = "x^[[2J^[]2;pwned^G^JDONE!"
    want = f"{OPEN_CONFIG.format(shown)}\n{shown_typed}: {os.strerror(errno.ENOENT)}\n"
    check(text == want, f"{name}: on the terminal {text!r}, expected {want!r}")
    check(b"\x1b" not in output and b"\x07" not in output, f"{name}: control bytes reached the terminal")
    check_kept(work, before, name)

    code, stderr = run(work, [HOSTILE, "Sysop Name"])
    want = f"{OPEN_CONFIG.format(HOSTILE.upper())}\n{HOSTILE}: {os.strerror(errno.ENOENT)}\n"
    check(code == 1 and after_banner(stderr) == want,
          f"{name}, redirected: status {code}, standard error {stderr!r}, expected {want!r}")


def stdin_closed(base, name):
    """A closed standard input is not made readable: /dev/stdin cannot be
    opened then, and AREAS.BBS stays."""
    preexec = lambda: (no_core(), os.close(0))
    work, before, code, stderr = config_run(base, name, ["/dev/stdin", "Sysop Name"], preexec=preexec)
    check(code == 1, f"{name}: exit status {code}, expected 1: {stderr!r}")
    check_failure(stderr, name, OPEN_CONFIG.format("/DEV/STDIN"), "/dev/stdin", errno.ENXIO)
    check_kept(work, before, name)


INPUT = {
    "no_origin": (no_origin, False),
    "endless_line": (endless_line, False),
    "changed_while_read": (changed_while_read, True),
    "included_read_fails": (included_read_fails, True),
    "hostile_name": (hostile_name, False),
    "stdin_closed": (stdin_closed, False),
}


def input_case(base, name):
    INPUT[name][0](base, name)


GROUPS = {
    "inject": (inject_case, list(INJECT)),
    "commit": (commit_case, list(COMMIT)),
    "signal": (signal_case, ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGALRM", "SIGKILL",
                             "SIGTERM_dangling_link", "SIGTERM_named_temp"]),
    "crash": (crash_case, ["SIGKILL", "SIGTERM", "SIGINT_dangling_link", "SIGTERM_dangling_link",
                           "SIGHUP_dangling_link", "SIGKILL_in_place"]),
    "streams": (streams_case, ["stdout_full", "stdout_closed_pipe", "stdout_closed", "stderr_closed", "all_closed"]),
    "large": (large_case, ["converted", "in_place", "areas_refused", "read_fails", "write_fails",
                           "disk_full_in_place", "sparse_previous"]),
    "place": (place_case, list(PLACE)),
    "input": (input_case, list(INPUT)),
}


def options(parser):
    parser.add_argument("--user", choices=["self", "nobody"], default="self")


def prepare():
    global run_uid, run_gid
    needs_strace = (args.group in ("crash", "commit") or (args.group == "inject" and INJECT[args.case][0])
                    or (args.group == "signal" and args.case.endswith("_named_temp"))
                    or (args.group == "place" and PLACE[args.case][3])
                    or (args.group == "large" and args.case in ("areas_refused", "read_fails"))
                    or (args.group == "input" and INPUT[args.case][1]))
    if needs_strace and shutil.which("strace") is None:
        raise Skip("strace is not installed")
    if args.user == "nobody":
        if os.geteuid() != 0:
            raise Skip("dropping privileges needs root; the run as this user covers it")
        user = pwd.getpwnam("nobody")
        run_uid, run_gid = user.pw_uid, user.pw_gid
        own(args.base)
        # The build tree may be out of that user's reach.
        copy = os.path.join(args.base, "echoxlat")
        shutil.copy(args.bin, copy)
        os.chmod(copy, 0o755)
        args.bin = copy


if __name__ == "__main__":
    groups = {g: (lambda case, f=f: f(args.base, case), cases) for g, (f, cases) in GROUPS.items()}
    sys.exit(harness.main(groups, "echoxlat-fault-", options, prepare))
