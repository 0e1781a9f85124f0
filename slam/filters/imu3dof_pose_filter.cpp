#include "slam/filters/imu3dof_pose_filter.h"

#include "slam/core/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/impl/log/logger.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <locale>
#include <stdexcept>

namespace fq::pfil {

namespace {

constexpr double kFiveDegrees = 0.08726646259971647;
constexpr int kWindowLength = 50;  // corrections per calibration window
constexpr int kLastStage = 201;
constexpr double kPositionGuard = 5.0;  // m from the origin
constexpr const char* kCalibrationFile = "dynamic_calibration.txt";
constexpr const char* kMissingData = "Imu3DofPoseFilter need linear-acceleration and quaternion data.";

std::atomic<int> windowRestartCount{0};

// Rq(q): the quaternion normalised first, a zero quaternion taken as it is. The normalisation is
// folded into the factor 2/|q|² of the products (no root, no division of the coefficients).
void quaternionRotation(const Eigen::Quaterniond& q, double* out) {
    const double n2 = q.coeffs().squaredNorm();
    if (!(n2 > 0)) {
        Eigen::Map<Eigen::Matrix3d> R(out);
        R = q.toRotationMatrix();
        return;
    }
    const double f = 2.0 / n2;
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    const double tx = f * x, ty = f * y, tz = f * z;
    const double twx = tx * w, twy = ty * w, twz = tz * w;
    const double txx = tx * x, txy = ty * x, txz = tz * x;
    const double tyy = ty * y, tyz = tz * y, tzz = tz * z;
    out[0] = 1.0 - (tyy + tzz);
    out[1] = txy + twz;
    out[2] = txz - twy;
    out[3] = txy - twz;
    out[4] = 1.0 - (txx + tzz);
    out[5] = tyz + twx;
    out[6] = txz + twy;
    out[7] = tyz - twx;
    out[8] = 1.0 - (txx + tyy);
}
Eigen::Matrix3d quaternionRotation(const Eigen::Quaterniond& q) {
    Eigen::Matrix3d R;
    quaternionRotation(q, R.data());
    return R;
}

// w::rotation_exp([v]×) (the same 2⁻⁵² under the root, the same series for small angles), with
// both sines of the Rodrigues formula from one half-angle sine and cosine, sin θ = 2 sin(θ/2)
// cos(θ/2), and [v]×² written out as v vᵀ − |v|² I: equal to rounding, at half the cost.
Eigen::Matrix3d expOf(const Eigen::Vector3d& v) {
    const double theta = std::sqrt(v.squaredNorm() + 2.220446049250313e-16);
    const double h = 0.5 * theta;
    const double sincHalf = h < 0.00040283203125 ? 1.0 - h * h / 6.0 : std::sin(h) / h;
    const double A = sincHalf * std::cos(h);  // sin θ / θ
    const double B = 0.5 * sincHalf * sincHalf;
    Eigen::Matrix3d K2 = v * v.transpose();
    K2.diagonal().array() -= v.squaredNorm();
    return Eigen::Matrix3d::Identity() + A * w::skew_matrixd(v) + B * K2;
}
// θ / (2 sin θ) of a rotation with c = cos θ and |vee(R − Rᵀ)|² = 4 s2 (s2 = sin² θ). For the small
// steps of an IMU stream θ / sin θ = asin(s) / s is a short series in s² (the first left-out term
// is below 2⁻⁵² for s < 0.02), which spares the arc cosine and the sine.
double halfAngleOverSine(double c, double s2) {
    if (c > 0 && s2 < 4e-4)
        return 0.5 * (1.0 + s2 * (1.0 / 6.0 + s2 * (3.0 / 40.0 + s2 * (5.0 / 112.0 + s2 * (35.0 / 1152.0)))));
    return 0.5 / w::sinc(std::acos(c));
}

// vee(w::rotation_log(R)), the vector read straight from R's skew part (the same angle and scale);
// near π the library's own form.
Eigen::Vector3d logOf(const Eigen::Matrix3d& R) {
    const double trace = R(0, 0) + R(1, 1) + R(2, 2);
    if (1.0 + trace < 1e-4) return w::decompose_skew(w::rotation_log(R));
    const double c = std::max(-1.0, std::min(1.0, (trace - 1.0) * 0.5));
    const Eigen::Vector3d v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    return halfAngleOverSine(c, 0.25 * v.squaredNorm()) * v;
}

// The IMU step's rotations in plain doubles: the matrices are column-major double[9] like Eigen's
// Matrix3d, and every coefficient takes Eigen's operations in Eigen's order, so the results have
// the bits of the Eigen expressions. Eigen sums a 3x3 product (and a matrix times a vector) two
// rows at a time from the first inner index on, and the third row as p0 + (p1 + p2); a product
// with the left factor transposed is a dot product of two columns, summed from the first index.
// Built from scalars, a small Eigen temporary is stored a coefficient at a time and read back two
// at a time, and each such read waits for the stores it overlaps: that stall cost more than the
// arithmetic.
struct Rotations {
    static double at(const double* m, int row, int col) { return m[row + 3 * col]; }
    static double sum(int row, double p0, double p1, double p2) { return row < 2 ? p0 + p1 + p2 : p0 + (p1 + p2); }
    // out = a·b
    static void product(const double* a, const double* b, double* out) {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                out[i + 3 * j] = sum(i, at(a, i, 0) * at(b, 0, j), at(a, i, 1) * at(b, 1, j), at(a, i, 2) * at(b, 2, j));
    }
    // out = aᵀ·b
    static void transposedProduct(const double* a, const double* b, double* out) {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                out[i + 3 * j] = at(a, 0, i) * at(b, 0, j) + at(a, 1, i) * at(b, 1, j) + at(a, 2, i) * at(b, 2, j);
    }
    // out = m·x
    static void apply(const double* m, const double* x, double* out) {
        for (int i = 0; i < 3; ++i) out[i] = sum(i, at(m, i, 0) * x[0], at(m, i, 1) * x[1], at(m, i, 2) * x[2]);
    }
};

// The rate logOf(D) / dt and the increment expOf(dt·rate) of an IMU step. The increment is the
// rotation of D rebuilt from its own skew part v = vee(D − Dᵀ) = 2 sin θ u and c = cos θ:
// sin θ [u]× = [v]×/2 and (1 − cos θ) [u]×² = (v vᵀ − |v|² I) / (4 (1 + c)), so no sine or cosine
// is taken; equal to the exponential of the logarithm to rounding. Near π the two general forms.
void rateAndIncrement(const double* D, double dt, double* rate, double* increment) {
    const double trace = D[0] + D[4] + D[8];
    if (1.0 + trace < 1e-4) {
        Eigen::Map<Eigen::Vector3d> rateOut(rate);
        Eigen::Map<Eigen::Matrix3d> incrementOut(increment);
        rateOut = logOf(Eigen::Map<const Eigen::Matrix3d>(D)) / dt;
        incrementOut = expOf(dt * rateOut);
        return;
    }
    const double c = std::max(-1.0, std::min(1.0, (trace - 1.0) * 0.5));
    const double v0 = D[5] - D[7], v1 = D[6] - D[2], v2 = D[1] - D[3];
    const double n2 = v0 * v0 + v1 * v1 + v2 * v2;
    const double h = halfAngleOverSine(c, 0.25 * n2);
    rate[0] = (h * v0) / dt;
    rate[1] = (h * v1) / dt;
    rate[2] = (h * v2) / dt;
    const double f = 0.25 / (1.0 + c);
    const double diagonal = 1.0 - f * n2;
    const double hv0 = 0.5 * v0, hv1 = 0.5 * v1, hv2 = 0.5 * v2;
    const double fv0 = f * v0, fv1 = f * v1, fv2 = f * v2;  // Eigen scales the outer product's left factor
    increment[0] = (0.0 + fv0 * v0) + diagonal;
    increment[1] = hv2 + fv1 * v0;
    increment[2] = -hv1 + fv2 * v0;
    increment[3] = -hv2 + fv0 * v1;
    increment[4] = (0.0 + fv1 * v1) + diagonal;
    increment[5] = hv0 + fv2 * v1;
    increment[6] = hv1 + fv0 * v2;
    increment[7] = -hv0 + fv1 * v2;
    increment[8] = (0.0 + fv2 * v2) + diagonal;
}

}  // namespace

namespace imu3dof_pose_detail {

int windowRestarts() { return windowRestartCount.load(); }

}  // namespace imu3dof_pose_detail

void Imu3DofPoseFilter::State::clear() {
    t = -1;
    dt = 0;
    integrationSuspended = false;
    initialized = false;
    exteroRotation.setIdentity();
    exteroPosition.setZero();
    gyro.setZero();
    acc.setZero();
    linAcc.setZero();
    imuOrientation.setZero();
    previousImuOrientation.setZero();
    quatAlignment.setIdentity();
    gravity.setZero();
    rotation.setIdentity();
    angularRateSkew.setZero();
    windowSteps = 0;
    axisCounts = {0, 0, 0};
    requiredAxisCount = 50;
    windowStartExteroRotation.setIdentity();
    windowImuRotation.setIdentity();
    calibrationNormalMatrix.setZero();
    learnedExtR.setIdentity();
    extR.setIdentity();
    extRChangeTime = std::numeric_limits<double>::max();
    position.setZero();
    midVelocity.setZero();
    velocity.setZero();
    appliedAcceleration.setZero();
    accOffset.setZero();
    accOffsetRate.setZero();
    shockTime = -std::numeric_limits<double>::infinity();  // no shock yet
    outputPosition.setZero();
    outputVelocity.setZero();
}

void Imu3DofPoseFilter::State::init(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity_) {
    clear();
    reloc(imu, extero, gravity_);
    loadDynamicCalibration();
}

void Imu3DofPoseFilter::State::reloc(const Imu& imu, const Extero& extero, const Eigen::Vector3d& gravity_) {
    t = imu.t;
    integrationSuspended = false;
    initialized = true;
    const Eigen::Matrix3d X = extero.pose.R * extR.transpose();
    exteroRotation = imuOrientation = previousImuOrientation = rotation = X;
    quatAlignment = X * quaternionRotation(imu.quat).transpose();
    exteroPosition = position = extero.pose.t;
    gyro = imu.gyro;
    gravity = gravity_;
    acc = gravity_.norm() * imu.acc;
    linAcc = imu.linAcc;
}

void Imu3DofPoseFilter::State::loadDynamicCalibration() {
    std::ifstream in(kCalibrationFile);
    if (!in) {
        FQ_LOG(fq::log::DEBUG) << "No dynamic calibration file found.";
        return;
    }
    in.imbue(std::locale::classic());
    int version = 0;
    if (!(in >> version)) {
        FQ_LOG(fq::log::WARNING) << "Unreadable dynamic calibration file, nothing loaded.";
        return;
    }
    if (version != 1 && version != 2) {
        FQ_LOG(fq::log::WARNING) << "Unknown dynamic calibration file version : " << version;
        return;
    }
    int count = 0;
    Eigen::Matrix3d R;
    bool ok = static_cast<bool>(in >> count) && count >= 1 && count <= kLastStage;
    for (int k = 0; ok && k < 9; ++k) ok = static_cast<bool>(in >> R(k % 3, k / 3)) && std::isfinite(R(k % 3, k / 3));
    if (ok) ok = (R.transpose() * R - Eigen::Matrix3d::Identity()).norm() < 1e-6;
    if (!ok) {
        FQ_LOG(fq::log::WARNING) << "Bad dynamic calibration file (count 1-201 and a rotation expected), nothing "
                                    "loaded.";
        return;
    }
    requiredAxisCount = count;
    learnedExtR = R;
    if (R != Eigen::Matrix3d::Identity()) extRChangeTime = t - 11.0;
    FQ_LOG(fq::log::DEBUG) << "Dynamic calibration loaded from disk.";
}

w::PoseT Imu3DofPoseFilter::State::getPoseInExteroWorldFrame() const {
    return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d(rotation * extR), outputPosition), t);
}

Imu3DofPoseFilter::Imu3DofPoseFilter() { clear(); }

void Imu3DofPoseFilter::clear() { state.clear(); }

void Imu3DofPoseFilter::setDynamics(double a, double b, double c, double d, double e) {
    k1 = 3 * (a + b) / (a * b);
    k2 = 9 / (a * b);
    const double l = c * d * e;
    k3 = 3 * (c * e + c * d + d * e) / l;
    k4 = 9 * (c + d + e) / l;
    k5 = 27 / l;
    if (b <= 5 * a || e <= 5 * c || e <= 5 * d) throw std::runtime_error("Imu3DofPoseFilter: bad config (#1)");
    if (k1 <= 0 || k2 <= 0 || k3 <= 0 || k4 <= 0 || k5 <= 0)
        throw std::runtime_error("Imu3DofPoseFilter: bad config (#2)");
}

void Imu3DofPoseFilter::setAdvancedDynamics(double k1_, double k2_, double k3_, double k4_, double k5_) {
    k1 = k1_;
    k2 = k2_;
    k3 = k3_;
    k4 = k4_;
    k5 = k5_;
}

bool Imu3DofPoseFilter::acceptSample(const Imu& imu, bool needInitialized, double& dt, const char* negativeText,
                                     const char* negativeUnit) const {
    if (!imu.hasLinAcc || !imu.hasQuat) {
        FQ_LOG(fq::log::ERROR) << kMissingData;
        return false;
    }
    if (!isFiniteSample(imu, true)) {
        FQ_LOG(fq::log::DEBUG) << "Imu3DofPoseFilter drops a sample with a non-finite value";
        return false;
    }
    if (needInitialized && !state.initialized) return false;
    dt = imu.t - state.t;
    if (dt == 0) {  // the rate would be a division by zero
        FQ_LOG(fq::log::DEV) << "null time step";
        return false;
    }
    if (dt < 0) FQ_LOG(fq::log::DEV) << negativeText << dt << negativeUnit;
    return true;
}

void Imu3DofPoseFilter::update(Extero extero, Imu imu) {
    if (!imu.hasLinAcc || !imu.hasQuat) {
        FQ_LOG(fq::log::ERROR) << kMissingData;
        return;
    }
    if (!isFinitePose(extero)) {
        FQ_LOG(fq::log::DEBUG) << "Imu3DofPoseFilter drops a pose with a non-finite rotation or translation";
        return;
    }
    if (!state.initialized) {
        if (!isFiniteSample(imu, true)) {
            FQ_LOG(fq::log::DEBUG) << "Imu3DofPoseFilter drops a sample with a non-finite value";
            return;
        }
        state.init(imu, extero, gravity);
        return;
    }
    double dt = 0;
    if (!acceptSample(imu, false, dt, "negative time step when update filter with IMU:  ", " s")) return;
    correct(extero, imu, dt);
}

// The steps write the new state over the previous one: each value of the previous state is read
// before it is replaced (a whole work copy of the record would cost more than the step itself).
void Imu3DofPoseFilter::correct(const Extero& extero, const Imu& imu, double dt) {
    State& s = state;
    const Eigen::Vector3d acc = gravity.norm() * imu.acc;
    const double t = imu.t;
    double shockTime = s.shockTime;
    bool shock = false;
    if (autoDynamics) {
        k1 = 10;
        k3 = 141.0 / 7;
        k4 = 6120.0 / 49;
        k5 = 10800.0 / 49;
        if (acc.cwiseAbs().maxCoeff() > 1.99 * std::abs(gravity.y())) shockTime = t;
        if (t - shockTime < 0.5) {
            shock = true;
            k3 = 60;
            k4 = 900;
            k5 = 10;
        }
    }

    const Eigen::Matrix3d imuOrientation = s.quatAlignment * quaternionRotation(imu.quat);
    const Eigen::Matrix3d D = s.imuOrientation.transpose() * imuOrientation;
    const Eigen::Vector3d omega = logOf(D) / dt;

    const Eigen::Matrix3d& exteroRotation = extero.pose.R;
    const Eigen::Vector3d& exteroPosition = extero.pose.t;
    const Eigen::Matrix3d G = s.rotation * D;
    const Eigen::Matrix3d H = exteroRotation * s.extR.transpose();
    const Eigen::Matrix3d A = G * H.transpose();
    const Eigen::Vector3d e(0.5 * (A(1, 2) - A(2, 1)), 0.5 * (A(2, 0) - A(0, 2)), 0.5 * (A(0, 1) - A(1, 0)));
    const Eigen::Vector3d omegaC = omega + k1 * s.rotation.transpose() * e;
    const Eigen::Matrix3d rotation = s.rotation * expOf(dt * omegaC);

    // Previous orientation and offset.
    const Eigen::Vector3d a = s.extR * (s.rotation * (imu.linAcc - s.accOffset));
    for (int i = 0; i < 3; ++i) {
        const double drift = 0.5 * a[i] * dt * dt;
        const double eps = 0.5 * (exteroPosition[i] - (s.position[i] + s.midVelocity[i] * dt + drift));
        s.midVelocity[i] = s.velocity[i] + k3 * eps;
        s.position[i] = s.position[i] + s.midVelocity[i] * dt + drift;
        s.appliedAcceleration[i] = a[i] + k4 * eps;
        s.velocity[i] = s.velocity[i] + s.appliedAcceleration[i] * dt;
    }

    // New position and orientation, uncorrected rate.
    const Eigen::Vector3d delta = 0.5 * (exteroPosition - s.position);
    // −k5 (I + [omega]× / k3) Rᵀ delta, as vector products.
    const Eigen::Vector3d u = rotation.transpose() * delta;
    s.accOffsetRate = -k5 * (u + omega.cross(u) / k3);
    s.accOffset = (s.accOffset + s.accOffsetRate * dt).cwiseMax(-1.0).cwiseMin(1.0);

    if (shock) {
        s.outputPosition = exteroPosition;
        s.outputVelocity.setZero();
    } else {
        s.outputPosition = s.position;
        s.outputVelocity = s.velocity;
    }
    if (s.position.norm() > kPositionGuard) {
        s.position.setZero();
        s.velocity.setZero();
        s.outputPosition.setZero();
        s.outputVelocity.setZero();
    }
    storeStep(imu, dt, imuOrientation, omega, rotation);
    s.exteroRotation = exteroRotation;
    s.exteroPosition = exteroPosition;
    s.angularRateSkew = w::skew_matrixd(omegaC);
    s.shockTime = shockTime;
    if (onlineCalibration) calibrationStep(omega);
}

// The matrices are computed straight into the state (the previous values they need are read
// first), so nothing just written is read back as a whole.
void Imu3DofPoseFilter::updateImu(Imu imu, bool isStatic) {
    double dt = 0;
    if (!acceptSample(imu, true, dt, "negative time step: ", "")) return;
    State& s = state;
    const Eigen::Matrix3d previousRotation = s.rotation;
    s.previousImuOrientation = s.imuOrientation;
    double deviceRotation[9], D[9], omega[3], increment[9];
    quaternionRotation(imu.quat, deviceRotation);
    Rotations::product(s.quatAlignment.data(), deviceRotation, s.imuOrientation.data());
    Rotations::transposedProduct(s.previousImuOrientation.data(), s.imuOrientation.data(), D);
    rateAndIncrement(D, dt, omega, increment);
    Rotations::product(previousRotation.data(), increment, s.rotation.data());
    if (s.integrationSuspended) {
        // the translation stays as it is
    } else if (isStatic) {
        s.midVelocity.setZero();
        s.velocity.setZero();
        s.appliedAcceleration.setZero();
        s.outputVelocity.setZero();
    } else {
        // Previous orientation and offset.
        const double bodyAcc[3] = {imu.linAcc[0] - s.accOffset[0], imu.linAcc[1] - s.accOffset[1],
                                   imu.linAcc[2] - s.accOffset[2]};
        double gravityWorldAcc[3];
        Rotations::apply(previousRotation.data(), bodyAcc, gravityWorldAcc);
        Rotations::apply(s.extR.data(), gravityWorldAcc, s.appliedAcceleration.data());
        for (int i = 0; i < 3; ++i) {
            const double a = s.appliedAcceleration[i];
            s.midVelocity[i] = s.velocity[i];
            s.position[i] = s.position[i] + s.velocity[i] * dt + 0.5 * a * dt * dt;
            s.velocity[i] = s.velocity[i] + a * dt;
        }
        if (imu.t - s.shockTime < 0.55) {
            s.outputPosition = s.exteroPosition;
            s.outputVelocity.setZero();
        } else {
            s.outputPosition = s.position;
            s.outputVelocity = s.velocity;
        }
    }
    s.t = imu.t;
    s.dt = dt;
    s.gravity = gravity;
    s.acc = gravity.norm() * imu.acc;
    s.linAcc = imu.linAcc;
    for (int i = 0; i < 3; ++i) s.gyro[i] = omega[i];
    double* skew = s.angularRateSkew.data();
    skew[0] = 0;
    skew[1] = omega[2];
    skew[2] = -omega[1];
    skew[3] = -omega[2];
    skew[4] = 0;
    skew[5] = omega[0];
    skew[6] = omega[1];
    skew[7] = -omega[0];
    skew[8] = 0;
}

void Imu3DofPoseFilter::storeStep(const Imu& imu, double dt, const Eigen::Matrix3d& imuOrientation,
                                  const Eigen::Vector3d& omega, const Eigen::Matrix3d& rotation) {
    State& s = state;
    s.t = imu.t;
    s.dt = dt;
    s.gravity = gravity;
    s.acc = gravity.norm() * imu.acc;
    s.linAcc = imu.linAcc;
    s.previousImuOrientation = s.imuOrientation;
    s.imuOrientation = imuOrientation;
    s.gyro = omega;
    s.rotation = rotation;
}

void Imu3DofPoseFilter::calibrationStep(const Eigen::Vector3d& omega) {
    State& S = state;
    const auto restartWindow = [&S] {
        S.windowStartExteroRotation = S.exteroRotation;
        S.windowImuRotation.setIdentity();
    };
    if (S.integrationSuspended) {
        S.windowSteps = 0;
        S.axisCounts = {0, 0, 0};
        restartWindow();
        S.calibrationNormalMatrix.setZero();
        return;
    }
    S.windowImuRotation = S.windowImuRotation * expOf(S.dt * omega);
    ++S.windowSteps;
    if (S.windowSteps % kWindowLength == 0) {
        const Eigen::Vector3d theta = logOf(S.windowImuRotation);
        bool counted = false;
        if (theta.norm() > 0.01) {
            const Eigen::Vector3d u = theta / theta.norm();
            for (int i = 0; i < 3; ++i) {
                if (S.axisCounts[i] < kLastStage && std::abs(u[i]) > 0.75) {
                    ++S.axisCounts[i];
                    counted = true;
                }
            }
        }
        if (counted) {
            const Eigen::Quaterniond q1(S.windowImuRotation);
            const Eigen::Quaterniond q2(Eigen::Matrix3d(S.windowStartExteroRotation.transpose() * S.exteroRotation));
            S.calibrationNormalMatrix += lyapunov_detail::extrinsicWindowEquations(q1, q2);
            if (*std::min_element(S.axisCounts.begin(), S.axisCounts.end()) >= S.requiredAxisCount) {
                const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(S.calibrationNormalMatrix);
                const Eigen::Vector4d v = solver.eigenvectors().col(0);  // eigenvalues ascending
                S.learnedExtR = Eigen::Quaterniond(v[0], v[1], v[2], v[3]).normalized().toRotationMatrix();
                if (S.requiredAxisCount >= 200) {
                    S.requiredAxisCount = kLastStage;
                    S.calibrationNormalMatrix.setZero();
                    S.axisCounts = {0, 0, 0};
                } else {
                    S.requiredAxisCount += 50;
                }
                S.extRChangeTime = std::min(S.extRChangeTime, S.t);
            }
        }
        restartWindow();
        const int restarts = windowRestartCount.fetch_add(1) + 1;
        if (restarts % 20 == 0 && fq::log::is_enabled(fq::log::INFO)) {
            const double px = S.axisCounts[0] / 200.0, py = S.axisCounts[1] / 200.0, pz = S.axisCounts[2] / 200.0;
            const double progress =
                S.requiredAxisCount <= 200 ? std::min(S.requiredAxisCount / 200.0, (px + py + pz) / 3) : 1.0;
            const lyapunov_detail::ExtrinsicProgress::Report report{
                static_cast<int>(100 * progress),
                {static_cast<int>(100 * px), static_cast<int>(100 * py), static_cast<int>(100 * pz)},
                w::rotation_to_euler(S.learnedExtR) * 180 / M_PI};
            FQ_LOG(fq::log::INFO) << lyapunov_detail::ExtrinsicProgress::text(report);
            if (report.anglesDeg.cwiseAbs().maxCoeff() > 2.0)
                FQ_LOG(fq::log::DEBUG) << "The drift of the device orientation has been corrected online.";
        }
        return;
    }
    const Eigen::Vector3d thetaK = logOf(S.learnedExtR);
    if (thetaK.norm() > kFiveDegrees) S.learnedExtR = expOf(thetaK * (kFiveDegrees / thetaK.norm()));
    const Eigen::Vector3d phi = logOf(S.learnedExtR * S.extR.transpose());
    S.extR = S.extR * expOf(0.3 * S.dt * phi);
}

}  // namespace fq::pfil
