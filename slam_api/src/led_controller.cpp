// The public LED controller tracker over ctrl::Controller.
#include "fq/led_controller.h"
#include "slam_api/src/led_controller_private.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam_api/src/api_conversions.h"
#include "slam_api/src/led_controller_conversions.h"

#include <stdexcept>
#include <utility>

namespace fq {

namespace led {

// The tracker hands the confidence over beside the pose, so it is written after the conversion:
// 15.9 becomes 15.
Pose toPublic(const w::PoseT& pose, double confidence) {
    Pose out = core_to_api(pose);
    out.confidence = static_cast<std::int32_t>(confidence);
    return out;
}

ctrl::Controller::HeadsetPoseAt wrapHeadset(LedController::HeadsetPoseAt headsetPoseAt) {
    // Checked while wrapping, so an empty function fails in the LedController constructor, before
    // a tracker exists, and not at the first pose query.
    if (!headsetPoseAt) throw std::invalid_argument("LedController: the headset pose function is empty");
    return [f = std::move(headsetPoseAt)](double time) {
        const std::shared_ptr<Pose> pose = f(time);
        // The bound itself passes: 14 is refused, 15 is converted.
        if (!pose || pose->confidence < 15) return w::PoseT(fq::Transform_<double>(), -1.0);
        return api_to_core(*pose);
    };
}

ctrl::Controller::OnControllerPose wrapOnPose(LedController::OnPose onPose) {
    // A lambda around an empty function would look set to the tracker and throw
    // std::bad_function_call when called.
    if (!onPose) return {};
    return [f = std::move(onPose)](ctrl::Controller::ControllerId id, const w::PoseT& pose, double confidence) {
        f(id, toPublic(pose, confidence));
    };
}

}  // namespace led

LedController::LedController(Type type, const CalibrationModels& calibration, HeadsetPoseAt headsetPoseAt,
                             OnPose onPose, bool synthetic, ImuCalibrationMode mode, std::uint64_t randomSeed)
    : impl(std::make_unique<Private>(type, api_to_core(calibration), led::wrapHeadset(std::move(headsetPoseAt)),
                                     led::wrapOnPose(std::move(onPose)), synthetic, mode, randomSeed)) {}

LedController::~LedController() = default;

void LedController::pushControllerImu(const Imu& sample, ControllerId id) {
    impl->pushControllerImu(api_to_core(sample), id);
}

// Checks the images in turn before converting any, so one bad image drops the whole set and the
// tracker does not get part of it.
void LedController::pushLedFrames(const GrayscaleImages& images) {
    for (const GrayscaleImage& image : images.images) {
        if (image.width <= 0 || image.height <= 0 || !image.data) {
            // The rate limit covers the message alone; the set is dropped whether or not a line is
            // written.
            if (impl->refused.admit(w::now()))
                FQ_LOG(fq::log::ERROR) << "LedController::pushLedFrames(): frame set dropped: an image is "
                                       << image.width << "x" << image.height << (image.data ? "" : " without pixels");
            return;
        }
    }
    const std::shared_ptr<w::Frames> frames = api_to_core(images, 0);
    std::vector<fqMat> core;
    core.reserve(frames ? frames->size() : 0);
    if (frames)
        for (const w::Frame& frame : frames->frames) core.push_back(frame.image);
    // The set carries a single time, that of its first frame. A conversion without frames still
    // reaches the tracker, as an empty list with time -1; the test also keeps front() off an empty
    // list.
    impl->pushLedFrames(core, core.empty() ? -1.0 : frames->frames.front().time);
}

void LedController::pushControllerSlamPose(const Pose& pose) {
    const w::PoseT core = api_to_core(pose);
    impl->pushControllerSlamPose(core, core.time);
}

std::map<LedController::ControllerId, Pose> LedController::getControllersPoseInWorldAt(double time) const {
    std::map<ControllerId, Pose> out;
    // Each answer is a pose with its confidence; a controller the tracker gives no answer for has
    // no entry in the result.
    for (const auto& [id, answer] : impl->getControllersPoseInWorldAt(time))
        out[id] = led::toPublic(answer.first, answer.second);
    return out;
}

bool LedController::syntheticLEDs() const { return impl->syntheticLEDs(); }

}  // namespace fq
