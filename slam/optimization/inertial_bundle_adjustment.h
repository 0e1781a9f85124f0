// Visual-inertial incremental bundle adjustments of the map's newest keyframes: the dispatcher, the
// pre-integration variant (poses, velocities, points; optional depth factors), the variant with
// bias blocks, and the IMU factor builder with its diagnostics.
#pragma once

#include "slam/lma/solver.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/gravity_factors.h"
#include "slam/preintegration/imu_bias_factors.h"
#include "slam/preintegration/imu_factors.h"

#include <Eigen/Core>

#include <atomic>
#include <cstddef>
#include <set>
#include <vector>

class Solution;
class PoseGraph;
struct Config;
namespace w {
class SeedSource;
}

// Process-wide, false at load: when set, the IMU factor builder and the end-of-run diagnostics
// print their traces to standard output. Read without synchronisation.
extern bool display_imu;

using ImuFactors = lma::ListToFC<PreintegratedImuPoses, PreintegratedImuPosej, PreintegratedImuPosei>;
using BiasImuFactors =
    lma::ListToFC<PreintegratedImuBiasPoses, PreintegratedImuBiasPosej, BiasPoses, BiasPosei, BiasPosej>;

// What the bias factors point at besides the map: the working bias blocks W (every gyroscope
// estimate, then every accelerometer estimate: keyframe k's are W[k] and W[m + k]), the random-walk
// standard deviations over the interval ending at each keyframe (gyroscope rad/s, accelerometer
// m/s²; the per-step values until the factor builder sets them, widened by the predecessor's
// estimate variance where the predecessor is held) and the gravity vector. Built from a map whose
// bias series are reconciled.
struct BiasBlocks {
    std::vector<Bias3d> W;
    std::size_t m = 0;
    std::vector<Eigen::Vector3d> sigma_g;
    std::vector<Eigen::Vector3d> sigma_a;
    Eigen::Vector3d g = Eigen::Vector3d::Zero();

    // g is the map's gravity estimate with the given norm.
    BiasBlocks(const Solution& map, double gravity_force);
    // Writes W back into the map's two estimate series.
    void copy_back(Solution& map) const;
};

// Bias random walks (rate random walk densities): gyroscope rad/s per √s, accelerometer m/s² per √s.
double gyro_bias_random_walk();
double accel_bias_random_walk();
// Per-step (2 ms) random-walk standard deviations of the gyroscope and accelerometer biases.
double bias_walk_sigma_gyro();
double bias_walk_sigma_accel();
// The standard deviation a bias with this random walk reaches over dt seconds, on every axis:
// random_walk·√dt, dt taken as at least one 2 ms step, and as 1 s when not positive and finite.
Eigen::Vector3d bias_walk_sigma(double random_walk, double dt);

// Makes the four bias series one entry per keyframe. An incomplete gyroscope walk gets one random
// step appended to each walk (from its last entry, zero when empty) and the estimates are cut or
// padded with their last entry (zero when empty) to the keyframes; a series still of another length
// is then resized (walks repeat their last value, zero when empty; estimates get zeros) with one
// WARNING. The two variance series are cut or padded with zeros (not yet known) silently. The
// random steps take their seeds from the bias-walk stream of seeds.
void reconcile_bias_series(Solution& map, w::SeedSource& seeds);

// The bias variant's IMU factors for the free keyframes, in ascending order: a bias-aware
// pre-integration factor towards the keyframe before each (both free, or the later one), with two
// random-walk factors (gyroscope, then accelerometer) per pair, the newest keyframe's biases free
// like the others; without a free predecessor the random-walk factors need more than two
// keyframes. Keyframe 0 and a pair whose increment or velocities are missing get none (one
// WARNING per call). Both kinds weigh weight_imu / max(Δt, 1 s), NaN taken as 1 s, and a
// random-walk factor's standard deviation is bias_walk_sigma over the pair's Δt, so its
// information is (weight / σ_rw)² / Δt: the increment's and the walk's share one scale. Towards a
// held predecessor the variance of its estimate is added to σ_rw²·Δt (the start-up spread, 0.01
// rad/s and 0.1 m/s², where none is known). Writes "(k−1,k) " or "(k) " per keyframe and a line
// end to standard output.
void update_bias_fc_imu(BiasImuFactors& list, Solution& map, const std::set<int>& free_keyframes,
                        BiasBlocks& blocks, double weight_imu);

// After a bias-aware solve, the variance of each free keyframe's estimates, in ascending order:
// its predecessor's (the start-up spread where none is known) plus the walk over their interval,
// then the information the increment that starts at the keyframe gives each axis (its whitened
// Jacobian's squared column norms, conditioned on the refined poses and velocities). Nothing happens
// while a bias series differs in length from the poses.
void update_bias_variances(Solution& map, const std::set<int>& free_keyframes, const Eigen::Vector3d& g);

// The IMU factors' weight in the pre-integration window (the configured weight_imu times the
// window's gain).
double window_imu_weight(const Config& config);

// The window's gravity: the map's estimated direction with the given norm. Only the bias variant
// estimates it: without bias blocks the window cannot tell a tilt from the accelerometer bias, so
// the pre-integration variant holds the map's direction.
GravityDirection window_gravity(const Solution& map, double gravity_force);

// Adds the list's IMU factors to the solver with their gravity read from G, and G's prior from the
// map's estimate when that holds information. Nothing is added for an empty list.
template <class Solver>
void fill_imu_with_gravity(const BiasImuFactors& list, const Solution& map, GravityDirection& G, Solver& solver);

// The information the list's factors give the gravity block at their blocks' current values, the
// velocities and biases they touch eliminated (the poses taken as known): the Schur complement of
// their Gauss-Newton matrix on the block.
Eigen::Matrix2d gravity_information(const BiasImuFactors& list, const GravityDirection& G);

// After a window's solve: the map's estimate takes G's direction, and its information adds to
// the prior's the share of the window's (gravity_information) that its increments towards
// keyframes newer than the estimate's time make up among the window's increments, so that an
// increment seen by several windows counts once. The time becomes the newest free keyframe's.
// Nothing changes when the list is empty or the new information is not finite.
template <class List>
void update_gravity_estimate(Solution& map, const List& list, const GravityDirection& G,
                             const std::set<int>& free_keyframes);

// With enable_mapping_preint: the bias variant when enable_imu_bias (enable not passed on), else
// the pre-integration variant. Otherwise one WARNING and the visual optimise_incremental.
void optimise_incremental_with_inertial(Solution& map, const Config& config, const PoseGraph& graph,
                                        const std::atomic<bool>& enable);

// Refines the free keyframes of update_fc_vision, their velocities and the points they see, with
// one IMU factor per consecutive pair touching a free keyframe (none with cslam; weighed 100 times
// weight_imu / max(Δt, 1 s)), from lm_delta for at most nb_lm_iteration_incremental iterations
// (Schur on the points, dense LDLT). enable false on entry: one DEV line, nothing changed; cleared
// during the solve: it stops after the current iteration. Takes map_mutex for the ToF hand-over and
// from the first factor added to the end of the solve, so callers must not hold it. A failed solve
// logs one WARNING and keeps the last accepted values; the builders' exceptions are passed on.
void optimise_incremental_with_inertial_pre_int(Solution& map, const Config& config, const PoseGraph& graph,
                                                const std::atomic<bool>& enable);

// Refines the free keyframes' poses, velocities, points and IMU bias estimates with bias-aware IMU
// factors and bias random-walk factors (fixed initial damping 0.001, no stop flag, no depth
// factors), the reprojections under Huber's estimator as in the pre-integration variant.
// Reconciles the bias series with the keyframes first and updates the free keyframes'
// estimate variances last. Holds map_mutex from the first factor added to the end of the variance
// update. Writes one trace line to standard output.
void optimise_incremental_with_inertial_bias_pre_int(Solution& map, const Config& config, const PoseGraph& graph);

// Appends one IMU factor per consecutive keyframe pair with a free end, visiting the free keyframes
// in order: both ends free, the later one, or the earlier one. Weight: weight / max(Δt, 1 s) of
// the increment before the free keyframe. An increment with Δt ≤ 0 before a free keyframe gives
// it no factor; one with Δt < 0 after it gives none after it. An increment that ran but covers
// more than 0.1 s less than its keyframes' interval (a gap in the IMU samples) gives no factor for
// that pair (one DEBUG line per call). A pair whose increment or velocities are missing from the
// map gets none (one WARNING per call). The factors point into the map and at g.
void update_pre_int_fc_imu(ImuFactors& list, Solution& map, const std::set<int>& free_keyframes,
                           const Eigen::Vector3d& g, double weight);

// With display_imu: the refined last five keyframe pairs against their IMU increments, on standard
// output. The list and the free set are not used.
void update_pre_int_fc_imu_end(const ImuFactors& list, const Solution& map, const Eigen::Vector3d& g,
                               const std::set<int>& free_keyframes);
