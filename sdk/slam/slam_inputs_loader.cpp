/*
 * Turns the device streams of one SDK device into the SLAM library's records and passes them to
 * the library's input functions. The constructor subscribes private handlers through a shared
 * gate, and the public on… methods enter the same handlers through that gate. Each handler
 * converts its item, checks what it can and calls the input on the delivering thread, with no
 * internal mutex held but the gate. Calibrations are built on demand and cached; the fisheye cache
 * also supplies the image size that fisheye handlers check against. Destruction closes the gate
 * first and only then removes the subscriptions.
 */
#include "sdk/slam/slam_inputs_loader.h"

#include "sdk/core/logger.h"
#include "sdk/slam/conversions.h"
#include "transport/platform/clock.h"

#include <wq/camera.h>
#include <wq/color_camera.h>
#include <wq/device.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace wq {
namespace {

using Model = fq::CalibrationModels::CalibrationModel;

// Process-wide identifiers, shared by every loader; several devices' transport threads draw them.
std::atomic<std::int64_t> s_imuIds{0};
// Depth images in 32-bit and 16-bit form are numbered by separate counters, so a ToF id is unique
// only among images that arrived in the same form.
std::atomic<std::int64_t> s_tof32Ids{0};
std::atomic<std::int64_t> s_tof16Ids{0};
std::atomic<std::int64_t> s_rgbIds{0};

// One descriptor is 32 bytes on the SDK side and 16 shorts on the library side. The assertion
// keeps the memcpy in attachFeatures within its destination if the array type ever changes.
constexpr std::size_t kDescriptorBytes = 32;
static_assert(sizeof(fq::Array<short, 16>) == kDescriptorBytes);

// Null both when the device has no fisheye cameras and when they do not offer the extended
// interface, so callers test the result before use.
std::shared_ptr<FisheyeCamerasEx> fisheyeStream(Device* device) {
    return std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras());
}

// Signed 16-bit millimetres (any alignment) to float metres. Blocks of a fixed size, so that the
// compiler turns each block into vector instructions.
void millimetresToMetres(const std::uint8_t* bytes, std::size_t pixels, float* metres) {
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    // Whole blocks first, then the remainder one by one: 35 pixels give two blocks of 16 and 3
    // single values. A raw value of 1500 becomes 1.5.
    for (; i + kBlock <= pixels; i += kBlock) {
        std::int16_t block[kBlock];
        // The bytes may start at an odd address, where reading through a std::int16_t pointer
        // would be undefined; memcpy has no alignment requirement.
        std::memcpy(block, bytes + 2 * i, sizeof block);
        for (std::size_t k = 0; k < kBlock; ++k) metres[i + k] = static_cast<float>(block[k]) * 0.001f;
    }
    for (; i < pixels; ++i) {
        std::int16_t value;
        std::memcpy(&value, bytes + 2 * i, sizeof value);
        metres[i] = static_cast<float>(value) * 0.001f;
    }
}

// A camera's calibrations with their special unified models; none when it does not offer them.
std::vector<CalibrationEx> calibrationsOf(const std::shared_ptr<Camera>& camera) {
    const auto ex = std::dynamic_pointer_cast<CameraEx>(camera);
    return ex ? ex->calibrationEx() : std::vector<CalibrationEx>{};
}

// The cache, or what `build` gives, stored when it is not empty. Built without the lock (the
// device may read its flash); when two threads build at once the first one stored wins.
template <typename T, typename Build>
std::shared_ptr<T> cachedOrBuilt(std::mutex& mutex, std::shared_ptr<T>& cache, Build build) {
    {
        std::lock_guard lock(mutex);
        if (cache) return cache;
    }
    auto built = build();
    // A failed build is not remembered, so the next call tries again.
    if (!built) {
        return {};
    }
    std::lock_guard lock(mutex);
    // The cache is tested again because another thread may have filled it during the build. The
    // later result is then dropped and both callers get the same object.
    if (!cache) cache = std::move(built);
    return cache;
}

// width × height × bytesPerPixel == byteCount, without overflow, and both sizes fit the
// library's int.
bool sizeMatches(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel, std::uint64_t byteCount) {
    constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The handlers cast width and height to std::int32_t after this check, so a larger value must
    // be refused here. For example, 640 × 480 at 2 bytes per pixel passes only with exactly 614400
    // bytes.
    if (width > kIntMax || height > kIntMax) return false;
    std::uint64_t pixels = 0, bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytesPerPixel, &bytes)) {
        return false;
    }
    return bytes == byteCount;
}

// Features of one camera into `image`: coordinates and 32-byte descriptors; with a size to check
// against, only those inside [0, width) × [0, height).
template <typename Features>
void attachFeatures(fq::GrayscaleImage& image, const Features& features, std::size_t camera, bool check, int width,
                    int height) {
    const auto& logger = log::getLogger();
    // A negative size counts as no features, which also keeps the casts to std::size_t in the
    // reserve calls from producing huge values.
    const std::int64_t count = std::max<std::int64_t>(features.size, 0);
    if (count == 0 || !features.keypoints || !features.descriptors) {
        logger->trace("warning: no descriptors in image {}", camera);
        return;
    }
    const float* xy = features.keypoints.get();
    const std::uint8_t* descriptors = features.descriptors.get();
    image.points.reserve(static_cast<std::size_t>(count));
    image.descriptors.reserve(static_cast<std::size_t>(count));
    std::int64_t rejected = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const float x = xy[2 * k];
        const float y = xy[2 * k + 1];
        // Written as a negated conjunction so that NaN coordinates are rejected too, since every
        // comparison with NaN is false. With a width of 640, x = 639.5 is kept and x = 640.0 is
        // rejected.
        if (check && !(x >= 0.0f && x < static_cast<float>(width) && y >= 0.0f && y < static_cast<float>(height))) {
            ++rejected;
            logger->trace("Feature coordinate outside of the image x={}/{} y={}/{}", x, width, y, height);
            continue;
        }
        // Point and descriptor are appended together, after the check, so equal indices in the two
        // vectors belong to the same feature even when some were skipped. The source offset uses
        // k, which counts the rejected ones as well.
        image.points.push_back(fq::Array<float, 2>{{x, y}});
        fq::Array<short, 16> descriptor;
        std::memcpy(descriptor.data(), descriptors + kDescriptorBytes * static_cast<std::size_t>(k), kDescriptorBytes);
        image.descriptors.push_back(descriptor);
    }
    if (rejected > 0) {
        logger->warn("Total bad features in camera {} is {}/{}", camera, rejected, count);
    }
}

// The library's record of one frame: its images with camera i's features attached to image i
// (for the first min(images, N) images); empty when an image is not of the expected size.
template <int N>
std::shared_ptr<fq::GrayscaleImages> fq_from_wq(const FisheyeImages& images, const FisheyeKeyPoints<N, 32>& keypoints,
                                                int width, int height) {
    const auto& logger = log::getLogger();
    auto set = std::make_shared<fq::GrayscaleImages>();
    set->timestamp = images.hostTimestamp;
    set->id = images.id;
    for (std::size_t i = 0; i < images.images.size(); ++i) {
        const GrayScaleImage& image = images.images[i];
        const int w = static_cast<int>(image.width);
        const int h = static_cast<int>(image.height);
        set->images.push_back(convert_(image));
        if (w != width || h != height) {
            logger->error("Images size don't match calibration, calib=({},{}),image=({},{})", width, height, w, h);
        }
        // Features are checked against the image's own size, not the calibrated one, so the check
        // also works when no calibration is cached. Images past the first N are kept without
        // features.
        if (i < static_cast<std::size_t>(N)) {
            attachFeatures(set->images.back(), keypoints.descriptors[i], i, true, w, h);
        }
        // One image of the wrong size discards the whole frame, including images already
        // converted. An expected size of -1 × -1 turns this test off.
        if (width > 0 && height > 0 && (w != width || h != height)) {
            logger->warn("Recieved fisheye {}x{} but SLAM expect {}x{}, frame is ignored.", w, h, width, height);
            return {};
        }
    }
    return set;
}

}  // namespace

// The times start at the lowest values to mean that nothing was received yet. For the doubles this
// must be lowest(): min() is the smallest positive normal number and would pass the imuHostTime >
// 0.0 test in handleKeyPointsOf.
SlamInputsLoader::SlamInputsLoader(Device* device)
    : m_inputDevice(device),
      m_lastImuHostTime(std::numeric_limits<double>::lowest()),
      m_lastImuDeviceTime(std::numeric_limits<std::int64_t>::min()),
      m_lastKeyPointsHostTime(std::numeric_limits<double>::lowest()),
      m_lastKeyPointsDeviceTime(std::numeric_limits<std::int64_t>::min()) {}

// Delegates first so that every member, the gate and the times included, is initialised before a
// stream can call a handler from another thread. Because the delegated constructor has completed
// by then, an exception thrown while subscribing runs the destructor, which removes the
// registrations already stored.
SlamInputsLoader::SlamInputsLoader(Device* device, bool withTof, bool withImu, bool withImages, bool withRgb,
                                   bool withFrames)
    : SlamInputsLoader(device) {
    plugInputs(withTof, withImu, withRgb);
    plugFisheyes(withImages, withFrames);
}

// A missing sensor is skipped silently and its id stays at -1, whereas useImu throws. This method
// neither tests for an earlier registration nor takes m_registrationMutex, so call it once, during
// construction: a second call would overwrite the ids, and the destructor could remove only the
// later registrations.
void SlamInputsLoader::plugInputs(bool withTof, bool withImu, bool withRgb) {
    if (withImu) {
        if (const auto imu = m_inputDevice->imuSensor()) {
            m_imuCallbackId = imu->registerCallback(gated<Imu>(&SlamInputsLoader::handleImu));
        }
    }
    if (withTof) {
        if (const auto tof = m_inputDevice->tofCamera()) {
            m_tofCallbackId = tof->registerCallback(gated<DepthImage>(&SlamInputsLoader::handleTof));
        }
    }
    if (withRgb) {
        if (const auto color = m_inputDevice->colorCamera()) {
            m_rgbCallbackId = color->registerCallback(gated<ColorImage>(&SlamInputsLoader::handleColor));
        }
    }
}

void SlamInputsLoader::plugFisheyes(bool withImages, bool withFrames) {
    const auto& logger = log::getLogger();
    const auto cameras = fisheyeStream(m_inputDevice);
    // These callbacks subscribe to the keypoint stream and discard what it delivers. The argument
    // type of the std::function selects the two-camera or the four-camera registration.
    const std::function<void(const FisheyeKeyPoints<2, 32>&)> ignore2 = [](const FisheyeKeyPoints<2, 32>&) {};
    const std::function<void(const FisheyeKeyPoints<4, 32>&)> ignore4 = [](const FisheyeKeyPoints<4, 32>&) {};
    if (!withImages) {
        if (!cameras) {
            logger->error("Cannot use FE keypoints for SLAM because the device has no fisheye stream.");
            return;
        }
        // The order matters: the stream is started, the cache is emptied, and only then is the
        // calibration read. The choice between two and four cameras below therefore rests on what
        // the device reports after the start.
        cameras->start();
        {
            std::lock_guard lock(m_calibrationMutex);
            m_fisheyesCalibration.reset();
        }
        // Called during construction, this virtual call runs this class's version, not an override
        // in a derived class. It also fills the cache from which the handlers take the expected
        // image size.
        const auto calibration = fisheyesCalibration();
        if (!calibration) {
            logger->error("Cannot use FE keypoints for SLAM because there is no FE calibration.");
            return;
        }
        if (calibration->calibrations.size() == 4) {
            m_keyPoints4CallbackId = cameras->registerKeyPointsCallback(
                gated<FisheyeKeyPoints<4, 32>>(&SlamInputsLoader::handleKeyPoints4));
        } else {
            m_keyPoints2CallbackId = cameras->registerKeyPointsCallback(
                gated<FisheyeKeyPoints<2, 32>>(&SlamInputsLoader::handleKeyPoints2));
        }
        return;
    }
    if (withFrames) {
        const auto calibration = fisheyesCalibration();
        if (!calibration || !cameras) {
            logger->error("Cannot load fisheyes calibration...");
            return;
        }
        // Set before the frames callback is registered, because handleFrames reads it without a
        // lock on the delivering thread and may run as soon as the registration exists.
        m_framesOf4 = calibration->calibrations.size() == 4;
        if (m_framesOf4) {
            m_keyPoints4CallbackId = cameras->registerKeyPointsCallback(ignore4);
        } else {
            m_keyPoints2CallbackId = cameras->registerKeyPointsCallback(ignore2);
        }
        m_framesCallbackId = cameras->registerFramesCallback(gated<Frames>(&SlamInputsLoader::handleFrames));
        return;
    }
    if (!cameras) {
        return;
    }
    m_imagesCallbackId = cameras->registerCallback(gated<FisheyeImages>(&SlamInputsLoader::handleImages));
    m_keyPoints2CallbackId = cameras->registerKeyPointsCallback(ignore2);
}

// The exclusive lock is granted only once no handler holds the gate in shared mode, so on return
// none is running and later ones find it closed. Calling it again is harmless, which lets a
// derived destructor and the base destructor both do so. It must not be called from inside a
// handler: that thread already holds the gate.
void SlamInputsLoader::closeGate() {
    std::unique_lock lock(m_gate->mutex);
    m_gate->open = false;
}

SlamInputsLoader::~SlamInputsLoader() {
    // Must come first, while all the members used by the handlers are still alive. The gate's lock
    // is released again before the removals below, so a callback waiting at the gate can pass, see
    // it closed and return.
    closeGate();
    // An id of -1 marks a stream that was not subscribed. The camera and sensor objects are asked
    // from the device again here, which is why the device must still exist.
    if (m_imuCallbackId >= 0) {
        if (const auto imu = m_inputDevice->imuSensor()) imu->unregisterCallback(m_imuCallbackId);
    }
    if (const auto cameras = fisheyeStream(m_inputDevice)) {
        if (m_imagesCallbackId >= 0) cameras->unregisterCallback(m_imagesCallbackId);
        if (m_keyPoints2CallbackId >= 0) cameras->unregisterKeyPointsCallback(m_keyPoints2CallbackId);
        if (m_keyPoints4CallbackId >= 0) cameras->unregisterKeyPoints4Callback(m_keyPoints4CallbackId);
        if (m_framesCallbackId >= 0) cameras->unregisterFramesCallback(m_framesCallbackId);
    }
    if (m_tofCallbackId >= 0) {
        if (const auto tof = m_inputDevice->tofCamera()) tof->unregisterCallback(m_tofCallbackId);
    }
    if (m_rgbCallbackId >= 0) {
        if (const auto color = m_inputDevice->colorCamera()) color->unregisterCallback(m_rgbCallbackId);
    }
}

void SlamInputsLoader::useImu() {
    const auto imu = m_inputDevice->imuSensor();
    if (!imu) {
        throw std::runtime_error("IMU not available in SLAM");
    }
    // The test and the registration happen under one lock, so two concurrent calls cannot both
    // subscribe and deliver each sample twice.
    std::lock_guard lock(m_registrationMutex);
    if (m_imuCallbackId < 0) {
        m_imuCallbackId = imu->registerCallback(gated<Imu>(&SlamInputsLoader::handleImu));
    }
}

void SlamInputsLoader::useTof() {
    const auto tof = m_inputDevice->tofCamera();
    std::lock_guard lock(m_registrationMutex);
    // A missing ToF camera is not an error here; the call then has no effect and may be repeated
    // later.
    if (tof && m_tofCallbackId < 0) {
        m_tofCallbackId = tof->registerCallback(gated<DepthImage>(&SlamInputsLoader::handleTof));
    }
}

// ---- calibrations ------------------------------------------------------------------------------

std::shared_ptr<fq::CalibrationModels> SlamInputsLoader::cachedFisheyes() const {
    std::lock_guard lock(m_calibrationMutex);
    return m_fisheyesCalibration;
}

// Reads the cache without building it, so a handler does not trigger a calibration read on a
// delivery thread. Until something has called fisheyesCalibration successfully, the result is {-1,
// -1} and the size checks are off.
std::pair<int, int> SlamInputsLoader::expectedSize() const {
    const auto cache = cachedFisheyes();
    // The first two values of a model are used as width and height. A camera for which no model
    // was set may have fewer, and is treated like a missing cache.
    if (!cache || cache->calibrations.empty() || cache->calibrations.front().values.size() < 2) {
        return {-1, -1};
    }
    const auto& values = cache->calibrations.front().values;
    return {static_cast<int>(values[0]), static_cast<int>(values[1])};
}

std::shared_ptr<fq::CalibrationModels> SlamInputsLoader::buildFisheyesCalibration() {
    const auto& logger = log::getLogger();
    std::vector<CalibrationEx> calibrations;
    double imuFisheyeShift = 0.0;
    if (auto* device = dynamic_cast<DeviceEx*>(m_inputDevice)) {
        if (!device->getFisheyeCalibration(calibrations, imuFisheyeShift)) {
            // A failed call may leave entries behind; clearing them makes it end in the size test
            // below, as does a device that is not a DeviceEx.
            calibrations.clear();
        }
    }
    if (calibrations.size() != 2 && calibrations.size() != 4) {
        logger->error("Fisheyes calibration not available for SLAM: " + std::to_string(calibrations.size()));
        return {};
    }
    auto models = std::make_shared<fq::CalibrationModels>();
    models->calibrations.resize(calibrations.size());
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
        const CalibrationEx& camera = calibrations[i];
        Model model;
        // The first model present is taken, in the order ucm, pdcm, seucm. A camera offering both
        // pdcm and seucm therefore uses its pdcm entry.
        if (!camera.ucm.empty()) {
            logger->debug("use ucm Fisheyes calibration.");
            model = convert_(camera.ucm.front(), camera.pose);
        } else if (!camera.pdcm.empty()) {
            logger->debug("use pdm Fisheyes calibration.");
            model = convert_(camera.pdcm.front(), camera.pose);
        } else if (!camera.seucm.empty()) {
            logger->debug("use seucm Fisheyes calibration.");
            model = convert_(camera.seucm.front(), camera.pose);
        }
        // The pose is stored even when the camera has none of the three models; only setK is
        // skipped then, so the entry keeps its place and index i still means camera i.
        std::copy(camera.pose.rotation.begin(), camera.pose.rotation.end(), models->calibrations[i].rotation.begin());
        std::copy(camera.pose.translation.begin(), camera.pose.translation.end(),
                  models->calibrations[i].translation.begin());
        if (!model.values.empty()) {
            models->setK(i, model.type, model.values.data());
        }
    }
    return models;
}

std::shared_ptr<fq::CalibrationModels> SlamInputsLoader::fisheyesCalibration() {
    return cachedOrBuilt(m_calibrationMutex, m_fisheyesCalibration, [this] { return buildFisheyesCalibration(); });
}

std::shared_ptr<std::vector<fq::CalibrationModels>> SlamInputsLoader::rgbCalibration() {
    // The return type is spelled out because the lambda returns both {} and a named pointer, from
    // which no common type can be deduced.
    return cachedOrBuilt(m_calibrationMutex, m_rgbCalibration, [this]() -> std::shared_ptr<std::vector<fq::CalibrationModels>> {
        const auto color = m_inputDevice->colorCamera();
        if (!color) {
            return {};
        }
        const std::vector<CalibrationEx> calibrations = calibrationsOf(color);
        // Exactly one calibration is accepted. Any other count gives a null result, which
        // cachedOrBuilt does not store, so a later call asks the camera again.
        if (calibrations.size() != 1) {
            log::getLogger()->error("RGB calibration not avaible for SLAM.");
            return {};
        }
        auto converted = std::make_shared<std::vector<fq::CalibrationModels>>();
        convert(*converted, calibrations);
        return converted;
    });
}

// Follows the same path as rgbCalibration, but yields a single model set instead of a vector of
// them.
std::shared_ptr<fq::CalibrationModels> SlamInputsLoader::tofCalibration() {
    return cachedOrBuilt(m_calibrationMutex, m_tofCalibration, [this]() -> std::shared_ptr<fq::CalibrationModels> {
        const auto tof = m_inputDevice->tofCamera();
        if (!tof) {
            return {};
        }
        const std::vector<CalibrationEx> calibrations = calibrationsOf(tof);
        if (calibrations.size() != 1) {
            log::getLogger()->error("ToF calibration not avaible for SLAM.");
            return {};
        }
        auto converted = std::make_shared<fq::CalibrationModels>();
        convert(*converted, calibrations);
        return converted;
    });
}

fq::Timestamp SlamInputsLoader::getTimestamp() {
    // A clock reading of 2500000 µs gives 2.5 s.
    return fq::Timestamp{static_cast<double>(FqSlam::platform::clock().now_us()) * 1e-6};
}

std::string SlamInputsLoader::getUuid() { return m_inputDevice->id(); }

// ---- handlers ----------------------------------------------------------------------------------

void SlamInputsLoader::onImu(const Imu& imu) { runGated(&SlamInputsLoader::handleImu, imu); }
void SlamInputsLoader::onTof(const DepthImage& image) { runGated(&SlamInputsLoader::handleTof, image); }
void SlamInputsLoader::onColor(const ColorImage& image) { runGated(&SlamInputsLoader::handleColor, image); }
void SlamInputsLoader::onImages(const FisheyeImages& images) { runGated(&SlamInputsLoader::handleImages, images); }
void SlamInputsLoader::onKeyPoints(const FisheyeKeyPoints<2, 32>& keypoints) {
    runGated(&SlamInputsLoader::handleKeyPoints2, keypoints);
}
void SlamInputsLoader::onKeyPoints(const FisheyeKeyPoints<4, 32>& keypoints) {
    runGated(&SlamInputsLoader::handleKeyPoints4, keypoints);
}
void SlamInputsLoader::onFrames(const Frames& frames) { runGated(&SlamInputsLoader::handleFrames, frames); }

void SlamInputsLoader::handleImu(const Imu& imu) {
    if (!imuInput) {
        return;
    }
    auto sample = std::make_shared<fq::Imu>();
    convert(*sample, imu);
    // Saturation on any axis is only traced; the sample is still delivered.
    if (imu.accelSaturation[0] || imu.accelSaturation[1] || imu.accelSaturation[2]) {
        log::getLogger()->trace("Accelerometer saturation: [{} {} {}]", sample->accel[0], sample->accel[1],
                                sample->accel[2]);
    }
    sample->id = s_imuIds.fetch_add(1);
    {
        // Both times are written under one lock so that the keypoint handler reads a matching
        // pair. The lock ends before imuInput is called, which keeps m_timesMutex a leaf in the
        // lock order.
        std::lock_guard lock(m_timesMutex);
        m_lastImuHostTime = imu.hostTimestamp;
        m_lastImuDeviceTime = imu.edgeTimestampUs;
    }
    imuInput(std::move(sample));
}

void SlamInputsLoader::handleTof(const DepthImage& image) {
    if (!tofInput || !image.data) {
        return;
    }
    auto tof = std::make_shared<fq::ToF>();
    tof->width = static_cast<std::int32_t>(image.width);
    tof->height = static_cast<std::int32_t>(image.height);
    tof->timestamp = image.hostTimestamp;
    if (image.type == DepthImage::Type::Depth_32) {
        if (!sizeMatches(image.width, image.height, 4, image.dataSize)) {
            log::getLogger()->error("Wrong size ToF image depth 32: {}x{}x{} != {}", image.width, image.height, 4,
                                    image.dataSize);
            return;
        }
        // The id is drawn after the size check, so a refused image leaves no gap in the sequence.
        // The 32-bit pixels are passed on in the image's own buffer, without conversion.
        tof->id = s_tof32Ids.fetch_add(1);
        tof->data = image.data;
        tof->size = image.dataSize;
    } else if (image.type == DepthImage::Type::Depth_16) {
        if (!sizeMatches(image.width, image.height, 2, image.dataSize)) {
            log::getLogger()->error("Wrong size ToF image depth 16 : {}x{}x{} != {}", image.width, image.height, 2,
                                    image.dataSize);
            return;
        }
        // The sizes are in bytes: 614400 bytes of 16-bit depth are 307200 pixels and become
        // 1228800 bytes of float.
        const std::size_t pixels = image.dataSize / 2;
        std::shared_ptr<float[]> metres(new float[pixels]);
        millimetresToMetres(image.data.get(), pixels, metres.get());
        tof->id = s_tof16Ids.fetch_add(1);
        // The aliasing constructor gives a byte pointer that shares ownership with the float
        // array, so the array lives as long as the library keeps the record and is freed as
        // float[].
        tof->data = std::shared_ptr<const std::uint8_t>(metres, reinterpret_cast<const std::uint8_t*>(metres.get()));
        tof->size = pixels * sizeof(float);
    } else {
        // Images of any other depth type are dropped without a log entry.
        return;
    }
    tofInput(std::move(tof));
}

void SlamInputsLoader::handleColor(const ColorImage& image) {
    if (!rgbInput || !image.data) {
        return;
    }
    auto rgb = std::make_shared<fq::RGB>();
    rgb->width = static_cast<std::int32_t>(image.width);
    rgb->height = static_cast<std::int32_t>(image.height);
    // Byte count and codec number go through as they came; nothing is decoded here.
    rgb->data_size = image.dataSize;
    rgb->timestamp = image.hostTimestamp;
    rgb->id = s_rgbIds.fetch_add(1);
    rgb->data = image.data;
    rgb->codec = static_cast<std::int32_t>(image.codec);
    rgbInput(std::move(rgb));
}

void SlamInputsLoader::handleImages(const FisheyeImages& images) {
    if (!fisheyesInput) {
        return;
    }
    const auto& logger = log::getLogger();
    // Only sets of two or four images go on; any other count, including an empty set, is logged
    // and dropped.
    if (images.images.size() != 2 && images.images.size() != 4) {
        logger->error("No stereo data for the SLAM.");
        return;
    }
    auto set = std::make_shared<fq::GrayscaleImages>();
    set->timestamp = images.hostTimestamp;
    set->id = images.id;
    for (const GrayScaleImage& image : images.images) {
        set->images.push_back(convert_(image));
    }
    const auto [width, height] = expectedSize();
    // One image of a different size drops the whole set. Without a cached calibration both values
    // are -1 and images of any size pass.
    if (width > 0 && height > 0) {
        for (const fq::GrayscaleImage& image : set->images) {
            if (image.width != width || image.height != height) {
                logger->warn("Recieved fisheye {}x{} but SLAM expect {}x{}, frame is ignored.", image.width,
                             image.height, width, height);
                return;
            }
        }
    }
    fisheyesInput(std::move(set));
}

// The two handlers have distinct names so that gated and runGated can take their addresses without
// a cast to choose an overload.
void SlamInputsLoader::handleKeyPoints2(const FisheyeKeyPoints<2, 32>& keypoints) { handleKeyPointsOf<2>(keypoints); }
void SlamInputsLoader::handleKeyPoints4(const FisheyeKeyPoints<4, 32>& keypoints) { handleKeyPointsOf<4>(keypoints); }

template <int N>
void SlamInputsLoader::handleKeyPointsOf(const FisheyeKeyPoints<N, 32>& keypoints) {
    if (!fisheyesInput) {
        return;
    }
    auto set = std::make_shared<fq::GrayscaleImages>();
    set->timestamp = keypoints.hostTimestamp;
    set->id = keypoints.id;
    // The N images carry no pixels here, only features and, when a calibration is cached, the
    // calibrated size. The library still gets one entry per camera when a camera has no features.
    set->images.resize(N);
    const auto [width, height] = expectedSize();
    // Without a cached calibration there is no size to compare with, so all coordinates are
    // accepted.
    const bool check = width >= 0 && height >= 0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c) {
        if (check) {
            set->images[c].width = width;
            set->images[c].height = height;
        }
        attachFeatures(set->images[c], keypoints.descriptors[c], c, check, width, height);
    }
    if constexpr (N == 2) {
        double imuHostTime = 0.0;
        std::int64_t imuDeviceTime = 0;
        {
            // The keypoint times are stored and the IMU times copied in one locked step, so the
            // comparison and the logging below run without the lock.
            std::lock_guard lock(m_timesMutex);
            m_lastKeyPointsHostTime = keypoints.hostTimestamp;
            m_lastKeyPointsDeviceTime = keypoints.edgeTimestampUs;
            imuHostTime = m_lastImuHostTime;
            imuDeviceTime = m_lastImuDeviceTime;
        }
        // The first condition is false until an IMU sample has arrived, because the stored time
        // starts far below zero. The result affects only the trace; the keypoints are delivered
        // either way.
        if (imuHostTime > 0.0 && imuHostTime < keypoints.hostTimestamp) {
            log::getLogger()->trace(
                "Warning: fisheyes data (hostTimesamp={} edgeTimestamp={}) is before the IMU data (hostTimesamp={} "
                "edgeTimestamp={}), diff = {} µs.",
                keypoints.hostTimestamp, static_cast<double>(keypoints.edgeTimestampUs) * 1e-6, imuHostTime,
                static_cast<double>(imuDeviceTime) * 1e-6,
                static_cast<double>(keypoints.edgeTimestampUs) - static_cast<double>(imuDeviceTime));
        }
    }
    fisheyesInput(std::move(set));
}

void SlamInputsLoader::handleFrames(const Frames& frames) {
    if (!fisheyesInput) {
        return;
    }
    const auto [width, height] = expectedSize();
    // A frame has separate keypoint members for two and four cameras, and the flag set while
    // subscribing picks the one to read. On a loader that did not subscribe to frames the flag is
    // false, so a direct onFrames call uses the two-camera member.
    auto set = m_framesOf4 ? fq_from_wq(frames.images, frames.keypoints4, width, height)
                           : fq_from_wq(frames.images, frames.keypoints, width, height);
    // Null means that fq_from_wq refused the frame for its size and has already logged it.
    if (set) {
        fisheyesInput(std::move(set));
    }
}

}  // namespace wq
