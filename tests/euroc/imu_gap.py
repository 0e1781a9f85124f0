#!/usr/bin/python3
"""imu_gap.py SRC OUT START SECONDS: a copy of the EuRoC sequence SRC in OUT without the IMU rows
from START seconds after the first row for SECONDS seconds. The cameras and the ground truth are
links to SRC's; the stamp OUT/complete.stamp is written last."""
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from biased_imu import copy_with_imu_rows  # noqa: E402


def main():
    src, out, start, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    first = []

    def rewrite(time_ns, values):
        t = int(time_ns)
        if not first:
            first.append(t)
        offset = (t - first[0]) * 1e-9
        return None if start <= offset < start + seconds else values

    copy_with_imu_rows(src, out, rewrite)


if __name__ == "__main__":
    main()
