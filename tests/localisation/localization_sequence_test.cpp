// The frame localisation driver over a 10-second synthetic moving sequence (seed 1): every frame
// against the local map of its two nearest ground-truth keyframes (one every 0.5 s), predicted at
// constant velocity from the previous results.
#include "slam/localisation/localization.h"

#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_local_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>

namespace {


// p1 moved on by the motion from p0 to p1.
w::PoseT constant_velocity(const w::PoseT& p0, const w::PoseT& p1, double time) {
    // Repeats the last step as seen from the body: the motion is expressed in p0's frame and
    // replayed in p1's. If p1 has moved 0.1 along x and turned 90 degrees about z, the next step
    // goes along y, to (0.1, 0.1, 0). The motion is not scaled by time, so the frames have to be
    // evenly spaced.
    w::PoseT p = p1;
    const Eigen::Matrix3d dR = p0.R.transpose() * p1.R;
    p.R = p1.R * dR;
    p.t = p1.t + p1.R * (p0.R.transpose() * (p1.t - p0.t));
    p.time = time;
    return p;
}

TEST(LocalizationSequence, EveryFrameAgainstItsTwoNearestKeyframes) {
    const auto mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-10s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << mav0 << " missing (target synth_moving-10s)";
    const auto rig = wq::test::read_euroc_rig(mav0);
    const auto truth = wq::test::EurocGroundTruth::read(mav0);
    std::vector<wq::test::EurocStereo> pairs;
    for (const auto& files : wq::test::euroc_pairs(mav0)) pairs.push_back(wq::test::read_euroc_stereo(files));
    ASSERT_EQ(pairs.size(), 200u);
    const std::size_t every = 10;  // 0.5 s at 20 Hz
    // Integer division rounds down to a multiple of 10: 199 / 10 * 10 = 190.
    const std::size_t last_keyframe = (pairs.size() - 1) / every * every;
    // Each base is built on first use and shared by the frames that need it. References into a
    // std::map survive later insertions, so the one base_of returns stays valid.
    std::map<std::size_t, LocalBase> bases;  // by first keyframe
    auto base_of = [&](std::size_t k) -> LocalBase& {
        // Frame 57 gives 50, hence keyframes 50 and 60. Frame 195 would give 190, which has no
        // successor, so it is held at 180 and uses 180 and 190.
        const std::size_t lo = std::min(k / every * every, last_keyframe - every);  // the bracketing keyframes
        auto it = bases.find(lo);
        if (it == bases.end()) {
            const std::vector<const wq::test::EurocStereo*> views{&pairs[lo], &pairs[lo + every]};
            const std::vector<fq::Transform_<double>> poses{truth.pose_at(pairs[lo].time),
                                                            truth.pose_at(pairs[lo + every].time)};
            it = bases.emplace(lo, wq::test::euroc_local_base(rig, views, poses)).first;
        }
        return it->second;
    };
    const Config config = wq::test::euroc_localization_config();
    const auto detectors = create_detectors(config);
    w::PoseT before(truth.pose_at(pairs[0].time), pairs[0].time), last = before;
    double sum_m2 = 0, sum_deg2 = 0, worst_m = 0, worst_deg = 0;
    std::size_t fewest = SIZE_MAX;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE(k);
        ResultLoc r;
        r.frames = pairs[k].frames;
        // Two results are needed for a velocity. At frame 1, before is still the ground truth of
        // frame 0 and last its estimate, so their difference would be an error rather than a
        // motion.
        r.pose = k < 2 ? w::PoseT(last, pairs[k].time) : constant_velocity(before, last, pairs[k].time);
        r.previous_pose = last;
        localization(detectors, base_of(k).local_map, r, config);
        EXPECT_GE(r.matched_p3ds.size(), config.min_inlier_to_be_localized);
        const fq::Transform_<double> t = truth.pose_at(pairs[k].time);
        const double m = (r.pose.t - t.t).norm();
        const double d = Eigen::AngleAxisd(r.pose.R.transpose() * t.R).angle() * 180.0 / M_PI;
        sum_m2 += m * m;
        sum_deg2 += d * d;
        worst_m = std::max(worst_m, m);
        worst_deg = std::max(worst_deg, d);
        fewest = std::min(fewest, r.matched_p3ds.size());
        // before has to take the old value first; swapping these two lines would make both poses
        // equal and the predicted velocity zero.
        before = last;
        last = r.pose;
    }
    const double n = double(pairs.size());
    // The root mean square weighs large errors more than a mean would. The limits below apply to
    // it, while the worst frame is only printed.
    const double rms_m = std::sqrt(sum_m2 / n), rms_deg = std::sqrt(sum_deg2 / n);
    std::cout << "Moving sequence: " << pairs.size() << " frames, inliers min " << fewest << ", RMS " << rms_m * 100
              << " cm " << rms_deg << " deg, worst " << worst_m * 100 << " cm " << worst_deg << " deg\n";
    EXPECT_LE(rms_m, 0.02);
    EXPECT_LE(rms_deg, 0.3);
}

}  // namespace
