/*
 * Adapts the fq AprilTag library to the detector interface of wq: a call converts its arguments
 * with the convert_ helpers, runs the library detector held in m_detector and converts the answer
 * back, so callers meet no library types. Detection can go straight to poses when a tag size is
 * given, or in two steps, detections first and detectionsToPoses afterwards. The QR class has the
 * same shape but logs an error on construction and answers its calls with empty results.
 */
#include <wq/tag_detector.h>

#include "sdk/core/logger.h"
#include "sdk/slam/conversions.h"

#include <fq/apriltag_detector.h>

namespace wq {

using LibraryDetection = fq::AprilTagDetector::TagDetection;
using LibraryPose = fq::AprilTagDetector::TagPose;

// The camera model and extrinsic are converted once, here, and handed to the library detector;
// later calls pass only images or detections, so a changed calibration needs a new detector
// object.
AprilTagDetector::AprilTagDetector(const PolynomialDistortionCameraModel& model, const Transform& extrinsic,
                                   const std::string& tagFamily, bool refineCorners)
    : m_detector(std::make_shared<fq::AprilTagDetector>(convert_(model, extrinsic), tagFamily, refineCorners)) {}

AprilTagDetector::AprilTagDetector(const SpecialUnifiedCameraModel& model, const Transform& extrinsic,
                                   const std::string& tagFamily, bool refineCorners)
    : m_detector(std::make_shared<fq::AprilTagDetector>(convert_(model, extrinsic), tagFamily, refineCorners)) {}

AprilTagDetector::AprilTagDetector(const UnifiedCameraModel& model, const Transform& extrinsic,
                                   const std::string& tagFamily, bool refineCorners)
    : m_detector(std::make_shared<fq::AprilTagDetector>(convert_(model, extrinsic), tagFamily, refineCorners)) {}

// Takes no camera model, so the library detector is built from the tag family and the corner
// option alone.
AprilTagDetector::AprilTagDetector(const std::string& tagFamily, bool refineCorners)
    : m_detector(std::make_shared<fq::AprilTagDetector>(tagFamily, refineCorners)) {}

AprilTagDetector::AprilTagDetector(const std::vector<CalibrationEx>& calibrations, const std::string& tagFamily,
                                   bool refineCorners)
    : m_detector(std::make_shared<fq::AprilTagDetector>(convert_(calibrations), tagFamily, refineCorners)) {}

AprilTagDetector::~AprilTagDetector() = default;

TagDetectionsById AprilTagDetector::detect(const FisheyeImages& images) {
    return convertMap_<TagDetection>(m_detector->detect(convert_(images)));
}

std::vector<TagDetection> AprilTagDetector::detect(const GrayScaleImage& image) {
    return convertVector_<TagDetection>(m_detector->detect(convert_(image)));
}

std::vector<TagPose> AprilTagDetector::detect(const GrayScaleImage& image, double tagSize) {
    return convertVector_<TagPose>(m_detector->detect(convert_(image), tagSize));
}

std::vector<TagPose> AprilTagDetector::detect(const FisheyeImages& images, double tagSize) {
    return convertVector_<TagPose>(m_detector->detect(convert_(images), tagSize));
}

// Converts in both directions: the detections are first turned back into library ones, since the
// library computes poses from its own type.
std::vector<TagPose> AprilTagDetector::detectionsToPoses(const TagDetectionsById& detections, double tagSize) {
    return convertVector_<TagPose>(m_detector->detectionsToPoses(convertMap_<LibraryDetection>(detections), tagSize));
}

// Same round trip for a flat list. The library's method for it is spelled detectionToPoses,
// without the plural s of the one used for the map.
std::vector<TagPose> AprilTagDetector::detectionsToPoses(const std::vector<TagDetection>& detections, double tagSize) {
    return convertVector_<TagPose>(m_detector->detectionToPoses(convertVector_<LibraryDetection>(detections), tagSize));
}

namespace {
void logQrNotImplemented() { log::getLogger()->error("QrCodeDetector not implemented"); }
}  // namespace

QrCodeDetector::QrCodeDetector(const PolynomialDistortionCameraModel&, const Transform&, const std::string&, bool) {
    logQrNotImplemented();
}

QrCodeDetector::QrCodeDetector(const SpecialUnifiedCameraModel&, const Transform&, const std::string&, bool) {
    logQrNotImplemented();
}

QrCodeDetector::QrCodeDetector(const UnifiedCameraModel&, const Transform&, const std::string&, bool) {
    logQrNotImplemented();
}

QrCodeDetector::QrCodeDetector(const std::string&, bool) { logQrNotImplemented(); }

QrCodeDetector::QrCodeDetector(const std::vector<CalibrationEx>&, const std::string&, bool) { logQrNotImplemented(); }

QrCodeDetector::~QrCodeDetector() = default;

// An empty result here reads the same as a frame without tags; the error logged at construction is
// what tells the two apart.
TagDetectionsById QrCodeDetector::detect(const FisheyeImages&) { return {}; }
std::vector<TagDetection> QrCodeDetector::detect(const GrayScaleImage&) { return {}; }
std::vector<TagPose> QrCodeDetector::detect(const GrayScaleImage&, double) { return {}; }
std::vector<TagPose> QrCodeDetector::detect(const FisheyeImages&, double) { return {}; }
std::vector<TagPose> QrCodeDetector::detectionsToPoses(const TagDetectionsById&, double) { return {}; }
std::vector<TagPose> QrCodeDetector::detectionsToPoses(const std::vector<TagDetection>&, double) { return {}; }
std::string QrCodeDetector::getCode(int) const { return {}; }

}  // namespace wq
