// The robust pose refinements (hand-written, and on the generic solver with and without the
// pre-integration prior) on 200 and 1000 pinhole matches against cv::solvePnPRefineLM with the
// same iteration cap; the RANSAC starting pose on half outliers against cv::solvePnPRansac (P3P)
// with the same number of hypotheses; one P3P solve in float and double against cv::solveP3P.
#include "slam/geometry/p3p.h"
#include "slam/localisation/pose_refinement_lma.h"
#include "slam/localisation/ransac_compute_pose.h"
#include "slam/localisation/robuste_compute_pose.h"
#include "slam/preintegration/preintegrated_imu.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// In pixels, one focal length for both axes and the centre of a 640×480 image. Our camera and
// OpenCV's matrix K are both built from these values, so the two sides see the same camera.
constexpr double kF = 400.0, kU0 = 320.0, kV0 = 240.0;

// n matches of one pinhole camera (at the body origin), 0.5 px noise, the given share of outliers.
struct Matches {
    MiniBase base;
    // Maps camera coordinates to world coordinates, the inverse of the convention OpenCV uses.
    w::PoseT truth;
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;

    Matches(int n, double outliers) {
        const std::vector<float> v{640, 480, float(kF), float(kF), float(kU0), float(kV0)};
        base.cameras.cameras.emplace_back(fq::Transform_<float>(),
                                          fq::CameraModel_<float>::create(fq::CameraModel_<float>::PINHOLE, v));
        truth.R = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
        truth.t = Eigen::Vector3d(0.5, -0.2, 1.0);
        // The seed is fixed and the draws for a match do not depend on n, so for the same outlier
        // share the 200-match set equals the first 200 matches of the larger one.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 0.5);
        for (int i = 0; i < n; ++i) {
            // Pixels are drawn first and at least 20 px inside the border, so that the noise
            // practically never pushes one out of the image.
            const Eigen::Vector2d px(20 + 600 * u(rng), 20 + 440 * u(rng));
            const double z = 2.0 + 8.0 * u(rng);
            // Inverts the pinhole projection at the drawn depth: pixel column 520 at z = 4 gives x
            // = (520 − 320) / 400 · 4 = 2.
            const Eigen::Vector3d pc((px.x() - kU0) / kF * z, (px.y() - kV0) / kF * z, z);
            const Eigen::Vector3f X = (truth.R * pc + truth.t).cast<float>();
            Eigen::Vector2f obs = (px + Eigen::Vector2d(noise(rng), noise(rng))).cast<float>();
            // An outlier keeps its 3D point but gets a random pixel. The draw is never below 0, so
            // a share of 0.0 produces none.
            if (u(rng) < outliers) obs = Eigen::Vector2f(float(640 * u(rng)), float(480 * u(rng)));
            base.p2ds.push_back(obs);
            base.descriptors.emplace_back();
            base.p3ds.push_back(X);
            // Match i pairs point i with pixel i, the same pairing that object and image have by
            // position.
            base.i3ds.push_back(i);
            base.i2ds.push_back(i);
            object.emplace_back(X.x(), X.y(), X.z());
            image.emplace_back(obs.x(), obs.y());
        }
        base.ranges.emplace_back(0, 0, 0, std::uint64_t(n));
    }
};

// Offsets the truth by 2 degrees and about 0.054 in position. Every refinement starts from this
// pose, which makes their times and iteration counts comparable. The time stamp is kept from the
// truth.
w::PoseT start_of(const w::PoseT& truth) {
    w::PoseT p = truth;
    p.R = truth.R * Eigen::AngleAxisd(2.0 * M_PI / 180.0, Eigen::Vector3d(1, -1, 2).normalized()).toRotationMatrix();
    p.t += Eigen::Vector3d(0.03, -0.02, 0.04);
    return p;
}

const cv::Matx33d K(kF, 0, kU0, 0, kF, kV0, 0, 0, 1);

// Outlier-free match sets, one per size, built on first use.
const Matches& clean_matches(int n) {
    static std::map<int, std::unique_ptr<Matches>> sets;
    // The lookup inserts an empty pointer for a new size, which the next line fills. The benchmark
    // function is called several times per size, and later calls reuse the set.
    auto& m = sets[n];
    if (!m) m = std::make_unique<Matches>(n, 0.0);
    return *m;
}

LocalizationConfig refinement_config() {
    LocalizationConfig c;
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    // The same cap as the count given to cv::solvePnPRefineLM below.
    c.nb_lm_iteration_compute_pose = 10;
    return c;
}

void BM_RobusteComputePose(benchmark::State& state) {
    const Matches& m = clean_matches(int(state.range(0)));
    const LocalizationConfig c = refinement_config();
    const w::PoseT start = start_of(m.truth);
    double iterations = 0;
    for (auto _ : state) {
        w::PoseT pose = start;
        InfoRobusteComputePose info;
        benchmark::DoNotOptimize(
            robuste_compute_pose(m.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info));
        // Summed over all calls and divided by their number after the loop, so the counter is an
        // average per call.
        iterations += double(info.stage_1.iterations.size());
    }
    state.counters["iterations"] = iterations / double(state.iterations());
}
BENCHMARK(BM_RobusteComputePose)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A stream buffer that drops everything: the solver-based refinement writes its iteration report
// to standard error on every call, which the measurement keeps (formatting) but does not print.
struct NullBuffer : std::streambuf {
    // Returning the character reports success. The default returns end-of-file, which would mark
    // std::cerr as bad; later output would then skip its formatting and the call would look
    // cheaper than it is.
    int overflow(int c) override { return c; }
};

// The iteration count of one call, read from the last row of its report.
int lma_iterations(const Matches& m, const LocalizationConfig& c, const w::PoseT& start) {
    std::ostringstream report;
    std::streambuf* saved = std::cerr.rdbuf(report.rdbuf());
    w::PoseT pose = start;
    robuste_compute_pose_lma(m.base, pose, c);
    // Has to happen before report is destroyed, or std::cerr would keep writing into a dead
    // buffer.
    std::cerr.rdbuf(saved);
    std::istringstream lines(report.str());
    std::string line, last;
    // Becomes true at the dashed line above the rows. From there each non-empty line replaces the
    // last one, and the first blank line ends the search.
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("-----", 0) == 0) table = true;
        else if (table && line.empty()) break;
        else if (table) last = line;
    }
    // Reads the leading integer of the final row, so a row that starts with 7 yields 7. A report
    // without rows gives 0.
    return last.empty() ? 0 : std::stoi(last);
}

void BM_RobusteComputePoseLma(benchmark::State& state) {
    const Matches& m = clean_matches(int(state.range(0)));
    const LocalizationConfig c = refinement_config();
    const w::PoseT start = start_of(m.truth);
    // Counted in one extra call before the timed loop, with the same start as the timed calls. It
    // redirects std::cerr itself, so it runs before the null buffer is installed.
    const int iterations = lma_iterations(m, c, start);
    NullBuffer null;
    std::streambuf* saved = std::cerr.rdbuf(&null);
    for (auto _ : state) {
        w::PoseT pose = start;
        robuste_compute_pose_lma(m.base, pose, c);
        benchmark::DoNotOptimize(pose.t.data());
    }
    // Restored while null still exists; the stream must not outlive its buffer.
    std::cerr.rdbuf(saved);
    state.counters["iterations"] = iterations;
    // Seconds per solver iteration.
    state.counters["per_iteration"] = benchmark::Counter(
        double(iterations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RobusteComputePoseLma)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The pre-integration prior of an increment that agrees with the matches' pose, and the matches.
void BM_RobusteComputePoseLma3(benchmark::State& state) {
    const Matches& m = clean_matches(int(state.range(0)));
    const LocalizationConfig c = refinement_config();
    const w::PoseT start = start_of(m.truth);
    const Eigen::Vector3d g(0, c.gravity_force, 0);
    // Built once from twenty identical updates, outside the timed loop.
    PreIntegratedIMU increment;
    for (int k = 0; k < 20; ++k)
        motion_integration_update_with_imu_n_covar(increment, Eigen::Vector3d(0.1, 0.0, 0.0),
                                                   Eigen::Vector3d(0.0, -1.0, 0.0), g, 0.005);
    Velocity v;
    w::PoseT previous = m.truth;
    // Solves previous · increment = truth for the previous pose, so the prior and the matches
    // agree on the same answer. The rotation must be set first, because the next line uses it to
    // place the translation.
    previous.R = m.truth.R * increment.R.transpose();
    previous.t = m.truth.t - previous.R * increment.t;
    previous.time = m.truth.time - increment.time;
    for (auto _ : state) {
        w::PoseT pose = start;
        pose.time = m.truth.time;
        robuste_compute_pose_lma3(m.base, increment, pose, previous, v, v, c);
        benchmark::DoNotOptimize(pose.t.data());
    }
}
BENCHMARK(BM_RobusteComputePoseLma3)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CvSolvePnPRefineLM(benchmark::State& state) {
    const Matches& m = clean_matches(int(state.range(0)));
    const w::PoseT start = start_of(m.truth);
    cv::Mat R0, rvec0, tvec0;
    // OpenCV expects the world-to-camera transform, so the start pose is inverted: the rotation
    // becomes Rᵀ and the translation −Rᵀ·t. Done once, so the conversion is not timed.
    cv::eigen2cv(Eigen::Matrix3d(start.R.transpose()), R0);
    cv::Rodrigues(R0, rvec0);
    cv::eigen2cv(Eigen::Vector3d(-(start.R.transpose() * start.t)), tvec0);
    for (auto _ : state) {
        // The refinement writes its result into these matrices. Copying a cv::Mat shares its data,
        // so without clone() the second repetition would start from the refined pose.
        cv::Mat rvec = rvec0.clone(), tvec = tvec0.clone();
        cv::solvePnPRefineLM(m.object, m.image, K, cv::noArray(), rvec, tvec,
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 10, FLT_EPSILON));
        benchmark::DoNotOptimize(rvec.data);
    }
}
BENCHMARK(BM_CvSolvePnPRefineLM)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// No early exit: no count can exceed the minimum (the match count), and with half the matches
// outliers none exceeds 90 % of them.
void BM_RansacComputePose(benchmark::State& state) {
    // Static, so the set is built only once although the benchmark function is called repeatedly.
    static const Matches m(1000, 0.5);
    const std::uint64_t budget = std::uint64_t(state.range(0));
    for (auto _ : state) {
        fq::Transform_<double> pose;
        benchmark::DoNotOptimize(ransac_compute_pose(m.base, pose, budget, 4.0, 1000));
    }
    // The rate is budget · 1e-6 · iterations / seconds, and inverting it gives microseconds per
    // hypothesis. A call of 2 ms with 200 hypotheses shows 0.002 / 0.0002 = 10.
    state.counters["per_hypothesis_us"] =
        benchmark::Counter(double(budget) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_RansacComputePose)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

// A confidence of 1 − 1e−12 keeps OpenCV from shortening the run; it refines the winner on its
// inliers after.
void BM_CvSolvePnPRansacP3P(benchmark::State& state) {
    static const Matches m(1000, 0.5);
    const int budget = int(state.range(0));
    for (auto _ : state) {
        cv::Mat rvec, tvec;
        // The false means no starting pose is supplied, so rvec and tvec can be empty. The
        // threshold of 2.0 is a distance in pixels.
        cv::solvePnPRansac(m.object, m.image, K, cv::noArray(), rvec, tvec, false, budget, 2.0f, 1.0 - 1e-12,
                           cv::noArray(), cv::SOLVEPNP_P3P);
        benchmark::DoNotOptimize(rvec.data);
    }
    state.counters["per_hypothesis_us"] =
        benchmark::Counter(double(budget) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CvSolvePnPRansacP3P)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

// 64 well-spread triples, solved in turn.
struct Triples {
    // Flat lists: triple i occupies entries 3i to 3i + 2. The OpenCV lists hold one matrix per
    // triple instead.
    std::vector<Eigen::Vector3d> P, f;
    std::vector<cv::Mat> object, image;
    Triples() {
        std::mt19937 rng(8);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < 64; ++i) {
            cv::Mat obj(3, 1, CV_64FC3), img(3, 1, CV_64FC2);
            for (int k = 0; k < 3; ++k) {
                // The depth lies between 3 and 5, so every point is in front of the camera and the
                // division by z below is well defined.
                const Eigen::Vector3d pc(u(rng), u(rng), 4.0 + u(rng));
                const Eigen::Vector3d X(pc.x() + 0.3, pc.y() - 0.1, pc.z() + 0.2);  // camera at (−0.3, 0.1, −0.2)
                P.push_back(X);
                // Our solver takes unit direction vectors in the camera frame, OpenCV takes the
                // same directions as coordinates on the plane z = 1.
                f.push_back(pc.normalized());
                obj.at<cv::Vec3d>(k) = cv::Vec3d(X.x(), X.y(), X.z());
                img.at<cv::Vec2d>(k) = cv::Vec2d(pc.x() / pc.z(), pc.y() / pc.z());
            }
            object.push_back(obj);
            image.push_back(img);
        }
    }
};

template <typename T>
void BM_SolveP3p(benchmark::State& state) {
    static const Triples t;
    std::vector<Eigen::Matrix<T, 3, 1>> P, f;
    // Casting to T happens before the loop, so the float run does not pay for it.
    for (std::size_t i = 0; i < t.P.size(); ++i) {
        P.push_back(t.P[i].cast<T>());
        f.push_back(t.f[i].cast<T>());
    }
    std::size_t i = 0;
    fq::Transform_<T> out[4];
    for (auto _ : state) {
        // Steps through the 64 triples and wraps around: call 65 counts from zero and reads triple
        // 1, which starts at entry 3. The time is thus an average over different inputs.
        const std::size_t k = 3 * (i++ % 64);
        benchmark::DoNotOptimize(w::solve_p3p<T>(P[k], P[k + 1], P[k + 2], f[k], f[k + 1], f[k + 2], out));
        // Makes the compiler treat the poses written to out as used, so those writes cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SolveP3p<float>)->Name("BM_SolveP3p<float>");
BENCHMARK(BM_SolveP3p<double>)->Name("BM_SolveP3p<double>");

void BM_CvSolveP3P(benchmark::State& state) {
    static const Triples t;
    // The image points are already normalised, so the camera matrix is the identity.
    const cv::Mat eye = cv::Mat::eye(3, 3, CV_64F);
    std::size_t i = 0;
    std::vector<cv::Mat> rvecs, tvecs;
    for (auto _ : state) {
        const std::size_t k = i++ % 64;
        benchmark::DoNotOptimize(
            cv::solveP3P(t.object[k], t.image[k], eye, cv::noArray(), rvecs, tvecs, int(state.range(0))));
    }
}
// The argument is OpenCV's method flag, so each run's name ends in the number of its flag.
BENCHMARK(BM_CvSolveP3P)->Arg(cv::SOLVEPNP_P3P)->Arg(cv::SOLVEPNP_AP3P);

}  // namespace

BENCHMARK_MAIN();
