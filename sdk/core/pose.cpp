// Pose and orientation records and their predictions.
#include <wq/pose.h>
#include <wq/rotation.h>

#include <algorithm>
#include <cmath>

namespace wq {
namespace {

// dt × 1e6 + edgeTimestampUs in double, truncated. Out-of-range results (a default time predicted
// backwards, a huge dt) saturate instead of overflowing the conversion; NaN gives the smallest value.
std::int64_t advancedEdgeTimestamp(std::int64_t edgeTimestampUs, double dt) {
    // Seconds to microseconds: dt 0.5 on 1,000,000 gives 1,500,000.
    const double t = dt * 1000000.0 + static_cast<double>(edgeTimestampUs);
    constexpr double kLimit = 9223372036854775808.0;  // 2⁶³
    // Written as a negation so that NaN, which fails every ordering comparison, also takes this
    // branch. The lower limit itself fits the integer type, while the upper one is one past its
    // maximum, hence >= in the next test.
    if (!(t >= -kLimit)) return std::numeric_limits<std::int64_t>::min();
    if (t >= kLimit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(t);
}

// Constant-acceleration motion, each axis on its own: t 1, v 2, a 4 and dt 0.5 give 1 + 1 + 0.5 =
// 2.5. Nothing is rotated here, so velocity and acceleration must be in the same frame as the
// translation.
template <typename T>
std::array<T, 3> advancedTranslation(const std::array<T, 3>& t, const std::array<T, 3>& v,
                                     const std::array<T, 3>& a, T dt) {
    std::array<T, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = t[i] + v[i] * dt + T(0.5) * a[i] * dt * dt;
    return out;
}

// Everything but the motion vectors, which the two prediction functions carry over differently.
template <typename PoseT, typename T>
PoseT predictedPose(const PoseT& p, double dt) {
    // Only the motion is computed in T; both timestamps below use the full double dt.
    const T dtT = static_cast<T>(dt);
    PoseT out;
    out.rotation = rotPrediction(p.rotation, p.angularVelocity, p.angularAcceleration, dtT);
    out.translation = advancedTranslation(p.translation, p.linearVelocity, p.linearAcceleration, dtT);
    out.hostTimestamp = p.hostTimestamp + dt;
    out.edgeTimestampUs = advancedEdgeTimestamp(p.edgeTimestampUs, dt);
    // Derived from the predicted rotation, not the old quaternion, so the two describe the same
    // orientation.
    out.quaternion = rotationToQuaternion(out.rotation);
    // A predicted pose does not inherit the confidence of the pose it came from.
    out.confidence = 0.0;
    out.angularVelocity = p.angularVelocity;
    out.angularAcceleration = p.angularAcceleration;
    return out;
}

}  // namespace

// The quaternion is computed once from R. Assigning the rotation field later does not renew it, so
// such code must set both, as predictedPose does.
Pose::Pose(const std::array<double, 3>& t, const std::array<double, 9>& R, double host, std::int64_t edge,
           double conf)
    : Transform(t, R), hostTimestamp(host), edgeTimestampUs(edge), quaternion(rotationToQuaternion(R)),
      confidence(conf) {}

// The shared helper leaves the linear vectors unset, so they are copied here, unchanged by the
// acceleration; a further prediction can start from the result.
Pose Pose::prediction(double dt) const {
    Pose out = predictedPose<Pose, double>(*this, dt);
    out.linearVelocity = linearVelocity;
    out.linearAcceleration = linearAcceleration;
    return out;
}

PoseF::PoseF(const std::array<float, 3>& t, const std::array<float, 9>& R, double host, std::int64_t edge,
             double conf)
    : TransformF(t, R), hostTimestamp(host), edgeTimestampUs(edge), confidence(conf) {
    rotation_to_quaternion_f(R, quaternion.data());
}

// The linear velocity and acceleration of the result keep their default-constructed values; only
// the angular ones are carried over.
PoseF PoseF::prediction(double dt) const { return predictedPose<PoseF, float>(*this, dt); }

Orientation::Orientation(const std::array<double, 4>& q, double host, std::int64_t edge)
    : hostTimestamp(host), edgeTimestampUs(edge) {
    setQuaternion(q);
}

Orientation::Orientation(const std::array<double, 9>& R, double host, std::int64_t edge)
    : hostTimestamp(host), edgeTimestampUs(edge) {
    setRotation(R);
}

// Rotation and quaternion are two forms of one orientation: setting either recomputes the other,
// so code that changes one member directly would break the pair.
void Orientation::setRotation(const std::array<double, 9>& R) {
    m_rotation = R;
    m_quaternion = rotationToQuaternion(R);
}
// R must point to at least 9 readable doubles; null is not checked.
void Orientation::setRotation(const double* R) {
    std::array<double, 9> a{};
    std::copy_n(R, 9, a.begin());
    setRotation(a);
}
// The quaternion is stored as given, with no normalisation here.
void Orientation::setQuaternion(const std::array<double, 4>& q) {
    m_quaternion = q;
    m_rotation = quaternionToRotation(q);
}
// Reads exactly 4 doubles from q.
void Orientation::setQuaternion(const double* q) {
    std::array<double, 4> a{};
    std::copy_n(q, 4, a.begin());
    setQuaternion(a);
}
void Orientation::setAngularVelocity(const std::array<double, 3>& w) { m_angularVelocity = w; }
void Orientation::setAngularVelocity(const double* w) { std::copy_n(w, 3, m_angularVelocity.begin()); }
void Orientation::setAngularAcceleration(const std::array<double, 3>& a) { m_angularAcceleration = a; }
void Orientation::setAngularAcceleration(const double* a) { std::copy_n(a, 3, m_angularAcceleration.begin()); }

// Going through setRotation also updates the quaternion. The angular velocity is carried over as
// it was, not advanced by the acceleration, so two steps of dt need not equal one of 2 × dt.
Orientation Orientation::prediction(double dt) const {
    Orientation out;
    out.setRotation(rotPrediction(m_rotation, m_angularVelocity, m_angularAcceleration, dt));
    out.hostTimestamp = hostTimestamp + dt;
    out.edgeTimestampUs = advancedEdgeTimestamp(edgeTimestampUs, dt);
    out.m_angularVelocity = m_angularVelocity;
    out.m_angularAcceleration = m_angularAcceleration;
    return out;
}

}  // namespace wq
