#!/usr/bin/python3
"""biased_imu.py SRC OUT GYRO_BIAS ACCEL_BIAS: a copy of the EuRoC sequence SRC in OUT whose IMU rows
carry a constant bias, GYRO_BIAS rad/s and ACCEL_BIAS m/s² added on every axis. The cameras and the
ground truth are links to SRC's; the stamp OUT/complete.stamp is written last."""
import os
import sys


def copy_with_imu_rows(src, out, rewrite):
    """OUT as a copy of SRC whose IMU rows pass through rewrite(time_ns_text, values): new values
    to write, the given list itself to keep the row as it is, or None to drop it. The cameras and
    the ground truth are links to SRC's."""
    stamp = os.path.join(out, "complete.stamp")
    if os.path.exists(stamp):
        os.remove(stamp)
    os.makedirs(os.path.join(out, "mav0", "imu0"), exist_ok=True)
    for name in ("cam0", "cam1", "state_groundtruth_estimate0"):
        link = os.path.join(out, "mav0", name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(os.path.join(src, "mav0", name)), link)
    with open(os.path.join(src, "mav0", "imu0", "sensor.yaml")) as f:
        sensor = f.read()
    with open(os.path.join(out, "mav0", "imu0", "sensor.yaml"), "w") as f:
        f.write(sensor)
    with open(os.path.join(src, "mav0", "imu0", "data.csv")) as f, \
            open(os.path.join(out, "mav0", "imu0", "data.csv"), "w") as g:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or not line.strip():
                g.write(line)
                continue
            fields = line.strip().split(",")
            if len(fields) != 7:
                sys.exit("%s:%d: not an IMU row of 7 fields" % (f.name, number))
            values = [float(v) for v in fields[1:]]
            written = rewrite(fields[0], values)
            if written is values:
                g.write(line if line.endswith("\n") else line + "\n")
            elif written is not None:
                g.write(fields[0] + "," + ",".join("%.9g" % v for v in written) + "\n")
    open(stamp, "w").close()


def main():
    src, out, gyro, accel = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    copy_with_imu_rows(src, out, lambda _, v: [x + gyro for x in v[:3]] + [x + accel for x in v[3:]])


if __name__ == "__main__":
    main()
