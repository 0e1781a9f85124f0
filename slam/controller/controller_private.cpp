/*
 * Builds the tracker's shared state once, from the controller type, the camera calibration and the
 * mode, then gives one worker the job of running processLedFrames on queued frame sets. The blob,
 * calibration and rendering methods add the stored parameters and records to a call of a free
 * function in the same namespace. Synthetic mode also needs a perturbed LED model and backgrounds,
 * which the constructor prepares for simulateFisheyeImages.
 */
#include "slam/controller/controller_private.h"

#include "slam/controller/synthetic_images.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <iomanip>

namespace ctrl {

Controller::Private::Private(Type type_, const std::shared_ptr<CalibrationXModel>& calibration, bool synthetic,
                             ImuCalibrationMode mode, std::uint64_t randomSeed)
    : Private(type_, calibration, {}, {}, synthetic, mode, randomSeed) {}

Controller::Private::Private(Type type_, const std::shared_ptr<CalibrationXModel>& calibration,
                             HeadsetPoseAt headsetPoseAt_, OnControllerPose onControllerPose_, bool synthetic,
                             ImuCalibrationMode mode, std::uint64_t randomSeed)
    : headsetPoseAt(std::move(headsetPoseAt_)),
      onControllerPose(std::move(onControllerPose_)),
      type(type_),
      cameras(convert_calibration(calibration)), syntheticMode(synthetic), imuCalibMode(mode),
      seeds(randomSeed) {
    // Any calibration mode above 0 gives each search 20 ms instead of the default 4 ms.
    if (imuCalibMode > 0) relocTimeBudget = 0.02;
    LedPatterns patterns = buildLedPatterns(type, imuCalibMode);
    nbControllers = patterns.nbControllers;
    ledVisibilityAngle = patterns.ledVisibilityAngle;
    ledRadius = patterns.ledRadius;
    leds = std::move(patterns.leds);
    ledTriplets = std::move(patterns.ledTriplets);
    if (syntheticMode) {
        cameras.camera(0);  // std::out_of_range for a rig without cameras
        // The noise is drawn once here, so every rendered frame shows the same slightly wrong
        // pattern while leds[0] keeps the nominal one.
        buildSyntheticModel(leds[0], ledRadius, syntheticPositionNoise, syntheticRadiusNoise, syntheticLedModel,
                            syntheticLedRadii);
        syntheticBackgrounds = makeSyntheticBackgrounds(cameras, backgroundNoise);
    }
    // Sets wait in line instead of replacing one another; maxPendingFrameSets bounds the backlog.
    ledFramesWorker.setKeepNewestOnly(false);
    // Installed last, because the function reads through `this` the patterns and cameras filled in
    // above.
    ledFramesWorker.setFunction([this](LedFramesData& frames) {
        // An exception ends only the current frame set. Both handlers share one limiter, so a
        // failure repeating at the frame rate logs at most one line per period.
        try {
            processLedFrames(frames);
        } catch (const std::exception& e) {
            if (frameSetFailed.admit(w::now()))
                FQ_LOG(fq::log::ERROR) << "Controller::processLedFrames(): frame set failed: " << e.what();
        } catch (...) {
            if (frameSetFailed.admit(w::now()))
                FQ_LOG(fq::log::ERROR) << "Controller::processLedFrames(): frame set failed: unknown exception";
        }
    });
}

// blobMinArea is left out because detectBlobs takes the minimum area as an argument.
BlobParams Controller::Private::blobParams() const {
    BlobParams p;
    p.blobThreshold = blobThreshold;
    p.blobMinPeak = blobMinPeak;
    p.blobMinPeakLarge = blobMinPeakLarge;
    p.blobLargeArea = blobLargeArea;
    p.blobMaxArea = blobMaxArea;
    p.blobMaxElongation = blobMaxElongation;
    p.blobElongationMinArea = blobElongationMinArea;
    return p;
}

void Controller::Private::detectBlobs(const fqMat& image, int minArea, std::vector<Blob>& blobs) const {
    // The ctrl:: prefix is needed: the plain name would find this member and hide the free
    // function.
    ctrl::detectBlobs(blobParams(), image, minArea, blobs);
}

void Controller::Private::enhanceBlobImage(fqMat& image) const { ctrl::enhanceBlobImage(image); }

void Controller::Private::updateImuCalibration(const fq::Transform_<double>& pose, double time, std::size_t index) {
    if (index >= imuCalibData.size()) return;
    // The filter's offsets lock is released before the record's sample lock is taken.
    Eigen::Vector3d gyroOffset, accOffset;
    poseFilters[index].getOffsets(gyroOffset, accOffset);
    ImuCalibData& D = imuCalibData[index];
    Eigen::Matrix3d estimate;
    // Only an accepted pair writes the estimate, so returning here also keeps an unset matrix out
    // of the log.
    if (ctrl::updateImuCalibration(D, gyroOffset, pose, time, &estimate) != ImuCalibStep::Accepted) return;
    FQ_LOG(fq::log::INFO) << "Controller LEDs to IMU rotation:" << " (" << D.axisCounts[0] << " " << D.axisCounts[1]
                          << " " << D.axisCounts[2] << ")\n"
                          << std::setprecision(17) << estimate;
}

// Needs synthetic mode, since the model, radii and backgrounds stay empty otherwise.
std::vector<fqMat> Controller::Private::simulateFisheyeImages(const fq::Transform_<double>& controllerPose,
                                                              const fq::Transform_<double>& rigPose) const {
    return renderLedImages(cameras, syntheticLedModel, syntheticLedRadii, syntheticBackgrounds,
                           ledGreyLevel(blobThreshold), frameNoise, controllerPose, rigPose);
}

}  // namespace ctrl
