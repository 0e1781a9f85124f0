// `wq::TagDetector` and its detectors: fiducial tags in grey images and fisheye frame sets, their
// corners and their poses, and the background detection threads started and queried by identifier.
#pragma once

#include <wq/calibration.h>
#include <wq/color_camera.h>
#include <wq/fisheye_cameras.h>
#include <wq/pose.h>
#include <wq/slam.h>
#include <wq/transform.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fq {
class AprilTagDetector;
}

namespace wq {

// One tag found in one image. Corners are pixels (column, then row; pixel centres at integers)
// in the order the detector reports them.
struct TagDetection {
    std::int32_t tagId = 0;
    std::array<std::array<double, 2>, 4> corners{};
    double confidence = 0.0;
};

// One tag with its pose: p_body = R p_tag + t (metres) when the detector's calibration carries
// the cameras' extrinsics, the camera frame otherwise.
struct TagPose {
    std::int32_t tagId = 0;
    Transform transform;
    double confidence = 0.0;
};

// Tag identifier -> that tag's detections in the images of one frame set, in image order.
using TagDetectionsById = std::map<int, std::vector<TagDetection>>;

// Detectors are created as shared pointers of their concrete type (the destructor is protected
// and not virtual: a detector is never deleted through this interface). Tag sizes are the side
// of the square tag in metres.
class TagDetector {
public:
    virtual TagDetectionsById detect(const FisheyeImages& images) = 0;
    virtual std::vector<TagDetection> detect(const GrayScaleImage& image) = 0;
    virtual std::vector<TagPose> detect(const GrayScaleImage& image, double tagSize) = 0;
    virtual std::vector<TagPose> detect(const FisheyeImages& images, double tagSize) = 0;
    virtual std::vector<TagPose> detectionsToPoses(const TagDetectionsById& detections, double tagSize) = 0;
    virtual std::vector<TagPose> detectionsToPoses(const std::vector<TagDetection>& detections, double tagSize) = 0;

    // Detection threads. A thread samples the camera's latest frame `refreshRate` times per second,
    // places each tag in the SLAM world through `slam->getPoseAt` at the frame's time and keeps,
    // per tag, the pose of its most confident observation. The family "qr-code" (exactly) runs
    // the QR placeholder, any other the AprilTag detector of that family. The result is the
    // thread's identifier (a version-4 UUID text), empty when no thread was started: an empty
    // camera or SLAM pointer, or a refresh rate that is not finite and above 0.
    static std::string startTagDetector(std::shared_ptr<ColorCamera> camera, std::shared_ptr<Slam> slam,
                                        const std::string& tagFamily, double tagSize, double refreshRate);
    static std::string startTagDetector(std::shared_ptr<FisheyeCameras> cameras, std::shared_ptr<Slam> slam,
                                        const std::string& tagFamily, double tagSize, double refreshRate);
    // Returns once the thread has ended; false for an identifier that names no thread.
    static bool stopTagDetector(const std::string& id);
    // Tag identifier -> the tag's pose in the SLAM world, stamped with the SLAM pose's times; empty
    // for an identifier that names no thread.
    static std::map<int, Pose> getTagDetections(const std::string& id);
    // The decoded content of a QR code: empty (QR decoding is not provided).
    static std::string getCode(const std::string& id, int index);

protected:
    TagDetector() = default;
    TagDetector(const TagDetector&) = default;
    TagDetector& operator=(const TagDetector&) = default;
    ~TagDetector() = default;
};

// AprilTags over the SLAM library's detector ("36h11", "41h12", "16h5", "25h9"). The switch
// refines the corners to sub-pixel accuracy. The first three take one camera's model with its
// extrinsic; the fourth no calibration (corners only: every pose operation answers empty); the
// fifth every camera of a rig (image i of a frame set is camera i). Calls may come from several
// threads: the library serialises its detection runs.
class AprilTagDetector final : public TagDetector {
public:
    AprilTagDetector(const PolynomialDistortionCameraModel& model, const Transform& extrinsic,
                     const std::string& tagFamily, bool refineCorners);
    AprilTagDetector(const SpecialUnifiedCameraModel& model, const Transform& extrinsic, const std::string& tagFamily,
                     bool refineCorners);
    AprilTagDetector(const UnifiedCameraModel& model, const Transform& extrinsic, const std::string& tagFamily,
                     bool refineCorners);
    AprilTagDetector(const std::string& tagFamily, bool refineCorners);
    AprilTagDetector(const std::vector<CalibrationEx>& calibrations, const std::string& tagFamily, bool refineCorners);
    AprilTagDetector(const AprilTagDetector&) = delete;
    AprilTagDetector& operator=(const AprilTagDetector&) = delete;
    ~AprilTagDetector();

    TagDetectionsById detect(const FisheyeImages& images) override;
    std::vector<TagDetection> detect(const GrayScaleImage& image) override;
    std::vector<TagPose> detect(const GrayScaleImage& image, double tagSize) override;
    std::vector<TagPose> detect(const FisheyeImages& images, double tagSize) override;
    std::vector<TagPose> detectionsToPoses(const TagDetectionsById& detections, double tagSize) override;
    std::vector<TagPose> detectionsToPoses(const std::vector<TagDetection>& detections, double tagSize) override;

private:
    std::shared_ptr<fq::AprilTagDetector> m_detector;
};

// QR codes: a placeholder that finds nothing. Every constructor logs "QrCodeDetector not
// implemented" at error level.
class QrCodeDetector final : public TagDetector {
public:
    QrCodeDetector(const PolynomialDistortionCameraModel& model, const Transform& extrinsic,
                   const std::string& tagFamily, bool refineCorners);
    QrCodeDetector(const SpecialUnifiedCameraModel& model, const Transform& extrinsic, const std::string& tagFamily,
                   bool refineCorners);
    QrCodeDetector(const UnifiedCameraModel& model, const Transform& extrinsic, const std::string& tagFamily,
                   bool refineCorners);
    QrCodeDetector(const std::string& tagFamily, bool refineCorners);
    QrCodeDetector(const std::vector<CalibrationEx>& calibrations, const std::string& tagFamily, bool refineCorners);
    QrCodeDetector(const QrCodeDetector&) = delete;
    QrCodeDetector& operator=(const QrCodeDetector&) = delete;
    ~QrCodeDetector();

    TagDetectionsById detect(const FisheyeImages& images) override;
    std::vector<TagDetection> detect(const GrayScaleImage& image) override;
    std::vector<TagPose> detect(const GrayScaleImage& image, double tagSize) override;
    std::vector<TagPose> detect(const FisheyeImages& images, double tagSize) override;
    std::vector<TagPose> detectionsToPoses(const TagDetectionsById& detections, double tagSize) override;
    std::vector<TagPose> detectionsToPoses(const std::vector<TagDetection>& detections, double tagSize) override;

    // Always empty.
    std::string getCode(int index) const;

private:
    std::shared_ptr<fq::AprilTagDetector> m_detector;  // stays empty
};

}  // namespace wq
