/*
 * Refines a body pose from 2-D/3-D matches by damped least squares in single precision. Each stage
 * fixes a robust scale at its starting pose, then alternates a cost pass, which fills the flags,
 * weights and weighted residuals of PoseResiduals, with an accumulation pass that turns them into
 * normal equations. accumulate therefore needs a cost pass at the same pose just before it. The
 * inertial path runs a translation stage, then a two-step full stage, and blends the outcome with
 * the incoming pose unless too many inliers are lost.
 */
#include "slam/localisation/robuste_compute_pose.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"
#include "slam/lma/apply_rotation.h"

#include <algorithm>
#include <cmath>

namespace {

// Added as it stands to the diagonal of H, not scaled by the diagonal entries.
constexpr float kInitialLambda = 1e-4f;
constexpr double kMinDepth = 0.01;

// Calls f(index, projects, residual) for every observation, range by range, with the camera's
// world pose formed once per range.
template <typename F>
void for_each_observation(const MiniBase& base, const fq::Transform_<float>& pose, F&& f) {
    for (const w::Range& r : base.ranges) {
        const fq::Camera_<float>& cam = base.cameras.cameras[r.camera];
        const fq::Transform_<float> wc = fq::from_coordinate_system_of(pose, cam);
        const Eigen::Matrix3f Rt = wc.R.transpose();
        const fq::CameraModel_<float>& model = *cam.model;
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            // Inverse of the camera's world pose; the transpose serves as the inverse because wc.R
            // is a rotation.
            const Eigen::Vector3f p = Rt * (base.p3ds[i] - wc.t);
            Eigen::Vector2f px = Eigen::Vector2f::Zero();
            // The depth test comes first, so the model is not called for points behind the camera,
            // and a NaN depth fails it. Widening to double matters at the limit: 0.01f is slightly
            // less than 0.01 and is refused. When this is false, px may not hold a projection, so
            // callbacks must ignore the residual.
            bool projects = static_cast<double>(p.z()) >= kMinDepth && model.project(p.data(), px.data());
            const Eigen::Vector2f res = px - base.p2ds[i];
            // A non-finite residual would make the cost, and every later comparison, NaN.
            projects = projects && std::isfinite(res.x()) && std::isfinite(res.y());
            f(i, projects, res);
        }
    }
}

std::pair<float, float> weight_impl(const MiniBase& base, const fq::Transform_<float>& pose, PoseResiduals& work,
                                    float k) {
    std::vector<float> values;
    values.reserve(2 * base.p2ds.size());
    // Both axes go into one pool, two entries per projecting observation. For 1, 2, 3, 3, 4, 10
    // the median is 3, the deviations are 2, 1, 0, 0, 1, 7 and their median is 1, so k = 2 gives s
    // = 1·2 + 3 = 5.
    for_each_observation(base, pose, [&](std::uint64_t i, bool projects, const Eigen::Vector2f& res) {
        if (!projects) return;
        work.residuals[i] = res;
        values.push_back(std::abs(res.x()));
        values.push_back(std::abs(res.y()));
    });
    const float m = w::median(values, 0.5);
    // A zero scale would make the weight of a zero residual 0/0; the fallback (1, 0) also reduces
    // the gate of the cost pass to 25·tau.
    if (m == 0.0f) return {1.0f, 0.0f};
    for (float& v : values) v = std::abs(v - m);
    const float mad = w::median(std::move(values), 0.5);
    const float s = mad * k + m;
    // With a positive m this can be reached only through a negative k.
    if (s == 0.0f) return {1.0f, 0.0f};
    return {s, m};
}

std::pair<float, int> cost_impl(const MiniBase& base, const fq::Transform_<float>& pose, PoseResiduals& work, float s,
                                float m, float tau) {
    // The gate is a squared distance: tau = 4 and m = 3 give 25·max(4, 9) = 225, that is 15
    // pixels. It widens with the median, so a poor starting pose does not shut out most of its
    // matches.
    const float gate = static_cast<float>(25.0 * std::max(static_cast<double>(tau), double(m) * double(m)));
    const float s2 = s * s;
    float cost = 0.0f;
    int inliers = 0;
    for_each_observation(base, pose, [&](std::uint64_t i, bool projects, const Eigen::Vector2f& res) {
        if (!projects) {
            // Weights and residuals of this entry keep older values, which is why accumulate must
            // test the flag before reading them.
            work.enabled[i] = 0;
            return;
        }
        const float r2 = res.squaredNorm();
        const bool enabled = r2 < gate;
        work.enabled[i] = enabled;
        if (enabled && r2 < tau) ++inliers;
        // The weighted residual s·r/(r² + s²) peaks at 1/2 when |r| = s and falls again beyond.
        // With s = 5, r = 5 gives 0.5 and r = 50 gives about 0.099, so a gross mismatch adds
        // little to the cost.
        const float wu = s / (res.x() * res.x() + s2);
        const float wv = s / (res.y() * res.y() + s2);
        work.weights[i] = Eigen::Vector2f(wu, wv);
        const Eigen::Vector2f e(wu * res.x(), wv * res.y());
        work.residuals[i] = e;
        // Observations beyond the gate still count in the cost; only the normal equations leave
        // them out.
        cost += e.squaredNorm();
    });
    return {cost, inliers};
}

// Leaves the working arrays alone, so a candidate pose can be scored without disturbing a stage.
int inliers_impl(const MiniBase& base, const fq::Transform_<float>& pose, float tau) {
    int n = 0;
    for_each_observation(base, pose, [&](std::uint64_t, bool projects, const Eigen::Vector2f& res) {
        if (projects && res.squaredNorm() < tau) ++n;
    });
    return n;
}

// Normal equations over the first D pose parameters from the enabled observations, with the
// weights and weighted residuals of the last cost pass. Returns the observations accumulated.
template <int D>
int accumulate(const MiniBase& base, const fq::Transform_<float>& pose, const PoseResiduals& work,
               Eigen::Matrix<float, D, D>& H, Eigen::Matrix<float, D, 1>& g) {
    H.setZero();
    g.setZero();
    int count = 0;
    for (const w::Range& r : base.ranges) {
        const fq::Camera_<float>& cam = base.cameras.cameras[r.camera];
        const fq::Transform_<float> wc = fq::from_coordinate_system_of(pose, cam);
        const Eigen::Matrix3f M = wc.R.transpose();
        // World-to-camera form x = M·X + t, the same mapping for_each_observation applies as a
        // subtraction followed by a rotation.
        const Eigen::Vector3f t = -(M * wc.t);
        // Checked on entry: every rig model has its derivatives.
        const auto* derivatives = dynamic_cast<const fq::CameraModelDerivatives<float>*>(cam.model.get());
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            if (!work.enabled[i]) continue;
            ++count;
            Eigen::Matrix<float, 2, 6> J;
            derivatives->precomputed_derivate_pose(M.data(), t.data(), pose.R.data(), pose.t.data(), cam.R.data(),
                                                   cam.t.data(), base.p3ds[i].data(), J.data(),
                                                   work.weights[i].data());
            // The translation columns come first, so D = 3 keeps just those and D = 6 takes the
            // whole Jacobian.
            const auto Jd = J.template leftCols<D>();
            H.noalias() += Jd.transpose() * Jd;
            // The minus sign makes g the descent direction: the solution of H·delta = g is added
            // to the pose, not subtracted.
            g.noalias() -= Jd.transpose() * work.residuals[i];
        }
    }
    return count;
}

template <int D>
void apply_step(fq::Transform_<float>& pose, const Eigen::Matrix<float, D, 1>& delta) {
    pose.t += delta.template head<3>();
    // Compiled only for six parameters, since a three-vector has nothing at offset 3; the
    // translation stage thus leaves the rotation unchanged.
    if constexpr (D == 6) fq::apply_rotation(pose.R.data(), delta.data() + 3);
}

template <int D>
void record_step(InfoCompusePose::Iteration& it, const Eigen::Matrix<float, D, 1>& delta) {
    for (int k = 0; k < D; ++k) it.step[k] = delta[k];
}

// The damped loop over D parameters (6: full pose, 3: translation only).
template <int D>
int refine_loop(const MiniBase& base, fq::Transform_<float>& pose, const LocalizationConfig& config,
                InfoCompusePose& info, PoseResiduals& work) {
    const float tau = static_cast<float>(config.COMPUTE_POSE_THRESHOLD);
    const double n = static_cast<double>(base.p2ds.size());
    info.start = pose;
    // Stays -1 when the configured iteration count is zero.
    int result = -1;
    float lambda = kInitialLambda;
    // s and m stay frozen for the whole loop; costs computed with different scales could not be
    // compared between iterations.
    const auto [s, m] = weight_impl(base, pose, work, static_cast<float>(config.imu_constraint_value));
    float F = cost_impl(base, pose, work, s, m, tau).first;
    info.scale = s;
    info.median = m;
    info.cost = F;
    info.lambda = lambda;

    Eigen::Matrix<float, D, D> H;
    Eigen::Matrix<float, D, 1> g;
    for (std::uint64_t iteration = 0; iteration < config.nb_lm_iteration_compute_pose; ++iteration) {
        info.iterations.emplace_back();
        InfoCompusePose::Iteration& it = info.iterations.back();
        it.nb_enabled += accumulate<D>(base, pose, work, H, g);
        // Must follow accumulate, which resets H. It also keeps the system solvable with no
        // enabled observation: H is then lambda times the identity, g is zero and so is the step.
        H.diagonal().array() += lambda;
        const fq::Transform_<float> saved = pose;
        const Eigen::Matrix<float, D, 1> delta = llt<D>(H, g);
        record_step<D>(it, delta);
        apply_step<D>(pose, delta);
        // Also refreshes the working arrays at the trial pose, ready for the next accumulate.
        // After a refused step they describe the wrong pose, so the loop ends instead of retrying.
        const auto [F1, n1] = cost_impl(base, pose, work, s, m, tau);
        result = n1;
        it.cost = F1;
        it.inliers = n1;
        // Twice the cost drop over the decrease predicted by the damped linear model; 0.001 keeps
        // the divisor away from zero when the step vanishes.
        const double rho = 2.0 * (double(F) - double(F1)) / (double(delta.dot(lambda * delta + g)) + 0.001);
        it.gain_ratio = static_cast<float>(rho);
        // A non-finite step (a non-positive pivot) moves every point out of view, which would
        // look like a perfect cost of 0.
        if (!(delta.allFinite() && F1 < F)) {
            pose = saved;
            // In this loop the six-parameter variant leaves the recorded lambda of a refused step
            // at its initial value.
            if constexpr (D == 3) it.lambda = lambda;
            break;
        }
        // An accepted step always lowers the damping, by a factor between 1/3 and 2/3. A rho of
        // 0.5 gives 1, clamped to 2/3; 0.9 gives 1 − 0.8³ = 0.488; 1 gives 0, clamped to 1/3.
        const double cube = (2.0 * rho - 1.0) * (2.0 * rho - 1.0) * (2.0 * rho - 1.0);
        lambda = static_cast<float>(lambda * std::clamp(1.0 - cube, double(1.0f / 3.0f), double(2.0f / 3.0f)));
        it.lambda = lambda;
        // Stops, keeping the step, once the root mean cost improves by less than 0.01 %. From F =
        // 100, F1 = 99.99 stops (ratio 0.99995) while 99.9 goes on (about 0.9995).
        if (std::sqrt(double(F1) / n) > 0.9999 * std::sqrt(double(F) / n) || F1 == F || F1 < 1e-15) break;
        F = F1;
    }
    return result;
}

// At most two full steps, both judged against the cost at the start of the stage.
int two_steps(const MiniBase& base, fq::Transform_<float>& pose, const LocalizationConfig& config,
              InfoCompusePose& info, PoseResiduals& work) {
    const float tau = static_cast<float>(config.COMPUTE_POSE_THRESHOLD);
    info.start = pose;
    // The scale is measured afresh at the pose the previous stage left, so costs of the two stages
    // are not comparable.
    const auto [s, m] = weight_impl(base, pose, work, static_cast<float>(config.imu_constraint_value));
    const float F0 = cost_impl(base, pose, work, s, m, tau).first;
    float lambda = kInitialLambda;
    info.scale = s;
    info.median = m;
    info.cost = F0;
    info.lambda = lambda;

    int result = -1;
    Eigen::Matrix<float, 6, 6> H;
    Eigen::Matrix<float, 6, 1> g;
    for (int step = 0; step < 2; ++step) {
        info.iterations.emplace_back();
        InfoCompusePose::Iteration& it = info.iterations.back();
        it.nb_enabled += accumulate<6>(base, pose, work, H, g);
        H.diagonal().array() += lambda;
        const fq::Transform_<float> saved = pose;
        const Eigen::Matrix<float, 6, 1> delta = llt<6>(H, g);
        record_step<6>(it, delta);
        apply_step<6>(pose, delta);
        const auto [F1, n1] = cost_impl(base, pose, work, s, m, tau);
        result = n1;
        it.cost = F1;
        it.inliers = n1;
        // F0 is not lowered after the first step: from 10, a first step to 6 and a second to 8 are
        // both kept.
        if (delta.allFinite() && F0 > F1) {
            lambda *= 0.5f;
            it.lambda = lambda;
            continue;
        }
        it.lambda = lambda;
        // Undoes the current step only; a first step already accepted survives a refused second
        // one.
        pose = saved;
        break;
    }
    info.end = pose;
    return result;
}

int inertial_impl(const MiniBase& base, fq::Transform_<float>& pose, const LocalizationConfig& config, bool no_fusion,
                  InfoRobusteComputePose& info, PoseResiduals& work) {
    // The incoming pose acts as the inertial prior, so it is copied before stage 1 moves it.
    const fq::Transform_<float> prediction = pose;
    const int n1 = refine_loop<3>(base, pose, config, info.stage_1, work);
    if (no_fusion) {
        FQ_LOG(fq::log::DEV) << " NO FUSION ! ";
        return n1;
    }
    const fq::Transform_<float> S1 = pose;
    const int n2 = two_steps(base, pose, config, info.stage_2, work);
    const fq::Transform_<float> S2 = pose;

    // Share of the way towards the visual result: a confidence of 0.8 gives 0.2, and a confidence
    // of 1 ignores S2 in the translation.
    const double beta = 1.0 - config.use_update_translation_only_imu_confidence;
    const float betaf = static_cast<float>(beta);
    fq::Transform_<float> blended;
    blended.R = w::rotation_linear_interpolation(prediction.R, S2.R, beta);
    // On one axis with prediction 0, S1 = 4, S2 = 8 and beta 0.25, the accelerometer branch goes
    // to 1, then to 2.75; the other starts from S1 and gives 5. The rotation needs no such choice,
    // as stage 1 keeps the predicted one.
    blended.t = config.loc_use_accel
                    ? translation_linear_interpolation(translation_linear_interpolation(prediction.t, S1.t, betaf),
                                                       S2.t, betaf)
                    : translation_linear_interpolation(S1.t, S2.t, betaf);

    // The blend is a pose no stage has evaluated, so its inliers must be counted anew.
    const int nb = inliers_impl(base, blended, static_cast<float>(config.COMPUTE_POSE_THRESHOLD));
    FQ_LOG(fq::log::DEV) << "Inertial compute pose inliers " << n2 << " " << nb;
    // nb < 2·minimum, written without the product (nb ≥ 0).
    const bool few = static_cast<std::uint64_t>(nb) / 2 < config.min_inlier_to_be_localized;
    // With n2 = 100 and a minimum of 30, nb = 95 keeps the blend and nb = 89 falls back to S2.
    // With n2 = 60, nb = 58 also falls back, because 58/2 = 29 is below 30. When n2 is 0 neither
    // test holds and the blend stays.
    if ((nb < n2 && few) || double(nb) / double(n2) < 0.9) {
        FQ_LOG(fq::log::DEV) << "Restore not constraint pose";
        pose = S2;
        return n2;
    }
    pose = blended;
    return nb;
}

PoseResiduals working_arrays(const MiniBase& base) {
    PoseResiduals work;
    work.resize(base.p2ds.size());
    return work;
}

}  // namespace

// A is taken by value because its lower triangle is overwritten by the factor L; the upper
// triangle is never read. For rows (4, 2), (2, 5) and b = (2, 5), L has rows (2), (1, 2), then y =
// (1, 2) and z = (0, 1).
template <int N>
Eigen::Matrix<float, N, 1> llt(Eigen::Matrix<float, N, N> A, const Eigen::Matrix<float, N, 1>& b) {
    // Lower factor in place, column by column.
    for (int j = 0; j < N; ++j) {
        float d = A(j, j);
        for (int k = 0; k < j; ++k) d -= A(j, k) * A(j, k);
        A(j, j) = d > 0.0f ? std::sqrt(d) : d;
        for (int i = j + 1; i < N; ++i) {
            float v = A(i, j);
            for (int k = 0; k < j; ++k) v -= A(i, k) * A(j, k);
            A(i, j) = v / A(j, j);
        }
    }
    Eigen::Matrix<float, N, 1> y;
    for (int i = 0; i < N; ++i) {
        float v = b[i];
        for (int k = 0; k < i; ++k) v -= A(i, k) * y[k];
        y[i] = v / A(i, i);
    }
    Eigen::Matrix<float, N, 1> z;
    for (int i = N - 1; i >= 0; --i) {
        float v = y[i];
        // Reads L transposed through A(k, i); A(i, k) would be an untouched input entry above the
        // diagonal.
        for (int k = i + 1; k < N; ++k) v -= A(k, i) * z[k];
        z[i] = v / A(i, i);
    }
    return z;
}

// The sizes match the two parameter counts of the loops; any other N needs its own instantiation
// here, as the template body is not in the header.
template Eigen::Matrix<float, 3, 1> llt<3>(Eigen::Matrix<float, 3, 3>, const Eigen::Matrix<float, 3, 1>&);
template Eigen::Matrix<float, 6, 1> llt<6>(Eigen::Matrix<float, 6, 6>, const Eigen::Matrix<float, 6, 1>&);

std::pair<float, float> compute_weight(const MiniBase& base, const fq::Transform_<float>& pose, PoseResiduals& work,
                                       float k) {
    check_mini_base(base, MiniBaseUse::Refinement);
    // The inner pass indexes the arrays unchecked, so they are sized first. In reused arrays,
    // entries of observations that do not project keep their old residuals.
    work.resize(base.p2ds.size());
    return weight_impl(base, pose, work, k);
}

std::pair<float, int> compute_erreur_weights_enable_and_cost(const MiniBase& base, const fq::Transform_<float>& pose,
                                                             PoseResiduals& work, float s, float m, float tau) {
    check_mini_base(base, MiniBaseUse::Refinement);
    work.resize(base.p2ds.size());
    return cost_impl(base, pose, work, s, m, tau);
}

int recompute_inliers(const MiniBase& base, const fq::Transform_<float>& pose, float tau) {
    check_mini_base(base, MiniBaseUse::Refinement);
    return inliers_impl(base, pose, tau);
}

// Fills only info.stage_1; the initial and final poses and the inertial flag are written by
// robuste_compute_pose.
int robuste_compute_pose_float(const MiniBase& base, fq::Transform_<float>& pose, const LocalizationConfig& config,
                               InfoRobusteComputePose& info) {
    check_mini_base(base, MiniBaseUse::Refinement);
    PoseResiduals work = working_arrays(base);
    return refine_loop<6>(base, pose, config, info.stage_1, work);
}

int robuste_compute_pose_float_translation(const MiniBase& base, fq::Transform_<float>& pose,
                                           const fq::Transform_<float>& previous_pose,
                                           const Eigen::Vector3f& velocity, float dt,
                                           const LocalizationConfig& config, bool no_fusion,
                                           InfoRobusteComputePose& info) {
    // The inertial prior is the pose itself; these stay in the signature for the callers that
    // hand over the motion.
    (void)previous_pose;
    (void)velocity;
    (void)dt;
    check_mini_base(base, MiniBaseUse::Refinement);
    PoseResiduals work = working_arrays(base);
    return inertial_impl(base, pose, config, no_fusion, info, work);
}

int robuste_compute_pose(const MiniBase& base, w::PoseT& pose, const w::PoseT& previous_pose,
                         const Eigen::Vector3d& velocity, const LocalizationConfig& config, bool translation_only,
                         bool no_fusion, InfoRobusteComputePose& info) {
    // Tested before check_mini_base, so an empty rig returns -1 without reaching that check.
    if (base.cameras.cameras.empty()) {
        info.initial_pose = pose;
        return -1;
    }
    check_mini_base(base, MiniBaseUse::Refinement);
    info.initial_pose = pose;
    fq::Transform_<float> T = pose.transform<float>();
    PoseResiduals work = working_arrays(base);
    int result;
    // translation_only alone still runs the six-parameter stage and the blend; it is no_fusion
    // that ends after the translation.
    if (translation_only || no_fusion) {
        info.inertial = true;
        (void)previous_pose;
        (void)velocity;
        result = inertial_impl(base, T, config, no_fusion, info, work);
    } else {
        info.inertial = false;
        result = refine_loop<6>(base, T, config, info.stage_1, work);
    }
    // Only R and t are assigned, which preserves the pose's time. The rotation returns from float
    // arithmetic, hence the re-orthogonalisation in double before final_pose is recorded.
    pose.R = T.R.cast<double>();
    pose.t = T.t.cast<double>();
    w::re_orthogonalize(pose.R);
    info.final_pose = pose;
    return result;
}
