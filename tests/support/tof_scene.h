// A ray-cast ToF renderer of analytic scenes (planes, boxes, spheres, ramps): noisy z-depth frames
// along a scripted camera path, with true poses, the scene's signed distance and its true planes.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_model.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"

#include <fq/slam_types.h>

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace wq::test {

// A solid of the scene, or the room (whose inside is free space). World frame, z up, metres.
struct TofPrimitive {
    enum class Kind { Plane, Box, Sphere, Ramp, Room };
    Kind kind = Kind::Box;
    // Plane: points with normal·p = offset; the solid is the side the normal points away from.
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
    double offset = 0.0;
    // Box, Room, Ramp: axis-aligned bounds. A ramp is the part of its box under the plane rising
    // from lo.z at x = lo.x to hi.z at x = hi.x.
    Eigen::Vector3d lo = Eigen::Vector3d::Zero();
    Eigen::Vector3d hi = Eigen::Vector3d::Zero();
    // Sphere.
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double radius = 0.0;

    static TofPrimitive plane(const Eigen::Vector3d& normal, double offset);
    static TofPrimitive box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);
    static TofPrimitive room(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);
    static TofPrimitive sphere(const Eigen::Vector3d& centre, double radius);
    static TofPrimitive ramp(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);
};

struct TofHit {
    double t = std::numeric_limits<double>::infinity();  // along the unit direction
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();    // unit, toward the free side
    std::size_t primitive = 0;
};

// (n, d) with n·p = d on the plane, n toward the free side.
struct TofTruePlane {
    Eigen::Vector3d normal;
    double offset;
};

class TofScene {
public:
    std::vector<TofPrimitive> primitives;

    // The 6 × 5 × 3 m room from the origin, a 0.8 × 0.6 × 0.5 m box and a 0.4 × 0.4 × 1.2 m
    // column on the floor, and a sphere of radius 0.35 m resting on the box.
    static TofScene defaultRoom();

    // First hit of the ray origin + t·direction (direction unit), t > 0.
    std::optional<TofHit> cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) const;
    // Distance to the nearest surface, positive in free space. Exact for planes, spheres, boxes
    // and the room; a ramp's distance is a lower bound outside its edges.
    double signedDistance(const Eigen::Vector3d& p) const;
    // Every face plane of the primitives (a sphere has none).
    std::vector<TofTruePlane> truePlanes() const;
};

struct TofNoise {
    double sigmaConstant = 0.002;  // metres
    double sigmaRelative = 0.004;  // fraction of the depth
    double dropoutRate = 0.01;
    bool dropoutNaN = false;  // dropouts hold NaN instead of 0
    double maxRange = 7.5;    // beyond: 0
    double flyingStep = 0.1;  // a depth step larger than this may give a flying pixel
    double flyingRate = 0.3;
    std::uint32_t seed = 1;

    static TofNoise none() { return TofNoise{0.0, 0.0, 0.0, false, 7.5, 0.1, 0.0, 1}; }
};

struct TofFrame {
    double time = 0.0;  // seconds
    // Depth camera to world.
    fq::Transform_<double> T_world_camera;
    int width = 0;
    int height = 0;
    std::vector<float> depth;  // row-major z-depths, metres; 0 or NaN where none

    w::Frame asFrame() const;
    fq::ToF asTof() const;
};

// The camera path: a 20 s loop at 1.4 m height around the room's centre (0.3 m/s, yaw rate
// 2π/20 s, looking outward), pitching gently around 0.25 rad down.
fq::Transform_<double> tofPathPose(double t_s, const Eigen::Vector3d& roomCentre = Eigen::Vector3d(3.0, 2.5, 0.0));

// 640 × 480, fx = fy = 460, principal point (319.5, 239.5).
std::shared_ptr<fq::CameraModel_<double>> tofVgaModel();
// 224 × 172, fx = fy = 210, principal point (111.5, 85.5).
std::shared_ptr<fq::CameraModel_<double>> tofDefaultModel();
// A one-camera calibration of a w × h pinhole camera, camera = body.
std::shared_ptr<CalibrationXModel> pinholeCameraCalibration(int w, int h, float fx, float fy, float u0, float v0);
// The same of a pinhole model, as a ToF calibration.
std::shared_ptr<CalibrationXModel> pinholeTofCalibration(const fq::CameraModel_<double>& model);

class TofRenderer {
public:
    TofRenderer(TofScene scene, std::shared_ptr<fq::CameraModel_<double>> model, TofNoise noise = {});

    // Grey image of the same view (row-major, one byte per pixel, 0 where the ray hits nothing): a
    // procedural texture fixed on the surfaces, value noise at 4 cm and 16 cm seeded by
    // textureSeed and the primitive, so that two views of a point see the same grey.
    std::vector<std::uint8_t> renderGrey(const fq::Transform_<double>& T_world_camera,
                                         std::uint32_t textureSeed = 1) const;
    // A frame seen from the pose; frameIndex picks the noise stream.
    TofFrame render(const fq::Transform_<double>& T_world_camera, std::uint32_t frameIndex = 0) const;
    // count frames at 30 Hz along the path from t0_s.
    std::vector<TofFrame> renderPath(int count, double t0_s = 0.0, double rate_hz = 30.0) const;
    // z-depth of one pixel without noise, or nullopt when the ray hits nothing or the model has no ray.
    std::optional<double> trueDepth(const fq::Transform_<double>& T_world_camera, double u, double v) const;
    // World points of the surface the frames saw: perPixelStride-spaced pixels whose noise-free
    // depth is within the noise range.
    std::vector<Eigen::Vector3d> seenSurface(const std::vector<TofFrame>& frames, int stride) const;

    const TofScene& scene() const { return scene_; }
    const fq::CameraModel_<double>& model() const { return *model_; }

private:
    TofScene scene_;
    std::shared_ptr<fq::CameraModel_<double>> model_;
    TofNoise noise_;
};

}  // namespace wq::test
