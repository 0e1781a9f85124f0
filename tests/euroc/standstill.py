#!/usr/bin/python3
"""standstill.py SRC OUT START SECONDS: a copy of the EuRoC sequence SRC in OUT that stops at the
camera frame nearest START seconds after the first frame, stands still there for SECONDS seconds
and then goes on as SRC did, everything after the stop shifted by SECONDS.

The stop and the restart take one frame interval each: over the interval before the stop the body
brakes from SRC's state at the frame before it to rest at the stop frame's pose, and over the
interval after the standstill it speeds up from rest to SRC's state at the frame after the stop.
The acceleration is linear in time over each interval and the rotation rate constant, so the IMU
rows integrate exactly to the poses of the frames on both sides. While still, the IMU reads gravity
and the biases of the ground truth with white noise of the sensor's densities, and each camera frame
is the stop frame with fresh pixel noise. The ground truth follows the same motion; the stamp
OUT/complete.stamp is written last."""
import math
import os
import sys

import cv2
import numpy as np

GRAVITY = np.array([0.0, 0.0, -9.81])  # world frame, z up
GYRO_NOISE_DENSITY = 1.6968e-04  # rad / s / sqrt(Hz), as the sensor.yaml of the sequences
ACCEL_NOISE_DENSITY = 2.0e-3  # m / s^2 / sqrt(Hz)
PIXEL_NOISE_SIGMA = 2.0


def read_csv(path):
    header, rows = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                header.append(line)
            else:
                rows.append(line.strip().split(","))
    return header, rows


def quat_to_matrix(q):
    w, x, y, z = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def matrix_to_quat(R):
    q = np.empty(4)
    tr = np.trace(R)
    if tr > 0:
        s = math.sqrt(tr + 1.0) * 2
        q[:] = [0.25 * s, (R[2, 1] - R[1, 2]) / s, (R[0, 2] - R[2, 0]) / s, (R[1, 0] - R[0, 1]) / s]
    else:
        i = int(np.argmax(np.diag(R)))
        j, k = (i + 1) % 3, (i + 2) % 3
        s = math.sqrt(1.0 + R[i, i] - R[j, j] - R[k, k]) * 2
        q[0] = (R[k, j] - R[j, k]) / s
        q[1 + i] = 0.25 * s
        q[1 + j] = (R[j, i] + R[i, j]) / s
        q[1 + k] = (R[k, i] + R[i, k]) / s
    return q if q[0] >= 0 else -q


def exp_so3(w):
    theta = np.linalg.norm(w)
    K = np.array([[0, -w[2], w[1]], [w[2], 0, -w[0]], [-w[1], w[0], 0]])
    if theta < 1e-12:
        return np.eye(3) + K
    return np.eye(3) + math.sin(theta) / theta * K + (1 - math.cos(theta)) / theta ** 2 * K @ K


def log_so3(R):
    c = max(-1.0, min(1.0, (np.trace(R) - 1) / 2))
    theta = math.acos(c)
    v = np.array([R[2, 1] - R[1, 2], R[0, 2] - R[2, 0], R[1, 0] - R[0, 1]]) / 2
    return v if theta < 1e-9 else v * theta / math.sin(theta)


class State:
    """A ground-truth row: position, rotation, velocity and the two biases."""

    def __init__(self, row):
        v = [float(x) for x in row[1:]]
        self.p, self.R, self.v = np.array(v[0:3]), quat_to_matrix(v[3:7]), np.array(v[7:10])
        self.bg, self.ba = np.array(v[10:13]), np.array(v[13:16])


class Transition:
    """From (p0, R0, v0) to (p1, R1, v1) over h seconds: the acceleration a0 + a1 tau, linear in
    time, integrates to both the position and the velocity at the end; the body rate is constant."""

    def __init__(self, p0, R0, v0, p1, R1, v1, h):
        dv, dp = v1 - v0, p1 - p0 - v0 * h
        self.a1 = 12 * (dv * h / 2 - dp) / h ** 3
        self.a0 = (dv - self.a1 * h * h / 2) / h
        self.p0, self.R0, self.v0 = p0, R0, v0
        self.w = log_so3(R0.T @ R1) / h

    def at(self, tau):
        a = self.a0 + self.a1 * tau
        v = self.v0 + self.a0 * tau + self.a1 * tau * tau / 2
        p = self.p0 + self.v0 * tau + self.a0 * tau * tau / 2 + self.a1 * tau ** 3 / 6
        return p, self.R0 @ exp_so3(self.w * tau), v, a


def fmt_gt(t, p, R, v, bg, ba):
    return ",".join([str(t)] + ["%.9f" % x for x in np.concatenate([p, matrix_to_quat(R), v, bg, ba])]) + "\n"


def main():
    src, out = sys.argv[1], sys.argv[2]
    start_s, still_s = float(sys.argv[3]), float(sys.argv[4])
    mav_in, mav = os.path.join(src, "mav0"), os.path.join(out, "mav0")
    stamp = os.path.join(out, "complete.stamp")
    if os.path.exists(stamp):
        os.remove(stamp)
    rng = np.random.default_rng(7)

    _, frames = read_csv(os.path.join(mav_in, "cam0", "data.csv"))
    times = [int(r[0]) for r in frames]
    k = min(range(1, len(times) - 1), key=lambda i: abs(times[i] - times[0] - start_s * 1e9))
    t_stop, t_before, t_after = times[k], times[k - 1], times[k + 1]
    period = times[1] - times[0]
    shift = int(round(still_s * 1e9 / period)) * period

    gt_header, gt_rows = read_csv(os.path.join(mav_in, "state_groundtruth_estimate0", "data.csv"))
    gt = {int(r[0]): r for r in gt_rows}
    for t in (t_before, t_stop, t_after):
        if t not in gt:
            sys.exit("%s: no ground truth at the frame time %d" % (src, t))
    s0, s1, s2 = State(gt[t_before]), State(gt[t_stop]), State(gt[t_after])
    zero = np.zeros(3)
    brake = Transition(s0.p, s0.R, s0.v, s1.p, s1.R, zero, (t_stop - t_before) * 1e-9)
    go = Transition(s1.p, s1.R, zero, s2.p, s2.R, s2.v, (t_after - t_stop) * 1e-9)

    imu_header, imu_rows = read_csv(os.path.join(mav_in, "imu0", "data.csv"))
    imu_times = [int(r[0]) for r in imu_rows]
    dt = (imu_times[1] - imu_times[0]) * 1e-9
    sigma_g, sigma_a = GYRO_NOISE_DENSITY / math.sqrt(dt), ACCEL_NOISE_DENSITY / math.sqrt(dt)

    def synthetic(transition, tau, bg, ba):
        p, R, v, a = transition.at(tau)
        w = transition.w + bg + rng.normal(0, sigma_g, 3)
        f = R.T @ (a - GRAVITY) + ba + rng.normal(0, sigma_a, 3)
        return p, R, v, w, f

    os.makedirs(os.path.join(mav, "imu0"), exist_ok=True)
    os.makedirs(os.path.join(mav, "state_groundtruth_estimate0"), exist_ok=True)
    # Written in one pass over the source rows, in time order.
    imu_by_time = {int(r[0]): r[1:] for r in imu_rows}
    with open(os.path.join(mav, "imu0", "data.csv"), "w") as imu, \
            open(os.path.join(mav, "state_groundtruth_estimate0", "data.csv"), "w") as truth:
        imu.writelines(imu_header)
        truth.writelines(gt_header)

        def put(t_out, p, R, v, w, f, bg, ba):
            imu.write(",".join([str(t_out)] + ["%.9f" % x for x in np.concatenate([w, f])]) + "\n")
            truth.write(fmt_gt(t_out, p, R, v, bg, ba))

        for t in imu_times:
            if t < t_before:
                imu.write(",".join([str(t)] + imu_by_time[t]) + "\n")
                if t in gt:
                    truth.write(",".join(gt[t]) + "\n")
            elif t < t_stop:
                p, R, v, w, f = synthetic(brake, (t - t_before) * 1e-9, s0.bg, s0.ba)
                put(t, p, R, v, w, f, s0.bg, s0.ba)
            elif t == t_stop:
                # Rest, from the stop frame to the end of the standstill.
                for ts in range(t_stop, t_stop + shift, imu_times[1] - imu_times[0]):
                    w = s1.bg + rng.normal(0, sigma_g, 3)
                    f = s1.R.T @ (-GRAVITY) + s1.ba + rng.normal(0, sigma_a, 3)
                    put(ts, s1.p, s1.R, zero, w, f, s1.bg, s1.ba)
                p, R, v, w, f = synthetic(go, 0.0, s1.bg, s1.ba)
                put(t + shift, p, R, v, w, f, s1.bg, s1.ba)
            elif t < t_after:
                p, R, v, w, f = synthetic(go, (t - t_stop) * 1e-9, s1.bg, s1.ba)
                put(t + shift, p, R, v, w, f, s1.bg, s1.ba)
            else:
                imu.write(",".join([str(t + shift)] + imu_by_time[t]) + "\n")
                if t in gt:
                    truth.write(",".join([str(t + shift)] + gt[t][1:]) + "\n")

    for cam in ("cam0", "cam1"):
        header, rows = read_csv(os.path.join(mav_in, cam, "data.csv"))
        data_in, data = os.path.join(mav_in, cam, "data"), os.path.join(mav, cam, "data")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(mav_in, cam, "sensor.yaml")) as f, \
                open(os.path.join(mav, cam, "sensor.yaml"), "w") as g:
            g.write(f.read())
        still = cv2.imread(os.path.join(data_in, "%d.png" % t_stop), cv2.IMREAD_GRAYSCALE)
        if still is None:
            sys.exit("%s: cannot read the stop frame %d.png" % (data_in, t_stop))
        with open(os.path.join(mav, cam, "data.csv"), "w") as f:
            f.writelines(header)
            for r in rows:
                t = int(r[0])
                names = [t] if t <= t_stop else [t + shift]
                if t == t_stop:
                    names += list(range(t_stop + period, t_stop + shift + 1, period))
                for n in names:
                    f.write("%d,%d.png\n" % (n, n))
                    target = os.path.join(data, "%d.png" % n)
                    if os.path.lexists(target):
                        os.remove(target)
                    if n == t or n == t + shift:
                        os.symlink(os.path.abspath(os.path.join(data_in, r[1])), target)
                    else:
                        noisy = still.astype(np.float32) + PIXEL_NOISE_SIGMA * rng.standard_normal(still.shape)
                        cv2.imwrite(target, np.clip(np.rint(noisy), 0, 255).astype(np.uint8))
    for name in ("body.yaml",):
        if os.path.exists(os.path.join(mav_in, name)):
            with open(os.path.join(mav_in, name)) as f, open(os.path.join(mav, name), "w") as g:
                g.write(f.read())
    with open(os.path.join(mav_in, "imu0", "sensor.yaml")) as f, \
            open(os.path.join(mav, "imu0", "sensor.yaml"), "w") as g:
        g.write(f.read())
    open(stamp, "w").close()


if __name__ == "__main__":
    main()
