/*
 * Drives the stereo depth stream of a device: turns a user config or JSON text into the device's
 * record, starts and stops streaming, and hands each incoming packet to the registered callbacks
 * as an SgbmImage. Control goes down through the driver's VSC, which is fetched anew for each call
 * and may be null. Packets come up through one shared VSC subscription, made with the first
 * callback and ended with the last, and each one also records the frame size that the resolution
 * query later answers from. Separately, a depth image can be lifted to a point cloud with the
 * first fisheye camera's model.
 */
#include "sdk/streams/sgbm_camera_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/json_document.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "transport/common/include/stream_records.h"
#include "transport/platform/clock.h"
#include "transport/vsc/include/vsc.h"

#include <wq/camera_model.h>
#include <wq/projection.h>

#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace wq {
namespace {

constexpr const char* kInvalidJson = "JSON has no valid SGBM config";

// A JSON number written with a fraction or an exponent that a float holds.
bool isFloatValue(const rapidjson::Value& value) { return value.IsDouble() && std::fabs(value.GetDouble()) <= FLT_MAX; }

// The nine keys in reading order; each reader stores its value and says whether it was of its kind.
bool readKeys(const rapidjson::Value& object, FqSlam::sgbm_config& record) {
    // Null for an absent key, so the readers below treat a missing key and one of the wrong kind
    // alike.
    const auto member = [&](const char* key) -> const rapidjson::Value* {
        const auto found = object.FindMember(key);
        return found == object.MemberEnd() ? nullptr : &found->value;
    };
    const auto readInt = [&](const char* key, std::uint32_t& field) {
        const rapidjson::Value* value = member(key);
        if (!value || !value->IsInt()) return false;
        // A negative number passes IsInt and wraps in the unsigned field: -1 is stored as
        // 4294967295.
        field = static_cast<std::uint32_t>(value->GetInt());
        return true;
    };
    const auto readFloat = [&](const char* key, float& field) {
        const rapidjson::Value* value = member(key);
        if (!value || !isFloatValue(*value)) return false;
        field = static_cast<float>(value->GetDouble());
        return true;
    };
    // The chain stops at the first key that fails, and fields stored before it keep their new
    // values, since record is written in place.
    if (!readInt("enable_dewarp", record.enable_dewarp) ||
        !readFloat("dewarp_zoom_factor", record.dewarp_zoom_factor) ||
        !readInt("enable_disparity", record.enable_disparity) || !readInt("enable_depth", record.enable_depth) ||
        !readInt("enable_point_cloud", record.enable_point_cloud) || !readFloat("baseline", record.baseline) ||
        !readFloat("fov", record.fov)) {
        return false;
    }
    const rapidjson::Value* threshold = member("disparity_confidence_threshold");
    if (!threshold || !threshold->IsUint64()) return false;
    // Only the low byte is kept: 300 (0x12C) is stored as 44 (0x2C). IsUint64 has already turned
    // away negative and fractional numbers.
    record.disparity_confidence_threshold = static_cast<std::uint8_t>(threshold->GetUint64() & 0xFF);
    const rapidjson::Value* homography = member("homography");
    if (!homography || !homography->IsArray() || homography->Size() != 9) return false;
    for (rapidjson::SizeType i = 0; i < 9; ++i) {
        const rapidjson::Value& element = (*homography)[i];
        // An element that is not a float value, such as a plain 1 instead of 1.0, is skipped
        // without failing the read; that entry of record keeps what it held before.
        if (isFloatValue(element)) record.homography[i] = static_cast<float>(element.GetDouble());
    }
    return true;
}

// Puts both sides in one 64-bit value, so that a reader of m_lastSize gets width and height from
// the same frame. 640 x 480 is stored as (640 << 32) | 480, and getSgbmResolution splits it the
// same way.
std::uint64_t packedSize(std::uint64_t width, std::uint64_t height) { return (width << 32) | (height & 0xFFFFFFFFu); }

// The points of a 16-bit depth image: each pixel (column, row) that `trace` turns into a ray gives
// that ray scaled to the pixel's value, in row-major order.
template <typename Trace>
std::shared_ptr<PointCloud> liftDepth(const SgbmImage& image, Trace trace) {
    auto cloud = std::make_shared<PointCloud>();
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    // Sizes beyond 2^31 per side cannot describe a buffer an int32 counts.
    if (width > INT32_MAX || height > INT32_MAX || image.dataSize < 0 ||
        width * height * 2 != static_cast<std::uint64_t>(image.dataSize) || (image.dataSize > 0 && !image.data)) {
        // A size that does not match the buffer gives an empty cloud with its timestamps unset,
        // not a null pointer. The side limits are tested before the product, which keeps width *
        // height * 2 within 64 bits.
        return cloud;
    }
    cloud->hostTimestamp = image.hostTimestamp;
    cloud->edgeTimestampUs = image.edgeTimestampUs;
    // An upper bound: pixels without a usable ray add no point, so a point's index in the cloud
    // need not be its pixel's index.
    cloud->points.reserve(static_cast<std::size_t>(width * height));
    const std::uint8_t* bytes = image.data.get();
    for (std::uint64_t r = 0; r < height; ++r) {
        // The byte pointer advances in the loop header so that the continue statements below still
        // move it on to the next pixel.
        for (std::uint64_t c = 0; c < width; ++c, bytes += 2) {
            const double pixel[2] = {static_cast<double>(c), static_cast<double>(r)};
            double ray[3];
            if (!trace(pixel, ray)) continue;
            const double norm = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            // A ray beyond the model's image circle comes back as NaN.
            if (!(norm > 0.0) || !std::isfinite(norm)) continue;
            // Low byte first, whatever the host's byte order: bytes E8 03 give 0x03E8 = 1000.
            const unsigned d = static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8);
            // The pixel value is taken as distance along the ray, not as z. A ray (0.75, 0, 1) has
            // norm 1.25, so a value of 1000 gives scale 800 and the point (600, 0, 800), which is
            // 1000 from the origin. A value of 0 gives a point at the origin, which stays in the
            // cloud.
            const double scale = d / norm;
            cloud->points.push_back({static_cast<float>(ray[0] * scale), static_cast<float>(ray[1] * scale),
                                     static_cast<float>(ray[2] * scale)});
        }
    }
    return cloud;
}

}  // namespace

namespace detail {

// Every config handed to the device starts from this mapping. The numbered parameters shift down
// by one, device_param_1 going to device_param0 and so on, and the last two slots carry
// max_distance and then min_distance.
FqSlam::sgbm_config sgbmDeviceRecord(const sgbm_config& config) {
    FqSlam::sgbm_config record;
    record.enable_dewarp = static_cast<std::uint32_t>(config.enable_dewarp);
    record.dewarp_zoom_factor = config.dewarp_zoom_factor;
    record.enable_disparity = static_cast<std::uint32_t>(config.enable_disparity);
    record.enable_depth = static_cast<std::uint32_t>(config.enable_depth);
    record.enable_point_cloud = static_cast<std::uint32_t>(config.enable_point_cloud);
    record.baseline = config.baseline;
    record.fov = config.fov;
    record.disparity_confidence_threshold = config.disparity_confidence_threshold;
    // Copies as many bytes as the record's array has, so both homography arrays must keep the same
    // element type and length.
    std::memcpy(record.homography, config.homography, sizeof(record.homography));
    record.device_param0 = static_cast<std::uint32_t>(config.device_param_1);
    record.device_param1 = config.device_param_2;
    record.device_param2 = static_cast<std::uint32_t>(config.device_param_3);
    record.device_param3 = config.device_param_4;
    record.device_param4 = config.max_distance;
    record.device_param5 = config.min_distance;
    return record;
}

// Updates record from the "sgbm_config" object of the text. Empty text counts as success and
// leaves record as it is; bad JSON, a missing section and a bad key all end in the same error line
// and false.
bool readSgbmJson(const std::string& text, FqSlam::sgbm_config& record) {
    if (text.empty()) return true;
    rapidjson::Document document;
    bool valid = parseJsonDocument(document, text) && document.IsObject();
    if (valid) {
        const auto found = document.FindMember("sgbm_config");
        valid = found != document.MemberEnd() && found->value.IsObject() && readKeys(found->value, record);
    }
    if (!valid) log::getLogger()->error(kInvalidJson);
    return valid;
}

// Empty result for a packet that carries no usable frame. The upper limit on dataSize is there
// because the image counts its bytes in an int32.
std::optional<SgbmImage> sgbmImageFromPacket(const FqSlam::stereo_depth& packet, RateLimitedLog& warnings) {
    if (!packet.data || packet.dataSize == 0 || packet.dataSize > static_cast<std::uint32_t>(INT32_MAX)) {
        return std::nullopt;
    }
    if (packet.width == 0 || packet.height == 0) {
        // Missing sizes could recur with every packet, so the warning goes through the limiter;
        // the packet is dropped whether or not a line is logged.
        if (warnings.allow()) {
            log::getLogger()->warn("Stereo depth frame of kind {} without size ({} bytes) dropped", packet.kind,
                                   packet.dataSize);
        }
        return std::nullopt;
    }
    SgbmImage image;
    image.type = static_cast<SgbmImage::Type>(packet.kind);
    image.width = packet.width;
    image.height = packet.height;
    image.data = packet.data;
    image.dataSize = static_cast<std::int32_t>(packet.dataSize);
    // Scaled from microseconds to seconds: 2500000 becomes 2.5. The device time below stays an
    // integer in microseconds.
    image.hostTimestamp = static_cast<double>(packet.hostTimestamp) * 1e-6;
    image.edgeTimestampUs = static_cast<std::int64_t>(packet.deviceTimestamp);
    return image;
}

std::shared_ptr<PointCloud> depthToPointCloud(const SgbmImage& image, const CameraModel& model) {
    // The device cameras' own records trace with the image and principal-point checks of
    // wq::raytrace; any other model through its own ray tracing, within its image.
    if (const auto* ucm = dynamic_cast<const Ucm*>(&model)) {
        // Bound as the record type so that the call in the lambda resolves to the raytrace
        // function for that type, not to the model's virtual method.
        const UnifiedCameraModel& record = *ucm;
        return liftDepth(image, [&record](const double* pixel, double* ray) { return raytrace(record, pixel, ray); });
    }
    if (const auto* pdcm = dynamic_cast<const Pdcm*>(&model)) {
        const PolynomialDistortionCameraModel& record = *pdcm;
        return liftDepth(image, [&record](const double* pixel, double* ray) { return raytrace(record, pixel, ray); });
    }
    const double width = model.width();
    const double height = model.height();
    // The size test comes first, so the model is not asked about pixels beyond its image. Lower
    // bounds need no test, as liftDepth counts columns and rows up from 0.
    return liftDepth(image, [&](const double* pixel, double* ray) {
        return pixel[0] < width && pixel[1] < height && model.raytrace(pixel, ray);
    });
}

}  // namespace detail

// The record starts from a default sgbm_config, so start() without arguments has a complete config
// to send.
SgbmCameraImpl::SgbmCameraImpl(std::shared_ptr<DeviceDriver> driver, SgbmCamera::Mode mode)
    : m_driver(std::move(driver)), m_mode(mode), m_config(detail::sgbmDeviceRecord(sgbm_config{})) {}

// The subscription is taken out under the lock, but the unregister call runs after the lock is
// released. If the VSC has already gone, the weak pointer gives null and there is nothing to
// unregister.
SgbmCameraImpl::~SgbmCameraImpl() {
    detail::VscSubscription ending;
    {
        std::lock_guard lock(m_registrationMutex);
        ending = m_subscription.take();
    }
    if (const auto vsc = ending.vsc.lock(); vsc && ending.made()) vsc->unregisterStereoDepthCallback(ending.id);
}

SgbmCamera::Mode SgbmCameraImpl::mode() const {
    logSignature(__PRETTY_FUNCTION__);
    return m_mode;
}

// Returns a copy, so that callers can pass it to the device without holding m_configMutex during
// the call.
FqSlam::sgbm_config SgbmCameraImpl::deviceConfig() const {
    std::lock_guard lock(m_configMutex);
    return m_config;
}

bool SgbmCameraImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    const FqSlam::sgbm_config config = deviceConfig();
    // The stream type depends on the mode alone; stop() has to pick it by the same expression, or
    // it would name another stream than the one started.
    return vsc && vsc->startStereoDepthStreaming(static_cast<FqSlam::VSC::SGBM_TYPE>(m_mode == 1 ? 3 : 67), &config);
}

bool SgbmCameraImpl::start(const sgbm_config& config) {
    {
        // The inner scope ends the lock before start(), which takes m_configMutex again through
        // deviceConfig().
        std::lock_guard lock(m_configMutex);
        m_config = detail::sgbmDeviceRecord(config);
    }
    return start();
}

bool SgbmCameraImpl::start(const std::string& json) {
    // Streaming starts whatever parse returns, with the config stored at that point; for an empty
    // text that is the previous one.
    parse(json);
    return start();
}

// More than a setter: it also starts the stream with the resulting config.
bool SgbmCameraImpl::setConfig(const std::string& json) {
    logSignature(__PRETTY_FUNCTION__);
    return start(json);
}

bool SgbmCameraImpl::parse(const std::string& json) {
    std::lock_guard lock(m_configMutex);
    return detail::readSgbmJson(json, m_config);
}

bool SgbmCameraImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->stopStereoDepthStreaming(static_cast<FqSlam::VSC::SGBM_TYPE>(m_mode == 1 ? 3 : 67));
}

// The device subscription is attempted only while no callback is registered and none is held.
// Without a VSC the callback is still stored and its id returned.
int SgbmCameraImpl::registerCallback(std::function<void(const SgbmImage&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard lock(m_registrationMutex);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!m_callbacks.hasRegistered() && !m_subscription.made() && vsc) {
        detail::VscSubscription made = detail::VscSubscription::on(vsc);
        // A weak pointer keeps the subscription from holding the camera alive, and a packet that
        // arrives after the camera has gone is dropped. It needs the camera to be owned by a
        // shared_ptr; otherwise the pointer is empty and no packet gets through.
        std::weak_ptr<SgbmCameraImpl> self = weak_from_this();
        made.id = vsc->registerStereoDepthCallback(
            [self, active = made.active](std::shared_ptr<const FqSlam::stereo_depth> packet) {
                if (!packet || !active->load()) return;
                if (const auto owner = self.lock()) owner->onPacket(*packet);
            });
        if (made.made()) {
            m_subscription = std::move(made);
            log::getLogger()->trace("sgbm callback is registered.");
        }
    }
    return m_callbacks.registerCallback(std::move(callback));
}

// True only when this call removed the last callback and the VSC is available. Removing one of
// several gives false although the callback is gone.
bool SgbmCameraImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    // Held to the end, so that a concurrent registerCallback cannot come between the check for
    // remaining callbacks and the end of the subscription.
    std::lock_guard lock(m_registrationMutex);
    if (!m_callbacks.unregisterCallback(id) || m_callbacks.hasRegistered()) return false;
    const detail::VscSubscription ending = m_subscription.take();
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc) return false;
    if (const auto subscribed = ending.vsc.lock(); subscribed && ending.made()) {
        subscribed->unregisterStereoDepthCallback(ending.id);
    }
    return true;
}

void SgbmCameraImpl::onPacket(const FqSlam::stereo_depth& packet) {
    const auto image = detail::sgbmImageFromPacket(packet, m_warnings);
    if (!image) return;
    // Recorded before the callback check, so the size stays current for getSgbmResolution even
    // when nobody listens.
    m_lastSize = packedSize(image->width, image->height);
    if (m_callbacks.hasRegistered()) m_callbacks.sendSignal(*image);
}

// Needs the downsample feature, and accepts just the two modes that getSgbmResolution can report.
// The enum value itself is sent as the last byte of the command, so renumbering Resolution would
// change what the device receives.
bool SgbmCameraImpl::setSgbmResolution(const Resolution& resolution) {
    logSignature(__PRETTY_FUNCTION__);
    if (!m_driver || !m_driver->features().downsample) return false;
    const auto& logger = log::getLogger();
    if (resolution != RES_640x480 && resolution != RES_1280x720) {
        logger->error("Cannot set sgbm camera resolution: not supported resolution mode {}",
                      static_cast<int>(resolution));
        return false;
    }
    const auto device = m_driver->deviceImpl();
    std::vector<unsigned char> reply;
    if (!device || !device->hidWriteAndRead({0x02, 0xAB, 0xED, static_cast<unsigned char>(resolution)}, reply)) {
        logger->error("Cannot set sgbm camera resolution {}", static_cast<int>(resolution));
        return false;
    }
    logger->debug("Sgbm resolution set successful");
    return true;
}

// The device is not asked; the answer comes from the last frame received. After a resolution
// change, the old size is reported until a frame of the new size arrives.
SgbmCamera::Resolution SgbmCameraImpl::getSgbmResolution() {
    logSignature(__PRETTY_FUNCTION__);
    // The size is loaded after this wait, so a frame arriving within the 100 ms still counts. Each
    // call blocks its caller for that long.
    FqSlam::platform::clock().sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t size = m_lastSize.load();
    const std::uint64_t width = size >> 32;
    const std::uint64_t height = size & 0xFFFFFFFFu;
    const auto& logger = log::getLogger();
    logger->warn("Cannot get sgbm camera resolution, use current size {} * {}", width, height);
    // Compared by area: 640 * 480 = 307200 and 1280 * 720 = 921600. Before the first frame the
    // area is normally 0, which matches neither and falls through to the default.
    if (width * height == 307200) return RES_640x480;
    if (width * height == 921600) return RES_1280x720;
    logger->error("Error size, use default resolution");
    return RES_640x480;
}

// The first camera model of the first fisheye calibration, taken as a copy.
std::shared_ptr<CameraModel> SgbmCameraImpl::fisheyeModel() const {
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    const auto fisheye = device ? std::dynamic_pointer_cast<FisheyeCamerasImpl>(device->fisheyeCameras()) : nullptr;
    if (!fisheye) return nullptr;
    const std::vector<CalibrationEx> calibrations = fisheye->calibrationSnapshot().first;
    if (calibrations.empty() || calibrations.front().camerasModel.empty()) return nullptr;
    // The snapshot vector is local; the returned shared_ptr is what keeps the model alive for the
    // caller.
    return calibrations.front().camerasModel.front();
}

// Null means that no fisheye model was found. An image whose size and buffer disagree gives an
// empty cloud instead, so callers have to tell the two apart.
std::shared_ptr<PointCloud> SgbmCameraImpl::depthImageToPointCloud(const SgbmImage& image) const {
    logSignature(__PRETTY_FUNCTION__);
    const std::shared_ptr<CameraModel> model = fisheyeModel();
    if (!model) {
        log::getLogger()->error("No camera model for FE, cannot compute depthImageToPointCloud.");
        return nullptr;
    }
    return detail::depthToPointCloud(image, *model);
}

}  // namespace wq
