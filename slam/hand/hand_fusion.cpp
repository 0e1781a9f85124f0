/*
 * Finds a depth for each keypoint by walking along its viewing ray and comparing with the depth
 * image, then fits the hand model to the result. fastProcess stops after the lifting and changes
 * no state. process goes on: it rejects hands with too little depth support, builds a starting
 * wrist frame from the lifted points, and lets the solver adjust the model and the scale in place.
 * The scale survives from call to call as the next starting value, until a long pause or reset
 * puts it back to 1. The history holds at most the one frame being fitted.
 */
#include "slam/hand/hand_fusion.h"

#include "slam/hand/hand_fit_solver.h"
#include "slam/impl/log/logger.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace hg {

namespace {

// process applies this limit twice: to the wrist alone, and to each point that may enter the mean.
constexpr double kAgreement = 0.05;  // metres of depth disagreement for a lifted point to count
// Starting value of the search in lift, so also the largest disagreement it can report; a sample
// must beat it to be taken.
constexpr double kNoAgreement = 0.8;

}  // namespace

// Unit length matters to process, which projects joint positions onto this ray with a plain dot
// product. A zero ray is returned as zero rather than divided into NaNs.
Eigen::Vector3d viewing_ray(const fq::CameraModel_<double>& camera, const fq::Transform_<double>& cameraPose,
                            const Eigen::Vector2d& k) {
    Eigen::Vector3d ray = Eigen::Vector3d::Zero();
    camera.raytrace(k.data(), ray.data());
    ray = cameraPose.R * ray;
    const double n = ray.norm();
    if (n > 0.0) ray /= n;
    return ray;
}

HandFusion_::HandFusion_(fq::MultiCameras_<double> keypointCameras_, fq::MultiCameras_<double> depthCameras_,
                         Clock clock)
    : keypointCameras(std::move(keypointCameras_)), depthCameras(std::move(depthCameras_)), clock_(std::move(clock)) {}

// A steady clock does not follow changes of the system time, so the pause measured in process is
// real elapsed time.
HandFusion_::Clock HandFusion_::steadyNanoseconds() {
    return [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

void HandFusion_::reset() {
    history.clear();
    scale = 1.0;
}

// Sizes come from integers, which a double holds exactly, so comparing with == is sound. The
// pointer stays owned by the rig and is valid only while that camera's model lives.
const fq::CameraModel_<double>* HandFusion_::chooseCamera(const fq::MultiCameras_<double>& rig, double width,
                                                          double height) {
    const fq::CameraModel_<double>* chosen = nullptr;
    for (const auto& camera : rig.cameras)
        if (camera.model && camera.model->height() == height && camera.model->width() == width)
            chosen = camera.model.get();
    return chosen;
}

// Stops at the first problem, so one bad input gives one log line. The upper limit on keypoints is
// what keeps every later index into the model's joints and poses in range.
bool HandFusion_::acceptable(const Keypoints& keypoints, const w::Frame& depthFrame) {
    if (keypoints.size() > HandModel::kJoints) {
        FQ_LOG(fq::log::ERROR) << "hand fit: " << keypoints.size() << " keypoints, the hand model has "
                               << HandModel::kJoints << " joints";
        return false;
    }
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        if (!keypoints[k].allFinite()) {
            FQ_LOG(fq::log::ERROR) << "hand fit: keypoint " << k << " is not finite";
            return false;
        }
    }
    const fqMat& image = depthFrame.image;
    if (image.cols <= 0 || image.rows <= 0 || !image.data || image.type != 5) {
        FQ_LOG(fq::log::ERROR) << "hand fit: depth frame of " << image.cols << " x " << image.rows << " type "
                               << image.type << (image.data ? "" : " without pixels")
                               << " (needs a positive size and 32-bit float pixels)";
        return false;
    }
    return true;
}

std::pair<const fq::CameraModel_<double>*, const fq::CameraModel_<double>*> HandFusion_::cameras(
    int width, int height, const w::Frame& depthFrame) const {
    const auto* camera = chooseCamera(keypointCameras, double(width), double(height));
    const auto* depthCamera = chooseCamera(depthCameras, double(depthFrame.image.cols), double(depthFrame.image.rows));
    if (!camera || !depthCamera) throw std::runtime_error("No matching camera model for this resolution");
    return {camera, depthCamera};
}

std::vector<Eigen::Vector4d> HandFusion_::lift(const Keypoints& keypoints, const fq::CameraModel_<double>& camera,
                                               const fq::Transform_<double>& cameraPose, const w::Frame& depthFrame,
                                               const fq::CameraModel_<double>& depthCamera,
                                               const fq::Transform_<double>& depthPose) {
    std::vector<Eigen::Vector4d> points;
    points.reserve(keypoints.size());
    for (const Eigen::Vector2d& k : keypoints) {
        Eigen::Vector3d ray = Eigen::Vector3d::Zero();
        camera.raytrace(k.data(), ray.data());
        // Rotated but not normalised, unlike viewing_ray: c below counts multiples of the ray
        // raytrace returned, from 0.1 to 0.1 + 0.005 · 139 = 0.795.
        const Eigen::Vector3d d = cameraPose.R * ray;
        const Eigen::Vector3d& c0 = cameraPose.t;
        Eigen::Vector3d best = c0;
        double bestDisagreement = kNoAgreement;
        // 140 steps of 5 mm from 0.1 m.
        for (int i = 0; i < 140; ++i) {
            const double c = 0.1 + 0.005 * i;
            const Eigen::Vector3d P = c0 + c * d;
            const Eigen::Vector3d q = w::to_coordinate_system_of(depthPose, P);
            Eigen::Vector2d pixel;
            if (!depthCamera.project(q.data(), pixel.data())) continue;
            const float median = depth_median(depthFrame.image, pixel.x(), pixel.y());
            if (median <= 0.0f) continue;
            // The median is compared with the full distance from the depth camera, not with the z
            // coordinate. With a median of 0.42 and q at 0.45 the disagreement is 0.03.
            const double disagreement = std::abs(double(median) - q.norm());
            // Strictly smaller, so of equally good samples the one nearest the camera wins. A NaN
            // disagreement compares false and is never taken.
            if (disagreement < bestDisagreement) {
                best = P;
                bestDisagreement = disagreement;
            }
        }
        points.emplace_back(best.x(), best.y(), best.z(), bestDisagreement);
    }
    return points;
}

std::vector<Eigen::Vector4d> HandFusion_::fastProcess(const Keypoints& keypoints, int width, int height,
                                                      const fq::Transform_<double>& cameraPose,
                                                      const w::Frame& depthFrame,
                                                      const fq::Transform_<double>& depthPose) const {
    if (!acceptable(keypoints, depthFrame)) return {};
    const auto [camera, depthCamera] = cameras(width, height, depthFrame);
    return lift(keypoints, *camera, cameraPose, depthFrame, *depthCamera, depthPose);
}

std::vector<std::pair<fq::Transform_<double>, double>> HandFusion_::process(const Keypoints& keypoints, int width,
                                                                           int height,
                                                                           const fq::Transform_<double>& cameraPose,
                                                                           const w::Frame& depthFrame,
                                                                           const fq::Transform_<double>& depthPose,
                                                                           bool side) {
    // The time is stored before any check, so a refused call also counts as the previous one.
    // Testing for kNoPreviousCall first avoids subtracting the smallest 64-bit integer, which
    // would overflow.
    const std::int64_t now = clock_();
    if (lastTime != kNoPreviousCall && double(now - lastTime) * 1e-9 > kPauseSeconds) reset();
    lastTime = now;

    // The test for an empty list must come before points[0] is read below.
    if (!acceptable(keypoints, depthFrame) || keypoints.empty()) {
        history.clear();
        return {};
    }
    const auto [camera, depthCamera] = cameras(width, height, depthFrame);
    const std::vector<Eigen::Vector4d> points =
        lift(keypoints, *camera, cameraPose, depthFrame, *depthCamera, depthPose);
    // The wrist is the origin of the starting frame, so without a trusted depth there the other
    // points cannot help.
    if (points[0][3] > kAgreement) {
        history.clear();
        return {};
    }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    int valid = 0;
    for (const Eigen::Vector4d& p : points) {
        if (p[3] < kAgreement) {
            mean += p.head<3>();
            ++valid;
        }
    }
    // Passing this also proves that at least four points exist, which makes points[2] below a
    // valid index.
    if (valid < 4) {
        history.clear();
        return {};
    }
    mean /= double(valid);

    // The hand frame: x from the wrist to the middle of the valid points, z toward the palm, y away
    // from the thumb for a right hand and toward it for a left hand.
    const Eigen::Vector3d P0 = points[0].head<3>();
    const Eigen::Vector3d P2 = points[2].head<3>();
    // Naming Vector3d in the first branch gives both branches one type; v / n alone is an
    // unevaluated Eigen expression.
    const auto unit = [](Eigen::Vector3d v) {
        const double n = v.norm();
        return n > 0.0 ? Eigen::Vector3d(v / n) : v;
    };
    const Eigen::Vector3d a = unit(mean - P0);
    const Eigen::Vector3d b = unit(P2 - P0);
    // The sign makes z point the same way for both hands. Right hand: a = (1,0,0) and b = (0,-1,0)
    // with sigma -1 give z = (0,0,1) and y = (0,1,0). A left hand with b = (0,1,0) and sigma 1
    // gives the same axes.
    const double sigma = side ? 1.0 : -1.0;
    const Eigen::Vector3d z = unit(a.cross(sigma * b));
    const Eigen::Vector3d y = z.cross(a);
    fq::Transform_<double> T0;
    T0.R.col(0) = a;
    T0.R.col(1) = y;
    T0.R.col(2) = z;
    T0.t = P0;

    HandModel model(side);
    model.joints[0].restPose = T0;
    history.clear();
    // The solver receives the address of this entry's model, so the history must not grow or be
    // cleared until the solve is over.
    history.push_back(Data{keypoints, cameraPose, depthFrame, depthPose, std::move(model)});

    // Stopping at 1 % of RMS progress within 10 iterations left some fits 15-100 % above the cost
    // they reach when run on (the scale then up to a third off): the depth terms are piecewise
    // constant over the ToF pixels, so the cost falls in uneven steps and one slow step ended the
    // fit. 30 iterations and a 0.01 % progress rule reach it.
    HandFitSolver solver(0.001, 30, 0.9999, 1e-16);
    for (Data& frame : history) {
        const std::size_t n = frame.keypoints.size();
        for (std::size_t j = 0; j < n; ++j) {
            solver.add(ErrorWrtDetectedBones(int(j), frame.keypoints, frame.cameraPose, camera), &frame.model, &scale);
            const Eigen::Vector3d ray = viewing_ray(*camera, frame.cameraPose, frame.keypoints[j]);
            Eigen::Vector3d parentRay = Eigen::Vector3d::Zero();
            // The wrist has no parent, so its parent ray stays zero; for other joints the parent
            // index is below j and its keypoint therefore exists.
            if (j > 0)
                parentRay = viewing_ray(*camera, frame.cameraPose,
                                        frame.keypoints[static_cast<std::size_t>(frame.model.joints[j].parent)]);
            solver.add(ErrorWrtDepthSensing(int(j), frame.depthPose, depthCamera, frame.depthFrame, ray, parentRay,
                                            frame.cameraPose.t),
                       &frame.model, &scale);
        }
        solver.add(ErrorJointLimit(), &frame.model);
    }
    // The solver writes to scale directly, so a solve that fails midway could leave a bad value to
    // spoil the next call.
    const double scaleBefore = scale;
    try {
        solver.solve(HandFitLdlt(), lma::default_callbacks_for_solver());
    } catch (const lma::NAN_ERROR& e) {
        FQ_LOG(fq::log::ERROR) << "hand fit: " << e.what();
        scale = scaleBefore;
        history.clear();
        return {};
    }

    const Data& last = history.back();
    const std::vector<fq::Transform_<double>> W = last.model.computeJointsPositions(scale);
    std::vector<std::pair<fq::Transform_<double>, double>> result;
    result.reserve(last.keypoints.size() + 1);
    const Eigen::Vector3d& c0 = last.cameraPose.t;
    for (std::size_t j = 0; j < last.keypoints.size(); ++j) {
        const Eigen::Vector3d d = viewing_ray(*camera, last.cameraPose, last.keypoints[j]);
        const Eigen::Vector3d& p = W[j].t;
        // Distance from the joint to its foot on the ray's line. With c0 at the origin, d =
        // (0,0,1) and p = (0.03, 0.04, 0.5), the foot is (0, 0, 0.5) and e is 0.05.
        const double e = (p - (c0 + ((p - c0).dot(d)) * d)).norm();
        result.emplace_back(W[j], e);
    }
    // The extra last entry means a successful result has one element more than there are
    // keypoints; its pose carries no joint.
    result.emplace_back(fq::Transform_<double>(), solver.RMS());
    return result;
}

}  // namespace hg
