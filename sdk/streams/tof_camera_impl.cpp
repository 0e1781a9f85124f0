/*
 * Turns time-of-flight packets from the device into depth images for registered callbacks, and
 * depth images into point clouds or RGB-D frames. A packet reaches onPacket, is checked and dated,
 * becomes a DepthImage, is moved into the SLAM frame when that stream mode is set, and is then
 * delivered. Calibrations are read from flash on first need and cached under m_calibrationMutex,
 * with one entry per sensor resolution that the cloud conversions pick by pixel count. RGB-D
 * pairing runs on its own worker thread, which listens to this stream and the colour camera as an
 * ordinary callback and holds the stream by raw pointer, so it has to end before the stream does.
 */
#include "sdk/streams/tof_camera_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/flash_pdm.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/streams/color_camera_impl.h"
#include "transport/common/include/stream_records.h"
#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/vsc/include/vsc.h"

#include <wq/color_camera.h>
#include <wq/projection.h>
#include <wq/slam.h>
#include <wq/time_server.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace wq {
namespace {

using Bytes = std::vector<unsigned char>;

// The largest 32-bit value, 2^32 − 1, given to the time server along with the device timestamp of
// each accepted frame.
constexpr std::int64_t kTofPeriod = 4294967295;
// The size of the Sony raw calibration divided by this, rounded up, gives the number of packets to
// request.
constexpr std::size_t kRawPacketBytes = 60;
// An exclusive floor: a pose of confidence exactly 0.1 is refused.
constexpr double kMinPoseConfidence = 0.1;

// The trailing parentheses zero the bytes, and callers count on it: pixels they skip must read as
// 0. The explicit array deleter is needed because the pointer is typed on a single byte while the
// memory comes from new[].
std::shared_ptr<std::uint8_t> newBuffer(std::size_t bytes) {
    return std::shared_ptr<std::uint8_t>(new std::uint8_t[bytes](), std::default_delete<std::uint8_t[]>());
}

// A reply shorter than the expected head is a mismatch. Callers therefore know that the head's
// bytes exist once this returns true.
bool startsWith(const Bytes& reply, std::initializer_list<unsigned char> head) {
    return reply.size() >= head.size() && std::equal(head.begin(), head.end(), reply.begin());
}

// Low byte first, assembled from single bytes so that any alignment works: 0x34, 0x12 gives
// 0x1234.
std::uint16_t readU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Copies the bytes instead of casting the pointer, because packet data need not be aligned for a
// float. The value is taken in the host's byte order.
float readF32(const std::uint8_t* at) {
    float v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Fills both forms of the same intrinsics: the plain parameters in pdcm and a camera object built
// from them in camerasModel. Code that changes one has to rebuild the other, as
// resolutionCalibrations does.
CalibrationEx calibrationOf(const FqSlam::pdm_calibration& record) {
    CalibrationEx entry;
    std::copy(std::begin(record.extrinsic.translation), std::end(record.extrinsic.translation),
              entry.pose.translation.begin());
    std::copy(std::begin(record.extrinsic.rotation), std::end(record.extrinsic.rotation), entry.pose.rotation.begin());
    entry.pdcm.push_back(detail::modelOf(record.intrinsic));
    entry.camerasModel.push_back(std::make_shared<Pdcm>(entry.pdcm.back()));
    return entry;
}

// Works on its own copy of the model. Focal lengths and centre scale with the image, the sides are
// truncated to whole pixels, and the distortion coefficients stay as they are.
PolynomialDistortionCameraModel scaled(PolynomialDistortionCameraModel model, double factor) {
    model.w = static_cast<int>(model.w * factor);
    model.h = static_cast<int>(model.h * factor);
    model.fx *= factor;
    model.fy *= factor;
    model.u0 *= factor;
    model.v0 *= factor;
    return model;
}

// The device's pose at `t_s` when its SLAM gives one above the confidence floor.
std::optional<Transform> slamPoseAt(const std::shared_ptr<DeviceDriver>& driver, double t_s, bool checkConfidence) {
    // A missing driver, device or SLAM object is treated like a missing pose, so callers have one
    // case to handle.
    const auto device = driver ? driver->deviceImpl() : nullptr;
    const auto slam = device ? device->slam() : nullptr;
    if (!slam) return std::nullopt;
    Pose pose;
    if (!slam->getPoseAt(pose, t_s)) return std::nullopt;
    // Written as a negated comparison so that a NaN confidence is refused too.
    if (checkConfidence && !(pose.confidence > kMinPoseConfidence)) return std::nullopt;
    return Transform(pose.translation, pose.rotation);
}

// Packs both sides into one integer so that a resolution can be compared and remembered as a
// single value: 640x480 becomes 640 in the high half and 480 in the low half. The pairing worker
// uses 0 for "nothing logged yet".
std::uint64_t packedSize(std::uint64_t width, std::uint64_t height) { return (width << 32) | (height & 0xFFFFFFFFu); }

}  // namespace

namespace detail {

// Bytes per pixel follow from the packet kind: 2 for kinds 0 and 2, 4 for kind 1, 12 for kind 3,
// so 640x480 of kind 0 needs 614400 bytes. The result 0 stands for an unknown kind, which callers
// let through without a size check. For sides over the limit the largest 64-bit value is returned,
// which no 32-bit data size can meet.
std::uint64_t tofFrameBytesNeeded(std::uint32_t kind, std::uint64_t width, std::uint64_t height) {
    // Sides beyond 2^31 cannot describe a buffer a 32-bit length counts; their product stays in
    // 64 bits even times 12.
    if (width > INT32_MAX || height > INT32_MAX) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t pixels = width * height;
    switch (kind) {
        case 0:
        case 2: return pixels * 2;
        case 1: return pixels * 4;
        case 3: return pixels * 12;
        default: return 0;
    }
}

// Stretches the frame's own value range to 0..255 with a gamma curve: level = floor(255 · (offset
// / range)^(1/γ)), where offset counts from the smallest value. With values 100 to 300 and gamma
// 2, a pixel of 200 has offset 100 of 200, so √0.5 · 255 = 180.3 gives 180. Output pixels remain
// 16 bits wide, with the level in the low byte.
std::shared_ptr<const std::uint8_t> formatIr(const std::uint8_t* pixels, std::size_t count, double gamma) {
    auto out = newBuffer(count * 2);
    if (count == 0) return out;
    std::uint16_t lo = 0xFFFF, hi = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t v = readU16(pixels + 2 * k);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A uniform frame has range 0, which the formula would divide by. It comes back all zero
    // instead.
    if (hi == lo) return out;
    const double range = static_cast<double>(hi - lo);
    const double exponent = 1.0 / gamma;
    const auto levelOf = [&](std::uint32_t offset) {
        const double level = std::floor(255.0 * std::pow(offset / range, exponent));
        return static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0));  // NaN from a bad gamma gives 0
    };
    // One level per offset from the smallest value: the offsets where the level steps up come from
    // 255 powers (offset ≥ range·(L/255)^γ), each checked against the formula itself, so the table
    // holds exactly what the formula gives without a power per pixel.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(hi - lo) + 1);
    // Each pass fills one run of offsets sharing a level: `from` is the run's first offset and
    // `next` the first one past it. With range 1000 and gamma 1, level 0 guesses ceil(1000/255) =
    // 4, so offsets 0 to 3 get level 0 and offset 4 starts level 1.
    std::uint32_t from = 0;
    std::uint8_t level = levelOf(0);
    while (from < table.size()) {
        std::uint32_t next = static_cast<std::uint32_t>(table.size());
        if (level < 255) {
            const double guess = std::ceil(range * std::pow((level + 1) / 255.0, gamma));
            // The lower bound from + 1 makes each pass advance by at least one offset, which is
            // what ends the outer loop. The upper bound range + 1 is the table size. A guess that
            // is not finite starts from the end of the table and is walked back by the first loop
            // below.
            next = std::isfinite(guess) ? static_cast<std::uint32_t>(std::clamp(guess, double(from + 1), range + 1))
                                        : next;
            while (next > from + 1 && levelOf(next - 1) > level) --next;
            while (next < table.size() && levelOf(next) <= level) ++next;
        }
        std::fill(table.begin() + from, table.begin() + next, level);
        from = next;
        if (from < table.size()) level = levelOf(from);
    }
    std::uint8_t* dst = out.get();
    for (std::size_t k = 0; k < count; ++k) {
        // The index stays inside the table because lo is the smallest and hi the largest value
        // found in the first pass over the same pixels.
        dst[2 * k] = table[readU16(pixels + 2 * k) - lo];
        dst[2 * k + 1] = 0;
    }
    return out;
}

// Checks one packet and wraps it as an image, or returns nothing when it has to be dropped. The
// image shares the packet's bytes, except for kind 2, which gets a newly formatted buffer. Someone
// changing the pixels of another kind must copy them first.
std::optional<DepthImage> depthImageFromPacket(const FqSlam::tof& packet, bool irEnabled, bool swapSize,
                                               double gamma, std::int64_t hostTime_us) {
    const auto& logger = log::getLogger();
    if (!packet.data || packet.dataSize == 0) {
        logger->error("Empty ToF frame.");
        return std::nullopt;
    }
    // Infrared frames that nobody enabled are expected traffic, so they are dropped without a log
    // line.
    if (packet.kind == 2 && !irEnabled) return std::nullopt;
    const std::uint64_t needed = tofFrameBytesNeeded(packet.kind, packet.width, packet.height);
    // Kinds 0 and 1 must match their size exactly, while kinds 2 and 3 may carry extra bytes after
    // the pixels. At 640x480, kind 0 accepts 614400 bytes and nothing else, while kind 3 accepts
    // 3686400 or more. onPacket repeats this test before it registers a time, so the two must
    // change together.
    if (needed != 0 && (packet.kind <= 1 ? needed != packet.dataSize : needed > packet.dataSize)) {
        const int bytesPerPixel = packet.kind == 1 ? 4 : packet.kind == 3 ? 12 : 2;
        logger->error("Wrong ToF data size: {}x{}x{} != {}", packet.width, packet.height, bytesPerPixel,
                      packet.dataSize);
        return std::nullopt;
    }
    DepthImage image;
    image.type = static_cast<DepthImage::Type>(packet.kind);
    image.width = packet.width;
    image.height = packet.height;
    // Swapping comes after the size check, which depends only on the product of the sides. The
    // pixels themselves are not rearranged.
    if (swapSize && (packet.kind == 1 || packet.kind == 2)) std::swap(image.width, image.height);
    image.confidence = 255;
    image.data = packet.data;
    image.dataSize = packet.dataSize;
    // Without a clock alignment for the device the host time stays unknown (+∞).
    if (hostTime_us != TimeServer::kNoTime) image.hostTimestamp = static_cast<double>(hostTime_us) * 1e-6;
    image.edgeTimestampUs = static_cast<std::int64_t>(packet.deviceTimestamp);
    if (packet.kind == 2) {
        // The size is set from the pixel count and not from the packet, because a longer packet is
        // accepted but its surplus is not formatted.
        image.data = formatIr(packet.data.get(), static_cast<std::size_t>(image.width * image.height), gamma);
        image.dataSize = static_cast<std::uint32_t>(image.width * image.height * 2);
    }
    return image;
}

namespace {

// The test the three depth conversions share; `prefix` tells the image variant apart.
bool holdsDepth(const DepthImage& image, const char* prefix) {
    // Every type other than Depth_16 is counted as 4 bytes per pixel, matching how depthAt reads
    // it. A buffer longer than needed passes.
    const std::uint64_t perPixel = image.type == DepthImage::Type::Depth_16 ? 2 : 4;
    const std::uint64_t needed = image.width > INT32_MAX || image.height > INT32_MAX
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : perPixel * image.width * image.height;
    if (image.data && image.dataSize >= needed) return true;
    log::getLogger()->error("{}Wrong ToF size {} <{} {}x{} the ToF image is ignored.", prefix, image.dataSize, needed,
                            image.height, image.width);
    return false;
}

// Returns the stored number without converting its unit. It checks no bounds, so the image must
// have passed holdsDepth and the index must lie within width x height.
double depthAt(const DepthImage& image, std::size_t index) {
    const std::uint8_t* bytes = image.data.get();
    return image.type == DepthImage::Type::Depth_16 ? readU16(bytes + 2 * index) : readF32(bytes + 4 * index);
}

}  // namespace

// Exact comparison is intended, since cached grids are compared with copies of the same
// calibration and any real change must rebuild them. A NaN parameter makes a model unequal even to
// itself, so its grid would be rebuilt at each use.
static bool sameModel(const PolynomialDistortionCameraModel& a, const PolynomialDistortionCameraModel& b) {
    return a.w == b.w && a.h == b.h && a.fx == b.fx && a.fy == b.fy && a.u0 == b.u0 && a.v0 == b.v0 &&
           a.distor == b.distor;
}

// Undistorting a pixel costs far more than reading a table, so each pixel's ray is traced once per
// model and kept. Only x and y are stored: users multiply them by the depth and take z as the
// depth itself. Pixels without a ray are marked in `traced`, and a negative side gives an empty
// grid.
std::shared_ptr<const RayGrid> makeRayGrid(const PolynomialDistortionCameraModel& model) {
    auto grid = std::make_shared<RayGrid>();
    grid->model = model;
    const std::size_t w = static_cast<std::size_t>(std::max(model.w, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(model.h, 0));
    grid->xy.resize(w * h);
    grid->traced.resize(w * h);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            std::array<double, 3> ray;
            const bool traced = raytrace(model, std::array<double, 2>{double(c), double(r)}, ray);
            grid->traced[r * w + c] = traced;
            if (traced) grid->xy[r * w + c] = {float(ray[0]), float(ray[1])};
        }
    }
    return grid;
}

// Multiplies each stored ray by the depth at its pixel: ray (0.5, −0.25) with depth 1000 gives
// (500, −250, 1000). The cloud keeps the image's own depth unit, unlike depthToCloudImage, which
// divides by 1000. `step` must be positive, as it advances both loops and divides the reserved
// size.
std::shared_ptr<PointCloud> backProject(const DepthImage& image, const RayGrid& rays, int step) {
    if (!holdsDepth(image, "")) return nullptr;
    auto cloud = std::make_shared<PointCloud>();
    cloud->hostTimestamp = image.hostTimestamp;
    cloud->edgeTimestampUs = image.edgeTimestampUs;
    cloud->points.reserve(static_cast<std::size_t>(image.width * image.height) / (step * step) + 1);
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(rays.model.w, 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(rays.model.h, 0));
    const bool millimetres = image.type == DepthImage::Type::Depth_16;
    const std::uint8_t* bytes = image.data.get();
    // When image and model differ in size, just their common area is visited.
    for (std::uint64_t r = 0; r < std::min(image.height, h); r += step) {
        for (std::uint64_t c = 0; c < std::min(image.width, w); c += step) {
            const std::size_t at = static_cast<std::size_t>(r * w + c);
            // Skipped pixels leave no gap in the list, so a point's position in the cloud does not
            // tell its pixel. Pixels of depth 0 are kept and give (0, 0, 0).
            if (!rays.traced[at]) continue;
            // The grid is indexed by the model's width and the depth by the image's width. Using
            // one index for both would shear the cloud whenever the widths differ.
            const std::size_t index = static_cast<std::size_t>(r * image.width + c);
            const float d = millimetres ? float(readU16(bytes + 2 * index)) : readF32(bytes + 4 * index);
            cloud->points.push_back({rays.xy[at][0] * d, rays.xy[at][1] * d, d});
        }
    }
    return cloud;
}

// The form without a cached grid: each visited pixel is traced here in double precision, and all
// of the image is covered even where it exceeds the model's size. The grid form is the cheaper one
// for repeated frames of one model.
std::shared_ptr<PointCloud> backProject(const DepthImage& image, const PolynomialDistortionCameraModel& model,
                                        int step) {
    if (!holdsDepth(image, "")) return nullptr;
    auto cloud = std::make_shared<PointCloud>();
    cloud->hostTimestamp = image.hostTimestamp;
    cloud->edgeTimestampUs = image.edgeTimestampUs;
    cloud->points.reserve(static_cast<std::size_t>(image.width * image.height) / (step * step) + 1);
    for (std::uint64_t r = 0; r < image.height; r += step) {
        for (std::uint64_t c = 0; c < image.width; c += step) {
            std::array<double, 3> ray;
            if (!raytrace(model, std::array<double, 2>{double(c), double(r)}, ray)) continue;
            const double d = depthAt(image, static_cast<std::size_t>(r * image.width + c));
            cloud->points.push_back({float(ray[0] * d), float(ray[1] * d), float(d)});
        }
    }
    return cloud;
}

// Produces a cloud in image form, three floats per pixel, so a point's position still tells its
// pixel. Only every second row and column is computed. A depth of 1500 on ray (0.2, 0.1) gives
// (0.3, 0.15, 1.5). `out` is written only on success.
bool depthToCloudImage(DepthImage& out, const DepthImage& in, const PolynomialDistortionCameraModel& model) {
    if (!holdsDepth(in, "111")) return false;
    const std::size_t points = static_cast<std::size_t>(in.width * in.height);
    // dataSize holds 32 bits, so at most 357913941 points of 12 bytes can be described.
    if (points * 12 > std::numeric_limits<std::uint32_t>::max()) return false;
    auto buffer = newBuffer(points * 12);  // zero: uncomputed points read (0, 0, 0)
    float* xyz = reinterpret_cast<float*>(buffer.get());
    for (std::uint64_t r = 0; r < in.height; r += 2) {
        for (std::uint64_t c = 0; c < in.width; c += 2) {
            std::array<double, 3> ray;
            if (!raytrace(model, std::array<double, 2>{double(c), double(r)}, ray)) continue;
            const std::size_t index = static_cast<std::size_t>(r * in.width + c);
            const double d = depthAt(in, index) / 1000.0;
            xyz[3 * index] = float(ray[0] * d);
            xyz[3 * index + 1] = float(ray[1] * d);
            xyz[3 * index + 2] = float(d);
        }
    }
    // Copying the whole input first carries over the timestamps, sides and other fields. The three
    // fields that differ for a cloud are then replaced.
    out = in;
    out.type = DepthImage::Type::Cloud;
    out.dataSize = static_cast<std::uint32_t>(points * 12);
    out.data = std::move(buffer);
    return true;
}

// Converts the points in place: sensor frame to world through world * extrinsic, then y negated to
// change handedness. With both transforms identity, (1, 2, 3) becomes (1, −2, 3).
void toLeftHandSlamFrame(float* points, std::size_t count, const Transform& extrinsic, const Transform& world) {
    // A negative first rotation element is taken as the sign of an extrinsic turned about the
    // viewing axis; x and y are then negated before the transform. For an extrinsic of diagonal
    // (−1, −1, 1) the two negations cancel.
    const bool mirrored = extrinsic.rotation[0] < 0;
    const Transform full = world * extrinsic;
    for (std::size_t k = 0; k < count; ++k) {
        float* p = points + 3 * k;
        // Points deeper than 6, and those with a NaN depth, keep their sensor coordinates and are
        // not removed, so the array keeps its layout.
        if (!(p[2] <= 6.0f)) continue;
        std::array<double, 3> q{p[0], p[1], p[2]};
        if (mirrored) {
            q[0] = -q[0];
            q[1] = -q[1];
        }
        const std::array<double, 3> w = full * q;
        p[0] = float(w[0]);
        p[1] = float(-w[1]);
        p[2] = float(w[2]);
    }
}

// Finds the image nearest in host time, strictly less than one second away, or −1. For a depth
// frame at 10.04 and images at 10.00, 10.03 and 10.07 it returns index 1. On a tie the earlier
// entry stays. An unknown host time is infinite and so matches nothing.
int closestColorImage(const std::deque<ColorImage>& images, double t_s, double& distance) {
    double best = 1.0;
    int found = -1;
    distance = 0.0;
    for (std::size_t k = 0; k < images.size(); ++k) {
        distance = std::fabs(images[k].hostTimestamp - t_s);
        if (distance < best) {
            best = distance;
            found = static_cast<int>(k);
        }
    }
    return found;
}

std::optional<PolynomialDistortionCameraModel> tofModelFor(const Calibration& calibration, std::uint64_t width,
                                                           std::uint64_t height, bool sony) {
    // Matching by pixel count instead of by sides lets an image whose sides were swapped still
    // find its model.
    const std::uint64_t pixels = width * height;
    for (const PolynomialDistortionCameraModel& model : calibration.pdcm) {
        log::getLogger()->trace(
            "DepthColorImageThread::process(),calib.w:{},m_depthImage->width:{},calib.h:{},m_depthImage->height:{}",
            model.w, width, model.h, height);
        const std::uint64_t modelPixels = std::uint64_t(std::max(model.w, 0)) * std::uint64_t(std::max(model.h, 0));
        if (modelPixels == pixels) return model;
        // A Sony calibration at one of 320x240 (76800 pixels) and 640x480 (307200) also serves the
        // other, scaled by 2 or by a half. The list is walked in order, so a scaled match from an
        // earlier model wins over an exact one further on.
        if (sony && modelPixels == 76800 && pixels == 307200) return scaled(model, 2.0);
        if (sony && modelPixels == 307200 && pixels == 76800) return scaled(model, 0.5);
    }
    return std::nullopt;
}

// Colours each depth pixel by following it through space: ray of the ToF pixel, 3D point, world,
// colour camera, colour pixel. The output holds 7 bytes per depth pixel, three of colour and then
// a float depth. Pixels whose colour cannot be found keep colour 0 but still carry their depth.
// `tofRays` is an optional shortcut and may be null.
DepthColorImage pairDepthColor(const DepthImage& depth, const RgbImage& rgb,
                               const PolynomialDistortionCameraModel& tofModel, const Transform& tofExtrinsic,
                               const PolynomialDistortionCameraModel& colorModel, const Transform& colorExtrinsic,
                               const Transform& tofPose, const Transform& colorPose, const RayGrid* tofRays) {
    const std::size_t width = static_cast<std::size_t>(depth.width);
    const std::size_t height = static_cast<std::size_t>(depth.height);
    const std::size_t pixels = width * height;
    auto buffer = newBuffer(pixels * 7);
    std::uint8_t* out = buffer.get();
    const std::uint64_t perPixel =
        depth.type == DepthImage::Type::Depth_16 ? 2 : depth.type == DepthImage::Type::Depth_32 ? 4 : 0;
    // A frame of another type, or one whose buffer is too short, is not rejected: its depths all
    // come out as NaN, and no source byte is read.
    const bool readable = perPixel != 0 && depth.data && depth.dataSize >= perPixel * pixels;
    const bool rgbComplete = rgb.data && rgb.width > 0 && rgb.height > 0;
    // ToF camera to world, composed in double precision and then narrowed, because the per-pixel
    // work below runs in float.
    const TransformF L(details::Transform_<float>{
        [&] {
            const Transform full = tofPose * tofExtrinsic;
            std::array<float, 3> t;
            std::transform(full.translation.begin(), full.translation.end(), t.begin(), [](double v) { return float(v); });
            return t;
        }(),
        [&] {
            const Transform full = tofPose * tofExtrinsic;
            std::array<float, 9> r;
            std::transform(full.rotation.begin(), full.rotation.end(), r.begin(), [](double v) { return float(v); });
            return r;
        }()});
    const std::uint8_t* src = depth.data.get();
    // A grid made for another model would give wrong rays, so it is ignored and each pixel is
    // traced instead.
    if (tofRays && !sameModel(tofRays->model, tofModel)) tofRays = nullptr;
    const Transform toColorCamera = (colorPose * colorExtrinsic).inverse();
    const std::size_t rayWidth = tofRays ? static_cast<std::size_t>(std::max(tofModel.w, 0)) : 0;
    const std::size_t rayHeight = tofRays ? static_cast<std::size_t>(std::max(tofModel.h, 0)) : 0;
    for (std::size_t j = 0; j < height; ++j) {
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t index = j * width + k;
            float z = std::numeric_limits<float>::quiet_NaN();
            if (readable) {
                // 16-bit values are read as signed and divided by 1000, so 1500 becomes 1.5 and
                // 65535 becomes −0.001, which the range test then refuses. 32-bit values are taken
                // as stored.
                z = depth.type == DepthImage::Type::Depth_32
                        ? readF32(src + 4 * index)
                        : static_cast<float>(static_cast<std::int16_t>(readU16(src + 2 * index))) / 1000.0f;
            }
            std::uint8_t* pixel = out + 7 * index;
            // In 7-byte records the float is usually misaligned, hence the byte copy. It is
            // written before the tests below so that depths outside the colouring range are still
            // reported.
            std::memcpy(pixel + 3, &z, sizeof z);
            // Colour is looked up for depths strictly between 0.2 and 5.0. The negated form also
            // turns away NaN.
            if (!(z > 0.2f && z < 5.0f) || !rgbComplete) continue;
            std::array<float, 3> ray;
            if (tofRays) {
                if (k >= rayWidth || j >= rayHeight || !tofRays->traced[j * rayWidth + k]) continue;
                ray = {tofRays->xy[j * rayWidth + k][0], tofRays->xy[j * rayWidth + k][1], 1.0f};
            } else if (!raytrace(tofModel, std::array<float, 2>{float(k), float(j)}, ray, 1e-6f)) {
                continue;
            }
            const float n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            if (!(n > 0.0f) || !(ray[2] != 0.0f)) continue;
            // Scales the unit ray so that its z component equals the measured depth. Ray (0.3,
            // 0.4, 1) with z = 2 gives the point (0.6, 0.8, 2). The test above keeps both
            // divisions away from zero.
            const float scale = z / (ray[2] / n);
            const std::array<float, 3> P{ray[0] / n * scale, ray[1] / n * scale, z};
            const std::array<float, 3> W = L * P;
            // What project(colorPose, colorExtrinsic, colorModel, W, uv) computes, with the
            // world-to-camera transform composed once per frame.
            const std::array<double, 3> q = toColorCamera * std::array<double, 3>{W[0], W[1], W[2]};
            std::array<float, 2> uv;
            if (!project(colorModel, std::array<float, 3>{float(q[0]), float(q[1]), float(q[2])}, uv)) continue;
            // Checking before the conversion matters, as a negative or NaN coordinate has no valid
            // unsigned value. The fraction is then cut off: 639.9 reads column 639, without
            // interpolation.
            if (!(uv[0] >= 0 && uv[0] < colorModel.w && uv[1] >= 0 && uv[1] < colorModel.h)) continue;
            const std::size_t u = static_cast<std::size_t>(uv[0]);
            const std::size_t v = static_cast<std::size_t>(uv[1]);
            // The colour model may be larger than the frame it was paired with.
            if (u >= rgb.width || v >= rgb.height) continue;
            std::memcpy(pixel, rgb.data.get() + (v * rgb.width + u) * 3, 3);
        }
    }
    DepthColorImage image;
    image.width = depth.width;
    image.height = depth.height;
    image.data = std::move(buffer);
    image.hostTimestamp = depth.hostTimestamp;
    return image;
}

}  // namespace detail

// ---- the stream ---------------------------------------------------------------------------------

TofCameraImpl::TofCameraImpl(std::shared_ptr<DeviceDriver> driver)
    : m_timeServer(getTimeServer()), m_driver(std::move(driver)) {}

// The pairing worker goes first, because its thread uses this object and its destructor calls
// unregisterCallback here. The pose and packet subscriptions follow. The packet subscription is
// taken out under the lock but ended after it is released, so the lock is not held during the call
// into the channel.
TofCameraImpl::~TofCameraImpl() {
    {
        std::lock_guard lock(m_depthColorMutex);
        m_depthColorThread.reset();
    }
    endPoseSubscription();
    detail::VscSubscription ending;
    {
        std::lock_guard lock(m_registrationMutex);
        ending = m_subscription.take();
    }
    if (const auto vsc = ending.vsc.lock(); vsc && ending.made()) vsc->unregisterTofCallback(ending.id);
}

// Adds a callback and, when it is the first, subscribes to the ToF packets of the VSC channel. The
// callback is kept even when there is no channel to subscribe to. The registration mutex keeps a
// concurrent removal of the last callback from ending the subscription in between.
int TofCameraImpl::registerCallback(std::function<void(const DepthImage&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard lock(m_registrationMutex);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!m_callbacks.hasRegistered() && !m_subscription.made() && vsc) {
        detail::VscSubscription made = detail::VscSubscription::on(vsc);
        // A strong reference here would let the channel keep the stream alive, and its destructor
        // would not run. The packet function locks the weak one for the length of a single
        // delivery.
        std::weak_ptr<TofCameraImpl> self = weak_from_this();
        made.id = vsc->registerTofCallback([self, active = made.active](std::shared_ptr<const FqSlam::tof> packet) {
            if (!packet || !active->load()) return;
            if (const auto owner = self.lock()) owner->onPacket(*packet);
        });
        // A refused registration is not stored, so made() stays false and the next first callback
        // tries again.
        if (made.made()) m_subscription = std::move(made);
    }
    return m_callbacks.registerCallback(std::move(callback));
}

// Returns true only when the last callback left and a channel is there; an unknown id, or other
// callbacks still registered, gives false. The subscription is ended on the channel it was made
// on, which it remembers itself.
bool TofCameraImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard lock(m_registrationMutex);
    if (!m_callbacks.unregisterCallback(id) || m_callbacks.hasRegistered()) return false;
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc) return false;
    const detail::VscSubscription ending = m_subscription.take();
    if (const auto subscribed = ending.vsc.lock(); subscribed && ending.made()) {
        subscribed->unregisterTofCallback(ending.id);
    }
    return true;
}

// Starts the stream, loads the calibration if none is held, and for a Sony sensor prepares its
// processing once per object. That preparation needs the raw calibration, and without it the start
// reports failure. An unknown ToF type in the device description leaves by exception.
bool TofCameraImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    const auto& logger = log::getLogger();
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    const bool started = vsc && vsc->startTofStreaming(1, 1);
    m_started = started;
    bool needsRead;
    {
        std::lock_guard lock(m_calibrationMutex);
        needsRead = m_calibrations.empty();
    }
    if (needsRead) readCalibration();
    if (getManufacturer() == Sony && !m_sonyTofInitialised) {
        logger->debug("Init Sony TOF");
        if (!readSonyTofRawCalibration()) {
            if (started) logger->error("Sony ToF camera calibration readed failed.");
            return false;
        }
        const auto device = m_driver->deviceImpl();
        const int type = device ? device->getTofType() : -1;
        const DeviceDescription description = m_driver->description();
        const auto config = description.sony_tof.find(type);
        if (config == description.sony_tof.end()) throw std::out_of_range("invalid map<K, T> key");
        logger->debug("uid list size:{}", config->second.uid_list.size());
        // Copied under the lock so that the initialisation below can run without holding it.
        std::vector<std::uint8_t> blob;
        {
            std::lock_guard lock(m_calibrationMutex);
            blob = m_sonyRawCalibration;
        }
        if (vsc) {
            vsc->initSonyTof(config->second.software_id, blob.data(), blob.size(), config->second.bundle_file,
                             config->second.uid_list);
        }
        m_sonyTofInitialised = true;
    }
    // A start turns infrared delivery on for Sony sensors, even if enableTofIr(false) was called
    // before.
    if (getManufacturer() == Sony) m_enableIr = true;
    return started;
}

bool TofCameraImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    // A refused stop leaves m_started unchanged, so getStarted() goes on reporting a running
    // stream.
    const bool stopped = vsc && vsc->stopTofStreaming();
    if (stopped) m_started = false;
    return stopped;
}

// Handles one packet from check to delivery, on the thread that delivers it. The order matters:
// the size rule comes first, then the time registration, then the image that carries this time,
// and last the SLAM conversion, which looks up the pose at that time.
void TofCameraImpl::onPacket(const FqSlam::tof& packet) {
    const bool sony = getManufacturer() == Sony;
    const bool swap = !sony && m_driver && m_driver->features().faceId;
    const bool irEnabled = m_enableIr;
    // The host time is registered for delivered frames only: a dropped one must not advance the
    // device clock's wrap count.
    if (!packet.data || packet.dataSize == 0 || (packet.kind == 2 && !irEnabled)) {
        // Called for its log line alone: an empty packet is reported, an unwanted infrared one is
        // dropped silently. The result is empty in both cases.
        detail::depthImageFromPacket(packet, irEnabled, swap, m_irGamma, 0);
        return;
    }
    const std::uint64_t needed = detail::tofFrameBytesNeeded(packet.kind, packet.width, packet.height);
    std::int64_t host_us = TimeServer::kNoTime;
    if (needed == 0 || (packet.kind <= 1 ? needed == packet.dataSize : needed <= packet.dataSize)) {
        host_us = m_timeServer->newSensorData(m_driver ? m_driver->serialNumber() : std::string(), "tof",
                                              static_cast<std::int64_t>(packet.deviceTimestamp),
                                              packet.hostTimestamp, kTofPeriod);
    }
    std::optional<DepthImage> image = detail::depthImageFromPacket(packet, irEnabled, swap, m_irGamma, host_us);
    if (!image) return;
    if (m_streamMode == CloudOnSlamCoordinates) {
        // In this mode a non-Sony device already sends clouds, so they are only moved to the SLAM
        // frame. A Sony sensor's 16-bit depth is first turned into a cloud here. If that fails,
        // the plain depth image is delivered.
        if (!sony) {
            convertCloudToLeftHandSlamCoordinate(*image);
        } else if (image->type == DepthImage::Type::Depth_16) {
            DepthImage cloud;
            if (depthImageToPointCloud(cloud, *image)) {
                convertCloudToLeftHandSlamCoordinate(cloud);
                image = std::move(cloud);
            }
        }
    }
    if (m_callbacks.hasRegistered()) m_callbacks.sendSignal(*image);
}

// ---- calibration --------------------------------------------------------------------------------

// The calibration of each sensor resolution: the stored one, and for the Sony sensor its half
// resolution too.
std::vector<CalibrationEx> TofCameraImpl::resolutionCalibrations(const CalibrationEx& entry, bool sony) {
    // Index 0 is the stored calibration and index 1 the half resolution. calibrationEx and
    // modelForPixels rely on these positions. The half entry gets its own camera object, since the
    // copied one still describes the full size.
    std::vector<CalibrationEx> list{entry};
    if (sony && !entry.pdcm.empty()) {
        CalibrationEx half = entry;
        half.pdcm = {scaled(entry.pdcm.front(), 0.5)};
        // Integer halving of the stored size, not the truncated product.
        half.pdcm.front().w = entry.pdcm.front().w / 2;
        half.pdcm.front().h = entry.pdcm.front().h / 2;
        half.camerasModel = {std::make_shared<Pdcm>(half.pdcm.front())};
        list.push_back(half);
    }
    return list;
}

// Reads the calibration from flash into the caches. A failed read leaves them as they were, so
// later queries that still find them empty try again. The mutex is taken after the device
// transfer, and both lists are replaced under one lock so that a reader does not see them
// disagree.
void TofCameraImpl::readCalibration() const {
    const auto& logger = log::getLogger();
    const auto hid = m_driver ? m_driver->hid() : nullptr;
    FqSlam::pdm_calibration record;
    if (!hid || !hid->readToFCalibration(record)) {
        logger->warn("Could not read ToF calibration.");
        return;
    }
    const bool sony = const_cast<TofCameraImpl*>(this)->getManufacturer() == Sony;
    // A Sony record carrying the size 224x172 is given 640x480, here and in the device's flash.
    // Only the sides change. Once the write has succeeded, later reads no longer meet this
    // condition.
    if (sony && record.intrinsic.width == 224 && record.intrinsic.height == 172) {
        record.intrinsic.width = 640;
        record.intrinsic.height = 480;
        hid->writeToFCalibration(record);
        logger->debug("ToF camera calibration is updated with good size.");
    }
    const CalibrationEx entry = calibrationOf(record);
    std::vector<CalibrationEx> byResolution = resolutionCalibrations(entry, sony);
    std::lock_guard lock(m_calibrationMutex);
    m_calibrations = {entry};
    m_resolutionCalibrations = std::move(byResolution);
    logger->debug("ToF camera calibration readed.");
    logger->trace("ToF : {}\n{}", entry.pose.translation, entry.pose.rotation);
}

// Loads the calibration on first use and returns a reference to a member, which later calls
// rewrite. Use calibrationSnapshot for a copy that stays put.
const std::vector<CalibrationEx>& TofCameraImpl::calibrationEx() const {
    const bool sony = const_cast<TofCameraImpl*>(this)->getManufacturer() == Sony;
    bool needsRead;
    {
        std::lock_guard lock(m_calibrationMutex);
        needsRead = sony ? m_resolutionCalibrations.empty() : m_calibrations.empty();
    }
    if (needsRead) readCalibration();
    std::lock_guard lock(m_calibrationMutex);
    if (!sony) return m_calibrations;
    const int resolution = m_resolution;
    // For a Sony sensor the answer follows the current resolution: 1 selects the half-size entry,
    // while 0 and the unset −1 select the full one. Any other value gives an empty list.
    const std::size_t entry = resolution == 1 ? 1 : 0;
    m_currentCalibration.clear();
    if ((resolution == -1 || resolution == 0 || resolution == 1) && entry < m_resolutionCalibrations.size()) {
        m_currentCalibration.push_back(m_resolutionCalibrations[entry]);
    }
    return m_currentCalibration;
}

std::vector<CalibrationEx> TofCameraImpl::calibrationSnapshot() const {
    const std::vector<CalibrationEx>& current = calibrationEx();
    // Locked only now because calibrationEx takes the same non-recursive mutex itself. Locking
    // before that call would deadlock.
    std::lock_guard lock(m_calibrationMutex);
    return current;
}

const std::vector<Calibration>& TofCameraImpl::calibration() const {
    const std::vector<CalibrationEx> current = calibrationSnapshot();
    std::lock_guard lock(m_calibrationMutex);
    // Keeps the Calibration part of each entry. The returned list is a shared cache, overwritten
    // by the next call.
    m_calibrationCache.assign(current.begin(), current.end());
    return m_calibrationCache;
}

// Changes the held calibration only; nothing is written to the device. The per-resolution list is
// built from the first entry. An empty argument clears both lists, so the next query reads the
// flash again.
void TofCameraImpl::setCalibration(const std::vector<CalibrationEx>& calibrations) {
    // The per-resolution list follows, as after a flash read: a Sony sensor's queries answer from it.
    std::vector<CalibrationEx> byResolution;
    if (!calibrations.empty()) byResolution = resolutionCalibrations(calibrations.front(), getManufacturer() == Sony);
    {
        std::lock_guard lock(m_calibrationMutex);
        m_calibrations = calibrations;
        m_resolutionCalibrations = std::move(byResolution);
    }
    const auto& logger = log::getLogger();
    logger->debug("ToF camera calibration is set to: ");
    if (!calibrations.empty()) {
        logger->debug("{}\n{}", calibrations.front().pose.translation, calibrations.front().pose.rotation);
    }
}

// Sends a calibration to the device's flash without touching the held one. An entry lacking
// intrinsics stops the call before anything has been sent.
bool TofCameraImpl::writeCalibration(const std::vector<CalibrationEx>& calibrations) {
    const auto& logger = log::getLogger();
    logger->info("Write ToF camera calibration on device {}", m_driver ? m_driver->serialNumber() : std::string());
    if (calibrations.empty()) {
        // Writing the starting values would replace the device's calibration with zeros.
        logger->error("Cannot write ToF calibration on device because empty calibration.");
        return false;
    }
    FqSlam::pdm_calibration record;
    for (const CalibrationEx& entry : calibrations) {
        std::copy(entry.pose.rotation.begin(), entry.pose.rotation.end(), std::begin(record.extrinsic.rotation));
        std::copy(entry.pose.translation.begin(), entry.pose.translation.end(),
                  std::begin(record.extrinsic.translation));
        if (entry.pdcm.empty()) {
            logger->error("Cannot write ToF calibration on device because empty calibration.");
            return false;
        }
        if (entry.pdcm.size() > 1) logger->error("Multiple ToF intrinsics take only the first to write on device.");
        record.intrinsic = detail::blockOf(entry.pdcm.front());
    }
    const auto hid = m_driver ? m_driver->hid() : nullptr;
    return hid && hid->writeToFCalibration(record);
}

// Fetches the raw calibration over HID once and keeps it. A first request asks for the size, then
// one request per packet collects the data. The cache is filled only when everything arrived, so a
// failed attempt leaves it empty and can be repeated.
bool TofCameraImpl::readSonyTofRawCalibration() {
    {
        std::lock_guard lock(m_calibrationMutex);
        if (!m_sonyRawCalibration.empty()) return true;
    }
    const auto& logger = log::getLogger();
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    if (!device) return false;
    auto& clock = FqSlam::platform::clock();
    clock.sleep_for(std::chrono::milliseconds(100));
    Bytes reply;
    if (!device->hidWriteAndRead({0x02, 0xFE, 0x58, 0x01}, reply) || !startsWith(reply, {0x01, 0xFE, 0x58}) ||
        reply.size() < 6) {
        return false;
    }
    // Low byte first: 0x10, 0x02 means 528 bytes. The length test above guarantees that bytes 4
    // and 5 exist.
    const std::size_t size = reply[4] | (reply[5] << 8);
    if (size == 0) {
        logger->error("Sony ToF camera raw calibration readed failed.");
        return false;
    }
    // Rounds up: 528 bytes take (528 + 59) / 60 = 9 packets.
    const std::size_t packets = (size + kRawPacketBytes - 1) / kRawPacketBytes;
    std::vector<std::uint8_t> gathered;
    gathered.reserve(packets * kRawPacketBytes);
    for (std::size_t k = 0; k < packets; ++k) {
        if (!device->hidWriteAndRead({0x02, 0xFE, 0x58, 0x02}, reply) || !startsWith(reply, {0x01, 0xFE, 0x58})) {
            logger->error("Sony ToF camera raw calibration readed failed.");
            return false;
        }
        // The first three bytes are the reply head just checked. The last packet may bring more
        // than is left, so the surplus is cut off after the loop.
        gathered.insert(gathered.end(), reply.begin() + 3, reply.end());
        clock.sleep_for(std::chrono::milliseconds(1));
    }
    logger->debug("Sony ToF camera raw calibration readed: {} bytes {} packets", size, packets);
    if (gathered.size() < size) {
        logger->error("Sony ToF camera raw calibration readed failed.");
        return false;
    }
    gathered.resize(size);
    std::lock_guard lock(m_calibrationMutex);
    m_sonyRawCalibration = std::move(gathered);
    return true;
}

// Decodes the raw calibration into eleven numbers: two sides, two focal lengths, two centre
// coordinates and five distortion coefficients, in that order. `model` is left alone on failure.
bool TofCameraImpl::getSonyIntrinsic(PolynomialDistortionCameraModel& model) {
    logSignature(__PRETTY_FUNCTION__);
    if (!readSonyTofRawCalibration()) return false;
    std::vector<std::uint8_t> blob;
    {
        std::lock_guard lock(m_calibrationMutex);
        blob = m_sonyRawCalibration;
    }
    double values[11];
    if (blob.size() > static_cast<std::size_t>(INT32_MAX) ||
        !FqSlam::VSC::getSonyIntrinsic(values, blob.data(), static_cast<int>(blob.size()))) {
        return false;
    }
    model.w = detail::sizeFromFlash(values[0]);
    model.h = detail::sizeFromFlash(values[1]);
    model.fx = values[2];
    model.fy = values[3];
    model.u0 = values[4];
    model.v0 = values[5];
    std::copy(values + 6, values + 11, model.distor.begin());
    return true;
}

// ---- point clouds -------------------------------------------------------------------------------

std::optional<PolynomialDistortionCameraModel> TofCameraImpl::modelForPixels(std::uint64_t pixels) const {
    // Answers from the cache and does not read the flash, so without a loaded calibration there is
    // no model.
    std::lock_guard lock(m_calibrationMutex);
    if (m_calibrations.empty() || m_calibrations.front().pdcm.empty()) return std::nullopt;
    // The half-resolution entry applies when the pixel count equals the held QVGA count and the
    // sensor was last found to be Sony. m_manufacturer is the value recorded by getManufacturer.
    const std::size_t entry = pixels == std::uint64_t(m_qvgaPixels) && m_manufacturer == Sony ? 1 : 0;
    if (entry >= m_resolutionCalibrations.size() || m_resolutionCalibrations[entry].pdcm.empty()) {
        if (m_errors.allow()) log::getLogger()->error("No ToF calibration for {} pixels", pixels);
        return std::nullopt;
    }
    return m_resolutionCalibrations[entry].pdcm.front();
}

// Keeps the grid of one model, so frames that alternate between two resolutions rebuild it each
// time. It is built under the lock, which makes parallel callers wait instead of repeating the
// work. The shared pointer keeps a grid valid for its user after another call has replaced it.
std::shared_ptr<const detail::RayGrid> TofCameraImpl::raysOf(const PolynomialDistortionCameraModel& model) const {
    std::lock_guard lock(m_rayMutex);
    if (!m_rays || !detail::sameModel(m_rays->model, model)) m_rays = detail::makeRayGrid(model);
    return m_rays;
}

std::shared_ptr<PointCloud> TofCameraImpl::depthImageToFullPointCloud(const DepthImage& image) const {
    logSignature(__PRETTY_FUNCTION__);
    const auto model = modelForPixels(image.width * image.height);
    return model ? detail::backProject(image, *raysOf(*model), 1) : nullptr;
}

std::shared_ptr<PointCloud> TofCameraImpl::depthImageToPointCloud(const DepthImage& image) const {
    logSignature(__PRETTY_FUNCTION__);
    const auto model = modelForPixels(image.width * image.height);
    // Step 2 takes every second row and column, a quarter of the full cloud: at most 76800 points
    // for 640x480, against 307200 with step 1.
    return model ? detail::backProject(image, *raysOf(*model), 2) : nullptr;
}

bool TofCameraImpl::depthImageToPointCloud(DepthImage& out, const DepthImage& in) const {
    logSignature(__PRETTY_FUNCTION__);
    const auto model = modelForPixels(in.width * in.height);
    return model && detail::depthToCloudImage(out, in, *model);
}

std::shared_ptr<PointCloud> TofCameraImpl::formatPmdCloudToPointCloudStruct(const DepthImage& image) const {
    logSignature(__PRETTY_FUNCTION__);
    const auto& logger = log::getLogger();
    if (image.type != DepthImage::Type::Cloud) {
        logger->error("Only Depth Image of Cloud type can be converted!");
        return nullptr;
    }
    const std::uint64_t needed = detail::tofFrameBytesNeeded(3, image.width, image.height);
    if (!image.data || image.dataSize < needed) {
        logger->error("Wrong ToF size {} <{} {}x{} the ToF image is ignored.", image.dataSize, needed, image.height,
                      image.width);
        return nullptr;
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->hostTimestamp = image.hostTimestamp;
    cloud->edgeTimestampUs = image.edgeTimestampUs;
    const std::size_t count = static_cast<std::size_t>(image.width * image.height);
    cloud->points.resize(count);
    // Copies the points unchanged, which requires the cloud's point type to be exactly three
    // packed floats, 12 bytes.
    std::memcpy(cloud->points.data(), image.data.get(), count * 12);
    return cloud;
}

// Moves a cloud image into the left-handed SLAM frame. Without a calibration, or with a buffer too
// short for a cloud, the image stays as it was and the caller delivers it unconverted.
void TofCameraImpl::convertCloudToLeftHandSlamCoordinate(DepthImage& image) const {
    Transform extrinsic;
    {
        std::lock_guard lock(m_calibrationMutex);
        if (m_calibrations.empty()) return;
        extrinsic = m_calibrations.front().pose;
    }
    const std::uint64_t needed = detail::tofFrameBytesNeeded(3, image.width, image.height);
    if (!image.data || image.dataSize < needed) {
        log::getLogger()->error("Wrong ToF size {} <{} {}x{} the ToF image is ignored.", image.dataSize, needed,
                                image.height, image.width);
        return;
    }
    // When SLAM has no confident pose for this time the identity is used, so the points then get
    // the extrinsic and the change of handedness alone.
    const Transform world = slamPoseAt(m_driver, image.hostTimestamp, true).value_or(Transform());
    // The delivered bytes are shared with every other receiver of the packet: convert a copy.
    const std::size_t count = static_cast<std::size_t>(image.width * image.height);
    auto buffer = newBuffer(count * 12);
    std::memcpy(buffer.get(), image.data.get(), count * 12);
    detail::toLeftHandSlamFrame(reinterpret_cast<float*>(buffer.get()), count, extrinsic, world);
    image.data = std::move(buffer);
    image.dataSize = static_cast<std::uint32_t>(count * 12);
}

// ---- settings -----------------------------------------------------------------------------------

TofCamera::Manufacturer TofCameraImpl::getManufacturer() {
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    // Any vendor other than the default one counts as Sony, and so does a missing device. The
    // result is also recorded for modelForPixels, which is why this method is not const.
    const Manufacturer manufacturer =
        device && device->getTofVendor() == DeviceImpl::TOF_VENDOR_DEFAULT ? Pmd : Sony;
    m_manufacturer = manufacturer;
    return manufacturer;
}

TofCamera::Resolution TofCameraImpl::getResolution() {
    logSignature(__PRETTY_FUNCTION__);
    // −1 means that no resolution has been chosen. The first query then fixes a default by vendor,
    // and later queries return it.
    if (m_resolution == -1) {
        const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
        const bool vendor0 = device && device->getTofVendor() == DeviceImpl::TOF_VENDOR_DEFAULT;
        m_resolution = vendor0 ? DefaultFamily : VGA;
    }
    return static_cast<Resolution>(m_resolution.load());
}

bool TofCameraImpl::getEnableir() const { return m_enableIr; }
TofCamera::Framerate TofCameraImpl::getFramerate() const { return static_cast<Framerate>(m_framerate.load()); }
int TofCameraImpl::getSonytoflibMode() const { return m_sonytoflibMode; }
bool TofCameraImpl::getStarted() const { return m_started; }

bool TofCameraImpl::setFramerate(float framerate) {
    logSignature(__PRETTY_FUNCTION__);
    if (getManufacturer() == Sony) {
        log::getLogger()->warn("not supported. Sony Tof only support setDistanceMode");
        return false;
    }
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    // Truncation of a value outside int is undefined; such rates are clamped by the channel anyway.
    const float bounded = std::isfinite(framerate) ? std::clamp(framerate, -1e6f, 1e6f) : 0.0f;
    return vsc && vsc->setTofFramerate(static_cast<int>(bounded));
}

// The exposure applies to Sony sensors only, and the second argument is ignored.
bool TofCameraImpl::setExposure(int aecMode, int, float exposureTimeMs) {
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return getManufacturer() == Sony && vsc && vsc->setSonyTofExposure(aecMode, exposureTimeMs);
}

void TofCameraImpl::endPoseSubscription() {
    int id;
    {
        std::lock_guard lock(m_poseMutex);
        // Taking the id and writing −1 in one locked step lets just one caller end the
        // subscription. The call to SLAM follows after the lock is released, since the pose
        // callback takes this same mutex.
        id = std::exchange(m_poseCallbackId, -1);
    }
    if (id < 0) return;
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    if (const auto slam = device ? device->slam() : nullptr) slam->unregisterCallback(id);
}

// The mode is stored before the device is asked, and onPacket acts on it from the next packet.
// Modes 0 to 3 go to the device unchanged. CloudOnSlamCoordinates is done on the host: the device
// is set to mode 1 and onPacket converts what arrives.
bool TofCameraImpl::setStreamMode(StreamMode mode) {
    logSignature(__PRETTY_FUNCTION__);
    m_streamMode = mode;
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (mode != CloudOnSlamCoordinates) endPoseSubscription();
    if (mode >= 0 && mode <= 3) return vsc && vsc->setTofStreamMode(static_cast<FqSlam::VSC::TofStreamMode>(mode));
    if (mode != CloudOnSlamCoordinates) return false;
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    if (const auto slam = device ? device->slam() : nullptr) {
        std::lock_guard lock(m_poseMutex);
        // Setting the same mode again must not add a second pose callback.
        if (m_poseCallbackId < 0) {
            std::weak_ptr<TofCameraImpl> self = weak_from_this();
            m_poseCallbackId = slam->registerCallback([self](const Pose& pose) {
                if (const auto owner = self.lock()) {
                    std::lock_guard poseLock(owner->m_poseMutex);
                    owner->m_slamPose = pose;
                }
            });
        }
    }
    return vsc && vsc->setTofStreamMode(static_cast<FqSlam::VSC::TofStreamMode>(1));
}

bool TofCameraImpl::setDistanceMode(DistanceMode mode) {
    logSignature(__PRETTY_FUNCTION__);
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    const DeviceImpl::TofVendor vendor = device ? device->getTofVendor() : DeviceImpl::TOF_VENDOR_UNKNOWN;
    if (vendor == DeviceImpl::TOF_VENDOR_SONY) {
        const DeviceDescription description = m_driver->description();
        const auto config = description.sony_tof.find(device->getTofType());
        if (config == description.sony_tof.end()) throw std::out_of_range("invalid map<K, T> key");
        const std::vector<int>& modes = config->second.valid_modes;
        // For Sony, the mode is an index into the valid modes of this sensor type. The listed
        // values count from one and the library mode from zero, so a listed 3 is sent as 2.
        if (mode < 0 || static_cast<std::size_t>(mode) >= modes.size()) {
            log::getLogger()->error("Distance mode {} outside the {} valid modes", static_cast<int>(mode), modes.size());
            return false;
        }
        return setSonyTofSetting(static_cast<SonyTofLibMode>(modes[mode] - 1), VGA, static_cast<Framerate>(5));
    }
    if (vendor == DeviceImpl::TOF_VENDOR_DEFAULT) {
        static constexpr int kSettings[3][2] = {{0, 30}, {1, 15}, {2, 5}};
        // Modes 0, 1 and 2 select a row of the table, so mode 1 sends 1 and 15. Any other mode
        // sends −1 for both values.
        const bool known = mode >= 0 && mode <= 2;
        const auto vsc = m_driver->vsc();
        return vsc && vsc->setTofDistanceMode(known ? kSettings[mode][0] : -1, known ? kSettings[mode][1] : -1);
    }
    log::getLogger()->error("{}: Current ToF camera not supported.", __PRETTY_FUNCTION__);
    return false;
}

bool TofCameraImpl::sonyIqOnlyRefuses(int libMode) const {
    // The unsigned conversion turns negative modes into large numbers, so a single comparison
    // leaves 0 and 1 as the permitted modes.
    if (m_driver && m_driver->features().sonyTofIqOnly && static_cast<unsigned>(libMode) > 1) {
        log::getLogger()->error("The firmware only supports sony tof IQ mode");
        return true;
    }
    return false;
}

bool TofCameraImpl::sendSonySetting(std::uint8_t libMode, std::uint8_t resolution, std::uint8_t framerate) {
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    Bytes reply;
    // The setting counts as accepted only when the reply begins with the matching head; a
    // completed transfer alone is not enough.
    return device && device->hidWriteAndRead({0x02, 0xFE, 0x58, 0x07, libMode, resolution, framerate, 0x01}, reply) &&
           startsWith(reply, {0x01, 0xFE, 0x58});
}

// Sends mode, resolution and frame rate in one command. The held values change only after the
// device accepted it, so the getters do not report a refused setting.
bool TofCameraImpl::setSonyTofSetting(SonyTofLibMode libMode, Resolution resolution, Framerate framerate) {
    logSignature(__PRETTY_FUNCTION__);
    const auto& logger = log::getLogger();
    if (sonyIqOnlyRefuses(libMode)) return false;
    if (getManufacturer() == Sony &&
        sendSonySetting(static_cast<std::uint8_t>(libMode), static_cast<std::uint8_t>(resolution),
                        static_cast<std::uint8_t>(framerate))) {
        if (resolution != m_resolution) {
            m_resolution = resolution;
            logger->debug("TofCameraImpl::setSonyTofSetting,TOF resolution:{}", resolution == QVGA ? "QVGA" : "VGA");
            // Reads the flash again after a change of resolution. This also replaces a calibration
            // given through setCalibration.
            readCalibration();
        }
        m_sonytoflibMode = libMode;
        m_framerate = framerate;
        return true;
    }
    logger->error("setSonyTofSetting failed");
    return false;
}

// Changes the library mode through the VSC channel and leaves the held resolution and frame rate
// alone.
bool TofCameraImpl::setLibWorkMode(SonyTofLibMode mode) {
    logSignature(__PRETTY_FUNCTION__);
    if (sonyIqOnlyRefuses(mode)) return false;
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    const bool set = vsc && vsc->setSonyTofLibMode(mode);
    if (set) {
        m_sonytoflibMode = mode;
    } else {
        log::getLogger()->error("setSonyTofLibMode failed");
    }
    return set;
}

// Switching off is done on the host alone: no command is sent, and infrared packets are dropped on
// arrival. Switching on needs an accepted command for a Pmd sensor. A Sony sensor needs a library
// mode to have been set, −1 meaning none.
bool TofCameraImpl::enableTofIr(bool enable) {
    logSignature(__PRETTY_FUNCTION__);
    if (!enable) {
        m_enableIr = false;
        return true;
    }
    if (getManufacturer() == Pmd) {
        const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
        Bytes reply(63);
        if (device && device->hidWriteAndRead({0x02, 0x10, 0xF5, 0x02, 0x01}, reply)) {
            m_enableIr = true;
            return true;
        }
        log::getLogger()->error("Enable TOF IR failed!");
        return false;
    }
    if (m_sonytoflibMode == -1) return false;
    m_enableIr = true;
    return true;
}

bool TofCameraImpl::setMode(int) { notImplemented(__PRETTY_FUNCTION__); }

void TofCameraImpl::setTofIrGamma(double gamma) { m_irGamma = gamma; }

// Reads the whole file before sending it. A file that cannot be opened is logged and nothing is
// sent.
void TofCameraImpl::setFilterFile(std::string path) {
    logSignature(__PRETTY_FUNCTION__);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        log::getLogger()->error("can not open filter file");
        return;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (const auto vsc = m_driver ? m_driver->vsc() : nullptr) vsc->setFilterFile(bytes);
}

// ---- the RGB-D pairing worker -------------------------------------------------------------------

int TofCameraImpl::registerColorDepthImageCallback(std::function<void(const DepthColorImage&)> callback) {
    // The first registration creates the pairing worker, later ones share it. The result is −1
    // when there is no colour camera or either calibration is missing. The worker takes the first
    // calibration of each camera as it stands now; tofModelFor covers the other Sony resolution by
    // scaling.
    logSignature(__PRETTY_FUNCTION__);
    const auto& logger = log::getLogger();
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    const std::shared_ptr<ColorCamera> color = device ? device->colorCamera() : nullptr;
    if (!color) {
        logger->error("Cannot register color depth image because color camera not avaible.");
        return -1;
    }
    std::lock_guard lock(m_depthColorMutex);
    if (!m_depthColorThread) {
        const auto colorImpl = std::dynamic_pointer_cast<ColorCameraImpl>(color);
        const std::vector<CalibrationEx> colorCalibrations =
            colorImpl ? colorImpl->calibrationSnapshot() : std::vector<CalibrationEx>{};
        const std::vector<CalibrationEx> tofCalibrations = calibrationSnapshot();
        if (colorCalibrations.empty() || tofCalibrations.empty()) {
            logger->error("Cannot register color depth image because color camera calibration not avaible.");
            return -1;
        }
        m_depthColorThread =
            std::make_unique<DepthColorImageThread>(this, color, colorCalibrations.front(), tofCalibrations.front());
        m_depthColorThread->start();
    }
    return m_depthColorThread->registerCallback(std::move(callback));
}

bool TofCameraImpl::unregisterColorDepthImageCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    std::unique_ptr<DepthColorImageThread> ending;
    {
        std::lock_guard lock(m_depthColorMutex);
        if (!m_depthColorThread || !m_depthColorThread->unregisterCallback(id)) return false;
        if (m_depthColorThread->hasCallbacks()) return true;
        // Removed from inside an RGB-D callback: the worker cannot end itself from its own thread
        // (it would wait for itself). It stays, idle, until the next registration reuses it or the
        // stream goes.
        if (m_depthColorThread->onWorkerThread()) return true;
        // Moved out under the lock, so a registration arriving now finds no worker and builds a
        // new one.
        ending = std::move(m_depthColorThread);
    }
    // Destroyed outside the lock: its destructor joins the thread and unsubscribes.
    ending.reset();
    return true;
}

// Both callbacks reach the worker through a shared gate instead of a direct pointer. A delivery
// still running while the worker is destroyed then finds the gate closed and does not touch a dead
// object. The gate is opened before registering, so that frames can arrive at once.
TofCameraImpl::DepthColorImageThread::DepthColorImageThread(TofCameraImpl* owner,
                                                            std::shared_ptr<ColorCamera> colorCamera,
                                                            const Calibration& colorCalibration,
                                                            const Calibration& tofCalibration)
    : WorkerThread("wq_tof_color"), m_tof(owner), m_colorCamera(colorCamera), m_gate(std::make_shared<Gate>()) {
    updateCalib(colorCalibration, tofCalibration);
    m_gate->worker = this;
    m_depthCallbackId = m_tof->registerCallback([gate = m_gate](const DepthImage& image) {
        // The stream may also deliver infrared frames and clouds, which cannot be paired.
        if (image.type != DepthImage::Type::Depth_16 && image.type != DepthImage::Type::Depth_32) return;
        std::lock_guard lock(gate->mutex);
        if (gate->worker) gate->worker->addDepthImage(image);
    });
    m_colorCallbackId = colorCamera->registerCallback([gate = m_gate](const ColorImage& image) {
        std::lock_guard lock(gate->mutex);
        if (gate->worker) gate->worker->addColorImage(image);
    });
}

// Stops the thread first, so that no pairing is running on the members. Closing the gate then
// waits for a delivery in progress and turns later ones away. The callbacks are removed last, when
// a late call no longer does harm.
TofCameraImpl::DepthColorImageThread::~DepthColorImageThread() {
    stop();
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->worker = nullptr;
    }
    if (m_colorCallbackId >= 0) {
        if (const auto color = m_colorCamera.lock()) color->unregisterCallback(m_colorCallbackId);
    }
    if (m_depthCallbackId >= 0) m_tof->unregisterCallback(m_depthCallbackId);
}

// Both calibrations are replaced under one lock and pair() copies them under the same lock, so a
// frame is not computed from an old one and a new one.
void TofCameraImpl::DepthColorImageThread::updateCalib(const Calibration& colorCalibration,
                                                       const Calibration& tofCalibration) {
    const auto& logger = log::getLogger();
    logger->trace("ToF camera calibration used for RGB-d: ");
    logger->trace("{}\n{}", tofCalibration.pose.translation, tofCalibration.pose.rotation);
    logger->trace("Color camera calibration used for RGB-d: ");
    logger->trace("{}\n{}", colorCalibration.pose.translation, colorCalibration.pose.rotation);
    std::lock_guard lock(m_calibrationMutex);
    m_colorCalibration = colorCalibration;
    m_tofCalibration = tofCalibration;
}

void TofCameraImpl::DepthColorImageThread::addDepthImage(const DepthImage& image) {
    // A worker left without callbacks (see unregisterColorDepthImageCallback) pairs nothing.
    if (!m_callbacks.hasRegistered()) return;
    {
        std::lock_guard lock(m_depthMutex);
        // Only the newest depth frame is kept: one that arrives before the last was paired
        // replaces it, so a slow worker skips frames instead of falling behind.
        m_depthImage = std::make_shared<DepthImage>(image);
    }
    notifyWakeUp();
}

void TofCameraImpl::DepthColorImageThread::addColorImage(const ColorImage& image) {
    if (!m_callbacks.hasRegistered()) return;
    std::lock_guard lock(m_colorMutex);
    // Holds the last three colour frames, enough to choose the nearest in time. A colour frame
    // does not wake the worker, as the depth frames set the pace.
    if (m_colorImages.size() >= 3) m_colorImages.pop_front();
    m_colorImages.push_back(image);
}

int TofCameraImpl::DepthColorImageThread::registerCallback(std::function<void(const DepthColorImage&)> callback) {
    return m_callbacks.registerCallback(std::move(callback));
}

bool TofCameraImpl::DepthColorImageThread::unregisterCallback(int id) { return m_callbacks.unregisterCallback(id); }

bool TofCameraImpl::DepthColorImageThread::wakeUpCondition() {
    // Colour before depth, the same order as in pair(). Taking them the other way round in one
    // place could deadlock.
    std::lock_guard colorLock(m_colorMutex);
    std::lock_guard depthLock(m_depthMutex);
    return !m_colorImages.empty() && m_depthImage && m_depthImage->data;
}

void TofCameraImpl::DepthColorImageThread::process() {
    // No exception may leave the worker's thread.
    try {
        pair();
    } catch (const std::exception& e) {
        if (m_warnings.allow()) log::getLogger()->warn("RGB-D pairing skipped: {}", e.what());
    } catch (const std::logic_error* e) {
        if (m_warnings.allow()) log::getLogger()->warn("RGB-D pairing skipped: {}", e->what());
        // This exception was thrown as a pointer, so the handler has to free it.
        delete e;
    }
}

// Makes one RGB-D frame. Under both image locks it chooses the colour frame and the two camera
// models and takes the depth frame out; the conversion and the pairing then run without those
// locks, so new frames can still be added.
void TofCameraImpl::DepthColorImageThread::pair() {
    const auto& logger = log::getLogger();
    Calibration colorCalibration, tofCalibration;
    {
        std::lock_guard lock(m_calibrationMutex);
        colorCalibration = m_colorCalibration;
        tofCalibration = m_tofCalibration;
    }
    std::shared_ptr<DepthImage> depth;
    ColorImage color;
    PolynomialDistortionCameraModel tofModel, colorModel;
    {
        std::lock_guard colorLock(m_colorMutex);
        std::lock_guard depthLock(m_depthMutex);
        if (m_colorImages.empty() || !m_depthImage || !m_depthImage->data) return;
        double distance = 0.0;
        const int match = detail::closestColorImage(m_colorImages, m_depthImage->hostTimestamp, distance);
        if (match < 0) {
            if (m_warnings.allow()) {
                logger->warn("RGB not found to match ToF image for DepthColorImage construction (dt({})>{}),",
                             distance, 1.0);
            }
            // With no colour frame left, wakeUpCondition is false and the worker waits, without
            // trying the same stale images again. The depth frame stays until a newer one replaces
            // it.
            m_colorImages.clear();
            return;
        }
        color = m_colorImages[static_cast<std::size_t>(match)];
        const auto found = detail::tofModelFor(tofCalibration, m_depthImage->width, m_depthImage->height,
                                               m_tof->getManufacturer() == Sony);
        if (!found) {
            // Nothing changes before a new frame: drop this one, log once per resolution.
            const std::uint64_t size = packedSize(m_depthImage->width, m_depthImage->height);
            if (m_loggedTofResolution != size) {
                logger->error("Don't find ToF camera calibration for resolution {}x{}", m_depthImage->width,
                              m_depthImage->height);
                m_loggedTofResolution = size;
            }
            m_depthImage.reset();
            return;
        }
        // A resolution that works clears the memory, so that a later failure is logged anew.
        m_loggedTofResolution = 0;
        tofModel = *found;
        // The colour model must match both sides exactly, whereas the ToF model is matched by
        // pixel count.
        const auto colorFound = std::find_if(
            colorCalibration.pdcm.begin(), colorCalibration.pdcm.end(), [&](const PolynomialDistortionCameraModel& m) {
                return m.w >= 0 && m.h >= 0 && std::size_t(m.w) == color.width && std::size_t(m.h) == color.height;
            });
        if (colorFound == colorCalibration.pdcm.end()) {
            const std::uint64_t size = packedSize(color.width, color.height);
            if (m_loggedColorResolution != size) {
                logger->error("Don't find color camera calibration for resolution {}x{}", color.width, color.height);
                m_loggedColorResolution = size;
            }
            m_depthImage.reset();
            return;
        }
        m_loggedColorResolution = 0;
        colorModel = *colorFound;
        // Moving the frame out makes sure it is paired once: the wake-up condition is false until
        // the next depth frame arrives.
        depth = std::move(m_depthImage);
    }
    const RgbImage rgb = color.toRgb();
    if (rgb.width != color.width || rgb.height != color.height || !rgb.data) {
        if (m_warnings.allow()) {
            logger->warn("RGB-D pairing skipped: colour frame {}x{} converts to {}x{}", color.width, color.height,
                         rgb.width, rgb.height);
        }
        return;
    }
    Transform tofPose, colorPose;
    // Both poses or neither: one pose alone would place the two cameras in different frames. With
    // both left at identity, the relation between the cameras comes from their extrinsics alone.
    // The confidence floor is applied to the depth frame's pose only.
    if (const auto atDepth = slamPoseAt(m_tof->m_driver, depth->hostTimestamp, true)) {
        if (const auto atColor = slamPoseAt(m_tof->m_driver, color.hostTimestamp, false)) {
            tofPose = *atDepth;
            colorPose = *atColor;
        }
    }
    const auto began = std::chrono::steady_clock::now();
    // The worker has its own grid, apart from the stream's. It needs no lock because pair() runs
    // on the worker thread.
    if (!m_tofRays || !detail::sameModel(m_tofRays->model, tofModel)) m_tofRays = detail::makeRayGrid(tofModel);
    const DepthColorImage image = detail::pairDepthColor(*depth, rgb, tofModel, tofCalibration.pose, colorModel,
                                                         colorCalibration.pose, tofPose, colorPose, m_tofRays.get());
    static std::atomic<int> frames{0};
    // fetch_add returns the value before adding, so the seventh frame sees 6 and is logged, and
    // the count starts over. The counter is static and therefore shared by all workers. The
    // measured time includes building a new grid.
    if (frames.fetch_add(1) > 5) {
        const double ms =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count() /
            1000.0;
        logger->trace("RGBD computation with ToF {}x{} takes {} ms", depth->width, depth->height, ms);
        frames = 0;
    }
    if (m_callbacks.hasRegistered()) m_callbacks.sendSignal(image);
}

}  // namespace wq
