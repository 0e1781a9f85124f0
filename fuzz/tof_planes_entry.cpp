// A ToF frame and a pose through the plane manager's ToF path, twice (the second reuses the depth
// buffer), then the same floats as stereo points. Input: width and height (signed 16-bit,
// little-endian), the element type code, the pose as a rotation vector and a translation (six
// floats), then depths; a buffer of width × height elements is filled with them, zeros after.
// A refused frame must leave the ToF lists as they were; keys stay within their mapping.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "fq/plane_manager.h"
#include "slam/planes/planes_manager.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace wq::fuzz {

namespace {

constexpr std::size_t kHeader = 5 + 6 * sizeof(float);

float float_at(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void check_keys(const PlanesManager& m) {
    for (const auto& [key, surface] : m.tof_planes) {
        const auto found = m.tof_ids.key_to_surface.find(key);
        if (found == m.tof_ids.key_to_surface.end() || found->second != surface.id)
            finding("a ToF plane under a key its mapping does not give");
    }
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return;
    std::int16_t width, height;
    std::memcpy(&width, data, 2);
    std::memcpy(&height, data + 2, 2);
    const int type = data[4];
    float pose_values[6];
    for (int i = 0; i < 6; ++i) pose_values[i] = float_at(data + 5 + 4 * i);
    const std::uint8_t* floats = data + kHeader;
    const std::size_t count = (size - kHeader) / sizeof(float);

    w::PoseT pose;
    const Eigen::Vector3d axis(pose_values[0], pose_values[1], pose_values[2]);
    if (std::isfinite(axis.norm()) && axis.norm() > 0) pose.R = Eigen::AngleAxisd(axis.norm(), axis.normalized()).toRotationMatrix();
    pose.t = Eigen::Vector3d(pose_values[3], pose_values[4], pose_values[5]);

    auto frame = std::make_shared<w::Frame>();
    frame->image.rows = height;
    frame->image.cols = width;
    frame->image.type = type;
    // A buffer of exactly the frame's bytes for sizes the path may accept; the floats alone
    // otherwise, so that only the size check stands between the path and the end of the buffer.
    std::size_t bytes = count * sizeof(float);
    if (width > 0 && height > 0 && width <= 1000 && height <= 1000)
        bytes = std::size_t(width) * std::size_t(height) * std::size_t(frame->image.element_size());
    if (bytes > 0) {
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes]());
        std::memcpy(pixels.get(), floats, std::min(bytes, count * sizeof(float)));
        frame->image.data = std::shared_ptr<const std::uint8_t>(pixels, pixels.get());
    }

    PlanesManager manager;
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t before = manager.tof_points.size();
        const std::size_t cloud = manager.tof_cloud.size();
        manager.detect_tof(frame, pose);
        const bool readable = width >= 1 && width <= 1000 && height >= 1 && height <= 1000 && type == 5 && bytes > 0;
        if (!readable && (manager.tof_points.size() != before || manager.tof_cloud.size() != cloud))
            finding("a refused frame changed the ToF lists");
        if (manager.tof_points.size() != manager.tof_normals.size()) finding("ToF points without their normals");
        check_keys(manager);
    }

    // The stereo batch's seed search pairs every point with its neighbours: a batch packed into one
    // spot costs time quadratic in its size by design, so the batch is cut to a size a map update
    // brings (its checks do not depend on the size).
    constexpr std::size_t kStereoPoints = 2048;
    std::vector<fq::Array<double, 3>> points;
    for (std::size_t i = 0; i + 2 < count && points.size() < kStereoPoints; i += 3)
        points.push_back(fq::Array<double, 3>{{float_at(floats + 4 * i), float_at(floats + 4 * i + 4),
                                                float_at(floats + 4 * i + 8)}});
    std::vector<std::uint64_t> ids(points.size() + std::size_t(type & 1));
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    fq::PlaneManager api;
    const bool updated = api.updateStereoPlanes(points, ids);
    if (updated && (points.size() < ids.size() || ids.empty())) finding("a stereo update that should be refused");
    if (!api.stereoPlanes()) finding("an empty stereo plane pointer");
}

}  // namespace wq::fuzz
