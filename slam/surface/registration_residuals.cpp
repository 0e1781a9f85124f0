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
#include <sstream>

namespace sr {

namespace {

constexpr double kNoResidual = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxAssociationDistance = 0.05;
constexpr double kMaxAssociationAngle = 0.5235987755982988;  // 30°

// A diverging solve evaluates the same broken residual thousands of times: at most ten lines a
// second reach standard error, and the next line that passes says how many were held back.
bool admitDiagnostic(std::size_t& suppressed) {
    static std::mutex mutex;
    static auto windowStart = std::chrono::steady_clock::time_point{};
    static int inWindow = 0;
    static std::size_t held = 0;
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - windowStart >= std::chrono::seconds(1)) {
        windowStart = now;
        inWindow = 0;
    }
    if (inWindow >= 10) {
        ++held;
        return false;
    }
    ++inWindow;
    suppressed = std::exchange(held, 0);
    return true;
}

void reportNaN(const Eigen::Vector3d& n2, const Eigen::Vector3d& m, const std::string& tail) {
    std::size_t suppressed = 0;
    if (!admitDiagnostic(suppressed)) return;
    const double dot = n2.dot(m);
    std::ostringstream os;
    if (suppressed > 0) os << "(" << suppressed << " similar lines suppressed) ";
    os << "ReprojectionTpTp Error: " << n2.transpose() << "(norm " << n2.norm() << ")" << " dot " << m.transpose()
       << "(norm " << m.norm() << ")" << " = " << dot << " acos " << std::acos(dot) << " m1: " << dot - 1 << tail
       << "\n";
    std::cerr << os.str();
}

std::string poseTail(const Eigen::Vector3d& n, const fq::Transform_<double>& T, const fq::Transform_<double>& Tt) {
    std::ostringstream os;
    os << " registered_normal_in_registered_frame " << n.transpose() << " registered_normal_in_world "
       << (T.R * n).transpose() << " det(registered_tof_pose.rotation()) " << T.R.determinant()
       << " det(keyframeDepthPose.rotation()) " << Tt.R.determinant();
    return os.str();
}

Eigen::Vector3d toTargetFrame(const fq::Transform_<double>& T, const Eigen::Vector3d& world) {
    return T.R.transpose() * (world - T.t);
}

// The plane under the projection of a point of the camera frame, when the image labels that pixel.
// Points at 5 cm or less in front of the camera are not projected: a pinhole would mirror a point
// behind the camera into the image.
constexpr double kMinProjectedDepth = 0.05;

const TangentPlane* labelledPlaneAt(const TangentPlanes& image, const fq::CameraModel_<double>& model,
                            const Eigen::Vector3d& pc, Eigen::Vector2d& pixel) {
    if (!(pc.z() > kMinProjectedDepth)) return nullptr;
    if (!model.project(pc.data(), pixel.data())) return nullptr;
    if (!image.isInside(pixel)) return nullptr;
    const std::uint32_t index = image.getTangentPlaneIdx(pixel);
    if (index >= image.planes.size()) return nullptr;
    return &image.planes[index];
}

bool withinAssociationBounds(const Eigen::Vector2d& r) {
    return std::abs(r[0]) < kMaxAssociationDistance && r[1] / 0.05 < kMaxAssociationAngle;
}

// Point-to-plane residual at the depth camera pose T; true when a plane was found.
bool depthPlaneResidual(const TangentPlanes& planes, const fq::CameraModel_<double>* model, const fq::Transform_<double>& T,
                  const Eigen::Vector3d& P, double& residual, const TangentPlane*& found) {
    found = nullptr;
    if (!model) return false;
    const Eigen::Vector3d pc = toTargetFrame(T, P);
    Eigen::Vector2d px;
    if (!(pc.z() > kMinProjectedDepth)) return false;
    if (!model->project(pc.data(), px.data())) return false;
    if (!(px.x() >= 0 && px.x() <= planes.width - 1 && px.y() >= 0 && px.y() <= planes.height - 1)) return false;
    const std::uint32_t index = planes.getTangentPlaneIdx(px);
    if (index == TangentPlanes::kNoPlane || index >= planes.planes.size()) return false;
    const TangentPlane& plane = planes.planes[index];
    if (plane.radius == 0.0f) return false;
    residual = (pc - plane.point.cast<double>()).dot(plane.normal.cast<double>());
    found = &plane;
    return true;
}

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
    cosine = facingCosine(*found);
}

}  // namespace

double pitch_yaw_diff(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2) {
    return std::acos(std::clamp(R1.col(2).dot(R2.col(2)), -1.0, 1.0));
}

Eigen::Vector2d planeToPlaneResidual(const TangentPlane& source, const fq::Transform_<double>& T,
                                     const TangentPlane& target, const fq::Transform_<double>& Tt) {
    const Eigen::Vector3d pw = T.R * source.point.cast<double>() + T.t;
    const Eigen::Vector3d p2 = Tt.R.transpose() * (pw - Tt.t);
    const Eigen::Vector3d n2 = Tt.R.transpose() * (T.R * source.normal.cast<double>());
    const Eigen::Vector3d q = target.point.cast<double>();
    const Eigen::Vector3d m = target.normal.cast<double>();
    return Eigen::Vector2d((p2 - q).dot(m), 0.05 * std::acos(std::min(n2.dot(m), 1.0)));
}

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
    const Eigen::Vector3d p2 = toTargetFrame(targetPose, pose.R * plane->point.cast<double>() + pose.t);
    Eigen::Vector2d px;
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
    const Eigen::Vector3d p2 = toTargetFrame(targetPose, pose.R * plane->point.cast<double>() + pose.t);
    Eigen::Vector2d px;
    const TangentPlane* found = labelledPlaneAt(target, *model, p2, px);
    if (found && found->radius > 0.0f) matched = found;
}

bool ReprojectionTpTpFixedAssoc::operator()(const fq::Transform_<double>& pose, Eigen::Vector2d& residual) const {
    residual.setZero();
    if (!matched) {
        residual = fallback;
        return true;
    }
    residual = planeToPlaneResidual(*plane, pose, *matched, targetPose);
    if (std::isnan(residual[0]) || std::isnan(residual[1])) {
        const Eigen::Vector3d n = plane->normal.cast<double>();
        reportNaN(targetPose.R.transpose() * (pose.R * n), matched->normal.cast<double>(),
                  poseTail(n, pose, targetPose));
        residual = fallback;
    }
    return true;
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

std::pair<int, int> make_registration_functors(RegistrationFunctors& out, const KeyframeMap& keyframes,
                                               const SnapshotMap& snapshots,
                                               std::map<std::int32_t, std::int32_t>& counters,
                                               const std::shared_ptr<Keyframe>& previous, Keyframe& current,
                                               const std::shared_ptr<fq::CameraModel_<double>>& model) {
    if (keyframes.empty()) return {0, 0};
    const Eigen::Vector2d none(kNoResidual, kNoResidual);
    // Targets resolved once: the lookups do not depend on the plane.
    struct Target {
        std::int32_t id;
        const Keyframe* record;
        const SafeKeyframe* snapshot;
    };
    std::vector<Target> targets;
    for (const auto& [k, count] : counters) {
        (void)count;
        const auto record = keyframes.find(k);
        const auto snapshot = snapshots.find(k);
        if (record == keyframes.end() || !record->second || snapshot == snapshots.end()) {
            FQ_LOG(fq::log::WARNING) << "Surface: keyframe " << k << " missing, skipped in registration";
            continue;
        }
        if (k == current.id) continue;
        targets.push_back({k, record->second.get(), &snapshot->second});
    }
    int associatedCount = 0;
    int rejectedOnly = 0;
    const fq::CameraModel_<double>* m = model.get();
    for (const TangentPlane& p : current.planes.planes) {
        if (p.radius == 0.0f) continue;
        int found = 0;
        bool rejected = false;
        for (const Target& target : targets) {
            ReprojectionTpTpFixedAssoc f(p, target.record->planes, current.depthPose, target.snapshot->depthPose, m, none);
            if (!f.matched) continue;
            Eigen::Vector2d r;
            f(current.depthPose, r);
            if (std::isnan(r[0])) continue;
            if (withinAssociationBounds(r)) {
                f.fallback = 2.0 * r;
                out.emplace_back(f, &current.depthPose);
                ++found;
                ++counters[target.id];
            } else {
                rejected = true;
            }
        }
        if (found >= 1) {
            ++associatedCount;
        } else if (previous) {
            if (rejected) ++rejectedOnly;
            ReprojectionTpTpFixedAssoc g(p, previous->planes, current.depthPose, previous->depthPose, m, none);
            if (g.matched) {
                Eigen::Vector2d r;
                g(current.depthPose, r);
                if (withinAssociationBounds(r)) {
                    g.fallback = 2.0 * r;
                    out.emplace_back(g, &current.depthPose);
                }
            }
        }
    }
    return {associatedCount, rejectedOnly};
}

void make_registration_vision_linking_functors(std::map<std::int32_t, VisionLinkingFunctors>& out,
                                               KeyframeMap& keyframes,
                                               const std::map<std::int32_t, std::int32_t>& updated,
                                               const std::shared_ptr<fq::CameraModel_<double>>& model, Solution& map,
                                               const PoseGraph& graph, const std::set<int>& keyframeSet,
                                               const std::vector<std::uint32_t>& keyframeList, const Config& config) {
    (void)graph;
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
    for (int v : keyframeSet) {
        if (v < 0 || std::size_t(v) >= map.poses.size()) continue;
        const Eigen::Vector3d body = map.poses[std::size_t(v)].t;
        for (const auto& [k, record] : keyframes)
            if (record && (body - record->depthPose.t).norm() < 5.0) linked.insert(k);
    }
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
                Eigen::Vector3d* P = &map.p3ds[std::size_t(obs.i3d)];
                const Eigen::Vector3d c = obs.pose->t;
                for (const auto& [k, record] : freeTargets) {
                    const Eigen::Vector3d o = record->depthPose.t;
                    const double rho = (*P - o).norm();
                    if ((c - o).norm() > 0.3 * rho) continue;
                    ErrorVisionP3dVsTofDepth f(record->planes, m, kNoResidual);
                    double e = 0.0;
                    float cosine = 0.0f;
                    f.check(record->depthPose, *P, e, cosine);
                    if (cosine > 0.7f && std::abs(e) < 0.05 * rho) {
                        f.fallback = 2.0 * e;
                        out[k].free.emplace_back(f, &record->depthPose, P);
                    }
                }
                for (const auto& [k, record] : fixedTargets) {
                    const Eigen::Vector3d o = record->depthPose.t;
                    const double rho = (*P - o).norm();
                    if ((c - o).norm() > 0.3 * rho) continue;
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
