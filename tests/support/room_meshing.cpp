/*
 * Runs rendered depth frames through one reconstruction object per voxel size, optionally fuses
 * the same frames with Open3D, and scores a mesh against the scene it was rendered from. Each
 * frame goes to the objects first; the calling thread then does the reference fusion and renders
 * the following frame, and waits for every object before the next push. Surfaces from both sources
 * are turned into the same triangle list, so one scoring function serves both. The scoring looks
 * both ways: from mesh to scene for accuracy, and from seen points to mesh for coverage.
 */
#include "tests/support/room_meshing.h"

#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/surface_reconstruction.h"

#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/core/Tensor.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include <algorithm>
#include <omp.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace wq::test {

Config roomMeshingConfig(const fq::CameraModel_<double>& model, double voxelSize) {
    Config c;
    // The calibration comes from the model that also renders the frames, so both sides use the
    // same intrinsics.
    c.tof_calibration = pinholeTofCalibration(model);
    c.surface_enable_reconstruction = true;
    c.surface_enable_planes = false;
    c.surface_enable_instant_reconstruction = false;
    c.surface_enable_instant_planes = false;
    c.surface_enable_texturing = false;
    c.use_tof_factors = false;
    c.surface_min_voxel_size = voxelSize;
    return c;
}

// Joins the blocks by shifting each block's indices by the number of vertices already appended.
// After a first block of 4 vertices, the second block's triangle (0, 1, 2) becomes (4, 5, 6).
// Vertices repeated in several blocks are not merged.
TriangleSoup TriangleSoup::of(const fq::Surfaces& surfaces) {
    TriangleSoup out;
    for (const auto& [id, s] : surfaces.surfaces) {
        (void)id;
        if (s.vertexCount == 0 || s.triangleCount == 0 || !s.vertices || !s.triangles) continue;
        const int base = int(out.vertices.size());
        for (std::uint32_t v = 0; v < s.vertexCount; ++v)
            out.vertices.emplace_back(s.vertices[3 * v], s.vertices[3 * v + 1], s.vertices[3 * v + 2]);
        for (std::uint32_t t = 0; t < s.triangleCount; ++t) {
            Eigen::Vector3i tri;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t i = s.triangles[3 * t + std::uint32_t(c)];
                // The check uses the block's own count: once shifted, an index past it could
                // silently name a vertex of the next block.
                if (i >= s.vertexCount) throw std::runtime_error("block " + std::to_string(id) + ": index past its vertices");
                tri[c] = base + int(i);
            }
            out.triangles.push_back(tri);
        }
    }
    return out;
}

// Sums half the cross product of two edges per triangle: legs of 0.05 m at a right angle give
// 0.00125 square metres. An empty list gives 0.
double TriangleSoup::area() const {
    double a = 0.0;
    for (const Eigen::Vector3i& t : triangles) {
        const Eigen::Vector3d p = vertices[std::size_t(t[0])].cast<double>();
        a += 0.5 * (vertices[std::size_t(t[1])].cast<double>() - p).cross(vertices[std::size_t(t[2])].cast<double>() - p).norm();
    }
    return a;
}

namespace {

using namespace std::chrono_literals;

// Open3D's OpenMP loops on one thread for the scope: the objects' workers run beside them, and a
// team of every core's threads, spinning between loops, would take the cores they need. Open3D
// sizes its teams from the environment, read when a loop starts.
class OneOpenMpThread {
public:
    OneOpenMpThread() {
        // The value is copied before setenv, which may invalidate the pointer getenv returned. If
        // the variable was not set, saved_ stays empty and the destructor removes the variable
        // again.
        if (const char* v = std::getenv("OMP_NUM_THREADS")) saved_ = v;
        setenv("OMP_NUM_THREADS", "1", 1);
        omp_set_num_threads(1);
    }
    ~OneOpenMpThread() {
        if (saved_)
            setenv("OMP_NUM_THREADS", saved_->c_str(), 1);
        else
            unsetenv("OMP_NUM_THREADS");
    }
    // A copy would restore the environment a second time, possibly while the other object's scope
    // is still running.
    OneOpenMpThread(const OneOpenMpThread&) = delete;
    OneOpenMpThread& operator=(const OneOpenMpThread&) = delete;

private:
    std::optional<std::string> saved_;
};

// The truncation distance follows the voxel size: 0.05 m voxels give 0.15 m.
struct Open3dVolume {
    open3d::pipelines::integration::ScalableTSDFVolume volume;
    explicit Open3dVolume(double voxel)
        : volume(voxel, 3.0 * voxel, open3d::pipelines::integration::TSDFVolumeColorType::NoColor) {}
};

// Vertex order is kept, so the triangle indices carry over unchanged.
TriangleSoup soupOf(const open3d::geometry::TriangleMesh& mesh) {
    TriangleSoup out;
    out.vertices.reserve(mesh.vertices_.size());
    for (const Eigen::Vector3d& v : mesh.vertices_) out.vertices.push_back(v.cast<float>());
    out.triangles = mesh.triangles_;
    return out;
}

}  // namespace

RoomMeshes meshRenderedRoom(const RoomMeshingRun& run) {
    // Declared before the objects and volumes, so the environment is changed before they are
    // created and restored only after they are destroyed.
    const OneOpenMpThread oneThread;
    const TofRenderer renderer(run.scene, run.model, run.noise);
    // The surface is given pointers to the map and graph beside it. Being the last member it is
    // destroyed first, while both still exist, and the heap allocation keeps their addresses fixed
    // as the vector grows.
    struct Object {
        Solution map;
        PoseGraph graph;
        std::unique_ptr<sr::SurfaceReconstruction> surface;
    };
    std::vector<std::unique_ptr<Object>> objects;
    std::vector<std::unique_ptr<Open3dVolume>> volumes;
    for (double voxel : run.voxelSizes) {
        auto o = std::make_unique<Object>();
        o->map.poses.push_back(w::PoseT());
        o->surface = std::make_unique<sr::SurfaceReconstruction>(
            sr::SurfaceReconstructionConfig(roomMeshingConfig(*run.model, voxel)), &o->map, &o->graph);
        objects.push_back(std::move(o));
        if (run.open3dReference) volumes.push_back(std::make_unique<Open3dVolume>(voxel));
    }

    const int W = int(run.model->width()), H = int(run.model->height());
    const open3d::camera::PinholeCameraIntrinsic intrinsic(W, H, run.model->fx(), run.model->fy(), run.model->u0(),
                                                           run.model->v0());
    open3d::geometry::RGBDImage rgbd;
    if (run.open3dReference) {
        // One channel of 4 bytes, a float per pixel. The colour image is sized but never filled,
        // because the volumes are created without colour.
        rgbd.color_.Prepare(W, H, 1, 4);
        rgbd.depth_.Prepare(W, H, 1, 4);
    }

    // Every call overwrites the one shared depth image, so calls must not overlap; all of them run
    // on the calling thread.
    auto integrate = [&](Open3dVolume& volume, const TofFrame& frame) {
        float* depth = rgbd.depth_.PointerAs<float>();
        // Open3D skips pixels of depth 0. Negative values and NaN both fail the comparison and
        // become 0 too.
        for (std::size_t i = 0; i < frame.depth.size(); ++i) depth[i] = frame.depth[i] > 0.0f ? frame.depth[i] : 0.0f;
        // Open3D's extrinsic maps the world to the camera.
        Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();
        // The inverse of a rigid pose is the transposed rotation and the negated, rotated
        // translation: an unrotated camera at (3, 2.5, 0) gives (-3, -2.5, 0).
        extrinsic.topLeftCorner<3, 3>() = frame.T_world_camera.R.transpose();
        extrinsic.topRightCorner<3, 1>() = -frame.T_world_camera.R.transpose() * frame.T_world_camera.t;
        volume.volume.Integrate(rgbd, intrinsic, extrinsic);
    };

    RoomMeshes out;
    // Within a run, pose and noise stream depend on k alone, so the keyframe reference can render
    // a frame again instead of keeping them all. With the default start and rate, frame 15 has
    // time 1.0 + 15 / 15 = 2.0 s.
    auto frameAt = [&](int k) {
        const double t = run.t0_s + double(k) / run.rate_hz;
        TofFrame f = renderer.render(tofPathPose(t, run.pathCentre), std::uint32_t(k));
        f.time = t;
        return f;
    };
    TofFrame next = frameAt(0);
    for (int k = 0; k < run.frames; ++k) {
        // next is left moved-from here and is refilled further down, before the following pass
        // reads it.
        const TofFrame frame = std::move(next);
        // Converted once per frame and shared by all objects.
        const auto shared = std::make_shared<w::Frame>(frame.asFrame());
        const w::PoseT pose(frame.T_world_camera, frame.time);
        for (auto& o : objects) o->surface->pushTof(shared, pose);

        // While the objects work: the reference, the seen surface and the next frame.
        if (run.open3dReference)
            for (auto& v : volumes) integrate(*v, frame);
        // Only the pose and size are filled in; the noisy depth is left out, so it cannot reach
        // the seen points.
        TofFrame posed;
        posed.T_world_camera = frame.T_world_camera;
        posed.width = frame.width;
        posed.height = frame.height;
        const std::vector<Eigen::Vector3d> seen = renderer.seenSurface({posed}, run.seenStride);
        out.seen.insert(out.seen.end(), seen.begin(), seen.end());
        if (k + 1 < run.frames) next = frameAt(k + 1);

        // The limit applies to each object and frame separately. No object is handed a new frame
        // before all have settled on the current one.
        for (auto& o : objects)
            if (!o->surface->waitUntilIdle(60s))
                throw std::runtime_error("reconstruction did not settle after frame " + std::to_string(k));
    }
    for (auto& o : objects) {
        out.surfaces.push_back(o->surface->getSurface());
        // Held to the end of the iteration, so the count and the walk below see the same set of
        // keyframes.
        std::lock_guard<std::mutex> lock(*o->map.map_mutex);
        out.keyframes.push_back(o->map.tof_keyframes.size());
        std::vector<int> frames;
        // Inverts frameAt: a time of 3.0 s with start 1.0 s and 15 Hz gives frame 30. Rounding
        // matters because a result just under 30 would be cut to 29. Null entries are skipped here
        // although the count above includes them.
        for (const auto& [id, kf] : o->map.tof_keyframes)
            if (kf) frames.push_back(int(std::lround((kf->depthPose.time - run.t0_s) * run.rate_hz)));
        // Puts the indices in the order the frames were pushed, which the fusion of the keyframes
        // below follows.
        std::sort(frames.begin(), frames.end());
        out.keyframeFrames.push_back(std::move(frames));
    }
    for (auto& v : volumes) out.open3d.push_back(soupOf(*v->volume.ExtractTriangleMesh()));
    if (run.open3dReference)
        for (std::size_t i = 0; i < run.voxelSizes.size(); ++i) {
            // Starts from a fresh volume, since the one above already holds every frame.
            Open3dVolume volume(run.voxelSizes[i]);
            for (int k : out.keyframeFrames[i]) integrate(volume, frameAt(k));
            out.open3dKeyframes.push_back(soupOf(*volume.volume.ExtractTriangleMesh()));
        }
    return out;
}

// An empty mesh returns with all figures at zero, so check the triangle count before reading zero
// distances as a perfect fit. The sample count must be positive, as the mean divides by it. A
// fixed seed repeats the same draws.
MeshFigures meshFigures(const TriangleSoup& mesh, const TofScene& scene, const std::vector<Eigen::Vector3d>& seen,
                        double voxelSize, std::size_t samples, std::uint32_t seed) {
    MeshFigures f;
    f.triangles = mesh.triangles.size();
    if (mesh.triangles.empty()) return f;

    // Area-weighted triangle choice, then a uniform point of the triangle.
    std::vector<double> cumulative;
    cumulative.reserve(mesh.triangles.size());
    double total = 0.0;
    for (const Eigen::Vector3i& t : mesh.triangles) {
        const Eigen::Vector3d a = mesh.vertices[std::size_t(t[0])].cast<double>();
        total += 0.5 * (mesh.vertices[std::size_t(t[1])].cast<double>() - a)
                           .cross(mesh.vertices[std::size_t(t[2])].cast<double>() - a)
                           .norm();
        cumulative.push_back(total);
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> distances;
    distances.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double pick = uniform(rng) * total;
        // Finds the first running sum not below the pick, so a triangle is chosen in proportion to
        // its area. With areas 1 and 3 the sums are 1 and 4, and a pick of 2.5 lands on the
        // second.
        const std::size_t ti = std::size_t(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
        const Eigen::Vector3i& t = mesh.triangles[std::min(ti, mesh.triangles.size() - 1)];
        // The square root spreads the points evenly; without it they would crowd towards the first
        // vertex. Draws of 0.25 and 0.5 give r1 = 0.5 and weights 0.5, 0.25 and 0.25, which sum to
        // 1.
        const double r1 = std::sqrt(uniform(rng)), r2 = uniform(rng);
        const Eigen::Vector3d p = (1.0 - r1) * mesh.vertices[std::size_t(t[0])].cast<double>() +
                                  r1 * (1.0 - r2) * mesh.vertices[std::size_t(t[1])].cast<double>() +
                                  r1 * r2 * mesh.vertices[std::size_t(t[2])].cast<double>();
        // The sign is dropped so that errors in front of and behind the surface do not cancel in
        // the mean.
        distances.push_back(std::abs(scene.signedDistance(p)));
    }
    double sum = 0.0;
    for (double d : distances) sum += d;
    f.meanDistance = sum / double(distances.size());
    // For 100000 samples this is index 95000. nth_element then puts the right value there without
    // sorting the rest.
    const std::size_t k95 = std::min(distances.size() - 1, std::size_t(0.95 * double(distances.size())));
    std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(k95), distances.end());
    f.p95Distance = distances[k95];

    // Without seen points the distance figures stand and completeness stays 0.
    if (seen.empty()) return f;
    namespace core = open3d::core;
    std::vector<float> v, q;
    std::vector<std::uint32_t> tri;
    v.reserve(mesh.vertices.size() * 3);
    for (const Eigen::Vector3f& p : mesh.vertices) v.insert(v.end(), {p.x(), p.y(), p.z()});
    tri.reserve(mesh.triangles.size() * 3);
    for (const Eigen::Vector3i& t : mesh.triangles)
        tri.insert(tri.end(), {std::uint32_t(t[0]), std::uint32_t(t[1]), std::uint32_t(t[2])});
    q.reserve(seen.size() * 3);
    for (const Eigen::Vector3d& p : seen) q.insert(q.end(), {float(p.x()), float(p.y()), float(p.z())});
    open3d::t::geometry::RaycastingScene raycast;
    raycast.AddTriangles(core::Tensor(v, {std::int64_t(mesh.vertices.size()), 3}, core::Float32),
                         core::Tensor(tri, {std::int64_t(mesh.triangles.size()), 3}, core::UInt32));
    // The last argument limits the query to 2 threads; Open3D's default would let it use every
    // core.
    const core::Tensor d = raycast.ComputeDistance(core::Tensor(q, {std::int64_t(seen.size()), 3}, core::Float32), 2);
    const float* dp = d.GetDataPtr<float>();
    std::size_t near = 0;
    // Adds 1 for each point at most one voxel away, the limit included: 3 of 4 points give 0.75.
    // Holes in the mesh show up here, not in the distances sampled on its triangles.
    for (std::size_t i = 0; i < seen.size(); ++i) near += double(dp[i]) <= voxelSize;
    f.completeness = double(near) / double(seen.size());
    return f;
}

}  // namespace wq::test
