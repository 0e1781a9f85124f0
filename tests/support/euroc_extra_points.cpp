/*
 * Builds frames whose pose is known from ground truth, then gives such a frame extra-point matches
 * without running a localiser. Both functions share one index space: the two cameras' features lie
 * in one joined list, and a match stores its position in that list, not a per-camera number.
 */
#include "tests/support/euroc_extra_points.h"

#include "slam/geometry/projection.h"
#include "tests/support/euroc_rig.h"

#include <algorithm>
#include <string>

namespace wq::test {

std::vector<ResultLoc> euroc_posed_frames(const std::filesystem::path& mav0, const EurocGroundTruth& truth,
                                          bool clamp_to_truth) {
    std::vector<ResultLoc> frames;
    for (const auto& [file0, file1] : euroc_pairs(mav0)) {
        // The stem is an integer count of nanoseconds, scaled just as the ground truth's times
        // are, so equal stamps meet the exact-hit case of pose_at.
        const double t = double(std::stoll(file0.stem().string())) * 1e-9;
        if (!clamp_to_truth && (t < truth.begin_time() || t > truth.end_time())) continue;
        const EurocFeatures a = detect_euroc_features(file0), b = detect_euroc_features(file1);
        ResultLoc& f = frames.emplace_back();
        f.pose = w::PoseT(truth.pose_at(std::clamp(t, truth.begin_time(), truth.end_time())), t);
        f.p2ds = a.points;
        f.p2ds.insert(f.p2ds.end(), b.points.begin(), b.points.end());
        f.descriptors = a.descriptors;
        f.descriptors.insert(f.descriptors.end(), b.descriptors.begin(), b.descriptors.end());
        // With 300 and 280 features the ranges are [0, 300) and [300, 580).
        f.ranges = {w::Range(0, 0, 0, a.points.size()), w::Range(0, 1, a.points.size(), f.p2ds.size())};
        f.feature_available.assign(f.p2ds.size(), true);
    }
    return frames;
}

void match_exported_points(ResultLoc& frame, const LocalMore3dPoints& exported, const MultiCameras& rig) {
    frame.more_result = {};
    for (std::uint64_t c = 0; c < frame.ranges.size(); ++c) {
        // Taken before anything is added, so a camera without matches still gets its own empty
        // range.
        const std::size_t first = frame.more_result.obs.size();
        const CameraPose pose = rig.compose(frame.pose, c);
        const w::Range& features = frame.ranges[c];
        for (const w::Range& r : exported.ranges) {
            if (r.camera != c) continue;
            for (std::uint64_t k = r.first; k < r.end; ++k) {
                Eigen::Vector2d px;
                if (!project(pose, exported.p3ds[k].cast<double>(), px)) continue;
                int best = -1;
                // Serves as threshold and running best: a score of exactly 0.8 is refused, and on
                // a tie the earlier feature stays. Features are not reserved, so several points
                // may take the same one.
                float best_score = 0.8f;
                for (std::uint64_t j = features.first; j < features.end; ++j) {
                    if ((frame.p2ds[j].cast<double>() - px).norm() > 3.0) continue;
                    const float s = exported.descriptors[k].compare(frame.descriptors[j]);
                    if (s > best_score) best_score = s, best = int(j);
                }
                if (best >= 0) frame.more_result.add(exported.ids[k].to_int(), best, true);
            }
        }
        frame.more_result.ranges.emplace_back(0, c, first, frame.more_result.obs.size());
    }
}

}  // namespace wq::test
