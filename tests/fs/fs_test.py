#!/usr/bin/env python3
"""The built echoxlat on real file systems and against other processes.

AREAS.BBS is put where a hostile user, a second run or a full disk can get
at it: behind a link planted in a shared directory, or on a path another
user swaps while the run is held at its next step, deeper than PATH_MAX,
written by two or eight runs at once, rewritten in place on a file system
with no room left or under a file-size limit, carrying an ACL, extended
attributes, set-ID bits or a capability, under a lease another process
holds, and under failures made with strace: a rename refused as a file
server refuses to rename an open file, and a write that finds no room part
way through.  Each case checks the exit status, the messages, AREAS.BBS
byte for byte with its metadata, that nothing else is left in its
directory, and where another directory is in reach, that nothing changed
there.

The file systems are made here: small loop-mounted ext4, xfs and btrfs
images, tmpfs, and exFAT through FUSE.  A case that cannot run on this
machine (not root, no loop device, no mkfs tool, no FUSE) says why and is
skipped.

Usage: fs_test.py --bin ECHOXLAT --data DIR --version V [--rounds N] GROUP CASE
Exits 0 on success, 1 on failure, 77 when the case cannot run here.
"""

import errno
import os
import pwd
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (HANG_GUARD, UMASK, Failure, Skip, after_banner, args, check, cleanups,  # noqa: E402
                     command, data, file_flags, make_dir, no_core, protect, put_file, snapshot, summary,
                     environment, traced, traced_calls, xattrs)
import harness  # noqa: E402


# --- messages --------------------------------------------------------------

OPEN_AREAS = "Could not open AREAS.BBS file"
WRITE_AREAS = "Could not write AREAS.BBS file"
ORIGIN_MISSING = "Origin must be defined before echoareas in config file SQUISH.CFG"
DONE = "DONE!"

# A failure's first line is followed by one that names the system's reason,
# as "AREAS.BBS: No space left on device", and, after a rewrite in place that
# failed part way, says that the previous content was put back.  That line
# is checked here alone.
REASON_PREFIX = "AREAS.BBS: "
RESTORED = "the previous content was written back"
NOT_RESTORED = "could not be written back"


def reason_line_ok(line, reason, restored=False):
    return (line.startswith(REASON_PREFIX) and reason.lower() in line.lower()
            and (not restored or RESTORED.lower() in line.lower()))


def check_messages(context, stderr, first, reason=None, restored=False, whole=False):
    """The first message line is exactly first; with a reason, the next one
    names it, and that the previous content was restored if so asked.  Where
    the previous content is whole, no line may say that it was lost."""
    lines = after_banner(stderr).split("\n")
    check(lines[0] == first, f"{context}: first message {lines[0]!r}, expected {first!r}; standard error {stderr!r}")
    if reason is not None:
        what = f"{reason!r}" + (f" and {RESTORED!r}" if restored else "")
        check(len(lines) > 1 and reason_line_ok(lines[1], reason, restored),
              f"{context}: no line {REASON_PREFIX!r}... naming {what}; standard error {stderr!r}")
    if first != DONE:
        check(DONE not in lines, f"{context}: DONE! after a failure: {stderr!r}")
    if whole:
        check(NOT_RESTORED not in after_banner(stderr),
              f"{context}: the previous content is whole, but the message says it {NOT_RESTORED}: {stderr!r}")


def check_done(context, code, stderr):
    check(code == 0, f"{context}: exit status {code}, expected 0; standard error {stderr!r}")
    check(after_banner(stderr) == DONE + "\n", f"{context}: standard error {stderr!r}")


def check_status(context, code, status, stderr):
    check(code == status, f"{context}: exit status {code}, expected {status}; standard error {stderr!r}")


# --- the texts -------------------------------------------------------------


def texts(name, repeats=1):
    """The configuration name.cfg with its area lines given repeats times
    over, and the AREAS.BBS it must give."""
    cfg = data(name + ".cfg").splitlines(keepends=True)
    bbs = data(name + ".bbs").splitlines(keepends=True)
    first_area = next(i for i, line in enumerate(cfg) if line.lower().startswith(b"echoarea"))
    origins = sum(1 for line in cfg[:first_area] if line.lower().startswith(b"origin"))
    config = b"".join(cfg[:first_area]) + b"".join(cfg[first_area:]) * repeats
    return config, b"".join(bbs[:origins]) + b"".join(bbs[origins:]) * repeats


def sized(name, size):
    """texts(name) repeated until its AREAS.BBS has at least size bytes."""
    once, twice = len(texts(name, 1)[1]), len(texts(name, 2)[1])
    body = twice - once
    return texts(name, max(1, -(-(size - once + body) // body)))


# --- users and files -------------------------------------------------------


def nobody():
    try:
        user = pwd.getpwnam("nobody")
    except KeyError:
        raise Skip("there is no user nobody")
    return user.pw_uid, user.pw_gid


def need_root(what):
    if os.geteuid() != 0:
        raise Skip(f"{what} needs root")


NODUMP_FLAG = 0x40
NOCOW_FLAG = 0x00800000  # chattr +C, which a file takes only while it is empty


def put_nocow(path, content, mode):
    """A file holding content without copy-on-write; False where the file
    system has no such flag."""
    put_file(path, b"", mode)
    if shutil.which("chattr") is None or quiet(["chattr", "+C", path]).returncode:
        return False
    with open(path, "ab") as f:
        f.write(content)
    return bool((file_flags(path) or 0) & NOCOW_FLAG)


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def check_dir(context, work, want, ignore=("inode",)):
    """work holds exactly the entries of want, each as want has it, but for
    the fields named in ignore."""
    have = snapshot(work)
    strip = lambda s: {n: {k: v for k, v in e.items() if k not in ignore} for n, e in s.items()}
    if strip(have) == strip(want):
        return
    contents = ""
    for name in sorted(set(have) & set(want)):
        a, b = have[name]["content"], want[name]["content"]
        if isinstance(a, bytes) and isinstance(b, bytes) and a != b:
            contents += (f"\n  {name} has {len(a)} bytes, {len(b)} wanted, and differs from byte "
                         f"{first_difference(a, b)} on")
    raise Failure(f"{context}: the directory is not as it should be:\n"
                  f"  want {summary(strip(want))}\n  have {summary(strip(have))}{contents}")


def with_content(entries, names, content):
    after = {n: dict(e) for n, e in entries.items()}
    for n in names:
        after[n]["content"] = content
    return after


# --- running the program ---------------------------------------------------


def start(work, program_args, user=None, strace=None, preexec=None):
    return subprocess.Popen(command(program_args, user, strace), cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=environment(strace is not None),
                            preexec_fn=preexec or no_core)


def finish(proc):
    try:
        _, stderr = proc.communicate(timeout=HANG_GUARD)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise Failure("a run hung")
    return proc.returncode, stderr


def run(work, program_args, user=None, strace=None, preexec=None):
    """Runs echoxlat in work; returns its exit code (negative for a signal)
    and its standard error."""
    return finish(start(work, program_args, user, strace, preexec))


def binary_for(user):
    """A copy of the program that user may run, for a build tree out of its
    reach."""
    copy = os.path.join(args.base, "echoxlat")
    if not os.path.exists(copy):
        shutil.copy(args.bin, copy)
        os.chmod(copy, 0o755)
    args.bin = copy


def need_strace():
    if shutil.which("strace") is None or shutil.which("setarch") is None:
        raise Skip("strace is not installed")


# --- file systems ----------------------------------------------------------


def quiet(cmd):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)


def unmount(point):
    """Unmounts point, and if something there is still busy, detaches it all
    the same, so that nothing of a case outlives it."""
    if quiet(["umount", point]).returncode:
        quiet(["umount", "--lazy", point])


def mounted(kind, size_mb):
    """A fresh, empty file system of kind, mounted under the scratch
    directory and unmounted (and its loop device detached) at the end."""
    need_root("mounting a file system")
    point = os.path.join(args.base, kind)
    os.mkdir(point)
    if kind == "tmpfs":
        if quiet(["mount", "-t", "tmpfs", "-o", f"size={size_mb}m,mode=0755", "tmpfs", point]).returncode:
            raise Skip("tmpfs cannot be mounted here")
        cleanups.append(lambda: unmount(point))
        return point
    mkfs = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"],
            "btrfs": ["mkfs.btrfs", "-q", "-f"], "btrfs_mixed": ["mkfs.btrfs", "-q", "-f", "--mixed"],
            "exfat": ["mkfs.exfat"]}[kind]
    if shutil.which(mkfs[0]) is None:
        raise Skip(f"{mkfs[0]} is not installed")
    if kind == "exfat" and shutil.which("mount.exfat-fuse") is None:
        raise Skip("exfat-fuse is not installed")
    if kind == "exfat" and not os.path.exists("/dev/fuse"):
        raise Skip("there is no FUSE here")
    image = os.path.join(args.base, kind + ".img")
    with open(image, "wb") as f:
        f.truncate(size_mb << 20)
    made = quiet(mkfs + [image])
    if made.returncode:
        raise Failure(f"{mkfs[0]} failed: {made.stderr.decode(errors='replace')}")
    loop = quiet(["losetup", "--find", "--show", image])
    if loop.returncode:
        raise Skip(f"no loop device: {loop.stderr.decode(errors='replace').strip()}")
    device = loop.stdout.decode().strip()
    cleanups.append(lambda: quiet(["losetup", "--detach", device]))
    if kind == "exfat":
        # exFAT keeps no owners or modes: all of it is nobody's, its
        # directories read-only and its files writable, so that nobody's
        # runs must rewrite AREAS.BBS in place.  Root writes there all the
        # same.
        uid, gid = nobody()
        mount = ["mount.exfat-fuse", device, point, "-o",
                 f"allow_other,default_permissions,uid={uid},gid={gid},dmask=0222,fmask=0111"]
    else:
        mount = ["mount", "-t", kind.split("_")[0], device, point]
    done = quiet(mount)
    if done.returncode:
        raise Skip(f"{kind} cannot be mounted here: {done.stderr.decode(errors='replace').strip()}")
    cleanups.append(lambda: unmount(point))
    if kind != "exfat":
        os.chmod(point, 0o755)
    return point


def free_bytes(path):
    """The room left at path, by its own account, for anyone and for root,
    who may take blocks that a file system holds back from others."""
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize, st.f_bfree * st.f_frsize


def fill(point, leave):
    """Takes all the room on the file system at point but about leave bytes.
    That room is held by a file of its own until the rest is taken, since a
    copy-on-write file system frees none of an extent that is only cut."""
    chunk = 1 << 16
    room = os.path.join(point, "room")
    put_file(room, b"\x55" * leave, None)
    quiet(["sync", "--file-system", point])
    with open(os.path.join(point, "filler"), "wb", buffering=0) as f:
        # Most of it is taken without writing it, where the file system can;
        # the rest is written until none is left.
        bulk = free_bytes(point)[0] - 16 * chunk
        if bulk > 0:
            try:
                os.posix_fallocate(f.fileno(), 0, bulk)
            except OSError:
                pass
        f.seek(0, os.SEEK_END)
        block = b"\xaa" * chunk
        try:
            while True:
                f.write(block)
        except OSError as e:
            check(e.errno in (errno.ENOSPC, errno.EDQUOT), f"filling {point}: {e}")
    os.unlink(room)
    # Only then does a copy-on-write file system count the room as free.
    quiet(["sync", "--file-system", point])


# --- the planted link ------------------------------------------------------

def protect_symlinks():
    """The protection against links planted in shared directories."""
    protect("protected_symlinks", "1")


def link_case(name):
    """A shared, sticky directory as /tmp is, where another user has made
    AREAS.BBS a link to a file of root's, existing or not: a run as root
    must be refused as the kernel refuses root to open the link, and leave
    the file alone.  A link of the running user's own, in its own directory,
    still leads to the file that gets the new content, made if need be, and
    removed again if the run fails."""
    base = args.base
    config, expected = texts("first")
    planted = name.startswith("planted")
    if planted:
        need_root("planting another user's link")
        protect_symlinks()
    work = os.path.join(base, "work")
    make_dir(work, 0o1777 if planted else 0o755)
    put_file(os.path.join(work, "squish.cfg"), config)
    link = os.path.join(work, "AREAS.BBS")
    if planted:
        victim_dir = os.path.join(base, "victim")
        make_dir(victim_dir)
        target = os.path.join(victim_dir, "target")
        if name == "planted_existing":
            put_file(target, b"root's own file\n", 0o600)
        os.symlink(target, link)
        os.lchown(link, *nobody())
        # The protection must be in force for the case to mean anything.
        try:
            os.close(os.open(link, os.O_WRONLY | os.O_CREAT, 0o644))
            if name == "planted_absent":
                os.unlink(target)
            raise Skip("this kernel lets root follow another user's link in a sticky directory")
        except OSError as e:
            check(e.errno == errno.EACCES, f"opening the planted link: {e}")
        victim_before = snapshot(victim_dir)
    else:
        target = os.path.join(work, "TARGET.BBS")
        os.symlink("TARGET.BBS", link)
        if name == "dangling_failed":
            put_file(os.path.join(work, "squish.cfg"), data("origin_missing.cfg"))
    before = snapshot(work)
    code, stderr = run(work, ["squish.cfg", "Sysop Name"])
    if planted:
        check_dir(name, victim_dir, victim_before, ignore=())
        check_dir(name, work, before, ignore=())
        check_status(name, code, 2, stderr)
        check_messages(name, stderr, OPEN_AREAS, "Permission denied")
    elif name == "dangling":
        check_done(name, code, stderr)
        want = dict(before)
        want["TARGET.BBS"] = {"type": stat.S_IFREG, "mode": 0o666 & ~UMASK, "owner": (os.geteuid(), os.getegid()),
                              "content": expected, "xattrs": {}, "links": 1}
        check_dir(name, work, want, ignore=("inode", "xattrs", "flags"))
    else:
        check_status(name, code, 3, stderr)
        check_messages(name, stderr, ORIGIN_MISSING)
        check_dir(name, work, before, ignore=())


# --- a path swapped while the run acts on it -------------------------------

# The system calls that the swap cases wait in, by number, as the kernel
# shows them in /proc/PID/syscall.
SYSCALL_NUMBERS = {
    "x86_64": {"linkat": 265, "openat": 257, "rename": 82, "renameat": 264, "renameat2": 316, "unlink": 87,
               "unlinkat": 263},
    "aarch64": {"linkat": 37, "openat": 56, "renameat": 38, "renameat2": 276, "unlinkat": 35},
}


def wait_in_call(proc, calls, may_end=False):
    """Waits until the run traced by proc is held at the entry of one of
    calls, where strace delays it; returns the call's name, or None if
    may_end and the run ended without making any of them."""
    numbers = SYSCALL_NUMBERS.get(os.uname().machine)
    if numbers is None:
        raise Skip(f"the system call numbers of {os.uname().machine} are not known here")
    wanted = {numbers[c]: c for c in calls if c in numbers}
    deadline = time.monotonic() + HANG_GUARD
    while time.monotonic() < deadline:
        if may_end and proc.poll() is not None:
            return None
        check(proc.poll() is None, f"the run ended ({proc.returncode}) before it came to {calls}")
        pid = traced(proc)
        if pid is not None:
            try:
                with open(f"/proc/{pid}/syscall") as f:
                    number = f.read().split()[0]
            except (OSError, IndexError):
                number = None
            if number is not None and number.isdigit() and int(number) in wanted:
                return wanted[int(number)]
        time.sleep(0.002)
    raise Failure(f"the run never came to {calls}")


def wait_in_open(proc, opens):
    """Waits until the run traced by proc is held at the entry of an openat
    whose flags opens(flags) accepts, where strace delays it."""
    numbers = SYSCALL_NUMBERS.get(os.uname().machine)
    if numbers is None:
        raise Skip(f"the system call numbers of {os.uname().machine} are not known here")
    deadline = time.monotonic() + HANG_GUARD
    while time.monotonic() < deadline:
        check(proc.poll() is None, f"the run ended ({proc.returncode}) before the open it was to be held at")
        pid = traced(proc)
        if pid is not None:
            try:
                with open(f"/proc/{pid}/syscall") as f:
                    fields = f.read().split()
            except OSError:
                fields = []
            # The number, then the arguments: the directory, the name, the flags.
            if len(fields) > 3 and fields[0] == str(numbers["openat"]) and opens(int(fields[3], 16)):
                return
        time.sleep(0.002)
    raise Failure("the run was never held at the open")


def nth_open(log, wanted):
    """The number, among the openat calls of an strace log, of the first
    whose arguments wanted(arguments) accepts."""
    opens = [arguments for call, arguments, _ in traced_calls(log) if call == "openat"]
    nth = next((i for i, arguments in enumerate(opens, 1) if wanted(arguments)), None)
    check(nth is not None, "the reference run never made the open to be held at")
    return nth


def as_other_user(user, action):
    """Runs action in a child process of user's, as another user on the
    machine would act; fails if action raises."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
            action()
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    check(status == 0, "the other user's swap failed")


# Holds the run at the first of the calls that act on AREAS.BBS's directory
# after the check under the lock: giving the new file its name or renaming
# it, or removing a file the run made.
SWAP_DELAY_US = 1_000_000
SWAP_CALLS = {
    "swapped_before_rename": ("linkat", "rename", "renameat", "renameat2"),
    "swapped_before_removal": ("unlink", "unlinkat"),
}


def swapped_case(name):
    """Root's AREAS.BBS is a link into a directory tree of another user's,
    as a cron job that writes into the BBS user's tree has it.  While the
    run is held at the step after its check, that user swaps a directory on
    the path for a link to a directory only root may enter.  Nothing there
    may change, whatever the run does, and nothing may be left in the
    directory that held AREAS.BBS: the run acts on the directory it
    resolved, never on the path again."""
    need_root("running as root against another user")
    need_strace()
    protect_symlinks()
    base = args.base
    owner = nobody()
    config, expected = texts("first")
    work = os.path.join(base, "work")
    make_dir(work)
    put_file(os.path.join(work, "squish.cfg"),
             config if name == "swapped_before_rename" else data("origin_missing.cfg"))
    home = os.path.join(base, "home")
    make_dir(home, 0o755, owner)
    tree = os.path.join(home, "tree")
    make_dir(tree, 0o755, owner)
    victim = os.path.join(base, "victim")
    make_dir(victim, 0o700)
    put_file(os.path.join(victim, "AREAS.BBS"), b"root's own file\n", 0o644)
    previous = data("second.bbs")
    if name == "swapped_before_rename":
        put_file(os.path.join(tree, "AREAS.BBS"), previous, 0o644, owner)
    os.symlink(os.path.join(tree, "AREAS.BBS"), os.path.join(work, "AREAS.BBS"))
    work_before, tree_before, victim_before = snapshot(work), snapshot(tree), snapshot(victim)
    calls = SWAP_CALLS[name]
    strace = ["-o", os.devnull, "-e", f"inject={','.join(calls)}:delay_enter={SWAP_DELAY_US}:when=1"]
    proc = start(work, ["squish.cfg", "Sysop Name"], strace=strace)
    moved = os.path.join(home, "moved")
    try:
        held = wait_in_call(proc, calls, name == "swapped_before_removal")
        if held is None:
            # A run that makes the link's target only with the content
            # complete has nothing to remove after a failure.
            code, stderr = finish(proc)
            check_status(name, code, 3, stderr)
            check_dir(f"{name}: the root-only directory", victim, victim_before, ignore=())
            check_dir(f"{name}: root's directory", work, work_before, ignore=())
            check_dir(f"{name}: the directory of AREAS.BBS", tree, tree_before, ignore=())
            print(f"{name}: the run made nothing it had to remove")
            return

        def swap():
            os.rename(tree, moved)
            os.symlink(victim, tree)
        as_other_user(owner, swap)
    except BaseException:
        proc.kill()
        finish(proc)
        raise
    code, stderr = finish(proc)
    where = f"{name}, swapped at {held}"
    print(f"{where}: exit status {code}")
    check_dir(f"{where}: the root-only directory", victim, victim_before, ignore=())
    check_dir(f"{where}: root's directory", work, work_before, ignore=())
    if name == "swapped_before_rename":
        # Either the new content went where the run had resolved AREAS.BBS
        # to, or the run refused and the previous content stayed.
        if code == 0:
            check_done(where, code, stderr)
            want = with_content(tree_before, ["AREAS.BBS"], expected)
        else:
            check_status(where, code, 2, stderr)
            want = tree_before
        check_dir(f"{where}: the directory that held AREAS.BBS", moved, want)
    else:
        check_status(where, code, 3, stderr)
        check_messages(where, stderr, ORIGIN_MISSING)
        check_dir(f"{where}: the directory that held AREAS.BBS", moved, tree_before, ignore=())


# --- a path longer than PATH_MAX -------------------------------------------

LONG_PART = "d" * 200
LONG_DEPTH = 25  # 25 parts of 201 bytes: past the 4096 bytes of PATH_MAX


def long_path_case(name):
    """AREAS.BBS in a directory whose path is longer than PATH_MAX, run
    there by its relative name: as a file, through a link, and through a
    link that leads nowhere yet.  The run ends with status 0, the new
    content where the name leads, and nothing else left."""
    base = args.base
    config, expected = texts("first")
    here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    cleanups.append(lambda: (os.fchdir(here), os.close(here)))
    os.chdir(base)
    for _ in range(LONG_DEPTH):
        os.mkdir(LONG_PART)
        os.chdir(LONG_PART)
    put_file("squish.cfg", config)
    previous = data("second.bbs")
    if name == "long_path":
        put_file("AREAS.BBS", previous)
    else:
        if name == "long_path_link":
            put_file("TARGET.BBS", previous)
        os.symlink("TARGET.BBS", "AREAS.BBS")
    before = snapshot(".")
    code, stderr = run(".", ["squish.cfg", "Sysop Name"])
    check_done(name, code, stderr)
    written = "AREAS.BBS" if name == "long_path" else "TARGET.BBS"
    want = dict(before)
    if name == "long_path_dangling":
        want[written] = {"type": stat.S_IFREG, "mode": 0o666 & ~UMASK, "owner": (os.geteuid(), os.getegid()),
                         "content": expected, "xattrs": {}, "links": 1}
        check_dir(name, ".", want, ignore=("inode", "xattrs", "flags"))
    else:
        check_dir(name, ".", with_content(before, [written], expected))


# --- another user's file where root's would be made ------------------------


def planted_regular_case(name):
    """With fs.protected_regular at 2, root may not open with O_CREAT
    another user's file in a sticky directory that others may write, as
    `echo > AREAS.BBS` finds.  The run is refused as the shell is: status 2,
    the system's words, and the planted file as it was."""
    need_root("planting another user's file")
    protect("protected_regular", "2")
    base = args.base
    config, _ = texts("first")
    work = os.path.join(base, "work")
    make_dir(work, 0o1777)
    config_path = os.path.join(base, "squish.cfg")
    put_file(config_path, config)
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, data("second.bbs"), 0o666, nobody())
    try:
        os.close(os.open(areas, os.O_WRONLY | os.O_CREAT, 0o644))
        raise Skip("this kernel lets root open another user's file in a sticky directory")
    except OSError as e:
        check(e.errno == errno.EACCES, f"opening the planted file: {e}")
    before = snapshot(work)
    code, stderr = run(work, [config_path, "Sysop Name"])
    check_dir(name, work, before, ignore=())
    check_status(name, code, 2, stderr)
    check_messages(name, stderr, OPEN_AREAS, os.strerror(errno.EACCES))


def planted_late_case(name):
    """The shared sticky directory of planted_existing, where another user
    plants the link to root's file only once the run has asked the kernel
    for AREAS.BBS and found nothing, and before the run follows the name
    itself.  The run follows no link there that the kernel would refuse to
    follow: it is refused as for a link planted before it started, and
    root's file is left alone."""
    need_root("planting another user's link")
    need_strace()
    protect_symlinks()
    base = args.base
    work = os.path.join(base, "work")
    make_dir(work, 0o1777)
    put_file(os.path.join(work, "squish.cfg"), texts("first")[0])
    victim_dir = os.path.join(base, "victim")
    make_dir(victim_dir)
    target = os.path.join(victim_dir, "target")
    put_file(target, b"root's own file\n", 0o600)
    link = os.path.join(work, "AREAS.BBS")
    log = os.path.join(base, "trace")
    code, stderr = run(work, ["squish.cfg", "Sysop Name"], strace=["-o", log, "-e", "trace=openat"])
    check_done(f"{name}, the reference run", code, stderr)
    os.unlink(link)
    # Held where it opens the first directory of the name on its own.
    nth = nth_open(log, lambda arguments: "O_PATH" in arguments and "O_DIRECTORY" in arguments)
    victim_before = snapshot(victim_dir)
    strace = ["-o", os.devnull, "-e", f"inject=openat:delay_enter={SWAP_DELAY_US}:when={nth}"]
    proc = start(work, ["squish.cfg", "Sysop Name"], strace=strace)
    try:
        wait_in_open(proc, lambda flags: flags & os.O_PATH and flags & os.O_DIRECTORY)
        as_other_user(nobody(), lambda: os.symlink(target, link))
    except BaseException:
        proc.kill()
        finish(proc)
        raise
    code, stderr = finish(proc)
    check_dir(name, victim_dir, victim_before, ignore=())
    check_status(name, code, 2, stderr)
    check_messages(name, stderr, OPEN_AREAS, "Permission denied")
    left = sorted(os.listdir(work))
    check(left == ["AREAS.BBS", "squish.cfg"] and os.readlink(link) == target,
          f"{name}: the directory holds {left}")


def vanished_case(name):
    """In a shared sticky directory, where the run opens AREAS.BBS as a
    shell's > does, with leave to create it, the file goes after the run
    has seen it and before it opens it.  If the open made the file, the run
    takes it away again: a run that then fails, here for a configuration
    without an origin, leaves no AREAS.BBS, as there was none when it
    opened the name."""
    need_root("running as another user")
    need_strace()
    base = args.base
    owner = nobody()
    binary_for(owner)
    config_path = os.path.join(base, "squish.cfg")
    put_file(config_path, data("origin_missing.cfg"))
    logs = os.path.join(base, "logs")
    make_dir(logs, 0o755, owner)
    work = os.path.join(base, "work")
    make_dir(work, 0o1777)
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, data("second.bbs"), 0o644, owner)
    log = os.path.join(logs, "trace")
    code, stderr = run(work, [config_path, "Sysop Name"], owner, strace=["-o", log, "-e", "trace=openat"])
    check_status(f"{name}, the reference run", code, 3, stderr)
    # Held at its open of AREAS.BBS for writing.
    nth = nth_open(log, lambda arguments: '"AREAS.BBS"' in arguments
                   and ("O_RDWR" in arguments or "O_WRONLY" in arguments))
    strace = ["-o", os.devnull, "-e", f"inject=openat:delay_enter={SWAP_DELAY_US}:when={nth}"]
    proc = start(work, [config_path, "Sysop Name"], owner, strace=strace)
    try:
        wait_in_open(proc, lambda flags: flags & os.O_ACCMODE in (os.O_WRONLY, os.O_RDWR)
                     and not flags & os.O_PATH)
        os.unlink(areas)
    except BaseException:
        proc.kill()
        finish(proc)
        raise
    code, stderr = finish(proc)
    check_status(name, code, 3, stderr)
    check_messages(name, stderr, ORIGIN_MISSING.replace("SQUISH.CFG", config_path.upper()))
    check(os.listdir(work) == [], f"{name}: the directory holds {sorted(os.listdir(work))}")


# --- AREAS.BBS that is no regular file -------------------------------------

# name: (what AREAS.BBS is made, the words that must say what it is)
NOT_REGULAR = {
    "fifo": (lambda path: os.mkfifo(path, 0o644), ("fifo", "pipe")),
    "link_to_device": (lambda path: os.symlink("/dev/full", path), ("device",)),
}


def not_regular_case(name):
    """AREAS.BBS as a FIFO or a link to a device: the run is refused, and
    its cause says what the file is, not a made-up "Invalid argument"."""
    make, words = NOT_REGULAR[name]
    work = os.path.join(args.base, "work")
    make_dir(work)
    put_file(os.path.join(work, "squish.cfg"), texts("first")[0])
    make(os.path.join(work, "AREAS.BBS"))
    before = snapshot(work)
    code, stderr = run(work, ["squish.cfg", "Sysop Name"])
    check_status(name, code, 2, stderr)
    check_messages(name, stderr, OPEN_AREAS)
    cause = after_banner(stderr).split("\n")[1]
    check(cause.startswith(REASON_PREFIX) and os.strerror(errno.EINVAL) not in cause
          and os.strerror(errno.ENOSPC) not in cause and any(w in cause.lower() for w in words),
          f"{name}: the cause {cause!r} does not say that AREAS.BBS is a {' or '.join(words)}")
    check_dir(name, work, before, ignore=())


# --- another user's ground: what the run must not follow or trust -------


def nth_open_of(work, program_args, name, flag):
    """The number, among a traced run's openat calls, of its first open of
    name with flag, for strace's inject=openat:...:when=N."""
    log = os.path.join(args.base, "trace-openat")
    code, stderr = run(work, program_args, strace=["-o", log, "-e", "trace=openat"])
    check_done("the reference run", code, stderr)
    with open(log) as f:
        opens = [line for line in f if re.match(r"^\d+\s+openat\(", line)]
    nth = next((i for i, line in enumerate(opens, 1) if f'"{name}"' in line and flag in line), None)
    check(nth is not None, f"the reference run never opened {name} with {flag}")
    return nth


def planted_unseen_case(name):
    """Another user's link in a sticky directory that all may write leads
    to a name in a directory only root may enter, where nothing is yet; the
    kernel's look at the name finds nothing, as when the user had the link
    away for that moment.  The run's own walk, which finds the link, must
    refuse to follow it as the kernel refuses (fs.protected_symlinks): no
    file is made there, status 2, and the system's words."""
    need_root("planting another user's link")
    need_strace()
    protect_symlinks()
    base = args.base
    config, _ = texts("first")
    config_path = os.path.join(base, "squish.cfg")
    put_file(config_path, config)
    program_args = [config_path, "Sysop Name"]
    ref = os.path.join(base, "ref")
    make_dir(ref, 0o1777)
    nth = nth_open_of(ref, program_args, "AREAS.BBS", "O_PATH")
    work = os.path.join(base, "work")
    make_dir(work, 0o1777)
    victim = os.path.join(base, "victim")
    make_dir(victim, 0o700)
    link = os.path.join(work, "AREAS.BBS")
    os.symlink(os.path.join(victim, "AREAS.BBS"), link)
    os.lchown(link, *nobody())
    before, victim_before = snapshot(work), snapshot(victim)
    strace = ["-o", os.devnull, "-e", f"inject=openat:error=ENOENT:when={nth}"]
    code, stderr = run(work, program_args, strace=strace)
    check_dir(f"{name}: the root-only directory", victim, victim_before, ignore=())
    check_dir(name, work, before, ignore=())
    check_status(name, code, 2, stderr)
    check_messages(name, stderr, OPEN_AREAS, os.strerror(errno.EACCES))


RENAME_CALLS = ("rename", "renameat", "renameat2")


def refused_swapped_case(name):
    """A run in a directory that nobody owns, where the rename of the new
    file over AREAS.BBS is refused; while the run is held just after the
    new file got its name, nobody swaps that name for a link to a file of
    the run's user.  As root, the rename is refused as a file server or
    FUSE may refuse it; as daemon, whom an access list lets write there,
    nobody also makes the directory sticky, so that the system refuses to
    rename the link that is not daemon's, with no error injected.  The run
    must not follow the name: the file keeps its mode and content,
    AREAS.BBS its previous content, and the refusal ends the run with
    status 2 and its cause."""
    need_root("running in another user's directory")
    need_strace()
    base = args.base
    owner = nobody()
    sticky = name == "refused_swapped_sticky"
    user = None
    if sticky:
        if shutil.which("setfacl") is None:
            raise Skip("setfacl is not installed")
        entry = pwd.getpwnam("daemon")
        user = (entry.pw_uid, entry.pw_gid)
        binary_for(user)
    config, _ = texts("first")
    config_path = os.path.join(base, "squish.cfg")
    put_file(config_path, config)
    work = os.path.join(base, "work")
    make_dir(work, 0o755, owner)
    put_file(os.path.join(work, "AREAS.BBS"), data("second.bbs"), 0o644, user or owner)
    if sticky:
        done = quiet(["setfacl", "-m", "u:daemon:rwx", work])
        check(done.returncode == 0, f"setfacl failed: {done.stderr.decode(errors='replace')}")
    victim = os.path.join(base, "victim")
    make_dir(victim, 0o700 if sticky else 0o755, user)
    secret = os.path.join(victim, "secret")
    put_file(secret, b"the run's user's own file\n", 0o400 if sticky else 0o644, user)
    before, victim_before = snapshot(work), snapshot(victim)
    # Held just after the new file got its name, for the rename to come.
    strace = ["-o", os.devnull, "-e", f"inject=linkat:delay_exit={SWAP_DELAY_US}:when=1"]
    if not sticky:
        strace += ["-e", f"inject={','.join(RENAME_CALLS)}:error=EPERM:when=1"]
    proc = start(work, [config_path, "Sysop Name"], user, strace=strace)
    try:
        wait_in_call(proc, ("linkat",))
        temps = [n for n in os.listdir(work) if re.fullmatch(r"echoxlat-\d+-\d+\.tmp", n)]
        check(len(temps) == 1, f"{name}: the held run's directory holds {sorted(os.listdir(work))}")

        def swap():
            path = os.path.join(work, temps[0])
            os.unlink(path)
            os.symlink(secret, path)
            if sticky:
                # The group bits are the access list's mask, which must
                # still let daemon write.
                os.chmod(work, 0o1775)
        as_other_user(owner, swap)
    except BaseException:
        proc.kill()
        finish(proc)
        raise
    code, stderr = finish(proc)
    check_dir(f"{name}: the run's user's directory", victim, victim_before, ignore=())
    # The link that nobody made is nobody's to remove.
    want = dict(before)
    want[temps[0]] = snapshot(work).get(temps[0])
    check(want[temps[0]] is not None and want[temps[0]]["type"] == stat.S_IFLNK,
          f"{name}: the link nobody planted is gone or changed: {summary(snapshot(work))}")
    check_dir(name, work, want, ignore=())
    check_status(name, code, 2, stderr)
    check_messages(name, stderr, WRITE_AREAS, os.strerror(errno.EPERM), whole=True)


LINK = {
    "planted_absent": link_case, "planted_existing": link_case, "dangling": link_case,
    "dangling_failed": link_case,
    "swapped_before_rename": swapped_case, "swapped_before_removal": swapped_case,
    "long_path": long_path_case, "long_path_link": long_path_case, "long_path_dangling": long_path_case,
    "planted_regular": planted_regular_case, "planted_late": planted_late_case,
    "vanished_before_open": vanished_case,
    "fifo": not_regular_case, "link_to_device": not_regular_case,
    "planted_unseen": planted_unseen_case, "refused_swapped": refused_swapped_case,
    "refused_swapped_sticky": refused_swapped_case,
}


# --- concurrent runs -------------------------------------------------------


def feed(fifo, content, ready, go):
    """Writes content into fifo for a run to read as its configuration, but
    for its last line, which is held back until go is set; ready is set
    when the rest has been written."""
    with open(fifo, "wb") as f:
        cut = content.rindex(b"\n", 0, len(content) - 1) + 1
        f.write(content[:cut])
        f.flush()
        ready.set()
        go.wait(HANG_GUARD)
        f.write(content[cut:])


def race_case(name):
    """Rounds of two runs at once with different configurations, both
    replacing the file by rename, both rewriting it in place, or one of
    each: afterwards AREAS.BBS holds one run's output whole, and a run that
    says DONE! has had its output in place.  Each run reads its
    configuration from a FIFO, and in every other round both are given
    their last line at the same moment, so that they come to put their
    output in place together.  In the rounds between, the second run, which
    opened AREAS.BBS as early as the first, is let finish only after the
    first has ended, and its output must be the one that stays."""
    base = args.base
    outputs, configs = [], []
    for fixture, size in (("first", 800_000), ("second", 1_200_000)):
        config, output = sized(fixture, size)
        configs.append(config)
        outputs.append(output)
    work = os.path.join(base, "work")
    make_dir(work)
    fifos = [os.path.join(work, n) for n in ("first.cfg", "second.cfg")]
    for fifo in fifos:
        os.mkfifo(fifo, 0o644)
    areas = os.path.join(work, "AREAS.BBS")
    users = (None, None)
    owner = None
    if name in ("in_place_nobody", "rename_then_in_place"):
        need_root("running as nobody")
        owner = nobody()
        binary_for(owner)
        # nobody may write AREAS.BBS but not its directory, so its runs
        # rewrite the file; root's replace it.
        users = (owner, owner) if name == "in_place_nobody" else (None, owner)
    put_file(areas, b"", 0o666 if owner else 0o644, owner)
    names = ["AREAS.BBS"]
    if name == "in_place_link":
        os.link(areas, os.path.join(work, "OTHER.BBS"))
        names.append("OTHER.BBS")
    in_place = name in ("in_place_link", "in_place_nobody")
    before = snapshot(work)
    won = [0, 0]
    failed = 0
    for n in range(args.rounds):
        together = n % 2 == 0
        procs, feeders, ready, go = [], [], [], []
        for i in (0, 1):
            procs.append(start(work, [os.path.basename(fifos[i]), "Sysop Name"], users[i]))
            ready.append(threading.Event())
            go.append(threading.Event())
            feeders.append(threading.Thread(target=feed, args=(fifos[i], configs[i], ready[i], go[i]),
                                            daemon=True))
            feeders[i].start()
        for r in ready:
            r.wait(HANG_GUARD)
        results = [None, None]
        if together:
            go[0].set()
            go[1].set()
        else:
            go[0].set()
            feeders[0].join(HANG_GUARD)
            results[0] = finish(procs[0])
            go[1].set()
        for i in (0, 1):
            feeders[i].join(HANG_GUARD)
            if results[i] is None:
                results[i] = finish(procs[i])
        where = f"{name}, round {n + 1}" + ("" if together else ", the second run finishing last")
        content = snapshot(work)["AREAS.BBS"]["content"] if os.path.lexists(areas) else None
        status = "".join(f"; run {i + 1}: status {c}, {after_banner(e)!r}" for i, (c, e) in enumerate(results))
        check(content in outputs, f"{where}: AREAS.BBS is neither output whole "
              f"({len(content) if content is not None else 'absent'} bytes; outputs {len(outputs[0])} "
              f"and {len(outputs[1])}){status}")
        for i, (code, stderr) in enumerate(results):
            if code == 0:
                check(after_banner(stderr) == DONE + "\n", f"{where}: run {i + 1}: standard error {stderr!r}")
            else:
                # A refusal is allowed where the file stayed whole, but it
                # must say so.
                check(code == 2, f"{where}: run {i + 1}: exit status {code}: {stderr!r}")
                check(after_banner(stderr).split("\n")[0] in (OPEN_AREAS, WRITE_AREAS),
                      f"{where}: run {i + 1}: standard error {stderr!r}")
                failed += 1
        ok = [i for i, (code, _) in enumerate(results) if code == 0]
        if not together and 1 in ok:
            check(content == outputs[1], f"{where}: the second run said DONE!, and its output is gone{status}")
        elif len(ok) == 1:
            check(content == outputs[ok[0]], f"{where}: only run {ok[0] + 1} succeeded, and its output is gone")
        won[outputs.index(content)] += 1
        want = with_content(before, names, content)
        check_dir(where, work, want, ignore=() if in_place else ("inode",))
    print(f"{args.rounds} rounds: the first run's output stayed {won[0]} times, the second's "
          f"{won[1]} times; {failed} runs refused")


# Eight runs at once, each with one of two configurations, all replacing
# AREAS.BBS by rename, on each file system; with a previous file, or with
# none at the start of each round.
CROWD = 8
CROWD_SIZES = {"ext4": 64, "xfs": 300, "exfat": 32}


def crowd_case(name):
    """Rounds of eight runs at once: a run that finds AREAS.BBS replaced by
    another under it goes round again rather than fail, so every run ends
    with status 0, and AREAS.BBS is then one run's output whole, with
    nothing else left beside it."""
    need_strace()
    fresh = name.startswith("crowd_new_")
    kind = name.rsplit("_", 1)[1]
    point = mounted(kind, CROWD_SIZES[kind])
    work = os.path.join(point, "work")
    make_dir(work, None if kind == "exfat" else 0o755)
    outputs, config_paths = [], []
    for fixture, size in (("first", 40_000), ("second", 60_000)):
        config, output = sized(fixture, size)
        config_paths.append(os.path.join(args.base, fixture + ".cfg"))
        put_file(config_paths[-1], config)
        outputs.append(output)
    areas = os.path.join(work, "AREAS.BBS")
    rounds = args.rounds
    for n in range(rounds):
        if fresh and os.path.lexists(areas):
            os.unlink(areas)
        elif not fresh and n == 0:
            put_file(areas, data("second.bbs"), None)
        # One run of each round is traced, which makes each of its system
        # calls slower, and so the moments between them longer, as on a
        # loaded machine.
        procs = [start(work, [config_paths[i % 2], "Sysop Name"], strace=["-o", os.devnull] if i == 0 else None)
                 for i in range(CROWD)]
        results = [finish(p) for p in procs]
        where = f"{name}, round {n + 1}"
        for i, (code, stderr) in enumerate(results):
            check_done(f"{where}, run {i + 1}", code, stderr)
        left = sorted(os.listdir(work))
        check(left == ["AREAS.BBS"], f"{where}: the directory holds {left}")
        with open(areas, "rb") as f:
            content = f.read()
        check(content in outputs, f"{where}: AREAS.BBS is neither output whole ({len(content)} bytes)")
    print(f"{rounds} rounds of {CROWD} runs at once on {kind}")


def opened(proc, path):
    """Whether the run traced by proc has path open."""
    pid = traced(proc)
    if pid is None:
        return False
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def replaced_case(name):
    """One run is held just after it has opened AREAS.BBS while a second
    run replaces the file: the first goes round again, as it does when it
    waits for the lock, so both end with status 0 and the first one's
    output, the last to finish, is the one that stays."""
    need_strace()
    base = args.base
    work = os.path.join(base, "work")
    make_dir(work)
    outputs, config_paths = [], []
    for fixture in ("first", "second"):
        config, output = texts(fixture)
        config_paths.append(os.path.join(base, fixture + ".cfg"))
        put_file(config_paths[-1], config)
        outputs.append(output)
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, data("second.bbs") + b"previous\r\n")
    log = os.path.join(base, "trace")
    code, stderr = run(work, [config_paths[0], "Sysop Name"], strace=["-o", log, "-e", "trace=openat"])
    check_done(f"{name}, the reference run", code, stderr)
    nth = nth_open(log, lambda arguments: '"AREAS.BBS"' in arguments)
    put_file(areas, data("second.bbs") + b"previous\r\n")
    strace = ["-o", os.devnull, "-e", f"inject=openat:delay_exit={SWAP_DELAY_US}:when={nth}"]
    held = start(work, [config_paths[0], "Sysop Name"], strace=strace)
    try:
        deadline = time.monotonic() + HANG_GUARD
        while not opened(held, areas):
            check(held.poll() is None and time.monotonic() < deadline,
                  f"{name}: the held run ended ({held.poll()}) before it opened AREAS.BBS")
            time.sleep(0.002)
        second = run(work, [config_paths[1], "Sysop Name"])
    except BaseException:
        held.kill()
        finish(held)
        raise
    first = finish(held)
    check_done(f"{name}, the run that replaced the file", *second)
    check_done(f"{name}, the held run", *first)
    left = sorted(os.listdir(work))
    check(left == ["AREAS.BBS"], f"{name}: the directory holds {left}")
    with open(areas, "rb") as f:
        check(f.read() == outputs[0], f"{name}: AREAS.BBS is not the held run's output")


# --- no room ---------------------------------------------------------------

# kind: (image size in MiB, previous AREAS.BBS, new AREAS.BBS, room left
# free, in bytes).  The new content outgrows the previous by far more than
# the room left, and than what a file system keeps back for its own use.  On
# a copy-on-write file system an overwrite needs room for all it writes, so
# there the new content is only a little larger than the previous.
FULL = {
    "btrfs": (128, 512 << 10, 640 << 10, 256 << 10),
    # Data and metadata share one pool, whose free room is an estimate: the
    # new content is smaller than the previous and still does not fit.
    "btrfs_mixed": (32, 2_100_000, 2 << 20, 800_000),
    # Room for the new content and the write-back once over, with the
    # margin, but not twice: an overwrite would fit the estimate, and still
    # it is refused.  The run, as nobody, may not write the directory, so
    # that the new content waits in memory and takes none of the room.
    "btrfs_room_for_one_copy": (128, 1 << 20, 3 << 20, 10 << 20),
    "ext4": (16, 256 << 10, 2 << 20, 256 << 10),
    "xfs": (300, 256 << 10, 2 << 20, 256 << 10),
    "tmpfs": (4, 256 << 10, 2 << 20, 256 << 10),
    "exfat": (8, 256 << 10, 2 << 20, 256 << 10),
}


# What an overwrite on a copy-on-write file system must find free besides
# twice its content, for the file system's own records.
ROOM_MARGIN = 4 << 20


def in_place_setup(work, previous, second_name=True):
    """AREAS.BBS, holding previous, where a rename cannot take its place:
    it has a second name, or else, on a file system without them, the file
    system has made it a file that the runs' user may write in a directory
    it may not."""
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, previous, 0o644 if second_name else None)
    if second_name:
        os.link(areas, os.path.join(work, "OTHER.BBS"))
        return ["AREAS.BBS", "OTHER.BBS"]
    return ["AREAS.BBS"]


def full_case(name):
    """A rewrite in place that the room left, or the file-size limit, cannot
    take is refused with the previous content whole, and the message says
    why.  The room is made sure of before a byte is overwritten, so the
    cause says nothing of writing the previous content back."""
    base = args.base
    if name.startswith("file_size_limit"):
        config, expected = sized("first", 256 << 10)
        previous = sized("second", 64 << 10)[1]
        point, limit = base, (len(previous) + len(expected)) // 2
        # Where the new content goes to a file, the limit stops its write;
        # kept in memory, as for nobody, who may not write the directory,
        # it is met only by the rewrite.
        in_memory = name == "file_size_limit_in_memory"
        owner = nobody() if in_memory else None
        if owner is not None:
            binary_for(owner)
    else:
        size_mb, previous_size, new_size, leave = FULL[name]
        in_memory = name == "btrfs_room_for_one_copy"
        point = mounted("btrfs" if in_memory else name, size_mb)
        # exFAT has no second names, so the run is made as nobody, who may
        # write the file but not its directory.
        owner = nobody() if name == "exfat" or in_memory else None
        if owner is not None:
            binary_for(owner)
        config, expected = sized("first", new_size)
        previous = sized("second", previous_size)[1]
        limit = None
    # The configuration is elsewhere, so that the room there is AREAS.BBS's.
    config_path = os.path.join(base, "squish.cfg")
    put_file(config_path, config)
    work = os.path.join(point, "work")
    make_dir(work, 0o755 if owner is None or in_memory else None)
    names = in_place_setup(work, previous, owner is None)
    if in_memory:
        os.chmod(os.path.join(work, "AREAS.BBS"), 0o666)
    if limit is None:
        fill(point, leave)
        free, free_for_root = free_bytes(point)
        if in_memory:
            # Where nobody may not make a file, the previous content too is
            # kept in memory, and its write-back takes room as well.
            once = len(expected) + len(previous) + ROOM_MARGIN
            check(once <= free < 2 * (once - ROOM_MARGIN) + ROOM_MARGIN,
                  f"{name}: {free} bytes free, not between once and twice the new and the previous "
                  f"content with the margin")
        else:
            # On the mixed btrfs the room shown is more than the new content
            # needs, but less than an overwrite and a write-back would.
            room = len(expected) + (len(previous) if name == "btrfs_mixed" else 0)
            check(free < room, f"{name}: {free} bytes are still free")
        print(f"{name}: {free} bytes free ({free_for_root} as root counts them) for "
              f"{len(expected)} bytes over {len(previous)}")
    before = snapshot(work)

    def limited():
        no_core()
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    code, stderr = run(work, [config_path, "Sysop Name"], owner, preexec=limited)
    check_status(name, code, 2, stderr)
    check_dir(name, work, before, ignore=() if owner is None else ("inode",))
    reason = os.strerror(errno.EFBIG if limit else errno.ENOSPC)
    check_messages(name, stderr, WRITE_AREAS, reason, whole=True)
    cause = after_banner(stderr).split("\n")[1]
    check(cause == REASON_PREFIX + reason, f"{name}: the cause is {cause!r}, expected {REASON_PREFIX + reason!r}")


# --- metadata --------------------------------------------------------------

ACL = "u:nobody:rw,g:mail:r"


def meta_case(name):
    """AREAS.BBS with an ACL, a user extended attribute and the chattr flag
    that keeps it from backups, and on btrfs without copy-on-write, replaced
    by a rename as root: the new file has them all, and the same mode, so
    that the group may do no more than before and nobody, granted writing by
    the ACL, can still rewrite it."""
    base = args.base
    for tool in ("setfacl", "setfattr"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    point = mounted(name, {"ext4": 16, "xfs": 300, "btrfs": 128, "tmpfs": 4}[name])
    work = os.path.join(point, "work")
    make_dir(work)
    config, expected = texts("first")
    put_file(os.path.join(work, "squish.cfg"), config)
    second_config, second = texts("second")
    put_file(os.path.join(work, "second.cfg"), second_config)
    areas = os.path.join(work, "AREAS.BBS")
    nocow = put_nocow(areas, data("second.bbs") + b"previous\r\n", 0o640)
    acl = quiet(["setfacl", "-m", ACL, areas])
    if acl.returncode:
        raise Skip(f"{name} takes no ACL here: {acl.stderr.decode(errors='replace').strip()}")
    kept = ["the ACL"]
    if quiet(["setfattr", "-n", "user.test", "-v", "x", areas]).returncode == 0:
        kept.append("user.test")
    else:
        print(f"{name} takes no user extended attributes here")
    if shutil.which("chattr") is not None and quiet(["chattr", "+d", areas]).returncode == 0:
        kept.append("the nodump flag")
        check((file_flags(areas) or 0) & NODUMP_FLAG, f"{name}: chattr +d set no flag")
    else:
        print(f"{name} takes no chattr flags here")
    if nocow:
        kept.append("no copy-on-write")
    before = snapshot(work)
    check("system.posix_acl_access" in before["AREAS.BBS"]["xattrs"], f"{name}: setfacl set no ACL")
    code, stderr = run(work, ["squish.cfg", "Sysop Name"])
    check_done(name, code, stderr)
    check_dir(name, work, with_content(before, ["AREAS.BBS"], expected))
    check(os.stat(areas).st_ino != before["AREAS.BBS"]["inode"],
          f"{name}: AREAS.BBS was rewritten in place, where a rename could give the new file all it had")
    binary_for(nobody())
    code, stderr = run(work, ["second.cfg", "Sysop Name"], nobody())
    check_done(f"{name}, then a run as nobody", code, stderr)
    check_dir(f"{name}, then a run as nobody", work, with_content(before, ["AREAS.BBS"], second))
    print(f"{name}: kept {', '.join(kept)}")


CAPABILITY = "cap_net_raw+ep"


def kept_case(name):
    """What the previous file had is kept, and nothing it lacked is added,
    on ext4: its set-ID bits and its file capability when it is rewritten
    in place (it has a second name), and, when it is replaced by a new file,
    none of the flags (nodump, sync, noatime) or default ACL that its
    directory would give a new file."""
    base = args.base
    point = mounted("ext4", 16)
    work = os.path.join(point, "work")
    make_dir(work)
    config, expected = texts("first")
    config_path = os.path.join(base, "squish.cfg")
    put_file(config_path, config)
    areas = os.path.join(work, "AREAS.BBS")
    user = None
    names = ["AREAS.BBS"]
    if name == "setid_in_place":
        # The kernel clears the set-ID bits on a write by anyone without
        # the right to keep them, which root has.
        user = nobody()
        binary_for(user)
        put_file(areas, data("second.bbs"), 0o644, user)
        # Set after the change of owner, which clears them.
        os.chmod(areas, 0o6775)
        os.link(areas, os.path.join(work, "OTHER.BBS"))
        names.append("OTHER.BBS")
    elif name == "capability_in_place":
        if shutil.which("setcap") is None:
            raise Skip("setcap is not installed")
        put_file(areas, data("second.bbs"))
        os.link(areas, os.path.join(work, "OTHER.BBS"))
        names.append("OTHER.BBS")
        done = quiet(["setcap", CAPABILITY, areas])
        check(done.returncode == 0, f"setcap failed: {done.stderr.decode(errors='replace')}")
    elif name == "dir_flags":
        put_file(areas, data("second.bbs"))
        if shutil.which("chattr") is None:
            raise Skip("chattr is not installed")
        done = quiet(["chattr", "+dSA", work])
        check(done.returncode == 0, f"chattr failed: {done.stderr.decode(errors='replace')}")
    elif name == "default_acl":
        if shutil.which("setfacl") is None:
            raise Skip("setfacl is not installed")
        put_file(areas, data("second.bbs"))
        done = quiet(["setfacl", "-d", "-m", "u:nobody:rwx,g::rwx,o::rwx", work])
        check(done.returncode == 0, f"setfacl failed: {done.stderr.decode(errors='replace')}")
        check("system.posix_acl_default" in xattrs(work), "setfacl set no default ACL")
    before = snapshot(work)
    code, stderr = run(work, [config_path, "Sysop Name"], user)
    check_done(name, code, stderr)
    check_dir(name, work, with_content(before, names, expected), ignore=() if len(names) > 1 else ("inode",))


def made_meanwhile_case(name):
    """On btrfs, another program makes AREAS.BBS without copy-on-write while
    the run, which found none, reads its configuration.  The run puts its
    output where that file is, and the file keeps the flag, which a new file
    can no longer take once it holds the content."""
    point = mounted("btrfs", 128)
    work = os.path.join(point, "work")
    make_dir(work)
    config, expected = texts("first")
    fifo = os.path.join(args.base, "squish.cfg")
    os.mkfifo(fifo, 0o644)
    areas = os.path.join(work, "AREAS.BBS")
    proc = start(work, [fifo, "Sysop Name"])
    try:
        with open(fifo, "wb") as feeder:
            # The run has its new file once it holds one open in work.
            deadline = time.monotonic() + HANG_GUARD
            while not any(t.startswith(work + "/") for t in open_files(proc.pid)):
                check(proc.poll() is None and time.monotonic() < deadline,
                      f"{name}: the run ended ({proc.poll()}) before it made its new file")
                time.sleep(0.002)
            check(put_nocow(areas, data("second.bbs"), 0o640), f"{name}: chattr +C set no flag")
            before = snapshot(work)
            feeder.write(config)
    except BaseException:
        proc.kill()
        finish(proc)
        raise
    code, stderr = finish(proc)
    check_done(name, code, stderr)
    check_dir(name, work, with_content(before, ["AREAS.BBS"], expected))


def open_files(pid):
    """What process pid has open, by the names the kernel gives."""
    try:
        return [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return []


def capability_owner_case(name):
    """AREAS.BBS of nobody's, with a second name and a file capability that
    root gave it, rewritten in place by nobody: a write takes the
    capability away, and only a privileged user may give it back.  The run
    is refused before it writes: status 2, the file as it was, capability
    and all, and a cause that names the capability, not one that says the
    previous content was lost."""
    if shutil.which("setcap") is None:
        raise Skip("setcap is not installed")
    point = mounted("ext4", 16)
    work = os.path.join(point, "work")
    make_dir(work)
    config_path = os.path.join(args.base, "squish.cfg")
    put_file(config_path, texts("first")[0])
    user = nobody()
    binary_for(user)
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, data("second.bbs"), 0o644, user)
    os.link(areas, os.path.join(work, "OTHER.BBS"))
    done = quiet(["setcap", CAPABILITY, areas])
    check(done.returncode == 0, f"setcap failed: {done.stderr.decode(errors='replace')}")
    before = snapshot(work)
    check("security.capability" in before["AREAS.BBS"]["xattrs"], f"{name}: setcap set no capability")
    code, stderr = run(work, [config_path, "Sysop Name"], user)
    check_status(name, code, 2, stderr)
    check_dir(name, work, before, ignore=())
    check_messages(name, stderr, WRITE_AREAS, "capability", whole=True)


META = {kind: meta_case for kind in ("ext4", "xfs", "btrfs", "tmpfs")}
META.update({name: kept_case for name in ("setid_in_place", "capability_in_place", "dir_flags", "default_acl")})
META["nocow_made_meanwhile"] = made_meanwhile_case
META["capability_owner_in_place"] = capability_owner_case


# --- injected failures -----------------------------------------------------

WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2")


def areas_writes(log):
    """The writes to AREAS.BBS (under either of its names) in an strace -y
    log, each as (call, its number among the calls of that name)."""
    counts, found = {}, []
    for call, arguments, _ in traced_calls(log):
        counts[call] = counts.get(call, 0) + 1
        fd = re.match(r"\d+<([^>]*)>", arguments)
        if call in WRITES and fd and os.path.basename(fd.group(1)) in ("AREAS.BBS", "OTHER.BBS"):
            found.append((call, counts[call]))
    return found


def inject_case(name):
    """A rename refused as an SMB server refuses it, EBUSY, is a refusal
    like any other: the file is rewritten in place.  A write that fails part
    way through a rewrite in place, reported as a failure, leaves the
    previous content whole, never part old and part new."""
    need_strace()
    base = args.base
    work = os.path.join(base, "work")
    make_dir(work)
    if name == "rename_busy":
        config, expected = texts("first")
        put_file(os.path.join(work, "squish.cfg"), config)
        put_file(os.path.join(work, "AREAS.BBS"), data("second.bbs"), 0o604)
        before = snapshot(work)
        strace = ["-o", os.devnull, "-e", "inject=rename,renameat,renameat2:error=EBUSY"]
        code, stderr = run(work, ["squish.cfg", "Sysop Name"], strace=strace)
        check_done(name, code, stderr)
        check_dir(name, work, with_content(before, ["AREAS.BBS"], expected), ignore=())
        return
    # Large enough for many writes, whatever their size.
    config, expected = sized("first", 3 << 20)
    previous = sized("second", 1 << 20)[1]
    put_file(os.path.join(work, "squish.cfg"), config)
    names = in_place_setup(work, previous)
    log = os.path.join(base, "trace")
    code, stderr = run(work, ["squish.cfg", "Sysop Name"], strace=["-y", "-o", log])
    check_done(f"{name}, the reference run", code, stderr)
    writes = areas_writes(log)
    check(len(writes) >= 2, f"{name}: the reference run wrote AREAS.BBS {len(writes)} times")
    which = 2 if name == "second_write_full" else len(writes)
    call, nth = writes[which - 1]
    for n in names:
        os.unlink(os.path.join(work, n))
    in_place_setup(work, previous)
    before = snapshot(work)
    strace = ["-o", os.devnull, "-e", f"inject={call}:error=ENOSPC:when={nth}"]
    code, stderr = run(work, ["squish.cfg", "Sysop Name"], strace=strace)
    check_status(name, code, 2, stderr)
    check_dir(name, work, before, ignore=())
    check_messages(name, stderr, WRITE_AREAS, "No space left on device", restored=True)
    print(f"{name}: write {which} of the {len(writes)} to AREAS.BBS ({call} number {nth} of the run) failed")


# --- what the commit needs, opened before the first change -----------------


def owned_work():
    """The user nobody, a configuration, and an empty work directory that
    nobody owns: (owner, the configuration's path, its AREAS.BBS, the
    directory)."""
    need_root("running as another user")
    owner = nobody()
    binary_for(owner)
    config, expected = texts("first")
    config_path = os.path.join(args.base, "squish.cfg")
    put_file(config_path, config)
    work = os.path.join(args.base, "work")
    make_dir(work, 0o755, owner)
    return owner, config_path, expected, work


def dir_no_read_case(name):
    """A directory of mode 0300, which its owner may write and search but
    not read, and so not open for its sync, where a rename or a new name
    could not be made durable: the previous AREAS.BBS is rewritten in place,
    the same file with the new content and DONE!; without one, the run is
    refused with status 2 before it makes anything, and the cause names the
    directory, not AREAS.BBS alone."""
    owner, config_path, expected, work = owned_work()
    previous = name == "dir_no_read"
    if previous:
        put_file(os.path.join(work, "AREAS.BBS"), data("second.bbs"), 0o644, owner)
    os.chmod(work, 0o300)
    before = snapshot(work)
    code, stderr = run(work, [config_path, "Sysop Name"], owner)
    if previous:
        check_done(name, code, stderr)
        check_dir(name, work, with_content(before, ["AREAS.BBS"], expected), ignore=())
        return
    check_status(name, code, 2, stderr)
    check_dir(name, work, before, ignore=())
    # Refused as it opens AREAS.BBS or as it would name it: either way
    # before anything is made.
    first, cause = after_banner(stderr).split("\n")[:2]
    check(first in (OPEN_AREAS, WRITE_AREAS), f"{name}: standard error {stderr!r}")
    check_messages(name, stderr, first)
    want = REASON_PREFIX + "its directory: " + os.strerror(errno.EACCES)
    check(cause == want, f"{name}: the cause is {cause!r}, expected {want!r}")


def write_only_truncate_case(name):
    """A write-only AREAS.BBS of its owner's, with a second name, so that it
    is rewritten in place and its content cannot be read back: a truncation
    that fails must find the previous content still there."""
    need_strace()
    owner, config_path, _, work = owned_work()
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, data("second.bbs") + b"previous\r\n", 0o200, owner)
    os.link(areas, os.path.join(work, "OTHER.BBS"))
    before = snapshot(work)
    strace = ["-o", os.devnull, "-e", "inject=ftruncate:error=EIO:when=1"]
    code, stderr = run(work, [config_path, "Sysop Name"], owner, strace=strace)
    # Refused before the truncation, or by it: the previous file is whole
    # either way, and no line may say otherwise.
    check_status(name, code, 2, stderr)
    check_dir(name, work, before, ignore=())
    first = after_banner(stderr).split("\n")[0]
    check(first in (OPEN_AREAS, WRITE_AREAS), f"{name}: standard error {stderr!r}")
    check_messages(name, stderr, first, whole=True)


# --- another process that holds AREAS.BBS ----------------------------------

def holder_setup(name, script, seconds, user=None):
    """A configuration, and a work directory whose AREAS.BBS another
    process, running script as user, holds as it says with its first line
    "held" before the run starts.  Gives the configuration's path, the work
    directory, the expected AREAS.BBS and the holder."""
    config, expected = texts("first")
    config_path = os.path.join(args.base, "squish.cfg")
    put_file(config_path, config)
    work = os.path.join(args.base, "work")
    make_dir(work)
    areas = os.path.join(work, "AREAS.BBS")
    put_file(areas, data("second.bbs"))
    holder = subprocess.Popen(harness.as_user([sys.executable, "-c", script, areas, str(seconds)], user),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    cleanups.append(lambda: (holder.kill(), holder.wait()))
    check(holder.stdout.readline() == "held\n", f"{name}: the holder could not take hold of AREAS.BBS")
    return config_path, work, expected, holder


# A read lease, as a Samba server with kernel oplocks holds one.

# Takes a read lease on the file named by its argument, prints "held", and
# on the signal that asks for it back prints "breaking"; gives it back
# after the seconds of its second argument, or never for a negative one.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
F_SETLEASE = 1024
fd = os.open(sys.argv[1], os.O_RDONLY)
broken = []
signal.signal(signal.SIGIO, lambda *_: broken.append(1))
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_RDLCK)
print("held", flush=True)
while not broken:
    signal.pause()
print("breaking", flush=True)
hold = float(sys.argv[2])
time.sleep(hold if hold >= 0 else 3600)
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
time.sleep(3600)
"""
LEASE_HOLD = 1.0  # seconds


def lease_case(name):
    """Another process holds a read lease on AREAS.BBS.  The run waits for
    it to be given back, as a plain open does, and succeeds; and while it
    waits, SIGTERM still stops it, with the previous file whole and nothing
    left."""
    need_root("taking a lease on a file of root's")
    stopped = name == "read_lease_stopped"
    config_path, work, expected, holder = holder_setup(name, LEASE_HOLDER, -1 if stopped else LEASE_HOLD)
    before = snapshot(work)
    proc = start(work, [config_path, "Sysop Name"])
    try:
        check(holder.stdout.readline() == "breaking\n", f"{name}: the run never asked for the lease")
        if stopped:
            # The run has asked; give it time to be waiting, not still in
            # its open.
            time.sleep(0.2)
            check(proc.poll() is None, f"{name}: the run ended ({proc.returncode}) without waiting")
            proc.send_signal(signal.SIGTERM)
    except BaseException:
        proc.kill()
        finish(proc)
        raise
    code, stderr = finish(proc)
    if stopped:
        check(code == -signal.SIGTERM, f"{name}: exit code {code}, expected death by SIGTERM: {stderr!r}")
        check_dir(name, work, before, ignore=())
    else:
        check_done(name, code, stderr)
        check_dir(name, work, with_content(before, ["AREAS.BBS"], expected))


# Takes a POSIX read lock on the file named by its argument, as any reader
# of it may, prints "held", and keeps the lock for the seconds of its
# second argument.
READ_LOCK_HOLDER = r"""
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""
READ_LOCK_HOLD = 10  # seconds: far longer than a run waits for a lock


def read_lock_case(name):
    """nobody, who may read root's AREAS.BBS, holds a read lock on it.  The
    run waits for it a bounded while only, and then ends with status 2, the
    previous file whole and a cause that says the file is locked, rather
    than hang a cron job for as long as the reader pleases."""
    need_root("taking a lock as another user")
    config_path, work, _, holder = holder_setup(name, READ_LOCK_HOLDER, READ_LOCK_HOLD, nobody())
    before = snapshot(work)
    began = time.monotonic()
    code, stderr = run(work, [config_path, "Sysop Name"])
    waited = time.monotonic() - began
    check(holder.poll() is None, f"{name}: the reader gave its lock back before the run ended")
    check_status(name, code, 2, stderr)
    check_dir(name, work, before, ignore=())
    check_messages(name, stderr, WRITE_AREAS, "locked", whole=True)
    print(f"{name}: the run gave up after {waited:.1f} s, the reader holding its lock for {READ_LOCK_HOLD} s")


INJECT = {
    "rename_busy": inject_case, "second_write_full": inject_case, "last_write_full": inject_case,
    "dir_no_read": dir_no_read_case, "dir_no_read_new": dir_no_read_case, "write_only_truncate": write_only_truncate_case,
    "read_lease": lease_case, "read_lease_stopped": lease_case,
    "read_lock": read_lock_case,
}


GROUPS = {
    "link": (lambda name: LINK[name](name), list(LINK)),
    "race": (lambda name: (crowd_case if name.startswith("crowd_")
                           else replaced_case if name == "replaced_after_open" else race_case)(name),
             ["rename", "in_place_link", "in_place_nobody", "rename_then_in_place", "replaced_after_open"]
             + [f"crowd_{kind}" for kind in CROWD_SIZES] + [f"crowd_new_{kind}" for kind in CROWD_SIZES]),
    "full": (full_case, list(FULL) + ["file_size_limit", "file_size_limit_in_memory"]),
    "meta": (lambda name: META[name](name), list(META)),
    "inject": (lambda name: INJECT[name](name), list(INJECT)),
}


def options(parser):
    parser.add_argument("--rounds", type=int, default=200, help="rounds of the concurrent runs")


if __name__ == "__main__":
    sys.exit(harness.main(GROUPS, "echoxlat-fs-", options))

