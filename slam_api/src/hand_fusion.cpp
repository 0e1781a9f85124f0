// The public hand fusion over hg::HandFusion_.
#include "fq/hand_fusion.h"

#include "slam/hand/hand_fusion.h"
#include "slam_api/src/hand_side.h"
#include "slam_api/src/api_conversions.h"

#include <limits>
#include <utility>

namespace fq {

// Adds only a name nested in HandFusion; the inherited constructor takes the two converted camera
// sets.
class HandFusion::Private : public hg::HandFusion_ {
public:
    using hg::HandFusion_::HandFusion_;
};


HandFusion::HandFusion(const CalibrationModels& keypointCalibration, const CalibrationModels& depthCalibration)
    : impl(std::make_shared<Private>(convert_to_fq_cameras(keypointCalibration), convert_to_fq_cameras(depthCalibration))) {}

HandFusion::~HandFusion() = default;

// Converts the inputs, runs the core fit and splits its pairs into two parallel lists. After a
// fit, confidences is one longer than jointPoses, because its last value is the RMS: 22 pairs give
// 21 poses and 22 values. Without a result both lists end up empty, whatever the caller had in
// them.
void HandFusion::process(const std::vector<Array<double, 2>>& keypoints, int width, int height,
                         const Transform& cameraPose, const ToF& tof, const Transform& tofPose, bool side,
                         std::vector<Transform>& jointPoses, std::vector<double>& confidences) {
    hg::Keypoints points;
    points.reserve(keypoints.size());
    for (const auto& k : keypoints) points.emplace_back(k[0], k[1]);
    w::Frame frame;
    frame.image = api_image(tof.height, tof.width, 5, tof.data, tof.size, "HandFusion::process");
    const auto result = impl->process(points, width, height, hg::from_public_columns(cameraPose), frame, hg::from_public_columns(tofPose), side);
    jointPoses.clear();
    confidences.clear();
    // Must come before the pop_back below, which is undefined on an empty vector.
    if (result.empty()) return;
    for (const auto& [pose, value] : result) {
        jointPoses.push_back(hg::to_public_columns(pose));
        confidences.push_back(value);
    }
    jointPoses.pop_back();  // the identity that accompanies the RMS
}

void HandFusion::reset() { impl->reset(); }

HandFusionAutoLeftRight::HandFusionAutoLeftRight(const CalibrationModels& keypointCalibration,
                                                 const CalibrationModels& depthCalibration)
    : rightFusion(keypointCalibration, depthCalibration), leftFusion(keypointCalibration, depthCalibration) {}

HandFusionAutoLeftRight::~HandFusionAutoLeftRight() = default;

// With handed already Right or Left, just that side's fusion runs. Otherwise both fit the same
// input into their own lists and the better one is moved out. The choice is written to handed, so
// a caller that passes the same variable again runs a single fusion from then on; if neither side
// has a result, handed stays as it was.
void HandFusionAutoLeftRight::process(const std::vector<Array<double, 2>>& keypoints, int width, int height,
                                      const Transform& cameraPose, const ToF& tof, const Transform& tofPose,
                                      Handed& handed, std::vector<Transform>& jointPoses,
                                      std::vector<double>& confidences) {
    if (handed == Right) {
        rightFusion.process(keypoints, width, height, cameraPose, tof, tofPose, false, jointPoses, confidences);
        return;
    }
    if (handed == Left) {
        leftFusion.process(keypoints, width, height, cameraPose, tof, tofPose, true, jointPoses, confidences);
        return;
    }
    std::vector<Transform> rightPoses, leftPoses;
    std::vector<double> rightConfidences, leftConfidences;
    rightFusion.process(keypoints, width, height, cameraPose, tof, tofPose, false, rightPoses, rightConfidences);
    leftFusion.process(keypoints, width, height, cameraPose, tof, tofPose, true, leftPoses, leftConfidences);
    // The plain int is compared with Right and Left, so their values must stay 1 and 2.
    const int decided = hg::decide_side(rightConfidences, leftConfidences);
    if (decided == Right) {
        handed = Right;
        jointPoses = std::move(rightPoses);
        confidences = std::move(rightConfidences);
    } else if (decided == Left) {
        handed = Left;
        jointPoses = std::move(leftPoses);
        confidences = std::move(leftConfidences);
    } else {
        jointPoses.clear();
        confidences.clear();
    }
}

}  // namespace fq

namespace hg {

int decide_side(const std::vector<double>& rightConfidences, const std::vector<double>& leftConfidences) {
    // Needed because infinity is not greater than infinity: two missing fits would otherwise come
    // out as left.
    if (rightConfidences.empty() && leftConfidences.empty()) return 0;
    const auto rms = [](const std::vector<double>& c) {
        return c.empty() ? std::numeric_limits<double>::infinity() : c.back();
    };
    // Right 2.0 and left 3.5 give 1; an empty right and left 3.5 give 2, since 3.5 is below
    // infinity.
    return rms(leftConfidences) > rms(rightConfidences) ? 1 : 2;
}

fq::Transform_<double> from_public_columns(const fq::Transform& t) {
    fq::Transform_<double> out;
    // Value k lands in row k % 3 and column k / 3: value 5 goes to row 2, column 1.
    for (int k = 0; k < 9; ++k) out.R.data()[k] = t.rotation[std::size_t(k)];
    for (int k = 0; k < 3; ++k) out.t[k] = t.translation[std::size_t(k)];
    return out;
}

fq::Transform to_public_columns(const fq::Transform_<double>& t) {
    fq::Transform out;
    // Same index order as from_public_columns, so a round trip returns the same nine values.
    for (int k = 0; k < 9; ++k) out.rotation[std::size_t(k)] = t.R.data()[k];
    for (int k = 0; k < 3; ++k) out.translation[std::size_t(k)] = t.t[k];
    return out;
}

}  // namespace hg
