# Writes the curses name of every key read with keypad on, one per line, into the file named by the first
# argument; "ready" first, and ctrl+d ends it.
import curses
import sys

log = open(sys.argv[1], "w", buffering=1)


def main(screen):
    curses.raw()
    curses.noecho()
    screen.keypad(True)
    log.write("ready\n")
    while True:
        key = screen.getch()
        if key == 4:
            break
        log.write(curses.keyname(key).decode() + "\n")


curses.wrapper(main)
