/*
 * Turns stereo map points, ToF frames and world meshes into planes published under small stable
 * keys. Each source feeds stereo_detector or tof_detector, whose surfaces are copied into
 * stereo_planes or tof_planes under the key IdMapping gives their identifier. A ToF frame is
 * clipped, smoothed onto a coarse grid, lifted to world points with the current calibration, given
 * normals and split into horizontal and vertical points before detection. Meshes add horizontal
 * points to the same tof_detector but leave tof_planes as it was.
 */
#include "slam/planes/planes_manager.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/planes/tof_depth.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

namespace planes_manager_impl {

constexpr float kNaNPoint = std::numeric_limits<float>::quiet_NaN();
constexpr int kSmoothHalf = 10;
// Cell (r, c) of the smoothed grid stands for image pixel (4r, 4c): cell (3, 5) is row 12, column
// 20.
constexpr int kSmoothStep = 4;

UCM default_tof_model() {
    using Codes = fq::CameraModelTypeCodes;
    const std::vector<double> d = {224, 172, 190, 190, 112, 86, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<float> f(d.begin(), d.end());
    return UCM(fq::CameraModel_<double>::create(Codes::PDM, std::span<const double>(d)),
               fq::CameraModel_<float>::create(Codes::PDM, std::span<const float>(f)), Codes::PDM);
}

// Both directions count, since a normal's sign depends on the order of its points. For unit
// vectors a difference of 0.1 is an angle of about 5.7°; zero and NaN vectors are refused.
bool near_vertical_axis(const Eigen::Vector3d& n) {
    const Eigen::Vector3d y = Eigen::Vector3d::UnitY();
    return (n - y).norm() < 0.1 || (n + y).norm() < 0.1;
}

// i counts floats, not bytes. Copying the bytes avoids reading a float through a pointer that may
// be misaligned.
inline float load_float(const std::uint8_t* bytes, std::size_t i) {
    float v;
    std::memcpy(&v, bytes + 4 * i, sizeof v);
    return v;
}

}  // namespace planes_manager_impl

using namespace planes_manager_impl;

// Clearing before the swap leaves the source empty instead of handing it the old entries. The self
// test keeps that clear from wiping the map being assigned.
PlanesManager::IdMapping& PlanesManager::IdMapping::operator=(IdMapping&& other) noexcept {
    if (this == &other) return *this;
    clear();
    key_to_surface.swap(other.key_to_surface);
    surface_to_key.swap(other.surface_to_key);
    return *this;
}

std::uint64_t PlanesManager::IdMapping::add(std::int32_t surface) {
    const auto found = surface_to_key.find(surface);
    if (found != surface_to_key.end()) return found->second;
    // The size serves as the next free key, which holds as long as entries are removed only all
    // together. Surfaces 7, −3, 7 get the keys 0, 1, 0.
    const std::uint64_t key = surface_to_key.size();
    surface_to_key.emplace(surface, key);
    key_to_surface.emplace(key, surface);
    return key;
}

void PlanesManager::IdMapping::clear() {
    key_to_surface.clear();
    surface_to_key.clear();
}

PlanesManager::PlanesManager() : tof_intrinsic(default_tof_model()) {}

// Members are carried over one by one, so a member added to the class has to be added here too, or
// the target keeps its old value.
PlanesManager& PlanesManager::operator=(PlanesManager&& other) noexcept {
    if (this == &other) return *this;
    last_ids = std::move(other.last_ids);
    tof_points = std::move(other.tof_points);
    tof_normals = std::move(other.tof_normals);
    tof_cloud = std::move(other.tof_cloud);
    stereo_detector = std::move(other.stereo_detector);
    tof_detector = std::move(other.tof_detector);
    tof_extrinsic = other.tof_extrinsic;
    tof_intrinsic = UCM(other.tof_intrinsic.model_d(), other.tof_intrinsic.model_f(), other.tof_intrinsic.type());
    tof_ids = std::move(other.tof_ids);
    stereo_ids = std::move(other.stereo_ids);
    tof_planes = std::move(other.tof_planes);
    stereo_planes = std::move(other.stereo_planes);
    tof_depth = std::move(other.tof_depth);
    last_id_set = std::move(other.last_id_set);
    mesh_index = other.mesh_index;
    tof_rays = std::move(other.tof_rays);
    return *this;
}

// Feeds only points whose identifier was absent from the last processed batch. That memory is
// replaced, not extended, and stays when nothing is new: after {1, 2, 3}, the batch {2, 3} returns
// false, {3, 4} feeds only point 4, and a later 2 counts as new again.
bool PlanesManager::update(const w::Points3f& points, const std::vector<std::uint64_t>& ids) {
    thread_local TicToc timer("planes detection");
    timer.tic();
    auto finish = [](TicToc& t) {
        t.toc_and_disp();
        disable_tic_toc();
    };
    if (ids.empty()) return false;
    // points[i] belongs to ids[i]; points beyond the last identifier are ignored.
    if (points.size() < ids.size()) {
        FQ_LOG(fq::log::ERROR) << " Fewer stereo points than identifiers: " << points.size() << " < " << ids.size();
        return false;
    }
    w::PlanePoints3d fresh;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (!last_id_set.count(ids[i])) fresh.push_back(points[i].cast<double>());
    if (fresh.empty()) return false;

    stereo_detector.update_horizontal_planes(fresh);
    // Surfaces that no longer exist drop out here, but the mapping keeps their keys, so a key is
    // not given to another surface before reset_stereo.
    stereo_planes.clear();
    for (const w::PlanarSurface& s : stereo_detector.planes) stereo_planes.insert_or_assign(stereo_ids.add(s.id), s);
    last_ids = ids;
    last_id_set = std::unordered_set<std::uint64_t>(ids.begin(), ids.end());
    finish(timer);
    return true;
}

bool PlanesManager::update(const w::PlanePoints3d& points, const std::vector<std::uint64_t>& ids) {
    w::Points3f single;
    single.reserve(points.size());
    for (const Eigen::Vector3d& p : points) single.push_back(p.cast<float>());
    return update(single, ids);
}

Eigen::Vector3f PlanesManager::ray_trace(std::size_t row, std::size_t column, float depth,
                                         const fq::Transform_<double>& T) const {
    if (!(depth >= 0.001f)) return Eigen::Vector3f::Constant(kNaNPoint);
    // The model takes x before y, that is column before row. Dividing by z makes the depth count
    // along the camera's z axis, not along the ray.
    const Eigen::Vector3d r = tof_intrinsic.raytrace(Eigen::Vector2d(double(column), double(row)));
    return ray_trace(Eigen::Vector3d(r / r.z()), depth, T);
}

Eigen::Vector3f PlanesManager::ray_trace(const Eigen::Vector3d& ray_z1, float depth, const fq::Transform_<double>& T) {
    if (!(depth >= 0.001f)) return Eigen::Vector3f::Constant(kNaNPoint);
    // The ray (0.5, 0, 1) at depth 2 gives the camera point (1, 0, 2), which T then moves to the
    // world.
    const Eigen::Vector3d p = ray_z1 * double(depth);
    return (T.R * p + T.t).cast<float>();
}

// Traces the rays once and reuses them while image size and model parameters stay equal. Values
// are compared, not pointers, so a new model with other parameters causes a rebuild at the next
// frame. The returned reference shows the member itself, which a later rebuild overwrites.
const PlanesManager::RayTable& PlanesManager::ray_table(int rows, int cols) {
    const auto& model = tof_intrinsic.model_d();
    std::vector<double> values;
    if (model) values.assign(model->data().begin(), model->data().end());
    if (tof_rays.rows == rows && tof_rays.cols == cols && tof_rays.model_values == values &&
        (model || tof_rays.rays.empty()))
        return tof_rays;
    tof_rays.rows = rows;
    tof_rays.cols = cols;
    tof_rays.model_values = std::move(values);
    tof_rays.rays.clear();
    // The empty table tells detect_tof to trace each pixel through tof_intrinsic instead.
    if (!model) return tof_rays;
    tof_rays.rays.reserve(std::size_t(rows) * std::size_t(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const Eigen::Vector3d ray = tof_intrinsic.raytrace(Eigen::Vector2d(double(c), double(r)));
            tof_rays.rays.push_back(ray / ray.z());
        }
    return tof_rays;
}

// Each failed check returns before any result is touched, so the points, cloud and planes of the
// previous frame remain.
void PlanesManager::detect_tof(std::shared_ptr<w::Frame> frame, const w::PoseT& pose) {
    thread_local TicToc timer("tof plane detect");
    thread_local TicToc median_timer("median");
    timer.tic();
    if (!frame) {
        FQ_LOG(fq::log::ERROR) << " ToF pointer undefined";
        return;
    }
    FQ_LOG(fq::log::VERBOSE) << "Tof pointer defined";
    const fqMat& image = frame->image;
    const int rows = image.rows, cols = image.cols;
    if (rows < 1 || rows > 1000 || cols < 1 || cols > 1000) {
        FQ_LOG(fq::log::ERROR) << " Bad Tof image size " << rows << " " << cols;
        return;
    }
    FQ_LOG(fq::log::VERBOSE) << " Good Tof image size";
    if (!image.data) {
        FQ_LOG(fq::log::ERROR) << " ToF Image pointer undefined";
        return;
    }
    // The depths are read as rows × cols four-byte floats: a one-byte image would be read past
    // its end.
    if (image.type != 5) {
        FQ_LOG(fq::log::ERROR) << " Bad Tof image type " << image.type;
        return;
    }
    FQ_LOG(fq::log::VERBOSE) << " ToF Image pointer defined";

    const std::size_t n = std::size_t(rows) * std::size_t(cols);
    // The buffer is reused while the size stays the same. Clipping works on this copy because the
    // raw depths are needed again for tof_cloud.
    if (tof_depth.rows != rows || tof_depth.cols != cols || tof_depth.type != 5 || !tof_depth.data)
        tof_depth = fqMat2(rows, cols, 5);
    float* depth = reinterpret_cast<float*>(tof_depth.data.get());
    std::memcpy(depth, image.data.get(), n * sizeof(float));
    for (std::size_t i = 0; i < n; ++i)
        if (double(depth[i]) < 0.2 || depth[i] > 5.0f) depth[i] = kNaNPoint;

    median_timer.tic();
    const fqMat2 grid = w::med_smooth_tof(tof_depth, kSmoothHalf, kSmoothStep);
    median_timer.toc_and_disp();

    const fq::Transform_<double> T = camera_to_world(pose, tof_extrinsic);
    const RayTable& table = ray_table(rows, cols);
    const bool tabled = !table.rays.empty();
    auto world = [&](std::size_t r, std::size_t c, float d) {
        return tabled ? ray_trace(table.rays[r * std::size_t(cols) + c], d, T) : ray_trace(r, c, d, T);
    };
    const int gr = grid.rows, gc = grid.cols;
    const float* g = grid.data ? reinterpret_cast<const float*>(grid.data.get()) : nullptr;
    const std::size_t cells = g ? std::size_t(gr) * std::size_t(gc) : 0;
    std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>> P(cells, Eigen::Vector3f::Constant(kNaNPoint));
    for (int r = 0; r < gr && g; ++r)
        for (int c = 0; c < gc; ++c) {
            const float v = g[std::size_t(r) * std::size_t(gc) + std::size_t(c)];
            if (!std::isnan(v))
                P[std::size_t(r) * std::size_t(gc) + std::size_t(c)] =
                    world(std::size_t(kSmoothStep * r), std::size_t(kSmoothStep * c), v);
        }
    std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>> N(cells, Eigen::Vector3f::Constant(kNaNPoint));
    auto at = [gc](int r, int c) { return std::size_t(r) * std::size_t(gc) + std::size_t(c); };
    for (int r = 1; r + 1 < gr; ++r)
        for (int c = 1; c + 1 < gc; ++c) {
            // The normal comes from the four neighbours, not from the cell itself. A missing
            // neighbour makes it NaN; len2 > 0 is then false and it stays NaN, as do the border
            // cells, which are not visited.
            const Eigen::Vector3f a = P[at(r - 1, c)] - P[at(r + 1, c)];
            const Eigen::Vector3f b = P[at(r, c - 1)] - P[at(r, c + 1)];
            Eigen::Vector3f nv = a.cross(b);
            const float len2 = nv.squaredNorm();
            if (len2 > 0) nv /= std::sqrt(len2);
            N[at(r, c)] = nv;
        }

    w::PlanePoints3d horizontal, horizontal_normals, vertical, vertical_normals;
    for (std::size_t i = 0; i < cells; ++i) {
        if (std::isnan(P[i].x())) continue;
        const Eigen::Vector3d nv = N[i].cast<double>();
        // Slanted cells join neither list: (0.7, 0.7, 0) is far from the axis and its y exceeds
        // 0.1. NaN normals fail both tests as well.
        if (near_vertical_axis(nv)) {
            horizontal.push_back(P[i].cast<double>());
            horizontal_normals.push_back(nv);
        } else if (std::abs(nv.y()) < 0.1) {
            vertical.push_back(P[i].cast<double>());
            vertical_normals.push_back(nv);
        }
    }
    // Has to run before the move below, which gives horizontal away. The horizontal part then
    // comes first in both lists, so tof_normals[i] belongs to tof_points[i].
    tof_detector.update(horizontal, vertical, vertical_normals);

    tof_points = std::move(horizontal);
    tof_points.insert(tof_points.end(), vertical.begin(), vertical.end());
    tof_normals = std::move(horizontal_normals);
    tof_normals.insert(tof_normals.end(), vertical_normals.begin(), vertical_normals.end());

    // Sized for every pixel and cut to the kept ones: no growth check per point.
    tof_cloud.resize(n);
    std::size_t kept = 0;
    const std::uint8_t* raw = image.data.get();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Read from the original image, so the cloud also holds depths under 0.2 m and over 5
            // m that detection left out.
            const float d = load_float(raw, std::size_t(r) * std::size_t(cols) + std::size_t(c));
            if (d > 0.001f) tof_cloud[kept++] = world(std::size_t(r), std::size_t(c), d).cast<double>();
        }
    tof_cloud.resize(kept);

    tof_planes.clear();
    for (const w::PlanarSurface& s : tof_detector.world_planes) tof_planes.insert_or_assign(tof_ids.add(s.id), s);
    timer.toc_and_disp();
    disable_tic_toc();
}

void PlanesManager::detect_tof(const std::vector<fq::MeshXYZ>& meshes) {
    w::PlanePoints3d points;
    for (std::size_t m = mesh_index; m < meshes.size(); ++m) {
        const fq::MeshXYZ& mesh = meshes[m];
        const std::size_t nv = mesh.vertices.size();
        for (std::size_t t = 0; t < mesh.triangles.size() && t < mesh.faceNormals.size(); ++t) {
            const Eigen::Vector3i& tri = mesh.triangles[t];
            // The minimum is tested as well because a negative index can hide behind a valid
            // maximum.
            if (tri.minCoeff() < 0 || std::size_t(tri.maxCoeff()) >= nv) continue;
            if (!near_vertical_axis(mesh.faceNormals[t])) continue;
            points.push_back((mesh.vertices[std::size_t(tri.x())] + mesh.vertices[std::size_t(tri.y())] +
                              mesh.vertices[std::size_t(tri.z())]) /
                             3.0);
        }
    }
    // The last mesh is read again next time: after 3 meshes mesh_index is 2, and a call with 5
    // reads 2, 3 and 4. This is set before the early return, so meshes without usable triangles
    // count as read.
    mesh_index = meshes.empty() ? 0 : meshes.size() - 1;
    if (points.empty()) return;
    thread_local TicToc timer("tof plane detect on world meshes");
    timer.tic();
    tof_detector.update_horizontal_planes(points);
    timer.toc_and_disp();
    tof_points.insert(tof_points.end(), points.begin(), points.end());
}

// Camera 0 supplies both parts, and the fallback replaces both, so the intrinsic and extrinsic
// values change together.
void PlanesManager::setToFCalibration(std::shared_ptr<CalibrationXModel> calibration) {
    if (calibration && calibration->num_cameras() > 0) {
        FQ_LOG(fq::log::DEBUG) << "Using ToF calibration for plane detection";
        tof_intrinsic = calibration->intrinsic(0);
        tof_extrinsic = calibration->extrinsic(0);
        return;
    }
    FQ_LOG(fq::log::WARNING) << "No ToF calibration found, using default values";
    tof_intrinsic = default_tof_model();
    tof_extrinsic = fq::Transform_<double>();
}

// Prints the pose to standard output on each call, even when the image is then refused. Pixels
// without depth are dropped, so an entry's index does not tell its pixel.
std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>> PlanesManager::ray_trace(
    const fqMat& depth, const w::PoseT& pose) {
    std::cout << pose.R << '\n' << pose.t.transpose() << '\n';
    std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>> out;
    if (depth.type != 5 || !depth.data || depth.rows <= 0 || depth.cols <= 0) return out;
    const fq::Transform_<double> T = camera_to_world(pose, tof_extrinsic);
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            const float d = load_float(depth.data.get(), std::size_t(r) * std::size_t(depth.cols) + std::size_t(c));
            if (d >= 0.001f) out.push_back(ray_trace(std::size_t(r), std::size_t(c), d, T));
        }
    return out;
}

// The image size comes from the model, so depth must hold height × width floats, row by row; the
// pointer alone gives no way to check it.
w::PlanePoints3d PlanesManager::ray_trace(const float* depth, const w::PoseT& pose) {
    w::PlanePoints3d out;
    const auto& model = tof_intrinsic.model_d();
    if (!depth || !model) return out;
    const int rows = int(model->height()), cols = int(model->width());
    const fq::Transform_<double> T = camera_to_world(pose, tof_extrinsic);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float d = depth[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
            if (d > 0.001f) out.push_back(ray_trace(std::size_t(r), std::size_t(c), d, T).cast<double>());
        }
    return out;
}

// Keys start at 0 again, so a key kept from before may afterwards name a different surface.
void PlanesManager::reset_stereo() {
    stereo_detector = w::PlanesDetector();
    stereo_planes.clear();
    stereo_ids.clear();
}

// Calibration, ray table and the last frame's points and cloud stay; the detector, the published
// planes and the keys start over.
void PlanesManager::reset_tof() {
    tof_detector.reset();
    tof_planes.clear();
    tof_ids.clear();
}
