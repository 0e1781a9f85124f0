/*
 * Gives the colour and fisheye cameras their tag detection members, along two separate paths.
 * Detectors started by identifier are handed to TagDetector's static functions, which are then
 * asked for results with the same identifier. The fisheye detectTags calls instead work at once on
 * the caller's thread: they take a given image or the latest frame set, fetch a detector for the
 * tag family from a per-object cache, and return the tags found. That cache and the latest frame
 * live in TagState, filled on first use and guarded by two mutexes.
 */
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/slam/tag_detection.h"

#include <wq/color_camera.h>
#include <wq/fisheye_cameras.h>
#include <wq/tag_detector.h>

#include <mutex>
#include <unordered_map>

namespace wq {

namespace {

// The member start's own line; false (with the warning) without a SLAM object.
bool memberStartMayRun(const char* signature, const std::shared_ptr<Slam>& slam) {
    logSignature(signature);
    if (slam) return true;
    log::getLogger()->warn("Tag detector not started because slam pointer is NULL");
    return false;
}

}  // namespace

// ---- colour camera ----------------------------------------------------------------------------------

std::string ColorCameraEx::startTagDetector(std::shared_ptr<Slam> slam, const std::string& tagFamily, double tagSize,
                                            double refreshRate) {
    // Without a SLAM object the caller gets an empty identifier rather than an exception.
    if (!memberStartMayRun(__PRETTY_FUNCTION__, slam)) return {};
    return TagDetector::startTagDetector(std::static_pointer_cast<ColorCamera>(getThis()), std::move(slam), tagFamily,
                                         tagSize, refreshRate);
}

bool ColorCameraEx::stopTagDetector(const std::string& id) {
    logSignature(__PRETTY_FUNCTION__);
    return TagDetector::stopTagDetector(id);
}

std::map<int, Pose> ColorCameraEx::getTagDetections(const std::string& id) { return TagDetector::getTagDetections(id); }

std::string ColorCameraEx::getCode(const std::string& id, int index) const { return TagDetector::getCode(id, index); }

// Needs the camera to be owned by a shared_ptr already; otherwise shared_from_this throws
// std::bad_weak_ptr.
std::shared_ptr<ColorCameraEx> ColorCameraEx::getThis() { return shared_from_this(); }

// ---- fisheye cameras --------------------------------------------------------------------------------

// Lock order: detectorMutex, then frameMutex.
struct FisheyeCamerasEx::TagState {
    std::mutex detectorMutex;
    // Keyed by tag family, so calls for the same family share one detector, whatever their tag
    // size.
    std::unordered_map<std::string, std::shared_ptr<TagDetector>> detectors;
    // Negative until latestTagFrame has subscribed to the stream.
    int frameCallbackId = -1;  // guarded by detectorMutex

    // Separate from detectorMutex so that the stream's callback does not wait while getDetector
    // builds a detector under that lock.
    std::mutex frameMutex;
    FisheyeImages latest;
};

FisheyeCamerasEx::FisheyeCamerasEx() : m_tagState(std::make_unique<TagState>()) {}

FisheyeCamerasEx::~FisheyeCamerasEx() = default;

std::string FisheyeCamerasEx::startTagDetector(std::shared_ptr<Slam> slam, const std::string& tagFamily,
                                               double tagSize, double refreshRate) {
    if (!memberStartMayRun(__PRETTY_FUNCTION__, slam)) return {};
    return TagDetector::startTagDetector(std::static_pointer_cast<FisheyeCameras>(getThis()), std::move(slam),
                                         tagFamily, tagSize, refreshRate);
}

bool FisheyeCamerasEx::stopTagDetector(const std::string& id) {
    logSignature(__PRETTY_FUNCTION__);
    return TagDetector::stopTagDetector(id);
}

std::map<int, Pose> FisheyeCamerasEx::getTagDetections(const std::string& id) {
    return TagDetector::getTagDetections(id);
}

std::string FisheyeCamerasEx::getCode(const std::string& id, int index) const { return TagDetector::getCode(id, index); }

std::shared_ptr<FisheyeCamerasEx> FisheyeCamerasEx::getThis() { return shared_from_this(); }

// Returns the family's detector, building it on first request, or null while the camera has no
// calibration. The lock is held throughout, so threads asking for a new family at the same time
// end up with one shared detector.
std::shared_ptr<TagDetector> FisheyeCamerasEx::getDetector(const std::string& tagFamily) {
    std::lock_guard lock(m_tagState->detectorMutex);
    // operator[] inserts a null entry for a new family; the reference lets the code below fill it
    // in place.
    auto& cached = m_tagState->detectors[tagFamily];
    if (!cached) {
        const std::vector<CalibrationEx> calibrations = calibrationEx();
        if (calibrations.empty()) {
            // Removes the null entry just inserted. The reference cached dangles from here on,
            // hence the immediate return; the next call asks for the calibration again.
            m_tagState->detectors.erase(tagFamily);
            return nullptr;
        }
        // Only this exact name selects the QR detector; any other family string goes to the
        // AprilTag one.
        if (tagFamily == "qr-code") {
            cached = std::make_shared<QrCodeDetector>(calibrations, tagFamily, false);
        } else {
            cached = std::make_shared<AprilTagDetector>(calibrations, tagFamily, false);
        }
    }
    return cached;
}

// The stream's callback copies every frame set into the state, which lives as long as this
// object and so as long as the callback can run.
FisheyeImages FisheyeCamerasEx::latestTagFrame() {
    {
        // This lock makes the test and the registration one step, so concurrent first calls
        // subscribe once. The block ends before frameMutex is taken below.
        std::lock_guard lock(m_tagState->detectorMutex);
        if (m_tagState->frameCallbackId < 0) {
            m_tagState->frameCallbackId = registerCallback([state = m_tagState.get()](const FisheyeImages& images) {
                std::lock_guard frameLock(state->frameMutex);
                state->latest = images;
            });
        }
    }
    // Returns a copy, so detection runs without holding the lock. Right after the first
    // subscription no frame may have arrived yet, and the copy is then empty; usable() catches
    // that.
    std::lock_guard lock(m_tagState->frameMutex);
    return m_tagState->latest;
}

std::vector<std::pair<int, Pose>> FisheyeCamerasEx::detectTags(const FisheyeImages& images,
                                                               const std::string& tagFamily, double tagSize) {
    return detectTags_(getDetector(tagFamily), images, tagSize);
}

namespace {
// Looks at the first image only; later images of the set may still lack data.
bool usable(const FisheyeImages& images) { return !images.images.empty() && images.images.front().data; }
}  // namespace

std::vector<std::pair<int, Pose>> FisheyeCamerasEx::detectTags(const std::string& tagFamily, double tagSize) {
    const FisheyeImages latest = latestTagFrame();
    if (!usable(latest)) {
        log::getLogger()->trace("Cannot detect tag because no fisheyes avaiable.");
        return {};
    }
    return detectTags_(getDetector(tagFamily), latest, tagSize);
}

std::vector<std::pair<int, Pose>> FisheyeCamerasEx::detectTags(std::shared_ptr<Slam> slam,
                                                               const std::string& tagFamily, double tagSize) {
    // Fetched before the SLAM check, so even a call without a SLAM object subscribes to the stream
    // and lets later calls find a frame.
    const FisheyeImages latest = latestTagFrame();
    if (!slam) {
        log::getLogger()->trace("Cannot detect tag because no SLAM input.");
        return {};
    }
    if (!usable(latest)) {
        log::getLogger()->trace("Cannot detect tag because no fisheyes avaiable.");
        return {};
    }
    // The detections are converted with the host time of the frame they were found in, not the
    // time of this call.
    return convert_(slam, detectTags_(getDetector(tagFamily), latest, tagSize), latest.hostTimestamp);
}

// Yields pixel corners instead of poses, so neither a tag size nor a SLAM object is needed. An
// empty result can mean no tags or no calibration.
std::vector<std::pair<int, std::array<std::array<double, 2>, 4>>> FisheyeCamerasEx::detectTags(
    const GrayScaleImage& image, const std::string& tagFamily) {
    std::vector<std::pair<int, std::array<std::array<double, 2>, 4>>> out;
    const auto detector = getDetector(tagFamily);
    if (!detector) return out;
    for (const TagDetection& d : detector->detect(image)) out.emplace_back(d.tagId, d.corners);
    return out;
}

}  // namespace wq
