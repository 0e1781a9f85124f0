// fq::HandFusion and fq::HandFusionAutoLeftRight: the 3-D poses of the 21 joints of a hand from
// its detected 2-D keypoints and a ToF depth image, for a given hand side or deciding the side.
#pragma once

#include "slam_types.h"

#include <memory>
#include <vector>

namespace fq {

// Joints in keypoint order: 0 wrist, 1-4 thumb, 5-8 index, 9-12 middle, 13-16 ring, 17-20 little
// finger, each from its base to its tip. Both camera poses map camera coordinates into one common
// frame, in which the joint poses are returned. The nine rotation values of every Transform taken
// or returned here are the matrix column by column (unlike the rest of this interface, which
// writes rows). The ToF buffer holds width × height 32-bit floats (metres, row by row): the
// caller's contract, since the record carries no byte count. One caller at a time.
class HandFusion {
public:
    class Private;

    // The keypoint camera(s) and the ToF camera(s); the camera is chosen by image size.
    HandFusion(const CalibrationModels& keypointCalibration, const CalibrationModels& depthCalibration);
    virtual ~HandFusion();

    // One fit; side false: right hand, true: left hand. jointPoses gets one pose per keypoint;
    // confidences gets per keypoint the distance in metres between the joint and the keypoint's
    // viewing ray, then the fit's RMS (one value more than jointPoses). Both are empty when no
    // hand is found or the input cannot be used (more than 21 keypoints, a ToF frame without
    // pixels: one ERROR line). An image or ToF size without a camera of that size throws
    // std::runtime_error "No matching camera model for this resolution", the outputs unchanged.
    void process(const std::vector<Array<double, 2>>& keypoints, int width, int height, const Transform& cameraPose,
                 const ToF& tof, const Transform& tofPose, bool side, std::vector<Transform>& jointPoses,
                 std::vector<double>& confidences);

    // The hand size restarts at 1 on the next fit.
    void reset();

private:
    std::shared_ptr<Private> impl;
};

class HandFusionAutoLeftRight {
public:
    // Any other value (0) is undecided.
    enum Handed { Right = 1, Left = 2 };

    HandFusionAutoLeftRight(const CalibrationModels& keypointCalibration, const CalibrationModels& depthCalibration);
    virtual ~HandFusionAutoLeftRight();

    // handed Right or Left: one fit of that side. Otherwise both sides are fitted and the one with
    // the smaller RMS is kept and written to handed (the left on equal RMS; a fit that finds no
    // hand counts as an infinite RMS). When neither finds a hand, handed stays as it was and both
    // outputs are empty.
    void process(const std::vector<Array<double, 2>>& keypoints, int width, int height, const Transform& cameraPose,
                 const ToF& tof, const Transform& tofPose, Handed& handed, std::vector<Transform>& jointPoses,
                 std::vector<double>& confidences);

    HandFusion rightFusion;
    HandFusion leftFusion;
};

}  // namespace fq
