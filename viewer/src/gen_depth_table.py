#!/usr/bin/env python3
"""Prints the depth colour table of colour_tables.h.

Entries 1-254 walk the hue circle one degree per entry at full saturation and value; each ramping
component moves by 255/60 per entry and is rounded half up. The violet end (entry 254) is held at
59 red. Entry 0 (the colour of invalid and nearest depth) and entry 255 (the far end) are fixed.
"""
import math


def ramp(d):
    return min(255, math.floor(d * 255 / 60 + 0.5))


def hue(i):
    if i < 60:
        return (255, ramp(i), 0)
    if i < 120:
        return (ramp(120 - i), 255, 0)
    if i < 180:
        return (0, 255, ramp(i - 120))
    if i < 240:
        return (0, ramp(240 - i), 255)
    return (ramp(i - 240), 0, 255)


def table():
    rows = [(255, 12, 0)] + [hue(i) for i in range(1, 255)] + [(0, 0, 255)]
    rows[254] = (59, 0, 255)
    return rows


if __name__ == "__main__":
    rows = table()
    for start in range(0, 256, 4):
        print("    " + " ".join("{%d, %d, %d}," % rows[i] for i in range(start, start + 4)))
