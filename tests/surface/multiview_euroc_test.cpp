// Both multiview depth methods on the last keyframes (up to three; the slow excerpt often gives
// one) of a host SLAM run over the EuRoC excerpt, seeded with the run's map points. No depth truth exists, so the check is agreement
// with OpenCV's semi-global matcher on the same rectified pair.
#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/image_conversions.h"
#include "slam/surface/image_unwarpper.h"
#include "slam/surface/multiview.h"
#include "slam/surface/multiview2.h"
#include "tests/support/depth_figures.h"
#include "tests/support/euroc_slam_run.h"
#include "tests/support/sgbm_reference.h"
#include "tests/support/test_paths.h"
#include "tests/support/unwarped_keyframes.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <iostream>

namespace {

using namespace sr;

using EurocKeyframes = wq::test::MultiviewInputs;

const EurocKeyframes& eurocKeyframes() {
    static const EurocKeyframes k = [] {
        EurocKeyframes out;
        const auto mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
        const wq::test::EurocRig rig = wq::test::read_euroc_rig(mav0);
        Config config = wq::test::euroc_session_config(rig, false);
        config.parallel_mapping = false;
        const wq::test::SlamRunReport run = wq::test::run_default_front_end(mav0, config);
        if (run.keyframe_poses.empty()) return out;
        out.cameras = wq::test::unwarped_rig(rig, out.settings);
        std::map<std::int64_t, std::pair<std::filesystem::path, std::filesystem::path>> byTime;
        for (const auto& p : wq::test::euroc_pairs(mav0)) byTime[std::stoll(p.first.stem().string()) / 1000] = p;
        const std::size_t n = run.keyframe_poses.size();
        for (std::size_t i = n - std::min<std::size_t>(3, n); i < n; ++i) {
            const w::PoseT& pose = run.keyframe_poses[i];
            const auto found = byTime.lower_bound(std::int64_t(std::llround(pose.time * 1e6)) - 1);
            if (found == byTime.end()) return out;
            auto kf = wq::test::unwarped_keyframe(found->second, out.settings, pose, std::int32_t(i));
            out.keyframes[kf->id] = kf;
        }
        out.id = std::int32_t(n - 1);
        out.result.pose = run.keyframe_poses.back();
        for (const auto& p : run.map.p3ds) out.points.push_back(p);
        // Only these keyframes exist here: the graph keeps the processed one's links to them.
        const PoseGraph full(run.map);
        out.graph.graph.resize(full.graph.size());
        if (std::size_t(out.id) < full.graph.size())
            for (const auto& [other, shared] : full.graph[std::size_t(out.id)])
                if (out.keyframes.count(other) && other != out.id) out.graph.graph[std::size_t(out.id)][other] = shared;
        return out;
    }();
    return k;
}

// Median relative difference to the matcher on the pixels both give, and the share of the
// matcher's valid pixels we cover.
std::pair<double, double> agreement(const EurocKeyframes& k, const TangentPlanes& tp) {
    const std::vector<float> sgbm = wq::test::sgbmDepth(*k.keyframes.at(k.id), k.cameras[0], k.cameras[1]);
    std::vector<double> difference;
    std::size_t theirs = 0;
    for (std::size_t i = 0; i < tp.points.size(); ++i) {
        if (!(sgbm[i] >= 0.2f && sgbm[i] <= 5.0f)) continue;
        ++theirs;
        if (!tp.points[i].isZero()) difference.push_back(std::abs(tp.points[i].norm() - sgbm[i]) / sgbm[i]);
    }
    return {wq::test::median_of(difference), double(difference.size()) / double(std::max<std::size_t>(1, theirs))};
}

TEST(MultiviewTangentPlanes, EurocExcerptAgreesWithSemiGlobalMatcher) {
    const EurocKeyframes& k = eurocKeyframes();
    ASSERT_FALSE(k.keyframes.empty()) << "the SLAM run made no keyframe";
    const TangentPlanes tp = tangentPlanesMultiview(k.cameras, k.points, k.result, k.graph, k.keyframes, k.id, k.settings);
    const auto [difference, coverage] = agreement(k, tp);
    std::cout << "multiview on EuRoC: median difference " << difference * 100 << " %, covering " << coverage * 100
              << " % of the matcher's pixels" << std::endl;
    EXPECT_LE(difference, 0.03);
    // Measured 29 %: with the stereo partner alone (0.11 m) the depth interval of a cell beyond
    // about 2 m stays wider than maxDepthUncertainty and the last filter removes it.
    EXPECT_GE(coverage, 0.25);
}

TEST(MultiScaleStereo, EurocExcerptAgreesWithSemiGlobalMatcher) {
    const EurocKeyframes& k = eurocKeyframes();
    ASSERT_FALSE(k.keyframes.empty()) << "the SLAM run made no keyframe";
    const TangentPlanes tp = tangentPlanesMultiview2(k.cameras, k.points, k.result, k.graph, k.keyframes, k.id, k.settings);
    const auto [difference, coverage] = agreement(k, tp);
    std::cout << "multi-scale stereo on EuRoC: median difference " << difference * 100 << " %, covering "
              << coverage * 100 << " % of the matcher's pixels" << std::endl;
    EXPECT_LE(difference, 0.03);
    EXPECT_GE(coverage, 0.4);
}

}  // namespace
