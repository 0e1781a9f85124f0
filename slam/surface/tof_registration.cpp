/*
 * Compares depth frames with depth keyframes plane by plane and turns the outcome into keyframe
 * decisions. register_tangent_plane fills a frame's ratios and its neighbors map; decideKeyframe
 * reads the ratios, while neighbourGaps and chooseKeyframe measure the gaps to those neighbours,
 * so registration has to come first. reassess_keyframe and update_keyframe project a keyframe's
 * planes into another frame, one to score them and the other to remove them. Throughout, a plane
 * of radius 0 counts as absent.
 */
#include "slam/surface/tof_registration.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sr {

namespace {

// Fills the last argument of ReprojectionTpTp in the two re-checks, which have no value of their
// own to give there.
constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

// (distance, angle) from the frame to the snapshot, or nothing when the id is missing.
bool neighbourGap(const Keyframe& frame, const SnapshotMap& snapshots, std::int32_t id, double& distance, double& angle) {
    const auto s = snapshots.find(id);
    if (s == snapshots.end()) {
        // distance and angle stay unwritten on this path, so callers must test the result before
        // using them.
        FQ_LOG(fq::log::WARNING) << "Surface: neighbour keyframe " << id << " missing, skipped";
        return false;
    }
    distance = (s->second.depthPose.t - frame.depthPose.t).norm();
    angle = pitch_yaw_diff(s->second.depthPose.R, frame.depthPose.R);
    return true;
}

}  // namespace

void register_tangent_plane(const KeyframeMap& keyframes, const SnapshotMap& snapshots,
                            std::map<std::int32_t, std::int32_t>& selected, const std::shared_ptr<Keyframe>& previous,
                            Keyframe& current, const SurfaceReconstructionConfig& config) {
    // The counts are read back below as this frame's associations, so anything left from an
    // earlier frame would inflate maxCount and the neighbour shares.
    for (auto& [k, n] : selected) {
        (void)k;
        n = 0;
    }
    RegistrationFunctors residuals;
    const auto [associated, rejectedOnly] =
        make_registration_functors(residuals, keyframes, snapshots, selected, previous, current, config.depthModel);
    FQ_LOG(fq::log::DEBUG) << "Surface: after registration " << associated << "/" << current.planes.planeCount
                           << " planes are constrained";
    int maxCount = 0;
    for (const auto& [k, n] : selected) {
        (void)k;
        maxCount = std::max(maxCount, n);
    }
    // With 100 valid planes, 60 associated, 45 of them on the best keyframe and 10 only rejected,
    // the ratios become 0.6, 0.45 and 0.9.
    const double valid = double(current.planes.planeCount);
    current.registrationCost = 0.0 / double(residuals.size());
    current.overlapRatio = double(associated) / valid;
    current.oneToOneRatio = double(maxCount) / valid;
    current.consistencyRatio = 1.0 - double(rejectedOnly) / valid;
    current.neighbors.clear();
    // The share is taken of the associated planes, not of all planes: with 50 associated, a
    // keyframe holding 5 is left out and one holding 6 is kept. With none associated the quotient
    // is NaN, the comparison fails and neighbors stays empty.
    for (const auto& [k, n] : selected)
        if (double(n) / double(associated) > 0.1) current.neighbors[k] = n;
}

double reassess_keyframe(const TangentPlanes& keyframePlanes, const w::PoseT& keyframeDepthPose, const Keyframe& current,
                         const std::shared_ptr<fq::CameraModel_<double>>& model) {
    int matches = 0;
    int mismatches = 0;
    for (const TangentPlane& p : keyframePlanes.planes) {
        if (p.radius == 0.0f) continue;
        const ReprojectionTpTp f(p, current.planes, current.depthPose, model.get(), Eigen::Vector2d(kUnset, kUnset));
        Eigen::Vector2d r;
        f(keyframeDepthPose, r);
        // NaN means the plane landed on no plane of current; it counts neither for nor against the
        // keyframe.
        if (std::isnan(r[0])) continue;
        // r[1] carries the angle scaled by 0.05, so it is divided back before the comparison with
        // 30° in radians; the limit on r[1] itself is about 0.026.
        if (std::abs(r[0]) < 0.05 && r[1] / 0.05 < 0.5235987755982988)
            ++matches;
        else
            ++mismatches;
    }
    return 1.0 - double(mismatches) / double(matches + mismatches);
}

void update_keyframe(Keyframe& target, const Keyframe& other, const std::shared_ptr<fq::CameraModel_<double>>& model) {
    TangentPlanes& tp = target.planes;
    for (std::size_t i = 0; i < tp.planes.size(); ++i) {
        TangentPlane& p = tp.planes[i];
        if (p.radius == 0.0f) continue;
        const ReprojectionTpTp f(p, other.planes, other.depthPose, model.get(), Eigen::Vector2d(kUnset, kUnset));
        Eigen::Vector2d r;
        f(target.depthPose, r);
        // The angle limit here is 50°, looser than in reassess_keyframe: a plane 40° off counts
        // there as a mismatch but is not removed here. A plane that lands nowhere is kept, as
        // nothing contradicts it.
        if (std::isnan(r[0]) || (std::abs(r[0]) < 0.05 && r[1] / 0.05 < 0.8726646259971648)) continue;
        --tp.planeCount;
        p.radius = 0.0f;
        // Without a cell grid there is no pixel rectangle to clear, so only the plane itself goes.
        if (tp.rectCols <= 0) continue;
        const auto [first, last] = tp.getRectPixels(std::uint32_t(i));
        // last is inclusive, and the size tests keep a cell that reaches past the image from
        // writing outside points.
        for (int y = first.y(); y <= last.y() && y < tp.height; ++y)
            for (int x = first.x(); x <= last.x() && x < tp.width; ++x)
                tp.points[std::size_t(y) * std::size_t(tp.width) + std::size_t(x)].setZero();
    }
}

KeyframeGaps neighbourGaps(const Keyframe& frame, const SnapshotMap& snapshots) {
    KeyframeGaps gaps;
    for (const auto& [k, n] : frame.neighbors) {
        (void)n;
        double d = 0.0, a = 0.0;
        if (!neighbourGap(frame, snapshots, k, d, a)) continue;
        // The two minima are independent and may come from different neighbours: gaps of (0.4 m,
        // 0.1 rad) and (0.2 m, 0.3 rad) give 0.2 m and 0.1 rad.
        if (gaps.distance == 0.0 || d < gaps.distance) gaps.distance = d;
        if (gaps.angle == 0.0 || a < gaps.angle) gaps.angle = a;
    }
    return gaps;
}

KeyframeDecision decideKeyframe(const Keyframe& frame, const KeyframeGaps& gaps, const SurfaceReconstructionConfig& config) {
    const double fov = config.depthFieldOfView;
    KeyframeDecision decision;
    // A single exceeded limit forces a keyframe. The angle limits are fractions of the depth field
    // of view, so they scale with the sensor.
    decision.forced = frame.overlapRatio < config.forceOverlap || frame.oneToOneRatio < config.forceOneToOne ||
                      gaps.distance > config.forceDistanceGap || gaps.angle > config.forceAngleGap * fov;
    const bool overlap = frame.overlapRatio < config.keyframeOverlap || frame.oneToOneRatio < config.keyframeOneToOne;
    const bool apart = gaps.distance > config.keyframeDistanceGap || gaps.angle > config.keyframeAngleGap * fov;
    decision.condition = overlap && apart;
    return decision;
}

int chooseKeyframe(const FrameBuffer& buffer, bool noKeyframes, const SnapshotMap& snapshots,
                   const SurfaceReconstructionConfig& config, double& best) {
    best = 0.0;
    const double fov = config.depthFieldOfView;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        // i counts back from the newest entry, while the buffer is indexed from the oldest.
        const Keyframe& entry = *buffer[buffer.size() - 1 - i];
        if (noKeyframes) return int(i);
        if (entry.id >= 0) return -1;
        // Updated before the tests below, so best includes the chosen frame and those skipped for
        // low overlap.
        best = std::max(best, entry.overlapRatio);
        if (entry.registered && entry.overlapRatio < config.minCandidateOverlap) continue;
        // The start values survive when no neighbour has a snapshot, which puts the frame beyond
        // both gaps and gets it chosen; neighbourGaps reports 0 in the same case.
        double L = std::numeric_limits<double>::max();
        double M = std::numeric_limits<double>::max();
        for (const auto& [k, n] : entry.neighbors) {
            (void)n;
            double d = 0.0, a = 0.0;
            if (!neighbourGap(entry, snapshots, k, d, a)) continue;
            L = std::min(L, d);
            M = std::min(M, a);
        }
        if (L > config.keyframeDistanceGap || M > config.keyframeAngleGap * fov) return int(i);
    }
    return -1;
}

}  // namespace sr
