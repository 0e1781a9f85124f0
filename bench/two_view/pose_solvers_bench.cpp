// The pose solvers against OpenCV on the same data, single thread: MLPnP (n = 100) against
// solvePnP with SQPnP, multi-camera MLPnP (3 cameras × 50) against solvePnP per camera, the
// eight-point RANSAC (n = 500, 30 % outliers) against findEssentialMat, and the three-keyframe rig
// motion on 2 cameras × 300 tracks.
#include "slam/geometry/eight_point.h"
#include "slam/geometry/mcs_mlpnp.h"
#include "slam/geometry/mlpnp.h"
#include "slam/geometry/three_keyframes.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Vec3s = APp::Vectors3d;

// Three normal draws, normalised, give an axis with no preferred direction; the angle is uniform
// within max_angle radians either way.
Eigen::Matrix3d random_rotation(std::mt19937& rng, double max_angle) {
    std::normal_distribution<double> g(0, 1);
    std::uniform_real_distribution<double> a(-max_angle, max_angle);
    return Eigen::AngleAxisd(a(rng), Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized()).toRotationMatrix();
}

constexpr double kF = 500, kCx = 320, kCy = 240;

// One camera of a rig (mounting Rc, c) at rig pose (R, t) seeing n points 2 to 6 m away, with
// 0.5 px of pixel noise: world points, bearings and the OpenCV inputs.
struct CameraView {
    // Points are in the world frame, bearings are unit rays in the camera frame. Entry i of all
    // four lists belongs to the same point, once for the project's solvers and once for OpenCV.
    Vec3s points, bearings;
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
};

// Rw and Cw are the camera's rotation to the world and its centre there, so a camera-frame point
// pc lies at Rw·pc + Cw.
CameraView view(std::mt19937& rng, const Eigen::Matrix3d& Rw, const Eigen::Vector3d& Cw, int n) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> g(0, 0.5);
    CameraView v;
    for (int i = 0; i < n; ++i) {
        // Drawing the pixel first keeps the point in view: x runs from 70 to 570 and y from 40 to
        // 440, within 640 x 480 before noise.
        const double px = kCx + 250 * u(rng), py = kCy + 200 * u(rng);
        // The ray has z = 1, so the factor is the depth itself, 2 to 6. Pixel (570, 240) at depth
        // 4 becomes (2, 0, 4).
        const Eigen::Vector3d pc = (4 + 2 * u(rng)) * Eigen::Vector3d((px - kCx) / kF, (py - kCy) / kF, 1);
        const Eigen::Vector3d P = Rw * pc + Cw;
        // The noise is added after the point is made from the clean pixel. The bearing and the
        // OpenCV pixel both come from this noisy position, so both solvers face the same error.
        const double ox = px + g(rng), oy = py + g(rng);
        v.points.push_back(P);
        v.bearings.push_back(Eigen::Vector3d((ox - kCx) / kF, (oy - kCy) / kF, 1).normalized());
        v.object.emplace_back(P.x(), P.y(), P.z());
        v.image.emplace_back(ox, oy);
    }
    return v;
}

cv::Mat camera_matrix() { return (cv::Mat_<double>(3, 3) << kF, 0, kCx, 0, kF, kCy, 0, 0, 1); }

// The indices 0 to n - 1, which select every correspondence for solvers that work on a subset.
std::vector<std::uint32_t> iota_indices(std::size_t n) {
    std::vector<std::uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    return idx;
}

// The fixed seed and the static make one data set that both single-camera benchmarks read.
const CameraView& single_view() {
    static const CameraView v = [] {
        std::mt19937 rng(1);
        return view(rng, random_rotation(rng, 0.5), Eigen::Vector3d(0.3, -0.2, 0.1), 100);
    }();
    return v;
}

void BM_Mlpnp(benchmark::State& state) {
    const CameraView& v = single_view();
    const auto idx = iota_indices(v.points.size());
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(APp::mlpnp(v.bearings, v.points, {}, idx, R, t));
        benchmark::ClobberMemory();
    }
}

void BM_CvSolvePnPSqpnp(benchmark::State& state) {
    const CameraView& v = single_view();
    const cv::Mat K = camera_matrix();
    cv::Mat rvec, tvec;
    for (auto _ : state) {
        // No distortion, and false for the extrinsic guess: rvec and tvec are reused as storage,
        // but the last result is not taken as a start.
        benchmark::DoNotOptimize(cv::solvePnP(v.object, v.image, K, cv::Mat(), rvec, tvec, false, cv::SOLVEPNP_SQPNP));
    }
}

// Entry i of each list belongs to camera i: its rotation and centre in the rig frame, and what it
// sees.
struct Rig {
    APp::Matrices3d Rc;
    Vec3s c;
    std::vector<CameraView> views;
};

const Rig& rig() {
    static const Rig r = [] {
        std::mt19937 rng(2);
        Rig rig;
        const Eigen::Matrix3d R = random_rotation(rng, 0.4);
        const Eigen::Vector3d t(0.5, 0.1, -0.3);
        for (int i = 0; i < 3; ++i) {
            // The cameras are turned by -0.4, 0 and 0.4 rad about y, with centres at x = -0.1, 0
            // and 0.1.
            rig.Rc.push_back(Eigen::AngleAxisd(0.4 * (i - 1), Eigen::Vector3d::UnitY()).toRotationMatrix());
            rig.c.push_back(Eigen::Vector3d(0.1 * (i - 1), 0.02 * i, 0));
            // The camera's world pose is the rig pose applied to its mounting, R·Rc and R·c + t.
            // It reads the entries just pushed, so those two lines have to come first.
            rig.views.push_back(view(rng, R * rig.Rc.back(), R * rig.c.back() + t, 50));
        }
        return rig;
    }();
    return r;
}

void BM_McsMlpnp(benchmark::State& state) {
    const Rig& r = rig();
    std::vector<Vec3s> bearings, points;
    std::vector<std::vector<std::uint32_t>> idx;
    // The views are regrouped by kind of data before the loop, so the conversion is not timed.
    for (const CameraView& v : r.views) {
        bearings.push_back(v.bearings);
        points.push_back(v.points);
        idx.push_back(iota_indices(v.points.size()));
    }
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(APp::mcs_mlpnp(bearings, points, {}, idx, r.Rc, r.c, R, t));
        benchmark::ClobberMemory();
    }
}

void BM_CvSolvePnPPerCamera(benchmark::State& state) {
    const Rig& r = rig();
    const cv::Mat K = camera_matrix();
    // The OpenCV method flag, passed in through Arg at the registration below.
    const int method = int(state.range(0));
    cv::Mat rvec, tvec;
    for (auto _ : state) {
        // One iteration covers three solves of 50 points and gives a pose for each camera, whereas
        // mcs_mlpnp finds one rig pose from all 150.
        for (const CameraView& v : r.views)
            benchmark::DoNotOptimize(cv::solvePnP(v.object, v.image, K, cv::Mat(), rvec, tvec, false, method));
    }
}

// 500 correspondences between two views, 30 % of them with an unrelated second bearing, 0.5 px of
// noise on a focal of 500.
struct TwoViews {
    // The same rays twice: unit bearings for eight_pts_ransac, and coordinates on the plane z = 1
    // for OpenCV.
    RPp::Bearings first, second;
    std::vector<cv::Point2d> p1, p2;
};

const TwoViews& two_views() {
    static const TwoViews v = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1, 1), u01(0, 1);
        // 0.5 px over a focal length of 500 is 0.001 on the plane z = 1.
        std::normal_distribution<double> g(0, 0.5 / kF);
        TwoViews v;
        const Eigen::Matrix3d R = random_rotation(rng, 0.3);
        // Unit length, since two views alone cannot fix the scale of the translation.
        const Eigen::Vector3d t = Eigen::Vector3d(1, 0.1, 0.2).normalized();
        for (int i = 0; i < 500; ++i) {
            const Eigen::Vector3d X(2 * u(rng), 2 * u(rng), 5 + 2 * u(rng));
            const Eigen::Vector3d a = X / X.z() + Eigen::Vector3d(g(rng), g(rng), 0);
            // R and t are the second camera's pose in the first camera's frame, so its inverse
            // takes X into the second view.
            Eigen::Vector3d b = R.transpose() * (X - t);
            b = b / b.z() + Eigen::Vector3d(g(rng), g(rng), 0);
            // Drawn separately for each point, so 30 % is an average, about 150 of 500. Both
            // branches leave b.z() at 1, which lets b.x() and b.y() be stored directly as plane
            // coordinates.
            if (u01(rng) < 0.3) b = Eigen::Vector3d(0.5 * u(rng), 0.5 * u(rng), 1);
            v.first.push_back(a.normalized());
            v.second.push_back(b.normalized());
            v.p1.emplace_back(a.x(), a.y());
            v.p2.emplace_back(b.x(), b.y());
        }
        return v;
    }();
    return v;
}

void BM_EightPtsRansac(benchmark::State& state) {
    const TwoViews& v = two_views();
    std::vector<unsigned> inliers;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    // Seeds std::rand once before the loop: each run starts the same sequence, while successive
    // iterations continue it and do not repeat it.
    std::srand(1);
    for (auto _ : state) {
        RPp::eight_pts_ransac(v.first, v.second, inliers, R, t);
        benchmark::DoNotOptimize(inliers.data());
    }
}

// RANSAC with probability 0.99 and the threshold of 0.1° on the normalised image plane.
void BM_CvFindEssentialMat(benchmark::State& state) {
    const TwoViews& v = two_views();
    cv::Mat mask;
    // This setting is process-wide and stays in force for OpenCV calls that follow.
    cv::setNumThreads(1);
    for (auto _ : state) {
        // Focal length 1 and centre (0, 0), because the points are already normalised. The
        // threshold is in the same units: 0.1° is 0.001745 rad, or about 0.87 px at a focal length
        // of 500.
        benchmark::DoNotOptimize(
            cv::findEssentialMat(v.p1, v.p2, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.99, 0.0017453292519943296, mask));
    }
}

struct RigTracks {
    // Indexed by camera, then keyframe, then track; one track has the same index in the three
    // keyframes of its camera.
    std::vector<std::vector<RigBearings>> observations;
    RigBearings c;
    RigRotations Rc;
    Eigen::Matrix3d R1;
    Eigen::Vector3d t1;
};

const RigTracks& rig_tracks() {
    static const RigTracks s = [] {
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> u(-1, 1), u01(0, 1);
        // Per component 0.001 / √2, about 0.0007, added to all three components of a unit bearing
        // before it is normalised again.
        std::normal_distribution<double> g(0, 0.5 / kF / std::sqrt(2.0));
        RigTracks s;
        s.R1 = random_rotation(rng, 0.3);
        s.t1 = Eigen::Vector3d(0.2, 0.1, -0.1);
        const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.15, Eigen::Vector3d::UnitY()).toRotationMatrix();
        const Eigen::Vector3d step(0.5, 0.05, 0.1);
        // The same motion (turn, step) is applied twice in the moving rig's frame: each rotation
        // is the last one times turn, and each position is the last one plus the last rotation
        // times step.
        const Eigen::Matrix3d R[3] = {s.R1, s.R1 * turn, s.R1 * turn * turn};
        const Eigen::Vector3d t[3] = {s.t1, s.R1 * step + s.t1, s.R1 * turn * step + s.R1 * step + s.t1};
        for (int j = 0; j < 2; ++j) {
            s.Rc.push_back(Eigen::AngleAxisd(j == 0 ? -0.25 : 0.25, Eigen::Vector3d::UnitY()).toRotationMatrix());
            s.c.push_back(Eigen::Vector3d(j == 0 ? -0.2 : 0.2, 0, 0.1));
            std::vector<RigBearings> obs(3);
            // Runs until 300 tracks are accepted, however many draws that takes. The three lists
            // grow together, so testing one is enough.
            while (obs[0].size() < 300) {
                const Eigen::Vector3d pc = (3.5 + 2 * u(rng)) * Eigen::Vector3d(0.6 * u(rng), 0.45 * u(rng), 1);
                const Eigen::Vector3d P = R[0] * (s.Rc[j] * pc + s.c[j]) + t[0];
                Eigen::Vector3d b[3];
                bool visible = true;
                for (int k = 0; k < 3; ++k) {
                    // World to rig at keyframe k, then rig to camera j. For k = 0 this undoes the
                    // line that made P and returns pc up to rounding.
                    const Eigen::Vector3d q = s.Rc[j].transpose() * (R[k].transpose() * (P - t[k]) - s.c[j]);
                    // A depth above 1 is asked for in all three keyframes; image bounds are not
                    // tested. The first keyframe passes by construction, as pc has a depth of 1.5
                    // to 5.5.
                    visible = visible && q.z() > 1;
                    b[k] = (q.normalized() + Eigen::Vector3d(g(rng), g(rng), g(rng))).normalized();
                }
                if (!visible) continue;
                // About one track in ten gets an unrelated bearing, in the third keyframe only, so
                // its first two observations still agree with each other.
                if (u01(rng) < 0.1) b[2] = Eigen::Vector3d(0.5 * u(rng), 0.4 * u(rng), 1).normalized();
                for (int k = 0; k < 3; ++k) obs[k].push_back(b[k]);
            }
            s.observations.push_back(obs);
        }
        return s;
    }();
    return s;
}

void BM_Mcs3Keyframes(benchmark::State& state) {
    const RigTracks& s = rig_tracks();
    // The pose of the first keyframe is passed in from the data; those of the second and third are
    // what the solver returns here.
    Eigen::Matrix3d R2, R3;
    Eigen::Vector3d t2, t3;
    std::vector<std::vector<std::uint32_t>> inliers;
    std::vector<RigBearings> points;
    std::srand(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mcs_3keyframes(s.observations, s.c, s.Rc, s.t1, s.R1, t2, R2, t3, R3, inliers, points));
    }
}

}  // namespace

BENCHMARK(BM_Mlpnp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvSolvePnPSqpnp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McsMlpnp)->Unit(benchmark::kMicrosecond);
// Two runs, one per method flag; the benchmark reads the flag from range(0).
BENCHMARK(BM_CvSolvePnPPerCamera)->Arg(cv::SOLVEPNP_SQPNP)->Arg(cv::SOLVEPNP_ITERATIVE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightPtsRansac)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvFindEssentialMat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mcs3Keyframes)->Unit(benchmark::kMillisecond);
