/*
 * Estimates how a multi-camera rig moved between three keyframes and builds world points from the
 * tracks. Both public functions check the input with shape_error and hand over to three_keyframes,
 * whose steps run in a fixed order because each starts from earlier results. The motion from
 * keyframe 1 to 3 yields the first points, a solve refines them with keyframe 3, the points then
 * give keyframe 2, and a last solve moves everything but keyframe 1. After triangulation
 * inliers[j] and points[j] are parallel, and the solver works on the points in place.
 */
#include "slam/geometry/three_keyframes.h"

#include "slam/core/triangulation.h"
#include "slam/geometry/bearing_residual.h"
#include "slam/geometry/eight_point.h"
#include "slam/geometry/mcs_mlpnp.h"
#include "slam/geometry/pose_solvers.h"
#include "slam/geometry/rotation_averaging.h"
#include "slam/impl/log/logger.h"

#include <Eigen/SVD>

#include <chrono>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>

// Needs a local named origin in scope. << binds tighter than &, and & tighter than ?:, so the
// whole message is streamed before LogVoidify makes the branch void like the other one. With the
// level disabled the streamed operands are not evaluated, so they must have no effect the
// algorithm relies on.
#define RIG_LOG(L)                \
    !::fq::log::is_enabled(L)     \
        ? (void)0                 \
        : ::fq::log::priv::LogVoidify() & ::fq::log::Logger((L), origin, -1)

namespace {

using Basis = bearing_residual::Basis;
using Bases = std::vector<Basis, Eigen::aligned_allocator<Basis>>;

// What tells the two-camera form from the general one.
struct Variant {
    // Name given to the logger. It points at a __PRETTY_FUNCTION__ array, which has static
    // storage, so the bare pointer stays valid.
    const char* origin;
    // Selects the scale system, the solver's damping and iteration limit, and the wording or
    // target of some messages.
    bool two_cameras;
};

// Laps are taken only inside RIG_LOG, so with VERBOSE disabled the clock is never restarted; no
// result depends on it.
class StepClock {
public:
    // Milliseconds since the last restart, then restarts.
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        // Whole microseconds over 1000.0 keep the fraction: 1234 µs gives 1.234 ms.
        const double ms = double(std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count()) / 1000.0;
        start_ = now;
        return ms;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// One keyframe as solver blocks: the world-to-rig form of its pose.
struct PoseBlocks {
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    // Inverts p_world = R·p + t into p = Rᵀ·p_world − Rᵀ·t. The same formula undoes itself, which
    // is how poses are read back after a solve. With R the identity, t = (1, 0, 0) is stored as
    // (−1, 0, 0).
    static PoseBlocks of(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) { return {R.transpose(), -R.transpose() * t}; }
};

// Adds one observation of point q by a keyframe whose pose is optimised, the two 3-vector blocks
// in ascending storage order.
void add_moving(geometry_solvers::RigSolver& solver, const Eigen::Matrix3d& Rc, const Eigen::Vector3d& c,
                const Basis& N, const Eigen::Matrix2d& W, PoseBlocks& kf, Eigen::Vector3d& q) {
    // Both branches add the same residual; the pointer list has to follow the parameter order of
    // the functor chosen.
    if (&kf.t < &q)
        solver.add(CF_MCS(Rc, c, N, W, false), &kf.R, &kf.t, &q);
    else
        solver.add(CF_MCS_Reverse(Rc, c, N, W, false), &kf.R, &q, &kf.t);
}

// Every inlier observation: by keyframe 1 on its fixed pose, by each moving keyframe on its blocks.
void add_observations(geometry_solvers::RigSolver& solver, const RigBearings& c, const RigRotations& Rc,
                      const std::vector<std::vector<Bases>>& null_spaces, const Eigen::Matrix2d& W,
                      const std::vector<std::vector<std::uint32_t>>& inliers, std::vector<RigBearings>& points,
                      PoseBlocks* kf, std::initializer_list<int> moving) {
    for (std::size_t j = 0; j < inliers.size(); ++j) {
        for (std::size_t k = 0; k < inliers[j].size(); ++k) {
            // S counts tracks and k counts inliers: for inliers {4, 9}, k = 1 pairs
            // null_spaces[j][l][9] with points[j][1].
            const std::uint32_t S = inliers[j][k];
            // The solver is given the address of this element, so points must not be resized
            // before the solve ends.
            Eigen::Vector3d& q = points[j][k];
            // Constant pose data ties the problem to the world frame; otherwise one rigid motion
            // of all poses and points would leave every residual unchanged.
            solver.add(CF_MCS_FixRt(Rc[j], c[j], kf[0].R, kf[0].t, null_spaces[j][0][S], W, false), &q);
            for (const int l : moving) add_moving(solver, Rc[j], c[j], null_spaces[j][l][S], W, kf[l], q);
        }
    }
}

// Turns any exception into false, so the caller returns before reading the blocks back. The
// solver's report is gathered in a string and logged as one message.
bool solve_rig(geometry_solvers::RigSolver& solver, const Variant& v) {
    const char* origin = v.origin;
    try {
        std::ostringstream report;
        solver.solve(geometry_solvers::Pcg{}, lma::enable_verbose_output(report, true));
        RIG_LOG(fq::log::VERBOSE) << report.str();
        return true;
    } catch (...) {
        RIG_LOG(fq::log::ERROR) << (v.two_cameras ? "ERROR: Something wrong in optimisation of tcs_3keyframes() function."
                                                  : "ERROR: Something wrong in optimisation of mcs_3keyframes() function.");
        return false;
    }
}

// The shape the algorithm indexes without further checks. Empty when it holds.
std::string shape_error(const std::vector<std::vector<RigBearings>>& observations, std::size_t translations,
                        std::size_t cameras) {
    if (cameras == 0) return "ERROR: 3keyframes: no camera";
    if (observations.size() < cameras) return "ERROR: 3keyframes: the observations need one entry per camera";
    if (translations < cameras) return "ERROR: 3keyframes: the camera translations need one entry per camera";
    // The size checks above make this indexing valid. Longer outer lists pass: two rotations with
    // three translations are accepted and the third translation is not used.
    for (std::size_t j = 0; j < cameras; ++j) {
        const auto& obs = observations[j];
        if (obs.size() != 3 || obs[1].size() != obs[0].size() || obs[2].size() != obs[0].size())
            return "ERROR: 3keyframes: the observations of camera " + std::to_string(j) +
                   " need three equally long lists";
    }
    return {};
}

bool three_keyframes(const Variant& v, const std::vector<std::vector<RigBearings>>& observations,
                     const RigBearings& c, const RigRotations& Rc, const Eigen::Vector3d& t1, const Eigen::Matrix3d& R1,
                     Eigen::Vector3d& t2, Eigen::Matrix3d& R2, Eigen::Vector3d& t3, Eigen::Matrix3d& R3,
                     std::vector<std::vector<std::uint32_t>>& inliers, std::vector<RigBearings>& points) {
    const char* origin = v.origin;
    const std::size_t n = Rc.size();
    inliers.assign(n, {});

    // Step 0: null spaces of every bearing, per camera and keyframe.
    std::vector<std::vector<Bases>> null_spaces(n, std::vector<Bases>(3));
    // Built for every track, not just inliers, so that a track index finds its basis directly in
    // all later steps.
    for (std::size_t j = 0; j < n; ++j)
        for (int i = 0; i < 3; ++i)
            for (const Eigen::Vector3d& b : observations[j][i]) null_spaces[j][i].push_back(bearing_residual::null_space(b));
    // The functors keep a reference to this matrix, so it must outlive both solvers. They are
    // added with weighted false, so it scales nothing.
    const Eigen::Matrix2d W = Eigen::Matrix2d::Identity();
    StepClock clock;
    if (v.two_cameras)
        std::cout << "\nFRAMES: 1 and 3" << std::endl;
    else
        RIG_LOG(fq::log::VERBOSE) << "\nFRAMES: 1 and 3";

    // Step 1: per-camera eight-point motion, merged rotation and per-camera scales.
    RigRotations Rj(n, Eigen::Matrix3d::Identity());
    RigBearings tj(n, Eigen::Vector3d::Zero());
    RigRotations rig_rotations;
    for (std::size_t j = 0; j < n; ++j) {
        // Rj and tj take keyframe-3 camera coordinates to keyframe-1 ones, tj only up to its
        // length. The cameras move rigidly with the rig, so each Rc·Rj·Rcᵀ estimates the same rig
        // rotation.
        RPp::eight_pts_ransac(observations[j][0], observations[j][2], inliers[j], Rj[j], tj[j]);
        rig_rotations.push_back(Rc[j] * Rj[j] * Rc[j].transpose());
    }
    Eigen::VectorXd s;
    const Eigen::Matrix3d R13 = linear_single_rotation_averaging(rig_rotations, false, std::cerr);
    if (v.two_cameras) {
        // Each camera implies t13 = s·Rc·tj + (I − R13)·c. Equating cameras 0 and 1 and
        // multiplying by Rc[0]ᵀ gives three equations in two scales. Camera 0's own Rj stands in
        // for the averaged rotation.
        Eigen::Matrix<double, 3, 2> A;
        A.col(0) = tj[0];
        A.col(1) = -(Rc[0].transpose() * Rc[1]) * tj[1];
        const Eigen::Vector3d b = (Eigen::Matrix3d::Identity() - Rj[0]) * Rc[0].transpose() * (c[1] - c[0]);
        const Eigen::JacobiSVD<Eigen::Matrix<double, 3, 2>> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
        s = svd.solve(b);
        RIG_LOG(fq::log::VERBOSE) << "rank(AtA) = " << svd.rank();
        RIG_LOG(fq::log::VERBOSE) << "Scale = " << s.transpose();
    } else {
        // Normal equations over all camera pairs, each asking s_G·u + s_i·w = P. Three cameras
        // give the pairs (0, 1), (0, 2) and (1, 2), so each diagonal entry sums two terms. One
        // camera gives no pair, and A and B stay zero.
        Eigen::MatrixXd A = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
        Eigen::VectorXd B = Eigen::VectorXd::Zero(Eigen::Index(n));
        for (std::size_t G = 0; G < n; ++G) {
            for (std::size_t i = G + 1; i < n; ++i) {
                const Eigen::Vector3d u = Rc[G] * tj[G];
                const Eigen::Vector3d w = -Rc[i] * tj[i];
                const Eigen::Vector3d P = (Eigen::Matrix3d::Identity() - R13) * (c[i] - c[G]);
                A(G, G) += u.dot(u);
                A(G, i) += u.dot(w);
                A(i, G) += w.dot(u);
                A(i, i) += w.dot(w);
                B(G) += u.dot(P);
                B(i) += w.dot(P);
            }
        }
        // The SVD solve returns the least-squares solution of smallest norm, so a rank-deficient A
        // still gives scales.
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
        s = svd.solve(B);
        RIG_LOG(fq::log::VERBOSE) << "ATA = \n" << A;
        RIG_LOG(fq::log::VERBOSE) << "ATb = " << B.transpose();
        RIG_LOG(fq::log::VERBOSE) << "rank(ATA) = " << svd.rank();
        RIG_LOG(fq::log::VERBOSE) << "Scale = " << s.transpose();
    }
    // A negative scale would reverse that camera's translation. All scales are replaced together
    // to keep them comparable: (0.8, −0.1) becomes (1, 1), not (0.8, 1).
    if ((s.array() < 0.0).any()) {
        if (!v.two_cameras) RIG_LOG(fq::log::VERBOSE) << "INFO: Estimated scale = " << s.transpose();
        RIG_LOG(fq::log::VERBOSE) << "WARNING: Estimated scales aren't good. Use up to scale results.";
        s.setOnes();
    }
    Eigen::Vector3d t13 = Eigen::Vector3d::Zero();
    // Every camera gives its own t13 from its scaled translation and its offset c − R13·c; the
    // mean is kept.
    for (std::size_t j = 0; j < n; ++j) t13 += s[Eigen::Index(j)] * Rc[j] * tj[j] + c[j] - R13 * c[j];
    t13 /= double(n);
    RIG_LOG(fq::log::VERBOSE) << (v.two_cameras ? "STEP 1: " : "") << clock.lap() << "(ms) -> Estimate (R13,t13)";

    // Step 2: mid-point triangulation of the inliers between keyframes 1 and 3.
    points.assign(n, {});
    for (std::size_t j = 0; j < n; ++j) {
        // Centre of camera j at keyframe 3, in that camera's keyframe-1 frame, where the
        // keyframe-1 centre is zero.
        const Eigen::Vector3d origin3 = s[Eigen::Index(j)] * tj[j];
        // k advances only on success, since an erase moves the next track into place k. With {4,
        // 7, 9} and a failure at 7, the list becomes {4, 9} and k = 1 now reads 9.
        for (std::size_t k = 0; k < inliers[j].size();) {
            const std::uint32_t S = inliers[j][k];
            Eigen::Vector3d m;
            if (triangulation_mid_point(Eigen::Vector3d::Zero(), observations[j][0][S], origin3,
                                        Rj[j] * observations[j][2][S], m)) {
                // From the camera through the rig into the world, using the keyframe-1 pose.
                points[j].push_back(R1 * (Rc[j] * m + c[j]) + t1);
                ++k;
                continue;
            }
            inliers[j].erase(inliers[j].begin() + std::ptrdiff_t(k));
            if (v.two_cameras)
                RIG_LOG(fq::log::VERBOSE) << "WARNING: Remove an inlier (camera" << j << ")";
            else
                RIG_LOG(fq::log::DEBUG) << "WARNING: Remove an inlier (camera " << j << ")";
        }
        // The first camera to fall short ends the run, so later cameras keep empty point lists and
        // no pose has been written yet.
        if (points[j].size() < 5) {
            if (v.two_cameras)
                RIG_LOG(fq::log::VERBOSE) << "ERROR: Don't have enough inliers (camera" << j << ")";
            else
                RIG_LOG(fq::log::DEBUG) << "ERROR: Don't have enough inliers (camera " << j << ")";
            return false;
        }
    }
    RIG_LOG(fq::log::VERBOSE) << "STEP 2: " << clock.lap() << "(ms) -> (Initial) Triangulation from frame 1 and frame 3";

    const double initial_lambda = v.two_cameras ? -1.0 : 0.001;
    const std::uint64_t max_iterations = v.two_cameras ? 100 : 10;

    // Step 3: keyframe 3 and the points, keyframe 1 fixed.
    R3 = R1 * R13;
    // Chains rig 3 to rig 1 to world: p_world = R1·(R13·p + t13) + t1. If the solve below fails,
    // the caller is left with this unrefined pose.
    t3 = R1 * t13 + t1;
    // Entry l is keyframe l + 1. The middle one is a placeholder that the first solve does not
    // use.
    PoseBlocks kf[3] = {PoseBlocks::of(R1, t1), {Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()},
                        PoseBlocks::of(R3, t3)};
    {
        geometry_solvers::RigSolver solver(initial_lambda, max_iterations, 0.999999, 1e-16);
        add_observations(solver, c, Rc, null_spaces, W, inliers, points, kf, {2});
        if (!solve_rig(solver, v)) return false;
    }
    // The rotation comes first because the translation needs the refined R3. The points need no
    // such step, being solver blocks themselves.
    R3 = kf[2].R.transpose();
    t3 = -R3 * kf[2].t;
    RIG_LOG(fq::log::VERBOSE) << "STEP 3: " << clock.lap() << "(ms) -> Refine R3,t3 and cloud 3D points";

    // Step 4: keyframe 2 by multi-camera MLPnP on the points.
    std::vector<RigBearings> bearings2(n);
    std::vector<std::vector<std::uint32_t>> indices(n);
    APp::NullSpaces null_spaces2;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < inliers[j].size(); ++k) {
            bearings2[j].push_back(observations[j][1][inliers[j][k]]);
            // Indexes points[j], so it is the inlier position k and not the track index.
            indices[j].push_back(std::uint32_t(k));
            // One flat list over all cameras: if camera 0 has 6 inliers, entry 6 is the first of
            // camera 1.
            null_spaces2.push_back(null_spaces[j][1][inliers[j][k]]);
        }
    }
    const RigRotations mounting_rotations(Rc.begin(), Rc.begin() + std::ptrdiff_t(n));
    // The translation list may be longer than the camera count, so it is cut to n.
    const RigBearings mounting_centres(c.begin(), c.begin() + std::ptrdiff_t(n));
    if (!APp::mcs_mlpnp(bearings2, points, {}, indices, null_spaces2, mounting_rotations, mounting_centres, R2, t2)) {
        RIG_LOG(fq::log::ERROR) << "ERROR: Something wroing in calculation of APp(R2,t2)";
        return false;
    }
    RIG_LOG(fq::log::VERBOSE) << "STEP 4: " << clock.lap() << "(ms) -> Estimate pose (R2,t2) using APp::mlpnp";

    // Step 5: keyframes 2 and 3 with the points, keyframe 1 fixed.
    kf[1] = PoseBlocks::of(R2, t2);
    // Restarts from the refined keyframe 3; kf[0] still holds keyframe 1.
    kf[2] = PoseBlocks::of(R3, t3);
    {
        geometry_solvers::RigSolver solver(initial_lambda, max_iterations, 0.999999, 1e-16);
        // Each inlier now adds three residuals, one per keyframe, instead of the two in step 3.
        add_observations(solver, c, Rc, null_spaces, W, inliers, points, kf, {1, 2});
        if (!solve_rig(solver, v)) return false;
    }
    // Both rotations are restored before the translations that use them. A failed solve skips
    // this, leaving the poses from steps 3 and 4 in the outputs.
    R2 = kf[1].R.transpose();
    R3 = kf[2].R.transpose();
    t2 = -R2 * kf[1].t;
    t3 = -R3 * kf[2].t;
    RIG_LOG(fq::log::VERBOSE) << "STEP 5: " << clock.lap() << "(ms) -> refine all ";
    return true;
}

}  // namespace

bool mcs_3keyframes(const std::vector<std::vector<RigBearings>>& observations, const RigBearings& camera_translations,
                    const RigRotations& camera_rotations, const Eigen::Vector3d& t1, const Eigen::Matrix3d& R1,
                    Eigen::Vector3d& t2, Eigen::Matrix3d& R2, Eigen::Vector3d& t3, Eigen::Matrix3d& R3,
                    std::vector<std::vector<std::uint32_t>>& inliers, std::vector<RigBearings>& points) {
    // Taken here so that log lines name the public function; inside three_keyframes it would name
    // the helper.
    const Variant v{__PRETTY_FUNCTION__, false};
    const std::string shape = shape_error(observations, camera_translations.size(), camera_rotations.size());
    if (!shape.empty()) {
        FQ_LOG(fq::log::ERROR) << shape;
        return false;
    }
    return three_keyframes(v, observations, camera_translations, camera_rotations, t1, R1, t2, R2, t3, R3, inliers,
                           points);
}

bool tcs_3keyframes(const std::pair<std::vector<RigBearings>, std::vector<RigBearings>>& observations,
                    const std::pair<Eigen::Vector3d, Eigen::Vector3d>& camera_translations,
                    const std::pair<Eigen::Matrix3d, Eigen::Matrix3d>& camera_rotations, const Eigen::Vector3d& t1,
                    const Eigen::Matrix3d& R1, Eigen::Vector3d& t2, Eigen::Matrix3d& R2, Eigen::Vector3d& t3,
                    Eigen::Matrix3d& R3, std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>& inliers,
                    std::pair<RigBearings, RigBearings>& points) {
    const Variant v{__PRETTY_FUNCTION__, true};
    // The pairs are copied into lists so that the shared routine can index them by camera.
    const std::vector<std::vector<RigBearings>> obs = {observations.first, observations.second};
    const RigBearings c = {camera_translations.first, camera_translations.second};
    const RigRotations Rc = {camera_rotations.first, camera_rotations.second};
    const std::string shape = shape_error(obs, c.size(), Rc.size());
    if (!shape.empty()) {
        FQ_LOG(fq::log::ERROR) << shape;
        return false;
    }
    std::vector<std::vector<std::uint32_t>> in;
    std::vector<RigBearings> pts;
    const bool ok = three_keyframes(v, obs, c, Rc, t1, R1, t2, R2, t3, R3, in, pts);
    // three_keyframes sizes this list to the two cameras before it can return, so both entries
    // exist on failure too and partial results reach the caller.
    inliers = {in[0], in[1]};
    points = pts.empty() ? std::pair<RigBearings, RigBearings>{} : std::pair<RigBearings, RigBearings>{pts[0], pts[1]};
    return ok;
}
