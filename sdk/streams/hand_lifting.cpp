/*
 * Lifts 2D image points to 3D with the help of a depth image from a ToF camera. The fast search
 * walks along the ray of each point, projects the steps into the depth image and keeps the step
 * whose distance from the ToF camera agrees best with the depth stored there. The slow search goes
 * the other way: it projects every usable depth pixel into the camera image and gives each point
 * the depth of its nearest hit. DepthReader hides the pixel formats from both. A march table
 * shared by all threads and a ray cache per thread save repeated work.
 */
#include <wq/hand_lifting.h>
#include <wq/projection.h>

#include "sdk/core/logger.h"
#include "sdk/core/projection_rows.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace wq {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A step must agree with the depth image to better than this to be accepted. It is also the
// residual reported when no step does.
constexpr double kStartResidual = 0.8;
// The depth reported when no step is accepted.
constexpr double kStartDepth = 1.0;
constexpr int kMarchSteps = 750;  // g = 0.1, 0.102, … while g < 1.6
// Applied to each axis separately, so the window is a square of 40 × 40 pixels around the point.
constexpr double kSlowWindowPx = 20.0;

// Reads depth pixel i of an image already checked to hold w·h pixels of its type.
class DepthReader {
public:
    // Nothing readable for types other than 0 and 1 and for short images (`caller` then
    // names the caller in its log line).
    static std::optional<DepthReader> of(const DepthImage& image, const char* caller) {
        const std::uint64_t pixels = image.width * image.height;
        std::uint64_t bytesPerPixel = 0;
        if (image.type == DepthImage::Type::Depth_16) bytesPerPixel = 2;
        if (image.type == DepthImage::Type::Depth_32) bytesPerPixel = 4;
        if (bytesPerPixel == 0) return std::nullopt;
        // Dividing the product back by the width exposes a wrapped multiplication, and the width
        // is tested first to avoid dividing by 0. The limit of max / 8 keeps pixels *
        // bytesPerPixel from wrapping in turn. A 640 × 480 image of type Depth_16 needs 614400
        // bytes.
        if (!image.data || (image.width != 0 && pixels / image.width != image.height) ||
            pixels > std::numeric_limits<std::uint64_t>::max() / 8 || image.dataSize < pixels * bytesPerPixel) {
            log::getLogger()->error("{}: depth image {}x{} of type {} has {} bytes", caller, image.width,
                                    image.height, static_cast<int>(image.type), image.dataSize);
            return std::nullopt;
        }
        return DepthReader(image.data.get(), bytesPerPixel, 0);
    }
    // Each pixel is a record of 7 bytes with its depth as a float from byte 3 on; pixel 2 is read
    // at 2 · 7 + 3 = 17. The caller has to rule out null data first.
    static DepthReader of(const DepthColorImage& image) { return DepthReader(image.data.get(), 7, 3); }

    double at(std::uint64_t i) const {
        const std::uint8_t* p = m_data + i * m_stride + m_offset;
        // The stride doubles as the format mark: 2 means integer thousandths, so 1234 gives 1.234,
        // while 4 and 7 both mean a float taken as it is.
        if (m_stride == 2) {
            std::uint16_t mm;
            std::memcpy(&mm, p, sizeof mm);
            return mm / 1000.0;
        }
        float m;
        // Copied bytewise because a float at offset 3 of a 7-byte record is usually not aligned.
        std::memcpy(&m, p, sizeof m);
        return m;
    }

private:
    DepthReader(const std::uint8_t* data, std::uint64_t stride, std::uint64_t offset)
        : m_data(data), m_stride(stride), m_offset(offset) {}
    const std::uint8_t* m_data;
    std::uint64_t m_stride;
    std::uint64_t m_offset;
};

// The matrix is stored row by row.
std::array<double, 3> rotate(const std::array<double, 9>& r, const std::array<double, 3>& v) {
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}

// For a rotation the transpose is the inverse, so this takes a vector from the common frame back
// into the local one.
std::array<double, 3> rotateTransposed(const std::array<double, 9>& r, const std::array<double, 3>& v) {
    return {r[0] * v[0] + r[3] * v[1] + r[6] * v[2], r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
            r[2] * v[0] + r[5] * v[1] + r[8] * v[2]};
}

// The march positions g = 0.1, 0.102, … of every ray.
const std::array<double, kMarchSteps>& marchSteps() {
    static const std::array<double, kMarchSteps> steps = [] {
        std::array<double, kMarchSteps> g{};
        // Computed from the step number instead of by repeated addition, so rounding errors do not
        // pile up; the last step, 749, is 1.598.
        for (int step = 0; step < kMarchSteps; ++step) g[static_cast<std::size_t>(step)] = 0.1 + 0.002 * step;
        return g;
    }();
    return steps;
}

// std::round for x ≥ 0 without the library call: x − trunc(x) is exact below 2⁵².
double roundNonNegative(double x) {
    // The cast is defined only for values that fit a uint64, so NaN must be sorted out before the
    // call. For example, 2.5 gives 3 and 2.49 gives 2.
    const double whole = static_cast<double>(static_cast<std::uint64_t>(x));
    return x - whole >= 0.5 ? whole + 1.0 : whole;
}

// `reader` empty: the start values for every point with a ray (nothing can be read).
std::vector<std::array<double, 4>> fastSearch(const PolynomialDistortionCameraModel& cameraModel,
                                              const PolynomialDistortionCameraModel& tofModel,
                                              const std::vector<std::array<double, 2>>& points,
                                              const Transform& cameraPose, const Transform& tofPose,
                                              std::uint64_t width, std::uint64_t height,
                                              const std::optional<DepthReader>& reader, bool unitRay,
                                              bool returnDepth) {
    const Attitude camera(cameraPose);
    const Attitude tof(tofPose);
    std::vector<std::array<double, 4>> results;
    results.reserve(points.size());
    for (const auto& point : points) {
        std::array<double, 3> ray{};
        // Every point yields exactly one row, so results stay matched to the points by index. Here
        // the fourth value is 0.8 whatever returnDepth says.
        if (!raytrace(cameraModel, point, ray)) {
            results.push_back({0.0, 0.0, 0.0, kStartResidual});
            continue;
        }
        // With a unit ray, g is the distance from the camera; otherwise g scales the ray just as
        // raytrace returned it. The DepthColorImage overload asks for the first, the DepthImage
        // overload for the second.
        if (unitRay) {
            const double n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            for (double& c : ray) c /= n;
        }
        const std::array<double, 3> direction = ray_local_to_common_frame(camera, ray);
        // With a zero direction every step of the march would stay at the camera position.
        if (direction == std::array<double, 3>{0.0, 0.0, 0.0}) {
            results.push_back({0.0, 0.0, 0.0, kStartResidual});
            continue;
        }
        // The camera position itself is the answer when no step is accepted.
        std::array<double, 3> best = camera.translation;
        double bestResidual = kStartResidual;
        double bestDepth = kStartDepth;
        if (reader) {
            // The candidate in ToF coordinates is q(g) = c·g + o: all steps of the ray are projected
            // as one row; a step whose projection fails keeps its NaN.
            const std::array<double, 3> c = rotateTransposed(tof.rotation, direction);
            // A step lies at camera + g · direction. Subtracting the ToF position and rotating
            // back splits into a part that grows with g and this fixed part, so both rotations are
            // needed once per ray and not once per step.
            const std::array<double, 3> o = rotateTransposed(
                tof.rotation, {camera.translation[0] - tof.translation[0], camera.translation[1] - tof.translation[1],
                               camera.translation[2] - tof.translation[2]});
            const std::array<double, kMarchSteps>& steps = marchSteps();
            std::array<std::array<double, 2>, kMarchSteps> pixels;
            pixels.fill({kNaN, kNaN});
            details::projectPolynomialRow(tofModel, steps.data(), steps.size(), c, o, pixels.data());
            for (std::size_t step = 0; step < steps.size(); ++step) {
                if (std::isnan(pixels[step][0])) continue;
                // A projected pixel lies in [0, w) × [0, h); rounded, it leaves the image within half a
                // pixel of the right or bottom border.
                const double column = roundNonNegative(pixels[step][0]);
                const double row = roundNonNegative(pixels[step][1]);
                // In an image 640 wide, column 639.5 rounds to 640, which would read the first
                // pixel of the next row, or beyond the image in the last row.
                if (!(column < static_cast<double>(width) && row < static_cast<double>(height))) continue;
                const double g = steps[step];
                const std::array<double, 3> q{c[0] * g + o[0], c[1] * g + o[1], c[2] * g + o[2]};
                const double depth =
                    reader->at(static_cast<std::uint64_t>(row) * width + static_cast<std::uint64_t>(column));
                // The stored depth is compared with the straight distance from the ToF camera, not
                // with the z coordinate. For q = (0.3, 0, 0.4) the distance is 0.5, so a depth of
                // 0.52 leaves a residual of 0.02.
                const double residual = std::abs(depth - std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
                // Strictly less: of equal residuals the one nearest the camera wins, because g
                // only grows. A NaN depth fails the comparison and is passed over.
                if (residual < bestResidual) {
                    best = {camera.translation[0] + g * direction[0], camera.translation[1] + g * direction[1],
                            camera.translation[2] + g * direction[2]};
                    bestResidual = residual;
                    bestDepth = depth;
                }
            }
        }
        results.push_back({best[0], best[1], best[2], returnDepth ? bestDepth : bestResidual});
    }
    return results;
}

// The ToF rays of every pixel of a w × h image, traced once per model and thread: the slow search
// meets the same ToF model frame after frame.
struct PixelRays {
    PolynomialDistortionCameraModel model{};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Indexed by row * width + column, like the depth pixels.
    std::vector<std::array<double, 3>> rays;
    // False where raytrace failed; the ray at that index must not be used.
    std::vector<bool> traced;
};

// Exact comparison is intended: the smallest change in a parameter must lead to new rays. A NaN
// parameter never matches, so such a model is traced again on each call.
bool sameModel(const PolynomialDistortionCameraModel& a, const PolynomialDistortionCameraModel& b) {
    return a.w == b.w && a.h == b.h && a.fx == b.fx && a.fy == b.fy && a.u0 == b.u0 && a.v0 == b.v0 &&
           a.distor == b.distor;
}

const PixelRays& raysOf(const PolynomialDistortionCameraModel& model, std::uint64_t width, std::uint64_t height) {
    // One cache per thread needs no lock but holds a single model, so alternating between two
    // models retraces each time. The returned reference shows new contents after a later call on
    // the same thread with another model or size.
    thread_local PixelRays cache;
    if (cache.width == width && cache.height == height && !cache.rays.empty() && sameModel(cache.model, model)) {
        return cache;
    }
    cache.model = model;
    cache.width = width;
    cache.height = height;
    cache.rays.assign(width * height, {});
    cache.traced.assign(width * height, false);
    for (std::uint64_t row = 0; row < height; ++row) {
        for (std::uint64_t column = 0; column < width; ++column) {
            const std::uint64_t index = row * width + column;
            // Pixels are traced at whole coordinates, column first, with no half-pixel offset;
            // this agrees with the rounding in the fast search.
            cache.traced[index] = raytrace(model, std::array<double, 2>{double(column), double(row)}, cache.rays[index]);
        }
    }
    return cache;
}

std::vector<std::array<double, 4>> slowSearch(const std::vector<std::array<double, 2>>& points,
                                              const PolynomialDistortionCameraModel& cameraModel,
                                              const Transform& cameraExtrinsic,
                                              const PolynomialDistortionCameraModel& tofModel,
                                              const Transform& tofExtrinsic, const Pose& cameraPose,
                                              const Pose& tofPose, std::uint64_t width, std::uint64_t height,
                                              const DepthReader& reader) {
    std::vector<std::array<double, 4>> results;
    results.reserve(points.size());
    // Until the last loop a row holds the 2D point in its first two places and the depth found so
    // far in the fourth, where NaN means none yet.
    for (const auto& p : points) results.push_back({p[0], p[1], kNaN, kNaN});
    std::vector<double> nearest(points.size(), std::numeric_limits<double>::infinity());

    // The extrinsic is applied first and the pose second, which takes ToF camera coordinates into
    // the world.
    const Transform tofFrame = static_cast<const Transform&>(tofPose) * tofExtrinsic;
    const PixelRays& rays = raysOf(tofModel, width, height);
    for (std::uint64_t row = 0; row < height; ++row) {
        for (std::uint64_t column = 0; column < width; ++column) {
            const std::uint64_t index = row * width + column;
            if (!rays.traced[index]) continue;
            const double depth = reader.at(index);
            const std::array<double, 3>& ray = rays.rays[index];
            const std::array<double, 3> world = tofFrame * std::array<double, 3>{depth * ray[0], depth * ray[1], depth * ray[2]};
            std::array<double, 2> pixel{};
            if (!project(cameraPose, cameraExtrinsic, cameraModel, world, pixel)) continue;
            // Every projected depth pixel is checked against every point, so the cost grows with
            // pixels × points.
            for (std::size_t i = 0; i < results.size(); ++i) {
                const double dx = results[i][0] - pixel[0];
                const double dy = results[i][1] - pixel[1];
                // A quick rejection before the square root. An offset of (15, 15) passes although
                // its distance is about 21.2; (21, 0) does not.
                if (std::abs(dx) > kSlowWindowPx || std::abs(dy) > kSlowWindowPx) continue;
                const double distance = std::sqrt(dx * dx + dy * dy);
                // Of equally near pixels, the first in row order is kept.
                if (distance < nearest[i]) {
                    nearest[i] = distance;
                    results[i][3] = depth;
                }
            }
        }
    }

    const Transform cameraFrame = static_cast<const Transform&>(cameraPose) * cameraExtrinsic;
    for (auto& result : results) {
        std::array<double, 3> ray{};
        const double depth = result[3];
        // No depth pixel fell into the window, or the point has no ray: the whole row becomes NaN,
        // which also overwrites the 2D point kept there.
        if (std::isnan(depth) || !raytrace(cameraModel, std::array<double, 2>{result[0], result[1]}, ray)) {
            result = {kNaN, kNaN, kNaN, kNaN};
            continue;
        }
        // The result lies on the point's own camera ray at the borrowed depth, not at the world
        // position of the depth pixel.
        const std::array<double, 3> world = cameraFrame * std::array<double, 3>{depth * ray[0], depth * ray[1], depth * ray[2]};
        result = {world[0], world[1], world[2], depth};
    }
    return results;
}

}  // namespace

Attitude::Attitude(const Transform& transform) : rotation(transform.rotation), translation(transform.translation) {}

// Rotation only: a ray is a direction, so the translation must stay out.
std::array<double, 3> ray_local_to_common_frame(const Attitude& attitude, const std::array<double, 3>& ray) {
    return rotate(attitude.rotation, ray);
}

// Uses only the first two values of `q`; the other two do not affect the distance.
double calc_euc_distance(const std::array<double, 2>& p, const std::array<double, 4>& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]));
}

std::vector<std::array<double, 4>> fast2dTo3dHand(const PolynomialDistortionCameraModel& cameraModel,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const std::vector<std::array<double, 2>>& points,
                                                  const Transform& cameraPose, const DepthColorImage& image,
                                                  const Transform& tofPose, bool returnDepth) {
    // Left empty without data, so each point with a usable ray returns the camera position and the
    // start residual or start depth.
    std::optional<DepthReader> reader;
    if (image.data) reader = DepthReader::of(image);
    return fastSearch(cameraModel, tofModel, points, cameraPose, tofPose, image.width, image.height, reader, true,
                      returnDepth);
}

// An unsupported or short image does not shorten the result: the reader is then empty and the
// start values are returned.
std::vector<std::array<double, 4>> fast2dTo3dHand(const PolynomialDistortionCameraModel& cameraModel,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const std::vector<std::array<double, 2>>& points,
                                                  const Transform& cameraPose, const DepthImage& image,
                                                  const Transform& tofPose, bool returnDepth) {
    return fastSearch(cameraModel, tofModel, points, cameraPose, tofPose, image.width, image.height,
                      DepthReader::of(image, "fast2dTo3dHand"), false, returnDepth);
}

std::vector<std::array<double, 4>> slow2dTo3dHand(const std::vector<std::array<double, 2>>& points,
                                                  const PolynomialDistortionCameraModel& cameraModel,
                                                  const Transform& cameraExtrinsic,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const Transform& tofExtrinsic, const Pose& cameraPose,
                                                  const Pose& tofPose, const DepthColorImage& image) {
    // A single zero row regardless of the number of points, so callers must not index the result
    // by point before checking its size.
    if (!image.data) return {{0.0, 0.0, 0.0, 0.0}};
    return slowSearch(points, cameraModel, cameraExtrinsic, tofModel, tofExtrinsic, cameraPose, tofPose, image.width,
                      image.height, DepthReader::of(image));
}

std::vector<std::array<double, 4>> slow2dTo3dHand(const std::vector<std::array<double, 2>>& points,
                                                  const PolynomialDistortionCameraModel& cameraModel,
                                                  const Transform& cameraExtrinsic,
                                                  const PolynomialDistortionCameraModel& tofModel,
                                                  const Transform& tofExtrinsic, const Pose& cameraPose,
                                                  const Pose& tofPose, const DepthImage& image) {
    const auto reader = DepthReader::of(image, "slow2dTo3dHand");
    // The same single zero row as in the overload above, here also for unsupported types and short
    // images.
    if (!reader) return {{0.0, 0.0, 0.0, 0.0}};
    return slowSearch(points, cameraModel, cameraExtrinsic, tofModel, tofExtrinsic, cameraPose, tofPose, image.width,
                      image.height, *reader);
}

}  // namespace wq
