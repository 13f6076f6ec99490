"""What the suites that run the built echoxlat share: the command line of a
case, its scratch directory and its clean-up, the checks and their failure,
the command line of a run (as another user, under strace) and the calls of
its trace, files made for a case, a directory's snapshot, and the program's
standard error past its banner.

A suite imports this module and calls main with its groups of cases; args
is filled in by main before a case runs and holds the command line.
"""

import argparse
import errno
import fcntl
import os
import re
import resource
import shutil
import signal
import stat
import struct
import sys
import tempfile

SKIP = 77
HANG_GUARD = 60  # seconds; only stops a run that hangs

args = argparse.Namespace()  # the command line, once main has read it
cleanups = []  # undone in reverse order, whatever the outcome
UMASK = os.umask(0)
os.umask(UMASK)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def data(name):
    with open(os.path.join(args.data, name), "rb") as f:
        return f.read()


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def environment(traced=False, tmpdir=None):
    env = dict(os.environ)
    env.pop("TERM", None)
    if tmpdir is not None:
        env["TMPDIR"] = tmpdir
    if traced:
        # LeakSanitizer stops the world with ptrace, which a traced process
        # cannot do; everything else of a sanitizer build stays on.
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
    return env


def command(program_args, user=None, strace=None, prefix=()):
    """The command line that runs echoxlat with program_args: after the
    prefix command, if any; under strace with its options strace, if given;
    and as user (uid, gid), if given, with no supplementary groups."""
    cmd = list(prefix) + [args.bin] + list(program_args)
    if strace is not None:
        # A call to fail is found by its number in a reference run, so both
        # runs must make the same calls.  With the address space laid out
        # afresh each time, a sanitizer build reads a /proc/self/maps of
        # varying length, in a varying number of reads.
        cmd = ["setarch", os.uname().machine, "-R", "strace", "-f", "-qq"] + list(strace) + ["--"] + cmd
    return as_user(cmd, user)


def as_user(cmd, user):
    """The command line cmd, run as user (uid, gid) with no supplementary
    groups if user is given."""
    if user is None:
        return list(cmd)
    return ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}", "--clear-groups", "--"] + list(cmd)


# A finished call in strace's log: its name, its arguments and its result.
TRACE_LINE = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")


def traced_calls(log):
    """The calls in an strace log, each as (name, arguments, result), in
    their order."""
    calls = []
    with open(log) as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if m:
                calls.append((m.group(1), m.group(2), m.group(3)))
    return calls


def traced(proc):
    """The pid of the process that strace, started as proc, traces, or None
    while it has not started it."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == proc.pid:
                    return int(pid)
        except (OSError, IndexError, ValueError):
            pass
    return None


def put_file(path, content, mode=0o644, owner=None):
    """A file holding content, of owner (uid, gid) if given; a mode of None
    leaves the mode and owner to the file system, for one that keeps none of
    its own."""
    with open(path, "wb") as f:
        f.write(content)
    if mode is not None:
        os.chmod(path, mode)
    if owner is not None and mode is not None:
        os.chown(path, *owner)


def make_dir(path, mode=0o755, owner=None):
    os.mkdir(path)
    if mode is not None:
        os.chmod(path, mode)
    if owner is not None and mode is not None:
        os.chown(path, *owner)


def xattrs(path):
    """The extended attributes of path, the POSIX ACL among them."""
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            return {}
        raise
    return {n: os.getxattr(path, n, follow_symlinks=False) for n in sorted(names)}


FS_IOC_GETFLAGS = 0x80086601  # as the kernel's headers define it on Linux


def file_flags(path):
    """The flags that chattr sets, or None where the file system has none."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    except OSError:
        return None
    try:
        return struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, b"\0" * 8))[0] & 0xFFFFFFFF
    except OSError:
        return None
    finally:
        os.close(fd)


FIELDS = ("type", "mode", "owner", "content", "xattrs", "flags", "inode", "links")


def snapshot(work, fields=FIELDS):
    """Every entry of work, with those of its fields asked for: its type,
    mode, owner, content or link target, extended attributes, chattr flags,
    and its file's identity and count of names."""
    entries = {}
    for name in sorted(os.listdir(work)):
        path = os.path.join(work, name)
        st = os.lstat(path)
        entry = {}
        for field in fields:
            if field == "type":
                entry[field] = stat.S_IFMT(st.st_mode)
            elif field == "mode":
                entry[field] = stat.S_IMODE(st.st_mode)
            elif field == "owner":
                entry[field] = (st.st_uid, st.st_gid)
            elif field == "content":
                entry[field] = None
                if stat.S_ISREG(st.st_mode):
                    with open(path, "rb") as f:
                        entry[field] = f.read()
                elif stat.S_ISLNK(st.st_mode):
                    entry[field] = os.readlink(path)
            elif field == "xattrs":
                entry[field] = xattrs(path)
            elif field == "flags":
                entry[field] = file_flags(path) if stat.S_ISREG(st.st_mode) else None
            elif field == "inode":
                entry[field] = st.st_ino
            elif field == "links":
                entry[field] = st.st_nlink
        entries[name] = entry
    return entries


def summary(entries):
    """A snapshot small enough to print: sizes in place of long contents."""
    short = {}
    for name, e in entries.items():
        e = dict(e)
        if isinstance(e.get("content"), bytes) and len(e["content"]) > 200:
            e["content"] = f"<{len(e['content'])} bytes>"
        if "mode" in e:
            e["mode"] = oct(e["mode"])
        short[name] = e
    return short


def protect(setting, value):
    """Turns on one of the kernel's protections of shared directories,
    fs.protected_symlinks or fs.protected_regular, at value, and puts the
    setting back at the end."""
    if os.geteuid() != 0:
        raise Skip(f"changing fs.{setting} needs root")
    path = f"/proc/sys/fs/{setting}"
    try:
        with open(path) as f:
            previous = f.read().strip()
        if previous != value:
            with open(path, "w") as f:
                f.write(value)
    except OSError as e:
        raise Skip(f"fs.{setting} cannot be set here: {e}")

    def restore():
        if previous != value:
            with open(path, "w") as f:
                f.write(previous)
    cleanups.append(restore)


def after_banner(stderr):
    """Standard error without the banner, which names the version and ends
    with an empty line."""
    check(stderr.startswith(b"SQUISH.CFG to AREAS.BBS converter v." + args.version.encode() + b" ("),
          f"no banner of version {args.version} on standard error: {stderr!r}")
    return stderr.split(b"\n\n", 1)[1].decode("latin-1")


def main(groups, prefix, options=None, prepare=None):
    """Runs the case named on the command line from groups, a dict of group
    name to (function, case names), in a fresh scratch directory whose name
    starts with prefix.  options(parser) adds a suite's own options;
    prepare() runs before the case and may raise Skip."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--version", required=True, help="the version the banner must show")
    parser.add_argument("--list", action="store_true", help="print the cases of GROUP")
    if options is not None:
        options(parser)
    parser.add_argument("group", choices=list(groups))
    parser.add_argument("case", nargs="?")
    parser.parse_args(namespace=args)
    function, cases = groups[args.group]
    if args.list:
        print(";".join(cases), end="")
        return 0
    if args.case not in cases:
        parser.error(f"unknown case {args.case}")
    args.bin = os.path.abspath(args.bin)
    args.data = os.path.abspath(args.data)
    # A run stopped from outside, as by a CTest timeout, still cleans up.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))
    args.base = tempfile.mkdtemp(prefix=prefix)
    try:
        os.chmod(args.base, 0o755)
        if prepare is not None:
            prepare()
        function(args.case)
    except Skip as e:
        print(e)
        return SKIP
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        while cleanups:
            cleanups.pop()()
        shutil.rmtree(args.base, ignore_errors=True)
    return 0
