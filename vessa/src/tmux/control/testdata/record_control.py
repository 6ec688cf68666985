#!/usr/bin/env python3
"""Records real tmux control-mode sessions as fixtures for the control-mode parser's tests.

  record_control.py OUTPUT_DIR
  record_control.py --heavy OUTPUT_DIR


Writes `pipes.bin` (tmux -C over pipes: plain lines) and `pty.bin` (tmux -CC in a pseudo-terminal:
the whole session inside its DCS string, ESC P 1000 p ... ESC \\). Both sessions print UTF-8,
Latin-1 and binary bytes and DEL, capture coloured panes, split the window and tile it, so that
they hold raw UTF-8, invalid UTF-8, raw ESC sequences in blocks and layouts with checksums.
Each server runs under its own -L name and is killed through it. With --heavy it writes only
`heavy.bin`, an output-heavy tmux -C session (seq and ls -lR --color) for bench/tmux_control; that
one is large and not committed.
"""
import os
import pty
import select
import subprocess
import sys
import time

# Typed literally (tmux single quotes keep the backslashes): printf makes the bytes.
SHELL_LINES = [
    r'printf "caf\303\251 \342\202\254 \342\224\200\n"',
    r'printf "latin1 \351 binary \377\376\200\234\n"',
    r'printf "del \177 end\n"',
    r'printf "\033[31mred\033[0m \033[1;32mbold green\033[0m\n"',
]

COMMANDS = [
    "display-message -p '#{version}'",
    "list-windows -F '#{session_id} #{window_id} #{window_width} #{window_height} #{window_layout}'",
] + [f"send-keys -t %0 -l '{line}' ; send-keys -t %0 Enter" for line in SHELL_LINES] + [
    "capture-pane -p -e -q -t %0",
    "capture-pane -p -e -q -S - -E -1 -t %0",
    "split-window -h -t %0",
    "split-window -v -t %1",
    "send-keys -t %1 'seq 1 5' Enter",
    "select-layout tiled",
    "list-windows -F '#{session_id} #{window_id} #{window_width} #{window_height} #{window_layout}'",
    "new-window",
    "rename-window renamed",
    "no-such-command",
    "capture-pane -p -e -q -t %1",
    "kill-server",
]

ENV = dict(os.environ, PS1="$ ", ENV="/dev/null", HOME="/tmp", SHELL="/bin/sh", TERM="xterm-256color", LANG="C.UTF-8")
NEW_SESSION = ["new-session", "-x", "80", "-y", "24", "sh"]


def drain(read, timeout):
    out = b""
    end = time.time() + timeout
    while time.time() < end:
        chunk = read(0.05)
        if chunk is None:
            break
        out += chunk
    return out


HEAVY_COMMANDS = [
    "send-keys -t %0 'seq 1 300000' Enter",
    "send-keys -t %0 'ls -lR --color=always /usr/share/doc /usr/include' Enter",
]


def run(write, read, commands=COMMANDS, pause=0.4):
    out = drain(read, 1.0)
    for command in commands:
        write((command + "\n").encode())
        out += drain(read, pause)
    return out + drain(read, 1.0)


def record_pipes(name, commands=COMMANDS, pause=0.4):
    tmux = subprocess.Popen(["tmux", "-L", name, "-f", "/dev/null", "-C"] + NEW_SESSION, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=ENV)

    def read(timeout):
        ready, _, _ = select.select([tmux.stdout], [], [], timeout)
        if not ready:
            return b""
        chunk = os.read(tmux.stdout.fileno(), 65536)
        return chunk if chunk else None

    def write(data):
        tmux.stdin.write(data)
        tmux.stdin.flush()

    try:
        return run(write, read, commands, pause)
    finally:
        subprocess.run(["tmux", "-L", name, "kill-server"], stderr=subprocess.DEVNULL)
        tmux.wait()


def record_pty(name):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe("tmux", ["tmux", "-L", name, "-f", "/dev/null", "-CC"] + NEW_SESSION, ENV)

    def read(timeout):
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return b""
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return None
        return chunk if chunk else None

    try:
        return run(lambda data: os.write(fd, data), read)
    finally:
        subprocess.run(["tmux", "-L", name, "kill-server"], stderr=subprocess.DEVNULL)
        os.waitpid(pid, 0)


def main():
    out_dir = os.path.abspath(sys.argv[-1])
    os.chdir("/")
    tag = str(os.getpid())
    if sys.argv[1] == "--heavy":
        with open(os.path.join(out_dir, "heavy.bin"), "wb") as f:
            f.write(record_pipes("wendlow-record-heavy-" + tag, HEAVY_COMMANDS, 8.0))
        return
    with open(os.path.join(out_dir, "pipes.bin"), "wb") as f:
        f.write(record_pipes("wendlow-record-pipes-" + tag))
    with open(os.path.join(out_dir, "pty.bin"), "wb") as f:
        f.write(record_pty("wendlow-record-pty-" + tag))


if __name__ == "__main__":
    main()
