// fq::AprilTagDetector: AprilTags (families "16h5", "25h9", "36h11", "41h12") in grey images,
// single-tag poses, and the pose of a tag set of known layout, in the calibration's rig frame.
#pragma once

#include "slam_types.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fq {

// Images: the library reads width × height bytes of each image's buffer, which must hold them (the
// record carries no byte count). An image of width or height above 16384, or without pixels, or
// too small to hold a tag of the family (a side under 8 pixels plus the family's border cells: 14
// for "16h5", 15 for "25h9", 16 for "36h11", 13 for "41h12"), gives an empty result and one WARNING. Pose operations given k images or detections per
// tag use cameras 0 .. k-1 of the rig (image i is camera i); more than the rig's cameras: the
// extra ones are ignored with one WARNING. Operations may run from several threads at once.
class AprilTagDetector {
public:
    // Corners (column, row) in pixels, pixel centres at integers; corner k is the image of the tag
    // corner k of the tag frame: (s, s, 0), (s, 0, 0), (0, 0, 0), (0, s, 0) for side s.
    struct TagDetection {
        std::int32_t id = 0;
        Array<Array<double, 2>, 4> corners{};
        double confidence = 0.0;  // at most 1: the tag's image area against a quarter of the image's
    };
    // p_rig = R p_tag + t, rotation row by row.
    struct TagPose {
        std::int32_t id = 0;
        Array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
        Array<double, 3> translation{};
        double confidence = 0.0;
    };
    // A tag of a set: its side and its pose in the set's frame (p_set = R p_tag + t).
    struct TagPoseInfo {
        std::int32_t id = 0;
        double size = 0.0;
        Transform pose;
    };

    AprilTagDetector(const CalibrationModels::CalibrationModel& model, const std::string& family, bool refine_corners);
    AprilTagDetector(const CalibrationModels& models, const std::string& family, bool refine_corners);
    // No calibration: detections (negative confidences), no poses.
    AprilTagDetector(const std::string& family, bool refine_corners);

    // Ascending id.
    std::vector<TagDetection> detect(const GrayscaleImage& image);
    // Tag id -> one detection per image; only tags every image shows.
    std::map<int, std::vector<TagDetection>> detect(const GrayscaleImages& images);
    std::vector<TagPose> detect(const GrayscaleImage& image, double size) const;
    std::vector<TagPose> detect(const GrayscaleImages& images, double size) const;
    std::vector<TagPose> detectionToPoses(const std::vector<TagDetection>& detections, double size);
    // An id without entry in sizes gets no pose (a side must be finite and above 0).
    std::vector<TagPose> detectionToPoses(const std::vector<TagDetection>& detections, std::map<int, double> sizes);
    std::vector<TagPose> detectionsToPoses(const std::map<int, std::vector<TagDetection>>& detections, double size);
    // The set's pose in the rig frame and 1 / (mean squared corner error in px² + 1); (identity,
    // -1.0) on failure, also for a layout holding an infinite or NaN value (logged as an error). A
    // listed id that appears twice: the later entry holds. std::runtime_error when a detection
    // vector is longer than the rig's cameras.
    std::pair<Transform, double> detectionsToPose(const std::map<int, std::vector<TagDetection>>& detections,
                                                  const std::vector<TagPoseInfo>& tags);
    // The same from the detections of one image (camera 0).
    std::pair<Transform, double> detectionsToPose(const std::vector<TagDetection>& detections,
                                                  const std::vector<TagPoseInfo>& tags);

    class Impl;

private:
    std::shared_ptr<Impl> impl;
};

}  // namespace fq
