#!/usr/bin/env python3
"""Presses X key codes together through the XTEST extension, as fingers on a keyboard do: each argument is a key
code, pressed in order, then all released in reverse order.

xdotool puts the keyboard group back to the one it found after every key it sends, so a group switch made with
its keys is undone at once; these key events leave the group as the server's keymap sets it.
"""
import ctypes
import sys
import time


def main(codes):
    x11 = ctypes.CDLL("libX11.so.6")
    xtest = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    display = ctypes.c_void_p(display)
    for code, down in [(code, True) for code in codes] + [(code, False) for code in reversed(codes)]:
        xtest.XTestFakeKeyEvent(display, code, down, 0)
        x11.XSync(display, False)
        time.sleep(0.05)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main([int(argument) for argument in sys.argv[1:]]))
