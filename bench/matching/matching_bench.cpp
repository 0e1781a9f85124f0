// Matching benchmarks: w::match_cross_area against cv::BFMatcher(NORM_L2, crossCheck) on unit
// descriptors, EpipolarPreMatcher construction, stereo pair matching, match_loc, and the stereo
// matchers on the EuRoC excerpt's pairs.
#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_model.h"
#include "slam/features/points_matcher.h"
#include "slam/features/stereo_area_matching.h"
#include "slam/geometry/projection.h"
#include "slam/localisation/local_map_matching.h"
#include "slam/stereo/overlap.h"
#include "tests/support/euroc_rig.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <filesystem>
#include <optional>
#include <random>
#include <span>

namespace {

// Two random feature lists of n entries, each held in both libraries' forms: d1[k] and row k of m1
// carry the same 16 values, as do d2[k] and row k of m2. Both matchers therefore work on identical
// descriptors.
struct Lists {
    w::Points2f p1, p2;
    w::Descriptors d1, d2;
    cv::Mat m1, m2;
};

// The generator has a fixed seed, so a given n yields the same lists in each benchmark that calls
// this, and the two matchers can be compared at equal n.
Lists random_lists(int n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> g;
    std::uniform_real_distribution<float> u(0, 640);
    Lists l;
    l.m1 = cv::Mat(n, 16, CV_32F);
    l.m2 = cv::Mat(n, 16, CV_32F);
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < n; ++k) {
            std::array<float, 16> v;
            for (float& x : v) x = g(rng);
            // The first DescriptorFACD is built only to obtain the norm. The values are then
            // divided by it and a second descriptor is built from them, so the stored one has unit
            // length. On unit vectors the squared L2 distance is 2 - 2 * dot, so ranking by L2 and
            // ranking by dot product agree.
            const float norm = w::DescriptorFACD(v).norm;
            for (float& x : v) x /= norm;
            (side ? l.d2 : l.d1).push_back(w::DescriptorFACD(v));
            (side ? l.p2 : l.p1).emplace_back(u(rng), u(rng));
            std::copy(v.begin(), v.end(), (side ? l.m2 : l.m1).ptr<float>(k));
        }
    }
    // Puts list 2 in ascending y, the coordinate that the w::Ordered<1> argument below refers to.
    // Only the positions move: they were drawn independently of the descriptors, so the pairing
    // stays just as random, and d2 must keep its order to stay aligned with the rows of m2.
    std::sort(l.p2.begin(), l.p2.end(), [](const auto& a, const auto& b) { return a.y() < b.y(); });
    return l;
}

void BM_MatchCrossArea(benchmark::State& state) {
    const Lists l = random_lists(int(state.range(0)));
    w::PointsMatcherConfig s;
    // -1 is the smallest dot product two unit descriptors can have, so the threshold sits at the
    // bottom of that range.
    s.min_score = -1.0f;
    for (auto _ : state) {
        // Masks and output are new in each iteration, so no run starts from the result of the one
        // before. Their allocation is part of the measured time.
        std::vector<bool> m1(l.p1.size(), true), m2(l.p2.size(), true);
        w::CM out;
        w::match_cross_area(l.p1, l.d1, m1, w::Range(0, 0, 0, l.p1.size()), l.p2, l.d2, m2,
                            w::Range(0, 0, 0, l.p2.size()), out, s, w::Ordered<1>{});
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MatchCrossArea)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_OpenCvBFMatcherCrossCheck(benchmark::State& state) {
    // Holds OpenCV to one thread so that it is compared with a single-threaded call. The setting
    // is global to the process and stays in force for benchmarks that run later.
    cv::setNumThreads(1);
    const Lists l = random_lists(int(state.range(0)));
    // With cross-check on, a pair is reported only if each descriptor is the other's nearest, so
    // there are at most n matches.
    const cv::BFMatcher matcher(cv::NORM_L2, true);
    for (auto _ : state) {
        std::vector<cv::DMatch> out;
        matcher.match(l.m1, l.m2, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_OpenCvBFMatcherCrossCheck)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Builds the double and the float model from one list of values, so both precisions describe the
// same camera.
UCM make_ucm(UCM::Type type, const std::vector<double>& values) {
    const std::vector<float> vf(values.begin(), values.end());
    return UCM(fq::createCameraModel_<double, 1>(type, values),
               fq::createCameraModel_<float, 1>(type, std::span<const float>(vf)), type);
}

// Two cameras with the same model and parallel axes, 0.05 m either side of the origin along x,
// which gives a baseline of 0.1 m.
MultiCameras stereo(UCM::Type type, const std::vector<double>& values) {
    MultiCameras rig;
    const UCM ucm = make_ucm(type, values);
    rig.cameras.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.05, 0, 0)), ucm);
    rig.cameras.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.05, 0, 0)), ucm);
    return rig;
}

// The argument picks the rig: 0 is the pinhole pair, any other value the UCMXI pair. The rig is
// made before the loop, so only the pre-matcher's construction and destruction are timed.
void BM_PreMatcherConstruction(benchmark::State& state) {
    const MultiCameras rig = state.range(0) == 0
                                 ? stereo(fq::CameraModelTypeCodes::PINHOLE, {752, 480, 460, 460, 376, 240})
                                 : stereo(fq::CameraModelTypeCodes::UCMXI, {640, 400, 280, 280, 320, 200, 0.8});
    state.SetLabel(state.range(0) == 0 ? "pinhole 752x480" : "ucmxi 640x400");
    for (auto _ : state) {
        EpipolarPreMatcher pm(rig.cameras[0], rig.cameras[1], 4);
        benchmark::DoNotOptimize(pm.get_rects().data());
    }
}
BENCHMARK(BM_PreMatcherConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StereoCrossMatchEpipolar(benchmark::State& state) {
    const MultiCameras rig = stereo(fq::CameraModelTypeCodes::PINHOLE, {752, 480, 460, 460, 376, 240});
    const EpipolarPreMatcher pm(rig.cameras[0], rig.cameras[1], 4);
    const fq::Transform_<double> identity;
    const CameraPose a = rig.cameras[0].compose(identity), b = rig.cameras[1].compose(identity);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<float> g;
    w::Points2f p1, p2;
    w::Descriptors d1, d2;
    while (p1.size() < 500) {
        // Depth lies between 1 and 9 m, so each point is in front of both cameras. With a focal
        // length of 460 and a baseline of 0.1 m the disparity is 46 / z: 46 pixels at 1 m, about 5
        // at 9 m.
        const Eigen::Vector3d X(3 * u(rng), 2 * u(rng), 5 + 4 * u(rng));
        Eigen::Vector2d q1, q2;
        // A point that fails to project in either camera is drawn again, so entry k of both lists
        // is a view of the same point and the loop ends with exactly 500 true pairs.
        if (!project(a, X, q1) || !project(b, X, q2)) continue;
        // Both views receive the same descriptor, so a true pair has identical values. These are
        // not scaled to unit length, unlike those of random_lists.
        std::array<float, 16> v;
        for (float& x : v) x = g(rng);
        p1.push_back(q1.cast<float>());
        p2.push_back(q2.cast<float>());
        d1.push_back(w::DescriptorFACD(v));
        d2.push_back(w::DescriptorFACD(v));
    }
    // Sorts indices rather than points, because here each descriptor belongs to its point: sp and
    // sd are then filled in the same order and stay paired.
    std::vector<std::size_t> order(p2.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](auto x, auto y) { return p2[x].y() < p2[y].y(); });
    w::Points2f sp;
    w::Descriptors sd;
    for (const auto k : order) sp.push_back(p2[k]), sd.push_back(d2[k]);
    for (auto _ : state) {
        w::CM out;
        // The tolerance is 2 pixels divided by the focal length of 460, about 0.0043 in normalised
        // image units.
        w::stereo_cross_match_epipolar(p1, d1, sp, sd, out, 0.4f, pm, EpipolarConstraint(a, b, 2.0 / 460));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StereoCrossMatchEpipolar)->Unit(benchmark::kMicrosecond);

// Builds a local map and a frame that sees all of it, 1000 points in each of two cameras, then
// times match_loc alone. Neither input is rebuilt between iterations.
void BM_MatchLoc(benchmark::State& state) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::normal_distribution<float> g;
    const UCM ucm = make_ucm(fq::CameraModelTypeCodes::PINHOLE, {752, 480, 460, 460, 376, 240});
    LocalBase local;
    ResultLoc result;
    auto& map = local.local_map;
    for (int c = 0; c < 2; ++c) {
        map.cameras.cameras.emplace_back(
            fq::Transform_<float>(Eigen::Matrix3f::Identity(), Eigen::Vector3f(0.1f * c, 0, 0)), ucm.model_f());
        const std::size_t first = map.p3ds.size(), start = result.p2ds.size();
        std::vector<std::pair<Eigen::Vector2f, w::DescriptorFACD>> features;
        // Counts accepted points of this camera only; draws that fail to project are repeated.
        while (map.p3ds.size() - first < 1000) {
            const Eigen::Vector3f pc(u(rng), u(rng), 3 + u(rng));
            Eigen::Vector2f pixel;
            if (!ucm.model_f()->project(pc.data(), pixel.data())) continue;
            std::array<float, 16> v;
            for (float& x : v) x = g(rng);
            // The point was drawn in camera c's own frame. Adding the same 0.1 * c offset as the
            // extrinsic above takes it to the frame shared by both cameras.
            map.p3ds.push_back(pc + Eigen::Vector3f(0.1f * c, 0, 0));
            // The size is read after the push, so the identifiers start at 1 and are one above the
            // point's index.
            map.i3ds.push_back(map.p3ds.size());
            map.descriptors.push_back(w::DescriptorFACD(v));
            map.p2ds.push_back(pixel);
            // The frame's feature lies half a pixel away from the map's pixel on each axis, well
            // within the 10-pixel window set below, and has the same descriptor.
            features.emplace_back(pixel + Eigen::Vector2f(0.5f, -0.5f), w::DescriptorFACD(v));
        }
        // Half-open bounds: camera 0 owns [0, 1000) and camera 1 owns [1000, 2000).
        map.ranges.emplace_back(0, c, first, map.p3ds.size());
        // Sorts by y within one camera, moving each pixel together with its descriptor. The map
        // side keeps the order in which it was drawn.
        std::sort(features.begin(), features.end(), [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
        for (const auto& [p, d] : features) result.p2ds.push_back(p), result.descriptors.push_back(d);
        result.ranges.emplace_back(0, c, start, result.p2ds.size());
    }
    Config config;
    config.loc_matcher.min_score = 0.8f;
    config.loc_matcher.window_x = 10;
    config.loc_matcher.window_y = 10;
    for (auto _ : state) {
        const MiniBase b = match_loc(local, result, config);
        benchmark::DoNotOptimize(b.p2ds.data());
    }
}
BENCHMARK(BM_MatchLoc)->Unit(benchmark::kMicrosecond);

// The EuRoC excerpt's features, detected once; empty when the shared data is absent.
struct EurocData {
    std::optional<wq::test::EurocRig> euroc;
    std::vector<std::array<wq::test::EurocFeatures, 2>> features;
    std::vector<w::Overlap> overlaps;
    MultiCameras rig;
    CameraPose pose0, pose1;
    Config preset;
};

// The static is filled on the first call. run_euroc makes that call before its loop, so reading
// the images and detecting features is not timed.
const EurocData& euroc_data() {
    static const EurocData data = [] {
        EurocData d;
        const std::filesystem::path mav0 = WQ_EUROC_MAV0;
        // Returning early leaves features empty and euroc unset; callers test features before they
        // use anything else.
        if (!std::filesystem::exists(mav0)) return d;
        d.euroc = wq::test::read_euroc_rig(mav0);
        for (const auto& [file0, file1] : wq::test::euroc_pairs(mav0))
            d.features.push_back({wq::test::detect_euroc_features(file0), wq::test::detect_euroc_features(file1)});
        Config config;
        config.device_uuid = "euroc-micro-bench";
        config.fisheyes_calibration = d.euroc->calibration();
        config.num_camera = 2;
        d.overlaps = create_overlaps(config);
        d.rig = convert_calibration(config.fisheyes_calibration);
        // Composing with the identity places the rig at the world origin, so the two poses are
        // those of the cameras within the rig.
        const fq::Transform_<double> identity;
        d.pose0 = d.rig.cameras[0].compose(identity);
        d.pose1 = d.rig.cameras[1].compose(identity);
        d.preset.update_resolution(752, 480);
        return d;
    }();
    return data;
}

// One EuRoC pair per iteration, cycling through the excerpt.
template <typename Match>
void run_euroc(benchmark::State& state, Match match) {
    const EurocData& d = euroc_data();
    // Must return here: with no pairs, the loop would index an empty vector and take a remainder
    // by zero.
    if (d.features.empty()) {
        state.SkipWithError("EuRoC excerpt not found at " WQ_EUROC_MAV0);
        return;
    }
    std::size_t k = 0, matches = 0, pairs = 0;
    for (auto _ : state) {
        const auto& f = d.features[k];
        k = (k + 1) % d.features.size();
        w::CM out;
        match(d, f[0], f[1], out);
        matches += out.size();
        ++pairs;
        benchmark::DoNotOptimize(out.data());
    }
    // The divisor is at least 1, so a run without pairs gives 0 instead of 0 / 0.
    state.counters["matches_per_pair"] = double(matches) / double(std::max<std::size_t>(pairs, 1));
}

// The preset stereo window (70 x 70 pixels at 752 x 480) with no epipolar test.
void preset_window(const EurocData& d, const wq::test::EurocFeatures& f0, const wq::test::EurocFeatures& f1,
                   w::CM& out) {
    std::vector<bool> m0(f0.points.size(), true), m1(f1.points.size(), true);
    w::match_cross_area(f0.points, f0.descriptors, m0, w::Range(0, 0, 0, f0.points.size()), f1.points, f1.descriptors,
                        m1, w::Range(0, 1, 0, f1.points.size()), out, d.preset.stereo_matcher, w::Ordered<1>{});
}

// Also reports the fraction of the window's pairs within 1 pixel of the epipolar line: how well
// the descriptors alone discriminate.
void BM_EurocPresetWindow(benchmark::State& state) {
    run_euroc(state, preset_window);
    const EurocData& d = euroc_data();
    // run_euroc has already marked the benchmark as skipped in this case, and euroc is unset, so
    // it must not be dereferenced below.
    if (d.features.empty()) return;
    const wq::test::EurocEpipolar check(*d.euroc);
    std::size_t within = 0, total = 0;
    // A separate untimed pass that visits each pair once, so the fraction does not depend on how
    // many iterations ran.
    for (const auto& [f0, f1] : d.features) {
        w::CM out;
        preset_window(d, f0, f1, out);
        w::Points2f p0, p1;
        // A match refers to its two points rather than holding copies, so the feature lists must
        // outlive out.
        for (const auto& [a, b] : out) p0.push_back(*a), p1.push_back(*b);
        for (const double e : check.distances(p0, p1)) within += e <= 1.0 ? 1 : 0;
        total += out.size();
    }
    state.counters["within_1px"] = double(within) / double(std::max<std::size_t>(total, 1));
}
BENCHMARK(BM_EurocPresetWindow)->Unit(benchmark::kMicrosecond);

void BM_EurocStereoCrossMatchEpipolar(benchmark::State& state) {
    run_euroc(state, [](const EurocData& d, const auto& f0, const auto& f1, w::CM& out) {
        // Entry 3 of the calibration values is fy, which turns a 2-pixel tolerance in camera 1
        // into normalised units.
        const double fy1 = d.euroc->cameras[1].values[3];
        w::stereo_cross_match_epipolar(f0.points, f0.descriptors, f1.points, f1.descriptors, out, 0.4f,
                                       *d.overlaps[0].pre_matcher, EpipolarConstraint(d.pose0, d.pose1, 2.0 / fy1));
    });
}
BENCHMARK(BM_EurocStereoCrossMatchEpipolar)->Unit(benchmark::kMicrosecond);

void BM_EurocRectifiedRows(benchmark::State& state) {
    run_euroc(state, [](const EurocData& d, const auto& f0, const auto& f1, w::CM& out) {
        const auto& c = d.rig.cameras;
        // Takes extrinsics and models straight from the rig, whereas the epipolar benchmark above
        // uses composed poses and a pre-matcher built in advance.
        const w::TinEpipolarConstraint pair{c[0].extrinsic(), c[0].ucm, c[1].extrinsic(), c[1].ucm};
        w::match_cross_area_epipolar_v2(f0.points, f0.descriptors, w::Range(0, 0, 0, f0.points.size()), f1.points,
                                        f1.descriptors, w::Range(0, 1, 0, f1.points.size()), out, pair,
                                        d.preset.stereo_matcher);
    });
}
BENCHMARK(BM_EurocRectifiedRows)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main(), which runs the benchmarks registered in the whole linked program, so no other
// source linked with it may define one.
BENCHMARK_MAIN();
