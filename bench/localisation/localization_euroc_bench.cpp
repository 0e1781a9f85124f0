// One stereo frame set of the EuRoC excerpt localised against the map triangulated from the first
// ground-truth pair: the frame localisation driver (detection, matching, pose) against an OpenCV
// pipeline on the same images and map (cv::FAST, the same 16-value descriptors matched by
// cv::BFMatcher, cv::solvePnPRansac and cv::solvePnPRefineLM on camera 0); and the relocalisation
// without a prior against the base of the first five pairs. Single thread.
#include "slam/features/ufacd.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/localization.h"

#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_local_map.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include <filesystem>
#include <memory>

namespace {

// The whole excerpt is loaded at once: rig, ground truth and stereo pairs, then two maps built
// from true poses. The benchmarks only read it, so their order does not change the results.
struct EurocBench {
    wq::test::EurocRig rig;
    wq::test::EurocGroundTruth truth;
    std::vector<wq::test::EurocStereo> pairs;
    // Half-open range of the pairs whose time lies within the ground truth. Poses are asked for
    // only inside this range.
    std::size_t f0 = 0, end = 0;
    LocalBase one, five;
    Config config;

    EurocBench() {
        const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
        rig = wq::test::read_euroc_rig(mav0);
        truth = wq::test::EurocGroundTruth::read(mav0);
        for (const auto& files : wq::test::euroc_pairs(mav0)) pairs.push_back(wq::test::read_euroc_stereo(files));
        while (f0 < pairs.size() && pairs[f0].time < truth.begin_time()) ++f0;
        // Starting at f0 leaves an empty range, not an inverted one, when no pair is covered by
        // the ground truth.
        end = f0;
        while (end < pairs.size() && pairs[end].time <= truth.end_time()) ++end;
        // These are pointers into pairs, so pairs must not grow once they are taken.
        std::vector<const wq::test::EurocStereo*> views;
        std::vector<fq::Transform_<double>> poses;
        // Takes pairs f0 to f0 + 4 without comparing k with end, so the excerpt must hold at least
        // five pairs within the ground truth.
        for (std::size_t k = f0; k < f0 + 5; ++k) views.push_back(&pairs[k]), poses.push_back(truth.pose_at(pairs[k].time));
        one = wq::test::euroc_local_base(rig, {views[0]}, {poses[0]});
        five = wq::test::euroc_local_base(rig, views, poses);
        config = wq::test::euroc_localization_config();
    }
    // True pose of pair k, stamped with that pair's own time.
    w::PoseT pose(std::size_t k) const { return w::PoseT(truth.pose_at(pairs[k].time), pairs[k].time); }
};

// Seconds per frame set over the 50 ms frame period of the 20 Hz cameras.
void frame_share(benchmark::State& state) {
    // The rate divides the counted camera time by the measured seconds and the inversion flips it.
    // 100 iterations in 0.5 s stand for 5 s of camera time, so the counter shows 0.5 / 5 = 0.1.
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) * 0.05,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Built on the first call, which each benchmark makes before its loop, so loading the images is
// not timed.
EurocBench& data() {
    static EurocBench b;
    return b;
}

// Localises one pair per iteration, with the true pose of the pair before it as the prior.
void BM_Localization_EurocFrame(benchmark::State& state) {
    EurocBench& b = data();
    // Created once, so the set-up of the detectors stays out of the measured time.
    const auto detectors = create_detectors(b.config);
    std::size_t k = b.f0 + 1;
    for (auto _ : state) {
        // A fresh result per iteration keeps matches of one pair from reaching the next.
        ResultLoc r;
        r.frames = b.pairs[k].frames;
        r.pose = b.pose(k - 1);
        // The prior keeps the place of pair k - 1 but must carry the time of the pair being
        // localised.
        r.pose.time = b.pairs[k].time;
        localization(detectors, b.one.local_map, r, b.config);
        benchmark::DoNotOptimize(r.matched_p3ds.data());
        // Wraps to f0 + 1 because pair f0 is the one the map was made from. With f0 = 3 and end =
        // 10, k runs 4 to 9 and then 4 again, so end must exceed f0 + 1.
        if (++k == b.end) k = b.f0 + 1;
    }
    frame_share(state);
}
BENCHMARK(BM_Localization_EurocFrame)->Unit(benchmark::kMillisecond);

// Wraps the pixels without copying them, so the frame must outlive the returned matrix. The
// const_cast is there because cv::Mat takes a non-const pointer; callers may only read. Rows are
// taken as contiguous, with no padding.
cv::Mat as_cv(const w::Frame& f) {
    return cv::Mat(f.image.rows, f.image.cols, CV_8UC1, const_cast<std::uint8_t*>(f.image.data.get()));
}

// Copies descriptors first to end - 1 into rows scaled to unit length; descriptor first becomes
// row 0. The floor of 1e-12 on the norm avoids a division by zero for an all-zero descriptor.
cv::Mat descriptor_rows(const w::Descriptors& d, std::size_t first, std::size_t end) {
    cv::Mat m(int(end - first), 16, CV_32F);
    for (std::size_t i = first; i < end; ++i)
        for (int j = 0; j < 16; ++j) m.at<float>(int(i - first), j) = d[i].values[std::size_t(j)] / std::max(d[i].norm, 1e-12f);
    return m;
}

void BM_OpenCvPipeline_EurocFrame(benchmark::State& state) {
    EurocBench& b = data();
    const LocalMap& map = b.one.local_map;
    cv::Mat map_descriptors[2];
    // Converted once, outside the loop. Row i of camera c stands for map entry ranges[c].first +
    // i, which the lookup of the 3D points relies on.
    for (int c = 0; c < 2; ++c) map_descriptors[c] = descriptor_rows(map.descriptors, map.ranges[std::size_t(c)].first, map.ranges[std::size_t(c)].end);
    const auto& v = b.rig.cameras[0].values;
    // The matrix takes values 2 and 3 as focal lengths and 4 and 5 as the principal point; values
    // 6 to 9 follow as the four distortion coefficients.
    const cv::Mat K = (cv::Mat_<double>(3, 3) << v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 4) << v[6], v[7], v[8], v[9]);
    const cv::Ptr<cv::FastFeatureDetector> fast = cv::FastFeatureDetector::create(7);
    // Cross-checking keeps a match only when both descriptors are each other's nearest, so no
    // keypoint is paired with two map points.
    cv::BFMatcher matcher(cv::NORM_L2, true);
    const w::Base& base = w::UFACD::base(0.0f);
    std::size_t k = b.f0 + 1;
    for (auto _ : state) {
        std::vector<cv::Point3f> object;
        std::vector<cv::Point2f> image;
        for (int c = 0; c < 2; ++c) {
            const w::Frame& frame = b.pairs[k].frames.frames[std::size_t(c)];
            std::vector<cv::KeyPoint> keypoints;
            fast->detect(as_cv(frame), keypoints);
            // Keeps the strongest responses; ties with the last one kept can leave slightly more
            // than 500.
            cv::KeyPointsFilter::retainBest(keypoints, 500);
            w::Points2f points;
            for (const auto& kp : keypoints) points.emplace_back(kp.pt.x, kp.pt.y);
            w::Descriptors descriptors;
            w::DescriptorFACD::bulk_load(frame.image, points, 0, descriptors, base);
            std::vector<cv::DMatch> matches;
            matcher.match(map_descriptors[c], descriptor_rows(descriptors, 0, descriptors.size()), matches);
            // Camera 1 stops here: its detection, description and matching count in the time, but
            // the pose rests on camera 0 alone.
            if (c != 0) continue;
            for (const auto& m : matches) {
                // For unit vectors the squared distance is 2 - 2c, so 0.36 = 2 - 2c gives c =
                // 0.82.
                if (m.distance > 0.6f) continue;  // correlation above 0.82
                const auto& X = map.p3ds[map.ranges[0].first + std::size_t(m.queryIdx)];
                object.emplace_back(X.x(), X.y(), X.z());
                image.emplace_back(points[std::size_t(m.trainIdx)].x(), points[std::size_t(m.trainIdx)].y());
            }
        }
        cv::Mat rvec, tvec;
        std::vector<int> inliers;
        // The inliers are looked at only if RANSAC succeeded. With fewer than six matches the pose
        // step is skipped and tvec stays empty.
        if (object.size() >= 6 && cv::solvePnPRansac(object, image, K, D, rvec, tvec, false, 100, 2.0f, 0.99, inliers) &&
            inliers.size() >= 6) {
            std::vector<cv::Point3f> o;
            std::vector<cv::Point2f> i;
            // Only the inliers are refined; object and image are filled in step, so one index
            // serves both.
            for (const int j : inliers) o.push_back(object[std::size_t(j)]), i.push_back(image[std::size_t(j)]);
            cv::solvePnPRefineLM(o, i, K, D, rvec, tvec);
        }
        benchmark::DoNotOptimize(tvec.data);
        if (++k == b.end) k = b.f0 + 1;
    }
    frame_share(state);
}
BENCHMARK(BM_OpenCvPipeline_EurocFrame)->Unit(benchmark::kMillisecond);

void BM_FastResultLocalization_NoPrior(benchmark::State& state) {
    EurocBench& b = data();
    // Starting 40 pairs in keeps the queries clear of pairs f0 to f0 + 4, from which the base was
    // made. The range must therefore hold more than 40 pairs.
    std::size_t k = b.f0 + 40;
    for (auto _ : state) {
        ResultLoc r;
        for (std::uint64_t c = 0; c < 2; ++c) {
            const auto range = w::add_range(0, c, r.ranges, r.p2ds);
            // The features were read with the pair, so detection is not part of this time.
            const auto& f = b.pairs[k].features[c];
            r.p2ds.insert(r.p2ds.end(), f.points.begin(), f.points.end());
            // Points and descriptors are appended in the same camera order, so an index means the
            // same observation in both lists.
            r.descriptors.insert(r.descriptors.end(), f.descriptors.begin(), f.descriptors.end());
        }
        // Only the time is set; the pose itself is left at its default, as there is no prior.
        r.pose.time = b.pairs[k].time;
        fast_result_localization(r, b.five, b.config, false);
        benchmark::DoNotOptimize(r.nb_inliers);
        if (++k == b.end) k = b.f0 + 40;
    }
    frame_share(state);
}
BENCHMARK(BM_FastResultLocalization_NoPrior)->Unit(benchmark::kMillisecond);

}  // namespace
