/*
 * Solves for the current and the previous body pose together in single precision, then shifts the
 * three-pose window that the next call starts from. The entry point checks both match sets, copies
 * the two moving poses into local blocks, registers the residuals its times and the commit flag
 * allow, solves, and writes the results back. The inertial residuals keep addresses of the
 * window's fixed poses and of local samples, so the window may shift only after their last
 * evaluation. One diagnostic row is taken before the solve and one after it, through two
 * process-wide files behind a single mutex.
 */
#include "slam/localisation/inertial_pose_refinement.h"

#include "slam/cameras/camera_system.h"
#include "slam/core/rotation.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/pose_refinement_lma.h"
#include "slam/localisation/pose_refinement_solvers.h"

#include <array>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using pose_refinement::PoseBlock;
using Row = std::array<double, 15>;

// One diagnostic file of the process: opened (once) by its first row, under the name the config
// of that row gives.
struct DiagnosticFile {
    explicit DiagnosticFile(const char* kind_) : kind(kind_) {}
    const char* kind;
    // Set before the open is attempted, so a failed open is warned about once and not retried;
    // later rows for that file are dropped.
    bool tried = false;
    bool first_time = true;
    std::ofstream out;
};

// Both files and their flags, behind one mutex: the refinement may run on several threads.
struct Diagnostics {
    std::mutex mutex;
    DiagnosticFile before{"loc_before_"};
    DiagnosticFile after{"loc_after_"};
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
Diagnostics& diagnostics() {
    static Diagnostics d;
    return d;
}

void write_row(DiagnosticFile& file, const Config& config, const Row& row) {
    // The row is formatted before the lock is taken, so threads wait only for the file work.
    std::ostringstream text;
    text << std::fixed << std::setprecision(6);
    for (std::size_t k = 0; k < row.size(); ++k) text << (k ? "," : "") << row[k];
    text << "\n";
    const std::lock_guard lock(diagnostics().mutex);
    if (!file.tried) {
        file.tried = true;
        // The index in the name is one higher than the configured one: prefix "run_" with
        // output_index 0 gives "run_loc_before_1.txt".
        const std::string path =
            config.output_prefix + file.kind + std::to_string(static_cast<long long>(config.output_index) + 1) + ".txt";
        file.out.open(path, std::ios::out | std::ios::trunc);
        if (!file.out) FQ_LOG(fq::log::WARNING) << "Cannot open the pose refinement diagnostic file " << path;
    }
    if (!file.out) return;
    if (file.first_time) {
        file.first_time = false;
        file.out << kInertialDiagnosticsHeader << "\n";
    }
    // Flushed row by row, so the row taken before a solve is already written out if that solve
    // throws.
    file.out << text.str() << std::flush;
}

// The stored matches are resolved against the current rig.
void check_previous_matches(const MiniBase& previous, const MiniBase& current) {
    // add_matches indexes points and pixels with these ranges and looks cameras up in the current
    // rig, so list sizes and camera numbers must hold before it runs.
    const std::size_t n = previous.p2ds.size();
    if (previous.p3ds.size() != n)
        throw std::out_of_range("Previous matches: " + std::to_string(n) + " pixels and " +
                                std::to_string(previous.p3ds.size()) + " points");
    for (const w::Range& r : previous.ranges) {
        if (r.camera >= current.cameras.size())
            throw std::out_of_range("Previous matches: a range names camera " + std::to_string(r.camera) +
                                    " of a rig of " + std::to_string(current.cameras.size()));
        // An empty range is accepted. With 10 matches, [4, 10) passes and [4, 11) throws.
        if (r.first > r.end || r.end > n)
            throw std::out_of_range("Previous matches: the range of camera " + std::to_string(r.camera) +
                                    " leaves the " + std::to_string(n) + " matches");
    }
}

// What one diagnostic row reads besides the poses.
struct RowInputs {
    // Apart from the two times, the members are references: what they name must outlive both
    // diagnostic rows.
    double t2, t3;
    const ImuData& imu;
    const ImuData& corrected;
    const Eigen::Vector3d& velocity;
    const Eigen::Vector3f& velocity_f;
    const LastChanceError& inertial;
    const LastChanceErrorVelocity& velocity_prior;
};

// The order of the values must match the columns of kInertialDiagnosticsHeader. The error columns
// are plain differences between prediction and sample, without the shaping and the factor 20 that
// the solver sees.
Row diagnostic_row(const RowInputs& in, const PoseBlock& P2, const PoseBlock& P3, const Eigen::Vector3d& pose_t,
                   double reprojection) {
    const Eigen::Vector3f acc = in.inertial.linear_acceleration(P2, P3);
    const Eigen::Vector3f gyr = in.inertial.angular_velocity(P2, P3);
    return {in.t2,
            in.t3,
            double(P2.t.norm()),
            pose_t.norm(),
            in.imu.accel.norm(),
            in.imu.gyro.norm(),
            in.corrected.accel.norm(),
            in.corrected.gyro.norm(),
            in.velocity.norm(),
            double(acc.norm()),
            double(gyr.norm()),
            reprojection,
            double((acc - in.corrected.accel.cast<float>()).norm()),
            double((gyr - in.corrected.gyro.cast<float>()).norm()),
            double((in.velocity_prior.get_velocity(P2, P3) - in.velocity_f).norm())};
}

// Works on a copy that keeps the sample's time. The window stores the raw sample, so a stored one
// is corrected with the biases of the call that uses it.
ImuData bias_corrected(const ImuData& sample, const Eigen::Vector3d& acc_bias, const Eigen::Vector3d& gyro_bias) {
    ImuData c = sample;
    c.gyro -= gyro_bias;
    c.accel -= acc_bias;
    return c;
}

// Plain reprojections of the matches on block, registered when their squared error at the block's
// current value is below 2.
// The reprojection of every valid match at pose P: the sum of the pixel error norms, or of their
// squares, as the diagnostic rows report them.
double reprojection_sum(const MiniBase& base, const PoseBlock& P, bool squared) {
    // No error limit applies here, unlike in add_matches, so matches left out of the solve still
    // count. An error of (3, 4) px adds 5, or 25 when squared.
    double sum = 0.0;
    for (const w::Range& r : base.ranges) {
        const fq::CameraPose_<float> camera = base.cameras.compose(P, r.camera);
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            Eigen::Vector2f e;
            if (camera.residual(base.p3ds[i], base.p2ds[i], e))
                sum += squared ? double(e.squaredNorm()) : double(e.norm());
        }
    }
    return sum;
}

// The limit is tested once, at the block's value before the solve, and a match left out then stays
// out for the whole solve. An error of (1, 0.9) has square 1.81 and is registered; (1, 1) gives 2
// and is not. The solver receives the block's address, so the block must outlive the solve.
void add_matches(pose_refinement::InertialSolver& solver, const MiniBase& matches, const MiniBase& rig_of,
                 PoseBlock& block) {
    for (const w::Range& r : matches.ranges) {
        const fq::Camera_<float>& camera = rig_of.cameras.camera(r.camera);
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const pose_refinement::ReprojectionPlain f(0.0f, camera, matches.p3ds[i], matches.p2ds[i]);
            Eigen::Vector2f e;
            if (f(block, e) && e.squaredNorm() < 2.0f) solver.add(f, &block);
        }
    }
}

}  // namespace

void robuste_compute_pose_lma_2(InertialMachin& window, const MiniBase& base, w::PoseT& pose,
                                w::PoseT& previous_pose, const Eigen::Vector3d& velocity, const ImuData& imu,
                                const Eigen::Vector3d& acc_bias, const Eigen::Vector3d& gyro_bias, double gravity,
                                Config config, bool unused, bool commit) {
    (void)unused;
    check_mini_base(base, MiniBaseUse::Refinement);
    check_previous_matches(window.previous_matches, base);

    fq::NamedLap lap(kLmaComputePoseTimer);
    pose_refinement::InertialSolver solver(0.001, config.nb_lm_iteration_compute_pose, 0.9999, 1e-16);
    // The blocks are copies, stored back once the solve has returned, so that an error leaves the
    // window as it was.
    PoseBlock P3 = pose_to_transform<float>(pose);
    PoseBlock P2 = window.P2;
    // The times are copied because the commit at the end overwrites the window's own.
    const double t0 = window.t0, t1 = window.t1, t2 = window.t2, t3 = pose.time;
    const Eigen::Vector3f velocity_f = velocity.cast<float>();

    std::ostringstream report;
    // Exact equality is meant: a commit stores the sample and moves t2 into t1, so the two agree
    // when that sample carried exactly the frame's time. This only words the report; registering
    // the extra residual also needs t1 > t0.
    if (t1 == window.previous_imu.time)
        report << " CAN USE MORE IMU CONSTRAINT ! ";
    else
        report << " CANNOT USE MORE IMU CONSTRAINT ! " << t1 << " == " << window.previous_imu.time;
    report << "\n";

    const ImuData corrected = bias_corrected(imu, acc_bias, gyro_bias);
    const ImuData previous_corrected = bias_corrected(window.previous_imu, acc_bias, gyro_bias);

    // Built even when the times are out of order, since the report and the diagnostic rows read it
    // too; it enters the solve only under the test on the times below.
    const LastChanceError inertial(window.P1, t1, t2, t3, corrected, gravity, 1.0, 1.0);
    LastChanceError::Vec6 r;
    if (inertial(P2, P3, r)) report << " Inertial error  " << r.norm() << "\n";

    const std::string weight_line = couleur.bold() + couleur.red() + " weight = 1 1 0 1" + couleur.reset();
    FQ_LOG(fq::log::DEV) << weight_line;
    std::cout << weight_line << std::endl;

    FQ_LOG(fq::log::DEV) << " OPT P_1 TIME " << t2 << ", IMU time : " << imu.time;
    // A mismatch is only logged; the solve goes on with the sample treated as taken at t2.
    if (!(t2 == imu.time)) FQ_LOG(fq::log::ERROR) << " MISMATCH IMU TIMESTAMP";

    // Strict order keeps both intervals positive, as the residuals divide by them. Starting from
    // an empty window with commits at 0.1, 0.2 and 0.3, the third call is the first to pass, with
    // t1 = 0.1 and t2 = 0.2.
    if (t1 > 0 && t2 > t1 && t3 > t2) {
        solver.add(inertial, &P2, &P3);
        if (t1 == window.previous_imu.time && t1 > t0)
            solver.add(LastChanceError0(window.P0, window.P1, t0, t1, t2, previous_corrected, gravity, 1.0, 1.0),
                       &P2);
    }

    // Not given to the solver: it supplies the velocity error column through get_velocity, which
    // does not read the weight.
    const LastChanceErrorVelocity velocity_prior(window.P1, velocity_f, t1, t2, t3, 0.0, 1.0);
    const RowInputs row_inputs{t2, t3, imu, corrected, velocity, velocity_f, inertial, velocity_prior};
    if (t2 > 0)
        write_row(diagnostics().before, config,
                  diagnostic_row(row_inputs, P2, P3, pose.t, reprojection_sum(base, P3, false)));

    // Without commit no reprojection is registered, so only the inertial residuals can move the
    // poses.
    if (commit) {
        add_matches(solver, base, base, P3);
        add_matches(solver, window.previous_matches, base, P2);
    }

    solver.solve(pose_refinement::Ldlt{}, lma::enable_verbose_output(report, true));

    // Float updates let the matrices drift from orthonormal, while the residuals use the transpose
    // as the inverse; a committed pose would also carry the drift into later calls.
    w::re_orthogonalize(P2.R);
    w::re_orthogonalize(P3.R);
    pose.R = P3.R.cast<double>();
    pose.t = P3.t.cast<double>();
    // Handed to the caller even without commit, when the window keeps its P2 from before the
    // solve.
    previous_pose.R = P2.R.cast<double>();
    previous_pose.t = P2.t.cast<double>();
    previous_pose.time = t2;

    if (t2 > 0) {
        const double squared = reprojection_sum(base, P3, true);
        report << couleur.cyan() << " reprojection    " << squared << "\n";
        if (inertial(P2, P3, r)) report << " Inertial error  " << r.squaredNorm() << "\n";
        report << couleur.reset() << "\n";
        write_row(diagnostics().after, config, diagnostic_row(row_inputs, P2, P3, pose.t, squared));
    }
    FQ_LOG(fq::log::DEV) << report.str();

    window.P3 = P3;
    // Oldest slot first, so each pose is read before it is overwritten. From here on the inertial
    // residuals would see shifted poses. Times 0.1, 0.2, 0.3 with a current frame at 0.4 become
    // 0.2, 0.3, 0.4, and the sample taken at the old t2 now belongs to the new t1.
    if (commit) {
        window.P0 = window.P1;
        window.P1 = P2;
        window.P2 = P3;
        window.previous_matches = base;
        window.previous_imu = imu;
        window.velocity = velocity_f;
        window.t0 = t1;
        window.t1 = t2;
        window.t2 = t3;
    }
    lap.toc_and_disp();
    disable_tic_toc();
}
