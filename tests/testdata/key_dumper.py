#!/usr/bin/env python3
"""A pane's program for the key tests: every byte the terminal sends for a key, appended to $HOME/keys.bin.

The terminal is put in raw mode, so nothing is translated or echoed. Commands come through the FIFO
$HOME/control, one line of hexadecimal bytes each: the bytes are written to the terminal (a mode to set), then a
status report is asked for and its answer awaited, so that the terminal has applied the mode before the
command is acknowledged with a line in $HOME/acks. The answer is not logged. The terminal's size goes to
$HOME/sizes as a line "rows columns" at the start and at every change.
"""
import os
import select
import signal
import sys
import termios
import tty

HOME = os.environ["HOME"]
STATUS_REQUEST = b"\x1b[5n"
STATUS_ANSWER = b"\x1b[0n"


def acknowledge(text):
    with open(os.path.join(HOME, "acks"), "a") as acks:
        acks.write(text + "\n")


def note_size(*_):
    columns, rows = os.get_terminal_size(0)
    with open(os.path.join(HOME, "sizes"), "a") as sizes:
        sizes.write(f"{rows} {columns}\n")


def main():
    log = open(os.path.join(HOME, "keys.bin"), "ab", buffering=0)
    # Read and write: the FIFO then never reads as ended while the test has it closed.
    control = os.open(os.path.join(HOME, "control"), os.O_RDWR | os.O_NONBLOCK)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    signal.signal(signal.SIGWINCH, note_size)
    note_size()
    os.write(1, b"key dumper ready\r\n")
    acknowledge("ready")
    commands = b""
    try:
        while True:
            readable, _, _ = select.select([0, control], [], [])
            if 0 in readable:
                data = os.read(0, 4096)
                if not data:
                    return
                log.write(data)
            if control in readable:
                commands += os.read(control, 4096)
                while b"\n" in commands:
                    line, commands = commands.split(b"\n", 1)
                    os.write(1, bytes.fromhex(line.decode()) + STATUS_REQUEST)
                    answer = b""
                    while STATUS_ANSWER not in answer:
                        answer += os.read(0, 64)
                    # Keys are typed only after the acknowledgement: whatever came with the answer is the
                    # answer's.
                    acknowledge(line.decode())
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    sys.exit(main())
