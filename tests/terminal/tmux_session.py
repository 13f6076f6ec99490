"""A private tmux server with one pane, 80x24 unless asked otherwise, for
running echoxlat on a real terminal emulator and reading back what the user
would see."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 80, 24


def require_tmux():
    if shutil.which("tmux") is None:
        sys.exit("tmux is not installed: these tests need it (Debian package tmux)")


class TmuxPane:
    """A scratch directory and a tmux server whose socket lives inside it.

    The server is killed and the directory removed on leaving the block, also
    when CTest stops the test with SIGTERM or SIGHUP."""

    def __enter__(self):
        require_tmux()
        self.dir = tempfile.mkdtemp(prefix="echoxlat-term-")
        self.runs = 0
        self.socket = None
        self.env = dict(os.environ)
        self.env.pop("TMUX", None)
        self.env["TMUX_TMPDIR"] = self.dir
        self.started = False
        self.size = (WIDTH, HEIGHT)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self._on_signal)
        return self

    def __exit__(self, *exc):
        if self.started:
            self.tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    @staticmethod
    def _on_signal(sig, frame):
        sys.exit(128 + sig)

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                capture_output=True)
        if check and result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (" ".join(args),
                                                        result.stderr.decode(errors="replace")))
        return result.stdout

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, script, env=None, timeout=30, size=(WIDTH, HEIGHT)):
        """Runs the shell script in a new pane of the given size, in the
        scratch directory, and waits for it to end.  The pane stays open so
        that its screen can be read."""
        self.start(script, env, size)
        self.wait(timeout)

    def start(self, script, env=None, size=(WIDTH, HEIGHT)):
        """Starts the shell script in a new pane, as run does, and returns at
        once; wait() waits for its end."""
        # Each run gets a server of its own: a new one started on the socket
        # of one that is still shutting down would go down with it.
        if self.started:
            self.tmux("kill-server", check=False)
        self.runs += 1
        self.socket = "echoxlat-%d-%d" % (os.getpid(), self.runs)
        self.size = size
        if env:
            self.env.update(env)
        # Signalling the channel before anyone waits is remembered, so the
        # script cannot finish too early for us.
        script += "\ntmux wait-for -S done\nexec sleep 3600\n"
        self.tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-s", "t",
                  "-c", self.dir, "--", "sh", "-c", script)
        self.started = True

    def wait(self, timeout=30):
        try:
            subprocess.run(["tmux", "-L", self.socket, "wait-for", "done"], env=self.env,
                           stdin=subprocess.DEVNULL, timeout=timeout, check=True)
        except subprocess.TimeoutExpired:
            raise AssertionError("the pane did not finish within %d s; its screen:\n%s" %
                                 (timeout, "\n".join(self.screen())))

    def resize(self, size):
        """Gives the pane a new size, as a user dragging the window's edge."""
        self.tmux("resize-window", "-t", "t", "-x", str(size[0]), "-y", str(size[1]))
        self.size = size

    def screen(self):
        """The pane's rows, trailing blanks dropped, as many as it has."""
        height = self.size[1]
        text = self.tmux("capture-pane", "-p", "-t", "t").decode("utf-8", errors="replace")
        rows = text.split("\n")[:height]
        return rows + [""] * (height - len(rows))

    def scrolled(self):
        """How many rows have scrolled off the top of the pane."""
        return int(self.tmux("display-message", "-p", "-t", "t", "#{history_size}"))

    def screen_with_attributes(self):
        return self.tmux("capture-pane", "-p", "-e", "-t", "t")

    def title(self):
        return self.tmux("display-message", "-p", "-t", "t", "#{pane_title}").decode(
            errors="replace").strip()
