/*
 * Refines the rig's camera intrinsics and the extrinsics relative to camera 0 together with the
 * keyframe poses and points. The entry point gives the solver local intrinsic and extrinsic
 * blocks, gathers one factor per usable inlier observation, solves, and writes the blocks back
 * into the cameras. Poses and points are handed over by their address in the map, so the solve
 * changes them in place, under the map's mutex. The increment functions define how a solver step
 * moves each block, and the residual function gives the pixel error of one observation.
 */
#include "slam/optimization/online_calibration.h"

#include "slam/config/config.h"
#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "slam/optimization/online_calibration_solver.h"
#include "slam/optimization/plane_constraints.h"

#include <cmath>
#include <iostream>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>

// Turns T.t on the sphere of its own length by a two-parameter step. p is the unit vector at angle
// theta from the z axis, and the Householder reflection built from T.t carries it to the
// neighbourhood of T.t's direction. For d = (0.1, 0), p is about (0.0998, 0, 0.995).
void ExtrinsicSM::move_direction(double d0, double d1) {
    const double theta = std::sqrt(d0 * d0 + d1 * d1);
    // A zero step leaves T.t bit for bit as it was, where going through the reflection could round
    // it.
    if (theta == 0.0) return;
    Eigen::Vector3d q;
    double beta = 0.0;
    w::computeHousholderVector(T.t, q, beta);
    Eigen::Vector3d p;
    // A single coordinate is the numeric-differentiation step; its closed form avoids the
    // rounding of sin θ/θ.
    if (d1 == 0.0)
        p = Eigen::Vector3d(std::sin(d0), 0.0, std::cos(d0));
    else if (d0 == 0.0)
        p = Eigen::Vector3d(0.0, std::sin(d1), std::cos(d1));
    else {
        const double s = std::sin(theta) / theta;
        p = Eigen::Vector3d(s * d0, s * d1, std::cos(theta));
    }
    T.t = T.t.norm() * (p - beta * q.dot(p) * q);
}

// Five parameters: two for the translation's direction, three for the rotation. The length has no
// parameter, so the solver cannot change it.
void ExtrinsicSM::apply_increment(const double* d) {
    move_direction(d[0], d[1]);
    w::apply_rotation(T.R, Eigen::Vector3d(d[2], d[3], d[4]));
}

void Extrinsic::apply_increment(const double* d) {
    const double length = T.t.norm();
    T.t += Eigen::Vector3d(d[0], d[1], d[2]);
    // The sum is scaled back to the former length, so only the direction changes: (0.1, 0, 0) plus
    // (0, 0.1, 0) has length 0.141 and becomes (0.0707, 0.0707, 0).
    T.t *= length / T.t.norm();
    w::apply_rotation(T.R, Eigen::Vector3d(d[3], d[4], d[5]));
}

// These four values are the ones write_free_values copies back to the camera; a further free
// parameter has to be added in both places.
void lma::apply_increment(Intrinsic& k, const double* d, Adl) {
    k.u0() += d[0];
    k.v0() += d[1];
    k.eu() += d[2];
    k.ev() += d[3];
}

namespace online_calibration {

// Takes the point from world to body to camera with inverse transforms, then projects it; the
// error is predicted minus observed pixel. On false r is left unwritten, so the caller must not
// read it.
bool residual(const fq::Transform_<double>& pose, const fq::Transform_<double>& extrinsic, const Intrinsic& intrinsic,
              const Eigen::Vector3d& point, const Eigen::Vector2f& observation, double* r) {
    const Eigen::Vector3d body = pose.R.transpose() * (point - pose.t);
    const Eigen::Vector3d camera = extrinsic.R.transpose() * (body - extrinsic.t);
    // A NaN depth passes here; the projection rejects it.
    if (camera.z() < 0.01) return false;
    Eigen::Vector2d px;
    if (!intrinsic.project_(camera.data(), px.data())) return false;
    // The upper bounds are exclusive: at width 640, x = 639.9 counts and x = 640 does not.
    if (px.x() < 0.0 || px.y() < 0.0 || px.x() >= intrinsic.width() || px.y() >= intrinsic.height()) return false;
    r[0] = px.x() - static_cast<double>(observation.x());
    r[1] = px.y() - static_cast<double>(observation.y());
    return true;
}

}  // namespace online_calibration

// Picks one of four factor kinds per observation from two questions: whether the keyframe is 0,
// whose pose is held, and whether the camera is 0, which has no relative extrinsic. The factors
// store addresses into intrinsics' targets, relative and the map, so all of these must stay in
// place until the solve ends.
std::tuple<std::set<int>, std::set<int>, std::vector<unsigned>> update_fc_vision_calib(
    CalibrationFactors& lists, Solution& map, const CalibrationIntrinsics& intrinsics, RelativeExtrinsics& relative,
    const PoseGraph&, std::vector<unsigned>, const Config& config) {
    std::vector<unsigned> ids(map.poses.size());
    std::iota(ids.begin(), ids.end(), 0u);
    std::set<int> keyframes;
    std::set<int> points;
    if (map.poses.empty() || map.ncam() == 0) return {keyframes, points, ids};
    if (relative.size() < map.ncam() || intrinsics.size() < map.ncam())
        throw std::out_of_range("update_fc_vision_calib: one intrinsic and one relative extrinsic per rig camera");

    const Camera* camera0 = &map.cameras.cameras[0];
    const w::PoseT* keyframe0 = &map.poses[0];
    map.for_each_inlier_in_id_keyframes(
        ids, config.INCREMENTAL_THRESHOLD,
        [&](const w::Observation& o) {
            const auto c = static_cast<std::size_t>(o.camera_index);
            const auto k = static_cast<std::size_t>(o.pose_index);
            const auto j = static_cast<std::size_t>(o.i3d);
            if (c >= map.ncam() || k >= map.poses.size() || j >= map.p3ds.size())
                throw std::out_of_range("update_fc_vision_calib: observation outside the map's tables");
            // A null entry marks a camera left out of the calibration. Returning before the
            // insertion keeps points seen only by such cameras out of the returned set.
            Intrinsic* intrinsic = intrinsics[c];
            if (intrinsic == nullptr) return;
            points.insert(o.i3d);
            Eigen::Vector3d* point = &map.p3ds[j];
            const bool camera_0 = o.camera == camera0;
            // Holding keyframe 0 fixes the frame of the problem, which could otherwise move as a
            // rigid whole without changing any pixel error. Its index is not put in the returned
            // keyframes.
            if (o.pose == keyframe0) {
                if (camera_0)
                    lists.add(ReprojectionIntrinsicP3D<1>(*o.pose, *o.camera, *o.p2d), intrinsic, point);
                else
                    lists.add(ReprojectionCalibP3D<1>(*o.pose, *camera0, *o.p2d), intrinsic, &relative[c], point);
                return;
            }
            keyframes.insert(o.pose_index);
            fq::Transform_<double>* pose = &map.poses[k];
            if (camera_0)
                lists.add(ReprojectionIntrinsicPoseP3D<1>(*o.camera, *o.p2d), intrinsic, pose, point);
            else
                lists.add(ReprojectionCalibPoseP3D<1>(*camera0, *o.p2d), intrinsic, &relative[c], pose, point);
        },
        config.r3d_min_inlier_3d);
    return {keyframes, points, ids};
}

namespace {

// The double model as a SEUCM model of either variant, or null.
template <int Flag>
fq::SEUCM_<double, Flag>* as_seucm(const UCM& ucm) {
    const auto& m = ucm.model_d();
    if (!m || m->type() != fq::CameraModelTypeCodes::SEUCM) return nullptr;
    // The type code is the same test for both flags, so the cast decides which variant the model
    // is.
    return dynamic_cast<fq::SEUCM_<double, Flag>*>(m.get());
}

bool is_seucm(const UCM& ucm) { return as_seucm<1>(ucm) != nullptr || as_seucm<0>(ucm) != nullptr; }

// The camera is const here, but its model is reached through a pointer, so the write changes the
// camera's own model. False means the model is not of this variant and nothing was written.
template <int Flag>
bool write_free_values(const UCM& ucm, const Intrinsic& k) {
    auto* m = as_seucm<Flag>(ucm);
    if (m == nullptr) return false;
    m->u0() = k.u0();
    m->v0() = k.v0();
    m->eu() = k.eu();
    m->ev() = k.ev();
    return true;
}

}  // namespace

void optimise_online_calibration(Solution& map, const Config& config, const PoseGraph& graph) {
    if (map.poses.empty()) return;
    std::set<int> free_keyframes;
    {
        // Other threads read the map under its mutex while the solve writes it.
        std::unique_lock<std::mutex> lock;
        // A map without a mutex is processed unlocked. With one, the caller must not already hold
        // it, since std::mutex is not recursive.
        if (map.map_mutex) lock = std::unique_lock<std::mutex>(*map.map_mutex);

        const std::size_t n = map.ncam();
        // Reserved up front: the blocks are addressed by pointer for the whole solve.
        std::vector<Intrinsic> owned;
        owned.reserve(n);
        CalibrationIntrinsics intrinsics(n, nullptr);
        for (std::size_t c = 0; c < n; ++c) {
            const UCM& ucm = map.cameras.cameras[c].ucm;
            if (!is_seucm(ucm)) {
                FQ_LOG(fq::log::WARNING) << "Online calibration: camera " << static_cast<int>(c)
                                         << " has no SEUCM model; its observations are left out";
                continue;
            }
            owned.emplace_back(ucm.model_d()->data());
            // Skipped cameras make positions in owned differ from camera numbers, hence the
            // pointer table: with camera 1 of three skipped, camera 2 points at owned[1].
            intrinsics[c] = &owned.back();
        }

        RelativeExtrinsics relative(n);
        // Entry 0 keeps its default value and is not used, as camera 0's factors take no extrinsic
        // block.
        for (std::size_t c = 1; c < n; ++c)
            relative[c].T = w::to_coordinate_system_of(map.cameras.cameras[0], map.cameras.cameras[c]);

        CalibrationFactors lists;
        free_keyframes = std::get<0>(update_fc_vision_calib(lists, map, intrinsics, relative, graph, {}, config));

        ba::OnlineCalibrationSolver solver(lists, config.lm_delta, 1000, 0.999999, 1e-16);
        lma::enable_verbose_output report(std::cerr, false);
        // Whatever the solve throws ends as a warning, so the write-back below still runs.
        // Exceptions from the factor builder above are not caught and leave the function, the lock
        // being released on the way.
        try {
            solver.solve(ba::OnlineCalibrationSchur(), report);
        } catch (const ttt::Indice<Eigen::Vector3d*>&) {
            FQ_LOG(fq::log::WARNING) << "\033[31m" << "Optimization incremental failed because of P3D..." << "\033[0m";
        } catch (const std::runtime_error& e) {
            FQ_LOG(fq::log::WARNING) << e.what();
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::WARNING) << e.what();
        } catch (...) {
            FQ_LOG(fq::log::WARNING) << "\033[31m" << "Optimization incremental failed... " << __FILE__ << ":" << __LINE__
                                     << "\033[0m";
        }

        // The blocks hold the last accepted values, also after a failure.
        for (std::size_t c = 0; c < n; ++c) {
            if (intrinsics[c] == nullptr) continue;
            const UCM& ucm = map.cameras.cameras[c].ucm;
            // One of the two variants matches, because is_seucm admitted the camera before its
            // block was made.
            if (!write_free_values<1>(ucm, *intrinsics[c])) write_free_values<0>(ucm, *intrinsics[c]);
        }
        for (std::size_t c = 1; c < n; ++c) {
            fq::Transform_<double>& extrinsic = map.cameras.cameras[c];
            // Undoes the conversion made before the solve, against camera 0's unchanged extrinsic.
            // Assigning through the transform reference replaces only that part of the camera and
            // leaves its model alone.
            extrinsic = w::from_coordinate_system_of(map.cameras.cameras[0], relative[c].T);
        }
    }
    // The call needs a factor list for its signature only; its trace comes from the refined map
    // and the gravity vector, and appears only with display_imu set.
    const ImuFactors no_inertial_factors;
    update_pre_int_fc_imu_end(no_inertial_factors, map, Eigen::Vector3d(0, config.gravity_force, 0), free_keyframes);
}
