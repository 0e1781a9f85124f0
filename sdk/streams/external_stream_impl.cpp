/*
 * Ties poses from the device's SLAM to samples from an external position source and sends the
 * results to separate callback lists. pushExternalData drives it all: a good sample gives an
 * alignment E·M·P⁻¹, where E is the sample as a matrix, M the matrix from setTransform and P the
 * SLAM pose. Applying that alignment to the poses that follow yields the runtime pose, and a copy
 * frozen after enough good samples yields the fixed pose. Recent samples and fixed poses wait in
 * two bounded queues, whose ratios give the position factors of the scaled pose. Nothing is sent
 * while m_aligned is unset, and setTransform belongs before the first push because the alignments
 * are built from its matrix.
 */
#include "sdk/streams/external_stream_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/streams/slam_pose_query.h"

#include <wq/rotation.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <string>
#include <utility>

namespace wq {
namespace {

// The stream's angles use these, not π/2 and 2π.
constexpr double kHalfPi = 1.57;
constexpr double kTwoPi = 6.28;
// Status bits of a sample that make it unusable.
constexpr std::uint8_t kBadStatusBits = 0x0B;

// Status 0 is unusable as well, though it has no bad bit set. For example 4 passes (4 & 0x0B is
// 0), while 5 fails (5 & 0x0B is 1).
bool isGood(std::uint8_t status) { return status != 0 && (status & kBadStatusBits) == 0; }

// Drops the oldest entries before adding, so the queue never ends above a limit of 1 or more: with
// limit 3, pushing 4 onto 1, 2, 3 leaves 2, 3, 4. The loop rather than a single pop also copes
// with a limit that was lowered.
template <typename T>
void pushBounded(std::deque<T>& queue, const T& value, std::size_t limit) {
    while (!queue.empty() && queue.size() >= limit) queue.pop_front();
    queue.push_back(value);
}

// Rotation about z by angle: rows (cos, −sin, 0), (sin, cos, 0), (0, 0, 1).
std::array<double, 9> rotationAboutZ(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
}

// The average of the ratios |a_k| / |b_k| that lie strictly inside the bounds; none when no ratio
// does (a zero b_k gives an infinite or undefined ratio, never kept).
class RatioAverage {
public:
    RatioAverage(double min, double max) : m_min(min), m_max(max) {}
    void add(double a, double b) {
        const double ratio = std::fabs(a) / std::fabs(b);
        // Both bounds are exclusive, and a NaN ratio fails the comparison. With bounds 0.5 and 2,
        // the pairs (3, 2), (2.5, 2) and (1, 2) give 1.5, 1.25 and 0.5; the last is dropped and
        // the average is 1.375.
        if (m_min < ratio && ratio < m_max) {
            m_sum += ratio;
            ++m_count;
        }
    }
    // Leaves the factor at its earlier value when no ratio was kept, which also avoids a division
    // by zero.
    void applyTo(double& factor) const {
        if (m_count > 0) factor = m_sum / m_count;
    }

private:
    double m_min, m_max;
    double m_sum = 0.0;
    int m_count = 0;
};

}  // namespace

// Splits a row-major matrix, read as a turn about z by a, then x by pitch, then y by roll, into
// {pitch, yaw, roll}. Yaw is 6.28 − a, so it runs against a and lies between 0 and 6.28; the
// identity matrix gives 6.28, not 0.
template <typename T>
std::array<T, 3> rotationToEuler_1(const std::array<T, 9>& r) {
    T pitch, a, roll;
    // At pitch ±90° the terms used in the middle branch vanish and only a combination of a and
    // roll can be recovered, so roll is set to 0 and a takes the whole turn. The negated test also
    // catches r[7] slightly above 1 from rounding, where asin would return NaN, and a NaN r[7].
    if (!(r[7] < T(1))) {
        a = std::atan2(r[2], r[0]);
        pitch = T(kHalfPi);
        roll = T(0);
    } else if (r[7] > T(-1)) {
        pitch = std::asin(r[7]);
        a = std::atan2(-r[1], r[4]);
        roll = std::atan2(-r[6], r[8]);
    } else {
        a = -std::atan2(r[2], r[0]);
        pitch = T(-kHalfPi);
        roll = T(0);
    }
    // atan2 returns −π to π; this moves the negative half up, so a = −1 becomes 5.28 and the yaw
    // returned is 1.
    if (a < T(0)) a += T(kTwoPi);
    return {pitch, T(kTwoPi) - a, roll};
}

// The template body is in a source file, so other translation units can link only against the
// types instantiated here.
template std::array<double, 3> rotationToEuler_1(const std::array<double, 9>&);
template std::array<float, 3> rotationToEuler_1(const std::array<float, 9>&);

ExternalStreamImpl::ExternalStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {
    createFile("slam_transform.txt", m_logFile);
}

ExternalStreamImpl::~ExternalStreamImpl() {
    if (m_logFile.is_open()) m_logFile.close();
}

// Delivery does not depend on start or stop: pushExternalData drives it, and m_aligned and
// m_deviceStopped gate it.
bool ExternalStreamImpl::start() { return true; }
bool ExternalStreamImpl::stop() { return true; }
bool ExternalStreamImpl::getPose(Pose&) { return true; }

int ExternalStreamImpl::registerCallback(std::function<void(const Pose&)> callback) {
    return m_poseCallbacks.registerCallback(std::move(callback));
}
bool ExternalStreamImpl::unregisterCallback(int id) { return m_poseCallbacks.unregisterCallback(id); }
int ExternalStreamImpl::registerRawCallback(std::function<void(const ExternalData&)> callback) {
    return m_rawCallbacks.registerCallback(std::move(callback));
}
bool ExternalStreamImpl::unregisterRawCallback(int id) { return m_rawCallbacks.unregisterCallback(id); }
int ExternalStreamImpl::registerFixedPoseCallback(std::function<void(const Pose&)> callback) {
    return m_fixedPoseCallbacks.registerCallback(std::move(callback));
}
bool ExternalStreamImpl::unregisterFixedPoseCallback(int id) { return m_fixedPoseCallbacks.unregisterCallback(id); }
int ExternalStreamImpl::registerRuntimePoseCallback(std::function<void(const Pose&)> callback) {
    return m_runtimePoseCallbacks.registerCallback(std::move(callback));
}
bool ExternalStreamImpl::unregisterRuntimePoseCallback(int id) { return m_runtimePoseCallbacks.unregisterCallback(id); }
int ExternalStreamImpl::registerScaledPoseCallback(std::function<void(const Pose&)> callback) {
    return m_scaledPoseCallbacks.registerCallback(std::move(callback));
}
bool ExternalStreamImpl::unregisterScaledPoseCallback(int id) { return m_scaledPoseCallbacks.unregisterCallback(id); }

void ExternalStreamImpl::SetScaleArrayRange(int count) {
    // A negative count would turn into a huge limit in the cast below, and with a limit of 0
    // pushBounded would still leave one entry.
    if (count < 1) {
        log::getLogger()->warn("External scale queue length {} refused: it must be at least 1", count);
        return;
    }
    m_queueLimit = static_cast<std::size_t>(count);
    while (m_samples.size() > m_queueLimit) m_samples.pop_front();
    while (m_fixedPoses.size() > m_queueLimit) m_fixedPoses.pop_front();
}

// The new bounds apply from the next CalculateFixScale; factors already computed stay until then.
void ExternalStreamImpl::setScaleRange(double min, double max) {
    m_scaleMin = min;
    m_scaleMax = max;
}

bool ExternalStreamImpl::checkValiable(double v) const { return m_scaleMin < v && v < m_scaleMax; }

std::array<double, 3> ExternalStreamImpl::rotationToEuler(const std::array<double, 9>& rotation) {
    return rotationToEuler_1(rotation);
}

// The flag is acted on in the next pushExternalData, which reads the pose stored by
// resumeLastPose, so that pose must be set before the push.
void ExternalStreamImpl::setResetStatus(bool reset) { m_reset = reset; }
void ExternalStreamImpl::setDeviceStopStatus(bool stopped) { m_deviceStopped = stopped; }
void ExternalStreamImpl::resumeLastPose(const Pose& pose) { m_lastPose = pose; }

void ExternalStreamImpl::setTransform(const Transform& transform) {
    m_matrixRTKToFq = transform;
    std::cout << "set transform to m_matrixRTKToFq, " << transform.translation[0] << ", " << transform.translation[1]
              << ", " << rotationToEuler_1(transform.rotation)[1] << std::endl;
    // pushExternalData uses the matrix to build alignments and the inverse to apply them, so the
    // two must change together.
    m_matrixRTKToFqInverse = transform.inverse();
}

// Undoes the yaw convention of rotationToEuler_1 and uses only euler[1]; pitch and roll are
// dropped, so the result is level. Yaw 1.57 gives an angle of 4.71, which turns the x axis to
// about −y.
Transform ExternalStreamImpl::PosToMatrix(const std::array<double, 3>& euler, const std::array<double, 3>& position) {
    return Transform(position, rotationAboutZ(kTwoPi - euler[1]));
}

void ExternalStreamImpl::ClearScaleQueue() {
    // The entries are set to 1.0, not erased: operator[] would recreate a missing key as 0.0 and
    // GetScaledPose would then collapse that axis to 0.
    for (auto& entry : m_scales) entry.second = 1.0;
    m_samples.clear();
    m_fixedPoses.clear();
}

// Recomputes the factors from the whole queues on every call. Each is external over fixed, so
// multiplying by it brings a SLAM length to the external scale: 2.5 against 2.0 gives 1.25. The
// fixed poses are unscaled, so a factor never feeds back into its own estimate.
void ExternalStreamImpl::CalculateFixScale() {
    RatioAverage x(m_scaleMin, m_scaleMax), y(m_scaleMin, m_scaleMax), z(m_scaleMin, m_scaleMax);
    RatioAverage pitch(m_scaleMin, m_scaleMax), yaw(m_scaleMin, m_scaleMax), roll(m_scaleMin, m_scaleMax);
    // Entries are paired by index from the oldest, up to the shorter queue.
    const std::size_t pairs = std::min(m_samples.size(), m_fixedPoses.size());
    for (std::size_t k = 0; k < pairs; ++k) {
        const ExternalData& s = m_samples[k];
        const Pose& f = m_fixedPoses[k];
        const std::array<double, 3> e = rotationToEuler_1(f.rotation);
        x.add(s.x, f.translation[0]);
        y.add(s.y, f.translation[1]);
        z.add(s.z, f.translation[2]);
        pitch.add(s.pitch, e[0]);
        yaw.add(s.yaw, e[1]);
        roll.add(s.roll, e[2]);
    }
    x.applyTo(m_scales["x"]);
    y.applyTo(m_scales["y"]);
    z.applyTo(m_scales["z"]);
    pitch.applyTo(m_scales["pitch"]);
    yaw.applyTo(m_scales["yaw"]);
    roll.applyTo(m_scales["roll"]);
}

// Only the position factors apply; the angle factors are estimated but not used.
Transform ExternalStreamImpl::GetScaledPose(const Transform& pose) {
    const std::array<double, 3> e = rotationToEuler_1(pose.rotation);
    const std::array<double, 3> position{pose.translation[0] * m_scales["x"], pose.translation[1] * m_scales["y"],
                                         pose.translation[2] * m_scales["z"]};
    return PosToMatrix(e, position);
}

Pose ExternalStreamImpl::delivered(const Transform& transform, double t, double c) {
    Pose pose;
    pose.translation = transform.translation;
    pose.rotation = transform.rotation;
    // Derived from the same matrix as the rotation, so the two forms of the orientation agree.
    pose.quaternion = rotationToQuaternion(transform.rotation);
    pose.hostTimestamp = t;
    pose.confidence = c;
    return pose;
}

// Pairs the sample with the SLAM pose current at the time of the call. Without a driver, device,
// SLAM object or pose the sample is dropped and no state changes.
void ExternalStreamImpl::pushExternalData(ExternalData& data) {
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    const std::shared_ptr<Slam> slam = device ? device->slam() : nullptr;
    if (!slam) {
        log::getLogger()->debug("External sample skipped: the device has no SLAM object");
        return;
    }
    Pose pose;
    if (!detail::currentSlamPose(*slam, pose, 0.0)) {
        log::getLogger()->debug("External sample skipped: no SLAM pose");
        return;
    }
    pushExternalData(data, pose);
}

void ExternalStreamImpl::pushExternalData(ExternalData& data, Pose& pose) {
    const Transform P(pose.translation, pose.rotation);
    const Transform Pinv = P.inverse();
    const double t = pose.hostTimestamp;
    const double c = pose.confidence;
    const Transform& M = m_matrixRTKToFq;
    const Transform& Minv = m_matrixRTKToFqInverse;
    // A time that is not a number is no time either.
    const bool aligning = isGood(data.status) && std::isfinite(t);

    if (aligning) {
        // Without positive confidence a sample still renews the alignment below, but it stays out
        // of the scale estimate.
        if (c > 0) pushBounded(m_samples, data, m_queueLimit);
        const Transform E = PosToMatrix({0.0, double(data.yaw), 0.0}, {double(data.x), double(data.y), double(data.z)});
        // Applied to the same P further down, this gives E·M·P⁻¹·P·M⁻¹ = E, so on a good sample
        // the runtime pose is the external one. Between good samples it follows the SLAM motion:
        // with M the identity, E at x = 10 and P at x = 2, a later P at x = 3 gives x = 11.
        m_runtimeAlignment = E * M * Pinv;
        m_aligned = true;
        // The count matters only until the capture, which freezes the fixed alignment; until
        // then the fixed alignment follows the runtime one.
        if (!m_fixedCaptured) {
            ++m_goodSamples;
            m_fixedAlignment = m_runtimeAlignment;
            // The capture comes when the count reaches 25 at the earliest, or at the first later
            // good sample with positive confidence. After it, good samples move only the runtime
            // alignment.
            if (m_goodSamples > 24 && c > 0) {
                m_fixedCaptured = true;
                m_goodSamples = 25;
            }
        }
        m_lastExternal = E;
    }
    // Placed after the sample's own alignment so that the resumed pose wins when both occur in one
    // call. Both alignments are rebuilt, even a captured fixed one, so that the current SLAM pose
    // maps onto m_lastPose. The flag is cleared, so this happens once per request.
    if (m_reset) {
        m_lastExternal = Transform(m_lastPose.translation, m_lastPose.rotation);
        m_runtimeAlignment = m_lastExternal * M * Pinv;
        m_fixedAlignment = m_runtimeAlignment;
        m_reset = false;
    }
    if (!m_aligned) return;
    // While stopped, only the runtime callbacks are called, with a default-constructed Pose; the
    // alignment above still follows good samples.
    if (m_deviceStopped) {
        m_runtimePoseCallbacks.sendSignal(Pose());
        return;
    }

    m_poseCallbacks.sendSignal(pose);
    // The caller's sample is stamped with the SLAM pose's time, before the raw callbacks see it
    // and even when none is registered.
    data.hostTimestamp = t;
    if (m_rawCallbacks.hasRegistered()) m_rawCallbacks.sendSignal(data);

    const Transform runtimePose = m_runtimeAlignment * P * Minv;
    m_lastExternal = runtimePose;
    m_runtimePoseCallbacks.sendSignal(delivered(runtimePose, t, c));
    const Transform fixedPose = m_fixedAlignment * P * Minv;
    const Pose fixed = delivered(fixedPose, t, c);
    m_fixedPoseCallbacks.sendSignal(fixed);
    if (m_logFile.is_open()) logLine(t, c, P);
    // The current fixed pose is queued before the factors are recomputed, so the scaled pose sent
    // below already reflects this sample.
    if (aligning && c > 0) {
        pushBounded(m_fixedPoses, fixed, m_queueLimit);
        CalculateFixScale();
    }
    m_scaledPoseCallbacks.sendSignal(delivered(GetScaledPose(runtimePose), t, c));
}

// Writes eleven comma-separated columns: time, confidence, then x, y and heading of the fixed
// alignment, the runtime alignment and the SLAM pose. The flush after each line keeps the file
// current if the process ends abruptly.
void ExternalStreamImpl::logLine(double t, double c, const Transform& pose) {
    const auto heading = [](const Transform& T) { return rotationToEuler_1(T.rotation)[1]; };
    m_logFile << t << ',' << c << ',' << m_fixedAlignment.translation[0] << ',' << m_fixedAlignment.translation[1]
              << ',' << heading(m_fixedAlignment) << ',' << m_runtimeAlignment.translation[0] << ','
              << m_runtimeAlignment.translation[1] << ',' << heading(m_runtimeAlignment) << ','
              << pose.translation[0] << ',' << pose.translation[1] << ',' << heading(pose) << '\n';
    m_logFile.flush();
}

void ExternalStreamImpl::createFile(const std::string& name, std::ofstream& stream) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0. The numbers are not zero-padded, so file names
    // do not sort by time.
    const std::string day = std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
                            std::to_string(local.tm_mday);
    m_logFolder += day + "/";
    const std::string path = m_logFolder + day + "-" + std::to_string(local.tm_hour) + "-" +
                             std::to_string(local.tm_min) + "-" + std::to_string(local.tm_sec) + "-" + name;
    if (stream.is_open()) stream.close();
    stream.open(path, std::ios::out | std::ios::trunc);
    // A failed open, for example when the folder does not exist, is only reported: the stream
    // stays closed and pushExternalData skips the log line.
    if (!stream.is_open()) {
        std::cout << "error: open rtk log file is failed. file name:" << path << std::endl;
    }
}

}  // namespace wq
