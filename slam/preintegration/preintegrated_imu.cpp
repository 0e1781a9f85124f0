/*
 * Folds gyroscope and accelerometer samples into a relative motion increment and carries its 9x9
 * covariance along. A step has two halves: imu_interval_terms works out what depends on the sample
 * alone, and apply_imu_interval_no_eigen then advances the increment with it. The Eigen overloads
 * pass their storage to these array templates, apart from one reference form that multiplies whole
 * matrices. Within a step the covariance moves first, then position, velocity and rotation,
 * because each reads the values from before the step. The last functions move an absolute pose
 * instead, where the direction of gravity counts as well as its size.
 */
#include "slam/preintegration/preintegrated_imu.h"

#include "slam/core/rotation.h"
#include "slam/preintegration/mat33.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

namespace {

// Gyroscope (rad²/s) and accelerometer (m²/s³) white-noise variance densities, fixed for every
// IMU: about 3 and 23 times, in standard deviation, the figures an IMU calibration states for the
// EuRoC recordings and the synthetic ones (1.6968e-4 rad/s/√Hz, 2.0e-3 m/s²/√Hz), since the
// increments also carry what the model leaves out. Per-frame ATE of lock-step replays (synthetic
// seeds 1, 2, 4; EuRoC excerpt), in mm: these figures 2.9, 7.7, 4.3, 0.7; both at the calibration's
// figures 7.0, 19.5, 45.0, 0.7; the accelerometer's alone at its figure 7.9, 22.0, 46.6, 0.7. The
// gyroscope's alone at its figure gives 2.3, 5.9, 3.6, 0.7 but loses on the noiseless synthetic
// sequence (2.9 against 2.3) and on the 60 s loop (7.1 against 5.0): no gain that holds across
// sequences which move by millimetres with the smallest changes.
constexpr double kGyroNoise = 3.045e-7;
constexpr double kAccNoise = 0.002165;

template <typename T>
bool accepted_step(T dt) {
    // Both comparisons are false for NaN, so it is refused along with zero, negative and infinite
    // steps. The lower bound also keeps the later divisions by δt finite.
    return dt >= T(0.00001) && dt < std::numeric_limits<T>::infinity();
}

// Block (k, l) of a 9x9 column-major matrix, out to or in from nine column-major values: three
// runs of three values, one per column.
template <typename T>
void get_block(const T* O, int k, int l, T* B) {
    // Element (3k, 3l) lies 3k + 9·3l values in: block (1, 2) starts at 3 + 54 = 57, which is row
    // 3 of column 6. Adding 9 moves to the same row of the next column.
    const T* column = O + 3 * k + 27 * l;
    for (int c = 0; c < 3; ++c, column += 9) std::memcpy(B + 3 * c, column, 3 * sizeof(T));
}
template <typename T>
void set_block(T* O, int k, int l, const T* B) {
    T* column = O + 3 * k + 27 * l;
    for (int c = 0; c < 3; ++c, column += 9) std::memcpy(column, B + 3 * c, 3 * sizeof(T));
}
// Block (k, l) ← B and block (l, k) ← Bᵀ.
template <typename T>
void set_block_pair(T* O, int k, int l, const T* B) {
    set_block(O, k, l, B);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) O[(3 * l + c) + 9 * (3 * k + r)] = B[r + 3 * c];
}
// Diagonal block from its lower triangle, mirrored.
template <typename T>
void set_diagonal_block(T* O, int k, const T* B) {
    // Only the lower triangle of B is read. The upper one may differ from it in the last bits
    // after the products, and writing one value to both places keeps Ω exactly symmetric.
    for (int c = 0; c < 3; ++c)
        for (int r = c; r < 3; ++r) {
            O[(3 * k + r) + 9 * (3 * k + c)] = B[r + 3 * c];
            O[(3 * k + c) + 9 * (3 * k + r)] = B[r + 3 * c];
        }
}

}  // namespace

void PreIntegratedIMU::reset() {
    R.setIdentity();
    t.setZero();
    time = 0.0;
    Dv.setZero();
    Omega.setZero();
}

std::ostream& operator<<(std::ostream& os, const PreIntegratedIMU& p) {
    return os << "dt = " << p.time << "\n"
              << "DR = \n"
              << p.R << "\n"
              << "Dt = " << p.t.transpose() << "\n"
              << "Dv = " << p.Dv.transpose() << "\n"
              << "Omega = \n"
              << p.Omega;
}

template <typename T>
ImuIntervalTerms<T> imu_interval_terms(const T* w, const T* f, const T* g, T dt) {
    using std::cos;
    using std::sin;
    using std::sqrt;
    // Value-initialised, so a refused step returns zero arrays with accepted false, and only dt
    // carries the input.
    ImuIntervalTerms<T> terms{};
    terms.accepted = accepted_step(dt);
    terms.dt = dt;
    if (!terms.accepted) return terms;

    // f is in multiples of standard gravity, so |g| turns it into m/s². With f = (0, 0, 1), |g| =
    // 9.81 and δt = 0.005, ad is (0, 0, 0.04905), a velocity change in the body frame.
    const T gn = sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    for (int i = 0; i < 3; ++i) terms.ad[i] = gn * f[i] * dt;
    const T phi[3] = {w[0] * dt, w[1] * dt, w[2] * dt};

    // One angle for δR = Exp(φ) and for Jr(φ): θ² = |φ|² + 2⁻⁵², so θ > 0, and sin θ taken once.
    // δR is w::rotation_exp(φ) written out: sinc θ and ½·sinc²(θ/2), each by its series below
    // 0.00040283203125.
    const T theta2 = phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2] + T(2.220446049250313e-16);
    const T theta = sqrt(theta2);
    const T sinTheta = sin(theta);
    const T halfTheta = theta / T(2);
    // At the threshold the first dropped term of the series, θ⁴/120, is about 2.2e-16, the
    // rounding size of a double near 1, so the two branches meet without a visible jump.
    const T sincTheta = theta >= T(0.00040283203125) ? sinTheta / theta : T(1) - theta * theta / T(6);
    const T sincHalf =
        halfTheta >= T(0.00040283203125) ? sin(halfTheta) / halfTheta : T(1) - halfTheta * halfTheta / T(6);
    // ½·sinc²(θ/2) equals (1 − cos θ)/θ², but avoids subtracting two nearly equal numbers when θ
    // is small.
    w::rodrigues(phi, sincTheta, T(0.5) * sincHalf * sincHalf, terms.dR);

    // B = δt·Jr(φ), no small-angle branch.
    const T c1 = (T(1) - cos(theta)) / theta2;
    const T c2 = (theta - sinTheta) / theta2 / theta;
    T B[9];
    w::rodrigues(phi, -c1, c2, B);
    for (T& x : B) x *= dt;
    mat33xmat33T(B, B, terms.N00);
    // B already holds a factor δt, so B·Bᵀ grows with δt² and this division leaves a variance
    // proportional to δt. For a small turn and δt = 0.005 the diagonal is about 3.045e-7·0.005 =
    // 1.5e-9 rad².
    const T gyro = T(kGyroNoise) / dt;
    for (T& x : terms.N00) x *= gyro;
    return terms;
}

template <typename T>
void apply_imu_interval_no_eigen(T* DR, T* Dp, w::PoseT& increment, T* Dv, T* Omega,
                                 const ImuIntervalTerms<T>& terms) {
    // Leaves before anything is written, so the time of the increment stays put as well.
    if (!terms.accepted) return;
    const T dt = terms.dt;
    const T* ad = terms.ad;
    const T* dR = terms.dR;
    const T* N00 = terms.N00;

    // A = −ΔR·[a·δt]× with the old ΔR.
    const T Sa[9] = {T(0), ad[2], -ad[1], -ad[2], T(0), ad[0], ad[1], -ad[0], T(0)};
    T A[9];
    mat33xmat33(DR, Sa, A);
    for (T& x : A) x = -x;
    // Evaluated left to right this is kAccNoise·δt, 1.0825e-5 for δt = 0.005. Shortening the
    // expression could change the last bits of the result.
    const T s = T(kAccNoise) / dt * dt * dt;
    const T h = dt / T(2);

    T O00[9], O10[9], O20[9], O11[9], O21[9], O22[9], O01[9], O02[9], O12[9];
    // All nine blocks are copied out before any is written, because every new block is built from
    // old ones. Taking the upper blocks too saves transposing the lower ones.
    get_block(Omega, 0, 0, O00);
    get_block(Omega, 1, 0, O10);
    get_block(Omega, 2, 0, O20);
    get_block(Omega, 1, 1, O11);
    get_block(Omega, 2, 1, O21);
    get_block(Omega, 2, 2, O22);
    get_block(Omega, 0, 1, O01);
    get_block(Omega, 0, 2, O02);
    get_block(Omega, 1, 2, O12);

    T AO00[9], AO01[9], AO02[9];
    mat33xmat33(A, O00, AO00);
    mat33xmat33(A, O01, AO01);
    mat33xmat33(A, O02, AO02);
    T C[9], D[9], E[9];
    // C, D and E are blocks (1,0), (2,0) and (2,1) of F·Ω, where F has the rows [δRᵀ 0 0], [A I 0]
    // and [h·A δt·I I]. The products with Fᵀ further down reuse them, so no 9x9 product is formed.
    for (int i = 0; i < 9; ++i) {
        C[i] = O10[i] + AO00[i];
        D[i] = O20[i] + dt * O10[i] + h * AO00[i];
        E[i] = O21[i] + dt * O11[i] + h * AO01[i];
    }
    T CAt[9], DAt[9];
    mat33xmat33T(C, A, CAt);
    mat33xmat33T(D, A, DAt);

    // Ω₀₀ ← δRᵀ·Ω₀₀·δR + N₀₀.
    T n00[9];
    for (int i = 0; i < 9; ++i) n00[i] = O00[i];
    mat33Txmat33inPlaceR(dR, n00);
    mat33xmat33inPlaceL(n00, dR);
    for (int i = 0; i < 9; ++i) n00[i] += N00[i];
    T n10[9], n20[9];
    mat33xmat33(C, dR, n10);
    mat33xmat33(D, dR, n20);
    T n11[9], n21[9], n22[9];
    for (int i = 0; i < 9; ++i) {
        n11[i] = O11[i] + AO01[i] + CAt[i];
        n21[i] = E[i] + DAt[i];
        n22[i] = O22[i] + dt * O12[i] + h * AO02[i] + dt * E[i] + h * DAt[i];
    }
    // Indices 0, 4 and 8 are the diagonal. A velocity error e made during the step moves the
    // position by h·e, hence s, s·h and s·h² for velocity, cross and position terms. The noise is
    // equal on all axes, so rotating it by ΔR would change nothing and ΔR is left out.
    for (int i = 0; i < 9; i += 4) {
        n11[i] += s;
        n21[i] += s * h;
        n22[i] += s * h * h;
    }
    set_diagonal_block(Omega, 0, n00);
    set_diagonal_block(Omega, 1, n11);
    set_diagonal_block(Omega, 2, n22);
    set_block_pair(Omega, 1, 0, n10);
    set_block_pair(Omega, 2, 0, n20);
    set_block_pair(Omega, 2, 1, n21);

    // Mean, with the old ΔR and Δv.
    T Rad[3];
    for (int r = 0; r < 3; ++r) Rad[r] = DR[r] * ad[0] + DR[r + 3] * ad[1] + DR[r + 6] * ad[2];
    // Position must come before velocity. With δt = 0.01, Δv = 1 and Rad = 0.1 on one axis, Δp
    // gains 0.01 + 0.005·0.1 = 0.0105 and Δv becomes 1.1; the other order would count the new
    // acceleration three times over in Δp.
    for (int r = 0; r < 3; ++r) {
        Dp[r] += dt * Dv[r] + h * Rad[r];
        Dv[r] += Rad[r];
    }
    // ΔR turns last, since both A and Rad need the rotation at the start of the step.
    mat33xmat33inPlaceL(DR, dR);
    increment.time += dt;
}

template <typename T>
void motion_integration_update_with_imu_n_covar_no_eigen(T* DR, T* Dp, w::PoseT& increment, T* Dv, T* Omega,
                                                         const T* w, const T* f, const T* g, T dt) {
    apply_imu_interval_no_eigen(DR, Dp, increment, Dv, Omega, imu_interval_terms(w, f, g, dt));
}

// The template bodies live in this source file and the header declares these instances extern, so
// another scalar type needs its own instantiation here.
template void motion_integration_update_with_imu_n_covar_no_eigen<double>(double*, double*, w::PoseT&, double*,
                                                                          double*, const double*, const double*,
                                                                          const double*, double);
template ImuIntervalTerms<double> imu_interval_terms<double>(const double*, const double*, const double*, double);
template void apply_imu_interval_no_eigen<double>(double*, double*, w::PoseT&, double*, double*,
                                                  const ImuIntervalTerms<double>&);

void motion_integration_update_with_imu_n_covar(PreIntegratedIMU& p, const Eigen::Vector3d& w,
                                                const Eigen::Vector3d& f, const Eigen::Vector3d& g, double dt) {
    // p goes in twice: its matrices as arrays, and itself as the increment, of which the step
    // touches only the time.
    motion_integration_update_with_imu_n_covar_no_eigen(p.R.data(), p.t.data(), p, p.Dv.data(), p.Omega.data(),
                                                        w.data(), f.data(), g.data(), dt);
}

ImuIntervalTerms<double> imu_interval_terms(const Eigen::Vector3d& w, const Eigen::Vector3d& f,
                                            const Eigen::Vector3d& g, double dt) {
    return imu_interval_terms(w.data(), f.data(), g.data(), dt);
}

ImuIntervalTerms<double> imu_midpoint_interval_terms(const Eigen::Vector3d& w0, const Eigen::Vector3d& w1,
                                                     const Eigen::Vector3d& f0, const Eigen::Vector3d& f1,
                                                     const Eigen::Vector3d& g, double dt) {
    const Eigen::Vector3d w = 0.5 * (w0 + w1);
    // f0 merely fills ad for now. The rotation and its noise block already follow from the mean
    // rate, and ad is replaced below once dR is known.
    ImuIntervalTerms<double> terms = imu_interval_terms(w.data(), f0.data(), g.data(), dt);
    if (!terms.accepted) return terms;
    const Eigen::Map<const Eigen::Matrix3d> dR(terms.dR);
    // dR brings the end sample into the frame of the start. If the body only turns under a
    // constant force, dR·f1 equals f0 and the mean is f0 itself.
    const Eigen::Vector3d ad = (0.5 * g.norm() * dt) * (f0 + dR * f1);
    for (int i = 0; i < 3; ++i) terms.ad[i] = ad[i];
    return terms;
}

void apply_imu_interval(PreIntegratedIMU& p, const ImuIntervalTerms<double>& terms) {
    apply_imu_interval_no_eigen(p.R.data(), p.t.data(), p, p.Dv.data(), p.Omega.data(), terms);
}

void motion_integration_update_with_imu_n_covar_eigen(PreIntegratedIMU& p, const Eigen::Vector3d& w,
                                                      const Eigen::Vector3d& f, const Eigen::Vector3d& g, double dt) {
    if (!accepted_step(dt)) return;
    using Mat9 = Eigen::Matrix<double, 9, 9>;
    const Eigen::Vector3d a = g.norm() * f;
    const Eigen::Vector3d phi = w * dt;
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(phi));
    const Eigen::Matrix3d A = -p.R * w::skew_matrixd(a * dt);
    const Eigen::Matrix3d B = dt * w::right_jacob(phi);

    // Rows and columns run rotation, velocity, position, so block (3, 0) is how a rotation error
    // feeds velocity.
    Mat9 F = Mat9::Zero();
    F.block<3, 3>(0, 0) = dR.transpose();
    F.block<3, 3>(3, 0) = A;
    F.block<3, 3>(3, 3).setIdentity();
    F.block<3, 3>(6, 0) = 0.5 * dt * A;
    F.block<3, 3>(6, 3) = dt * Eigen::Matrix3d::Identity();
    F.block<3, 3>(6, 6).setIdentity();

    const double s = kAccNoise / dt * dt * dt;
    Mat9 N = Mat9::Zero();
    N.block<3, 3>(0, 0) = (3.045e-6 / dt / 10) * B * B.transpose();
    N.block<3, 3>(3, 3) = s * Eigen::Matrix3d::Identity();
    N.block<3, 3>(3, 6) = s * (dt / 2) * Eigen::Matrix3d::Identity();
    N.block<3, 3>(6, 3) = s * (dt / 2) * Eigen::Matrix3d::Identity();
    N.block<3, 3>(6, 6) = s * (dt / 2) * (dt / 2) * Eigen::Matrix3d::Identity();
    // Full products keep Ω symmetric only up to rounding, unlike the mirrored blocks above.
    p.Omega = F * p.Omega * F.transpose() + N;

    const Eigen::Vector3d Rad = p.R * (a * dt);
    p.t += dt * p.Dv + (dt / 2) * Rad;
    p.Dv += Rad;
    w::apply_rotation(p.R, phi);
    p.time += dt;
}

void motion_update_pose_with_imu(w::PoseT& pose, Eigen::Vector3d& v, const Eigen::Vector3d& w,
                                 const Eigen::Vector3d& f, const Eigen::Vector3d& g, double dt, bool translate) {
    const Eigen::Vector3d a = g.norm() * f;
    if (translate) {
        // Position uses the old velocity and both lines use the old rotation, so the order
        // matters. At rest with R = I, f is −g/|g|, and the gravity and force terms cancel in both
        // lines.
        pose.t += 0.5 * g * dt * dt + dt * v + 0.5 * pose.R * a * dt * dt;
        v += dt * g + dt * pose.R * a;
    }
    w::apply_rotation(pose.R, w * dt);
    pose.time += dt;
}

void motion_update_pose_translation(Eigen::Vector3d& p, const Eigen::Vector3d& v, const Eigen::Vector3d& g,
                                    const Eigen::Matrix3d& R, Eigen::Vector3d a, double dt) {
    // Here a is already in m/s², not in multiples of gravity. Call this before
    // motion_update_velocity_translation: with v already advanced, p would gain an extra δt²·(g +
    // R·a).
    p += 0.5 * g * dt * dt + dt * v + 0.5 * R * a * dt * dt;
}

void motion_update_velocity_translation(Eigen::Vector3d& v, const Eigen::Vector3d& g, const Eigen::Matrix3d& R,
                                        const Eigen::Vector3d& a, double dt) {
    v += dt * g + dt * R * a;
}
