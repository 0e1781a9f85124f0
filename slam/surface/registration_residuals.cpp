/*
 * Computes two kinds of residual, plane against plane between depth keyframes and map point
 * against depth plane, and picks the pairs worth handing to a solver. Each evaluation carries a
 * point through world coordinates into a target camera, projects it, reads the plane label at that
 * pixel and measures there; the fixed-association variant does the lookup once and afterwards only
 * measures. The association builder batches the same steps over all planes and targets, so its
 * shared helpers must stay numerically identical to the functors. Its results are pointers into
 * keyframe planes plus copied poses. The vision builder stores pointers to depth poses and map
 * points as parameter blocks, so those containers must stay put while the residuals are in use.
 */
#include "slam/surface/registration_residuals.h"

#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <span>
#include <sstream>

namespace sr {

namespace {

// Used as the fallback while candidates are being tested: every comparison with NaN is false, so a
// failed lookup fails the acceptance bounds without a separate flag.
constexpr double kNoResidual = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxAssociationDistance = 0.05;
constexpr double kMaxAssociationAngle = 0.5235987755982988;  // 30°

// A diverging solve evaluates the same broken residual thousands of times: at most ten lines a
// second reach standard error, and the next line that passes says how many were held back.
bool admitDiagnostic(std::size_t& suppressed) {
    // The mutex guards the three statics below, which all callers share, so the limit holds for
    // the whole process and not per residual or per thread.
    static std::mutex mutex;
    static auto windowStart = std::chrono::steady_clock::time_point{};
    static int inWindow = 0;
    static std::size_t held = 0;
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // The window opens at the first call that finds the old one expired, not on a fixed grid.
    if (now - windowStart >= std::chrono::seconds(1)) {
        windowStart = now;
        inWindow = 0;
    }
    if (inWindow >= 10) {
        ++held;
        return false;
    }
    ++inWindow;
    // Reading and clearing the count together makes each held line reported once. With 25 calls in
    // one window, 10 pass and 15 are held; the first line of the next window reports 15.
    suppressed = std::exchange(held, 0);
    return true;
}

void reportNaN(const Eigen::Vector3d& n2, const Eigen::Vector3d& m, const std::string& tail) {
    std::size_t suppressed = 0;
    if (!admitDiagnostic(suppressed)) return;
    // Left unclamped, unlike the residual, so that the printed acos and the difference from 1 show
    // how far rounding or a bad normal pushed the product.
    const double dot = n2.dot(m);
    std::ostringstream os;
    if (suppressed > 0) os << "(" << suppressed << " similar lines suppressed) ";
    os << "ReprojectionTpTp Error: " << n2.transpose() << "(norm " << n2.norm() << ")" << " dot " << m.transpose()
       << "(norm " << m.norm() << ")" << " = " << dot << " acos " << std::acos(dot) << " m1: " << dot - 1 << tail
       << "\n";
    // The line is assembled first and written in one insertion, so output of several threads is
    // less likely to be mixed within a line.
    std::cerr << os.str();
}

// The determinants reveal a rotation that has drifted: a proper one has determinant 1, and the
// transposes used here as inverses are only right for such a matrix.
std::string poseTail(const Eigen::Vector3d& n, const fq::Transform_<double>& T, const fq::Transform_<double>& Tt) {
    std::ostringstream os;
    os << " registered_normal_in_registered_frame " << n.transpose() << " registered_normal_in_world "
       << (T.R * n).transpose() << " det(registered_tof_pose.rotation()) " << T.R.determinant()
       << " det(keyframeDepthPose.rotation()) " << Tt.R.determinant();
    return os.str();
}

// Rᵀ·(world − t), each coordinate summed in index order as Eigen sums this product; written out so
// that the builder's loop over every plane and target inlines it.
inline Eigen::Vector3d rotateBack(const Eigen::Matrix3d& R, double x, double y, double z) {
    // The indices run down the columns of R, which is the product with its transpose. This undoes
    // R only while R is orthonormal.
    return Eigen::Vector3d(R(0, 0) * x + R(1, 0) * y + R(2, 0) * z, R(0, 1) * x + R(1, 1) * y + R(2, 1) * z,
                           R(0, 2) * x + R(1, 2) * y + R(2, 2) * z);
}
// The translation comes off before the rotation is undone, the reverse of the order in
// pointInWorld; with the same pose the two cancel: Rᵀ·((R·p + t) − t) = p.
inline Eigen::Vector3d toTargetFrame(const fq::Transform_<double>& T, const Eigen::Vector3d& world) {
    return rotateBack(T.R, world[0] - T.t[0], world[1] - T.t[1], world[2] - T.t[2]);
}
// Rᵀ·v, the same way.
inline Eigen::Vector3d directionInTargetFrame(const fq::Transform_<double>& T, const Eigen::Vector3d& v) {
    // A direction has no position, so the translation is left out; subtracting it would bend the
    // normal.
    return rotateBack(T.R, v[0], v[1], v[2]);
}

// The steps of the plane-to-plane residual, shared by the functors and the builder, which moves a
// plane into the world once for all its targets and must reach the very values the functors give.
Eigen::Vector3d pointInWorld(const TangentPlane& source, const fq::Transform_<double>& T) {
    return T.R * source.point.cast<double>() + T.t;
}
Eigen::Vector3d normalInWorld(const TangentPlane& source, const fq::Transform_<double>& T) {
    return T.R * source.normal.cast<double>();
}
// p2, n2: the source point and normal in the target camera's frame.
Eigen::Vector2d residualInTarget(const Eigen::Vector3d& p2, const Eigen::Vector3d& n2, const TangentPlane& target) {
    const Eigen::Vector3d q = target.point.cast<double>();
    const Eigen::Vector3d m = target.normal.cast<double>();
    // Two equal unit normals can give a product a hair above 1, where acos is NaN, hence the cap.
    // The argument order matters: std::min returns its first argument when that is NaN, so a
    // broken normal still reaches the callers' NaN checks. Perpendicular normals give 0.05 · π/2 ≈
    // 0.0785.
    return Eigen::Vector2d((p2 - q).dot(m), 0.05 * std::acos(std::min(n2.dot(m), 1.0)));
}

// The plane under the projection of a point of the camera frame, when the image labels that pixel.
// Points at 5 cm or less in front of the camera are not projected: a pinhole would mirror a point
// behind the camera into the image.
constexpr double kMinProjectedDepth = 0.05;

// The result points into image.planes and is valid only as long as that vector is not reallocated.
// A plane of zero radius is still returned, so callers test the radius themselves. The pixel may
// have been written even when the result is null.
const TangentPlane* labelledPlaneAt(const TangentPlanes& image, const fq::CameraModel_<double>& model,
                            const Eigen::Vector3d& pc, Eigen::Vector2d& pixel) {
    // Written as a negated comparison so that a NaN depth is turned away too.
    if (!(pc.z() > kMinProjectedDepth)) return nullptr;
    if (!model.project(pc.data(), pixel.data())) return nullptr;
    if (!image.isInside(pixel)) return nullptr;
    const std::uint32_t index = image.getTangentPlaneIdx(pixel);
    if (index >= image.planes.size()) return nullptr;
    return &image.planes[index];
}

// std::lround for 0 ≤ x < 2^31: x minus its integer part is exact, so a half rounds up as there.
int roundNonNegative(double x) {
    // The cast truncates, so 2.5 leaves 0.5 and gives 3, while 2.49 gives 2. Adding 0.5 before
    // truncating would differ for 0.49999999999999994, whose sum rounds to 1.
    const int i = int(x);
    return x - double(i) >= 0.5 ? i + 1 : i;
}

// Dividing by 0.05 takes the weight off the angle again: 30° is about 0.5236 rad, or 0.0262 in the
// residual. The angle part comes from acos and needs no absolute value. NaN in either part gives
// false.
bool withinAssociationBounds(const Eigen::Vector2d& r) {
    return std::abs(r[0]) < kMaxAssociationDistance && r[1] / 0.05 < kMaxAssociationAngle;
}

// Point-to-plane residual at the depth camera pose T; true when a plane was found.
bool depthPlaneResidual(const TangentPlanes& planes, const fq::CameraModel_<double>* model, const fq::Transform_<double>& T,
                  const Eigen::Vector3d& P, double& residual, const TangentPlane*& found) {
    // On every false return found is null and residual keeps the caller's value; both are written
    // only once a usable plane is known.
    found = nullptr;
    if (!model) return false;
    const Eigen::Vector3d pc = toTargetFrame(T, P);
    Eigen::Vector2d px;
    if (!(pc.z() > kMinProjectedDepth)) return false;
    if (!model->project(pc.data(), px.data())) return false;
    // Pixel coordinates must lie between the centres of the first and last pixel, so rounding to
    // the nearest pixel stays inside the image. The negation also rejects NaN.
    if (!(px.x() >= 0 && px.x() <= planes.width - 1 && px.y() >= 0 && px.y() <= planes.height - 1)) return false;
    const std::uint32_t index = planes.getTangentPlaneIdx(px);
    if (index == TangentPlanes::kNoPlane || index >= planes.planes.size()) return false;
    const TangentPlane& plane = planes.planes[index];
    if (plane.radius == 0.0f) return false;
    // Measured in the camera frame, where the plane is stored, so only the point has to be moved.
    // The sign follows the normal: a plane at depth 2 with normal (0, 0, −1) and a point at (0, 0,
    // 1.97) give +0.03.
    residual = (pc - plane.point.cast<double>()).dot(plane.normal.cast<double>());
    found = &plane;
    return true;
}

// The plane's point doubles as the viewing ray, since the camera sits at the origin of its own
// frame. A point at (0, 0, 2) with normal (0, 0, −1) gives 1. A point at the origin is not
// normalised and gives 0, which avoids a division by zero.
float facingCosine(const TangentPlane& plane) {
    Eigen::Vector3f d = plane.point;
    if (d.squaredNorm() > 0.0f) d /= d.norm();
    return -d.dot(plane.normal);
}

// The residual, or the fallback when no plane is found (cosine then untouched).
void checkDepthResidual(const TangentPlanes& planes, const fq::CameraModel_<double>* model,
                        const fq::Transform_<double>& T, const Eigen::Vector3d& P, double fallback, double& residual,
                        float& cosine) {
    residual = 0.0;
    const TangentPlane* found = nullptr;
    if (!depthPlaneResidual(planes, model, T, P, residual, found)) {
        residual = fallback;
        return;
    }
    // Left alone on failure, so a caller that starts cosine at 0 can use one threshold to reject
    // both missing and slanted planes.
    cosine = facingCosine(*found);
}

}  // namespace

double pitch_yaw_diff(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2) {
    // The clamp absorbs rounding: the axis of a rotation dotted with itself may exceed 1 slightly,
    // and acos would then be NaN instead of 0. The result lies between 0 and π.
    return std::acos(std::clamp(R1.col(2).dot(R2.col(2)), -1.0, 1.0));
}

Eigen::Vector2d planeToPlaneResidual(const TangentPlane& source, const fq::Transform_<double>& T,
                                     const TangentPlane& target, const fq::Transform_<double>& Tt) {
    // Both steps go through world coordinates rather than through one combined relative pose. The
    // builder works the same way, and combining the poses here would round differently and break
    // the equality with its values.
    const Eigen::Vector3d p2 = toTargetFrame(Tt, pointInWorld(source, T));
    const Eigen::Vector3d n2 = directionInTargetFrame(Tt, normalInWorld(source, T));
    return residualInTarget(p2, n2, target);
}

// The plane, image and model are kept by address, but the target pose and fallback are copied, so
// later changes to the caller's target pose do not reach this residual.
ReprojectionTpTp::ReprojectionTpTp(const TangentPlane& plane_, const TangentPlanes& target_,
                                   const fq::Transform_<double>& targetPose_, const fq::CameraModel_<double>* model_,
                                   const Eigen::Vector2d& fallback_)
    : plane(&plane_), target(&target_), targetPose(targetPose_), model(model_), fallback(fallback_) {}

bool ReprojectionTpTp::operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& residual) const {
    residual.setZero();
    if (!model) {
        residual = fallback;
        return true;
    }
    const Eigen::Vector3d p2 = toTargetFrame(targetPose, pointInWorld(*plane, pose));
    Eigen::Vector2d px;
    // The lookup is repeated at every evaluation, so the matched plane can change with the pose
    // and the residual can jump when the projection crosses into another label.
    const TangentPlane* found = labelledPlaneAt(*target, *model, p2, px);
    if (!found || found->radius == 0.0f) {
        residual = fallback;
        return true;
    }
    residual = planeToPlaneResidual(*plane, pose, *found, targetPose);
    if (std::isnan(residual[0]) || std::isnan(residual[1])) {
        const Eigen::Vector3d n = plane->normal.cast<double>();
        std::ostringstream tail;
        tail << " p2d: " << px.transpose() << " WxH: " << model->width() << " " << model->height()
             << poseTail(n, pose, targetPose);
        // The rotated normal is worked out again just for the message, because the residual does
        // not hand it out.
        reportNaN(targetPose.R.transpose() * (pose.R * n), found->normal.cast<double>(), tail.str());
        residual = fallback;
    }
    return true;
}

ReprojectionTpTpFixedAssoc::ReprojectionTpTpFixedAssoc(const TangentPlane& plane_, const TangentPlanes& target,
                                                       const fq::Transform_<double>& pose,
                                                       const fq::Transform_<double>& targetPose_,
                                                       const fq::CameraModel_<double>* model,
                                                       const Eigen::Vector2d& fallback_)
    : plane(&plane_), targetPose(targetPose_), fallback(fallback_) {
    if (!model) return;
    // This pose serves only to find the match and is not stored; evaluation takes its own pose.
    // When nothing valid is found, matched stays null and every evaluation returns the fallback.
    const Eigen::Vector3d p2 = toTargetFrame(targetPose, pointInWorld(*plane, pose));
    Eigen::Vector2d px;
    const TangentPlane* found = labelledPlaneAt(target, *model, p2, px);
    if (found && found->radius > 0.0f) matched = found;
}

bool ReprojectionTpTpFixedAssoc::operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& residual) const {
    // Shared with callers that hold plain association entries, so both routes give the same
    // values.
    fixed_association_residual(*plane, matched, targetPose, fallback, pose, residual);
    return true;
}

void fixed_association_residual(const TangentPlane& plane, const TangentPlane* matched,
                                const fq::Transform_<double>& targetPose, const Eigen::Vector2d& fallback,
                                const fq::Transform_<double>& pose, Eigen::Vector2d& residual) {
    residual.setZero();
    if (!matched) {
        residual = fallback;
        return;
    }
    // There is no projection here: the pose may carry the point off the image or past the plane's
    // radius, and the distance is still taken to the matched plane extended without limit.
    residual = planeToPlaneResidual(plane, pose, *matched, targetPose);
    if (std::isnan(residual[0]) || std::isnan(residual[1])) {
        const Eigen::Vector3d n = plane.normal.cast<double>();
        reportNaN(targetPose.R.transpose() * (pose.R * n), matched->normal.cast<double>(),
                  poseTail(n, pose, targetPose));
        residual = fallback;
    }
}

bool ErrorVisionP3dVsTofDepth::operator()(const fq::Transform_<double>& pose, const Eigen::Vector3d& point,
                                          double& residual) const {
    float unused = 0.0f;
    return check(pose, point, residual, unused);
}

bool ErrorVisionP3dVsTofDepth::check(const fq::Transform_<double>& pose, const Eigen::Vector3d& point,
                                     double& residual, float& cosine) const {
    checkDepthResidual(*planes, model, pose, point, fallback, residual, cosine);
    return true;
}

bool ErrorVisionP3dVsFixedTofDepth::operator()(const Eigen::Vector3d& point, double& residual) const {
    float unused = 0.0f;
    return check(point, residual, unused);
}

bool ErrorVisionP3dVsFixedTofDepth::check(const Eigen::Vector3d& point, double& residual, float& cosine) const {
    checkDepthResidual(*planes, model, pose, point, fallback, residual, cosine);
    return true;
}

// Works in two passes. The first goes target by target, projecting all planes in a batch and
// noting where each lands; the second goes plane by plane and merges these notes into entries.
// That gives batch speed together with an output order that follows the planes.
std::pair<int, int> associate_planes(PlaneAssociations& out, const KeyframeMap& keyframes,
                                     const SnapshotMap& snapshots, std::map<std::int32_t, std::int32_t>& counters,
                                     const std::shared_ptr<Keyframe>& previous, const Keyframe& current,
                                     const std::shared_ptr<fq::CameraModel_<double>>& model,
                                     AssociationBuffers& buffers) {
    // With no keyframes at all, previous is not tried either, and out stays unchanged.
    if (keyframes.empty()) return {0, 0};
    const Eigen::Vector2d none(kNoResidual, kNoResidual);
    // Targets resolved once: the lookups do not depend on the plane.
    struct Target {
        // Points at the value inside counters. Map nodes do not move and nothing is inserted here,
        // so it stays valid until the increments at the end.
        std::int32_t* counter;
        const Keyframe* record;
        std::uint32_t pose;
    };
    std::vector<Target> targets;
    // The map is walked in increasing id, which fixes the order of targets and with it the order
    // of each plane's entries.
    for (auto& [k, count] : counters) {
        const auto record = keyframes.find(k);
        const auto snapshot = snapshots.find(k);
        if (record == keyframes.end() || !record->second || snapshot == snapshots.end()) {
            FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << k << " missing, skipped in registration";
            continue;
        }
        // Its own planes would match themselves at zero distance and add nothing but false
        // support.
        if (k == current.id) continue;
        // The index is taken before the pose is appended. Since out may hold poses from earlier
        // calls, it need not equal the target's position: with 3 poses present, the first target
        // gets 3.
        targets.push_back({&count, record->second.get(), std::uint32_t(out.poses.size())});
        out.poses.push_back(snapshot->second.depthPose);
    }

    // The valid planes of current moved into the world once; every target then costs a change of
    // frame, a projection and a lookup per plane, all its planes in one batch.
    const fq::Transform_<double>& pose = current.depthPose;
    using Source = AssociationBuffers::Source;
    std::vector<Source>& sources = buffers.sources;
    sources.clear();
    for (const TangentPlane& p : current.planes.planes)
        if (p.radius != 0.0f) sources.push_back({&p, pointInWorld(p, pose), normalInWorld(p, pose)});

    auto& landings = buffers.landings;
    // Grows but does not shrink, so the inner vectors keep their capacity between frames. All of
    // them are cleared, including those beyond the present number of targets.
    if (landings.size() < targets.size()) landings.resize(targets.size());
    for (auto& l : landings) l.clear();
    std::size_t acceptedTotal = 0;
    const fq::CameraModel_<double>* m = model.get();
    if (m && !sources.empty()) {
        std::vector<double>& inFront = buffers.inFront;
        std::vector<double>& pixels = buffers.pixels;
        std::vector<std::uint32_t>& which = buffers.which;
        std::vector<std::uint32_t>& labels = buffers.labels;
        // Sized for the case that every source lies in front of the camera; for each target just
        // the first n slots hold current data.
        inFront.resize(3 * sources.size());
        pixels.resize(2 * sources.size());
        which.resize(sources.size());
        labels.resize(sources.size());
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const TangentPlanes& image = targets[t].record->planes;
            // A reference into out.poses, so nothing may be appended there inside this loop; the
            // pose of previous is added after it.
            const fq::Transform_<double>& Tt = out.poses[targets[t].pose];
            if (image.width <= 0 || image.height <= 0 ||
                image.planeIndex.size() < std::size_t(image.width) * std::size_t(image.height))
                continue;  // no pixel to land on
            // Sources in front of the camera are packed without gaps, and which leads back to
            // them: if source 1 of 0, 1, 2 is behind, n becomes 2 and which holds 0, 2.
            std::size_t n = 0;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                const Eigen::Vector3d p2 = toTargetFrame(Tt, sources[i].point);
                if (!(p2.z() > kMinProjectedDepth)) continue;
                inFront[3 * n] = p2.x();
                inFront[3 * n + 1] = p2.y();
                inFront[3 * n + 2] = p2.z();
                which[n++] = std::uint32_t(i);
            }
            if (n == 0) continue;
            // A point the model rejects gets NaN, which no bound below admits.
            m->projectSeq(std::span<const double>(inFront.data(), 3 * n), std::span<double>(pixels.data(), 2 * n));
            // Bounding the unrounded coordinate by the last pixel keeps the rounded one in range.
            // At width 640, 638.5 rounds to 639 and is read, while 639.4 is refused.
            const double maxU = double(image.width - 1), maxV = double(image.height - 1);
            const auto width = std::size_t(image.width);
            // The labels first, in a loop of their own, so that their cache misses overlap.
            for (std::size_t j = 0; j < n; ++j) {
                const double u = pixels[2 * j], v = pixels[2 * j + 1];
                // Labels are stored row by row: u = 2.5 and v = 1.2 at width 640 read element 1 ·
                // 640 + 3 = 643. The comparisons come first because converting NaN or a negative
                // value to an index would be invalid.
                labels[j] = u >= 0 && v >= 0 && u <= maxU && v <= maxV
                                ? image.planeIndex[std::size_t(roundNonNegative(v)) * width +
                                                   std::size_t(roundNonNegative(u))]
                                : TangentPlanes::kNoPlane;
            }
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint32_t index = labels[j];
                if (index == TangentPlanes::kNoPlane || index >= image.planes.size()) continue;
                const TangentPlane& target = image.planes[index];
                if (!(target.radius > 0.0f)) continue;
                const Source& source = sources[which[j]];
                const Eigen::Vector3d p2(inFront[3 * j], inFront[3 * j + 1], inFront[3 * j + 2]);
                const Eigen::Vector2d r = residualInTarget(p2, directionInTargetFrame(Tt, source.normal), target);
                if (std::isnan(r[0]) || std::isnan(r[1])) {
                    // The functor reports the broken residual and gives its fallback: no landing.
                    Eigen::Vector2d unused;
                    fixed_association_residual(*source.plane, &target, Tt, none, pose, unused);
                    continue;
                }
                const bool accepted = withinAssociationBounds(r);
                acceptedTotal += accepted ? 1 : 0;
                // Rejected landings are kept as well, because the second pass must tell a plane
                // that was refused from one that met nothing. As which increases, each list is
                // sorted by source, and the merge below depends on that.
                landings[t].push_back({which[j], accepted, &target, r});
            }
        }
    }

    // Planes in cell order, each with its targets in increasing id, as the residuals are listed.
    out.entries.reserve(out.entries.size() + acceptedTotal);
    std::vector<std::size_t> cursor(targets.size(), 0);
    std::uint32_t previousPose = 0;
    // Appended whenever previous exists, even if no plane ends up tied to it, so poses can hold
    // one that no entry uses.
    if (previous) {
        previousPose = std::uint32_t(out.poses.size());
        out.poses.push_back(previous->depthPose);
    }
    int associatedCount = 0;
    int rejectedOnly = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const TangentPlane& p = *sources[i].plane;
        int found = 0;
        bool rejected = false;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            // Each list is sorted, so its next landing is either for plane i or for a later one.
            // With landings for planes 0 and 2, the cursor waits while i is 1 and moves on at 2.
            if (cursor[t] == landings[t].size() || landings[t][cursor[t]].source != i) continue;
            const AssociationBuffers::Landing& l = landings[t][cursor[t]++];
            if (l.accepted) {
                // The fallback is twice the starting residual: a start of (0.02, 0.01) stores
                // (0.04, 0.02), so an evaluation that breaks down costs more than the start
                // instead of looking like a perfect fit.
                out.entries.push_back({&p, l.matched, targets[t].pose, 2.0 * l.r});
                ++found;
                ++*targets[t].counter;
            } else {
                rejected = true;
            }
        }
        // One accepted target is enough, and the plane counts once however many it has; its
        // rejections elsewhere are then ignored.
        if (found >= 1) {
            ++associatedCount;
        } else if (previous) {
            if (rejected) ++rejectedOnly;
            // The match in previous is looked up from the same starting pose. Its NaN fallback
            // makes a broken residual fail the bounds below.
            const ReprojectionTpTpFixedAssoc g(p, previous->planes, pose, previous->depthPose, m, none);
            if (g.matched) {
                Eigen::Vector2d r;
                g(pose, r);
                if (withinAssociationBounds(r)) out.entries.push_back({&p, g.matched, previousPose, 2.0 * r});
            }
        }
    }
    return {associatedCount, rejectedOnly};
}

std::pair<int, int> make_registration_functors(RegistrationFunctors& out, const KeyframeMap& keyframes,
                                               const SnapshotMap& snapshots,
                                               std::map<std::int32_t, std::int32_t>& counters,
                                               const std::shared_ptr<Keyframe>& previous, Keyframe& current,
                                               const std::shared_ptr<fq::CameraModel_<double>>& model) {
    PlaneAssociations associations;
    AssociationBuffers buffers;
    const auto counts =
        associate_planes(associations, keyframes, snapshots, counters, previous, current, model, buffers);
    out.reserve(out.size() + associations.entries.size());
    // Each functor copies its target pose, so the local associations may go when this returns. The
    // plane pointers do not own anything, and all functors share the address of current.depthPose
    // as their one pose block, so current must neither move nor be destroyed before they are.
    for (const auto& e : associations.entries)
        out.emplace_back(ReprojectionTpTpFixedAssoc(*e.plane, associations.poses[e.pose], e.fallback, e.matched),
                         &current.depthPose);
    return counts;
}

void make_registration_vision_linking_functors(std::map<std::int32_t, VisionLinkingFunctors>& out,
                                               KeyframeMap& keyframes,
                                               const std::map<std::int32_t, std::int32_t>& updated,
                                               const std::shared_ptr<fq::CameraModel_<double>>& model, Solution& map,
                                               const PoseGraph& graph, const std::set<int>& keyframeSet,
                                               const std::vector<std::uint32_t>& keyframeList, const Config& config) {
    (void)graph;
    // The set removes ids named in both inputs, so no keyframe is listed twice. Negative ids are
    // dropped because as unsigned they would wrap to huge values.
    std::set<unsigned> indexSet(keyframeList.begin(), keyframeList.end());
    for (int v : keyframeSet)
        if (v >= 0) indexSet.insert(unsigned(v));
    const std::vector<unsigned> indices(indexSet.begin(), indexSet.end());

    auto lookup = [&](std::int32_t k) -> Keyframe* {
        const auto it = keyframes.find(k);
        if (it == keyframes.end() || !it->second) {
            FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << k << " missing, skipped in vision linking";
            return nullptr;
        }
        return it->second.get();
    };

    std::set<std::int32_t> linked;
    for (const auto& [k, unused] : updated) {
        (void)unused;
        if (const Keyframe* record = lookup(k))
            for (const auto& [j, n] : record->neighbors) {
                (void)n;
                linked.insert(j);
            }
    }
    // These ids index map.poses directly, hence the range check. Ids given only in keyframeList
    // supply observations but do not widen this search by distance.
    for (int v : keyframeSet) {
        if (v < 0 || std::size_t(v) >= map.poses.size()) continue;
        const Eigen::Vector3d body = map.poses[std::size_t(v)].t;
        for (const auto& [k, record] : keyframes)
            if (record && (body - record->depthPose.t).norm() < 5.0) linked.insert(k);
    }
    // Must follow both ways of filling linked: an updated keyframe may also be a neighbour or
    // nearby, and would otherwise get residuals with a free pose and with a fixed one.
    for (const auto& [k, unused] : updated) {
        (void)unused;
        linked.erase(k);
    }

    std::vector<std::pair<std::int32_t, Keyframe*>> freeTargets, fixedTargets;
    for (const auto& [k, unused] : updated) {
        (void)unused;
        if (Keyframe* record = lookup(k)) freeTargets.emplace_back(k, record);
    }
    for (std::int32_t k : linked)
        if (Keyframe* record = lookup(k)) fixedTargets.emplace_back(k, record);

    const fq::CameraModel_<double>* m = model.get();
    if (!indices.empty() && !(freeTargets.empty() && fixedTargets.empty())) {
        map.for_each_inlier_in_id_keyframes(
            indices, config.INCREMENTAL_THRESHOLD,
            [&](const w::Observation& obs) {
                if (!obs.pose || obs.i3d < 0 || std::size_t(obs.i3d) >= map.p3ds.size()) return;
                // This address is stored as a parameter block, so map.p3ds must not be reallocated
                // while the residuals in out are in use.
                Eigen::Vector3d* P = &map.p3ds[std::size_t(obs.i3d)];
                const Eigen::Vector3d c = obs.pose->t;
                for (const auto& [k, record] : freeTargets) {
                    const Eigen::Vector3d o = record->depthPose.t;
                    const double rho = (*P - o).norm();
                    // The limit grows with distance: for a point 4 m from the depth camera, the
                    // observing camera may be at most 1.2 m away from it.
                    if ((c - o).norm() > 0.3 * rho) continue;
                    ErrorVisionP3dVsTofDepth f(record->planes, m, kNoResidual);
                    double e = 0.0;
                    float cosine = 0.0f;
                    f.check(record->depthPose, *P, e, cosine);
                    // Requires the surface to face the depth camera within about 45.6° and the
                    // point to lie within 5 % of its range, 0.2 m at 4 m. A failed lookup leaves
                    // cosine at 0 and e at NaN, and is refused by both tests.
                    if (cosine > 0.7f && std::abs(e) < 0.05 * rho) {
                        // The NaN served the test only and must be replaced before storing, or a
                        // later failed lookup would hand NaN to the solver.
                        f.fallback = 2.0 * e;
                        out[k].free.emplace_back(f, &record->depthPose, P);
                    }
                }
                for (const auto& [k, record] : fixedTargets) {
                    const Eigen::Vector3d o = record->depthPose.t;
                    const double rho = (*P - o).norm();
                    if ((c - o).norm() > 0.3 * rho) continue;
                    // The depth pose is copied into the functor and stays at its present value, so
                    // of these residuals' inputs only the map point can move.
                    ErrorVisionP3dVsFixedTofDepth f(record->planes, m, record->depthPose, kNoResidual);
                    double e = 0.0;
                    float cosine = 0.0f;
                    f.check(*P, e, cosine);
                    if (cosine > 0.7f && std::abs(e) < 0.05 * rho) {
                        f.fallback = 2.0 * e;
                        out[k].fixed.emplace_back(f, P);
                    }
                }
            },
            std::size_t(config.r3d_min_inlier_3d));
    }

    // Erasing returns the next iterator, so the loop advances by hand in each branch. Entries
    // already in out before the call are judged as well, by their total size.
    for (auto it = out.begin(); it != out.end();) {
        const std::size_t n = it->second.size();
        if (n >= 1) {
            FQ_LOG(fq::log::DEBUG) << "Surface: keyframe " << it->first << " has " << n << " vision constraints";
            ++it;
        } else {
            FQ_LOG(fq::log::DEBUG) << "Surface: keyframe " << it->first << " has not enough (" << n
                                   << ") vision constraints";
            it = out.erase(it);
        }
    }
}

}  // namespace sr
