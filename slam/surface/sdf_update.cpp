#include "slam/surface/sdf_update.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sr {
namespace {

struct View {
    const SafeKeyframe* snapshot = nullptr;
    const Keyframe* keyframe = nullptr;
    const w::PoseT* pose = nullptr;
    Eigen::Matrix3f rotation;
};

// One keyframe's observation of the sample at p (world, double); false when it has none.
bool observe(const View& view, const fq::CameraModel_<double>& model, const Eigen::Vector3d& p, double g,
             float& sdf, Eigen::Vector3f& normal, float& radius, float& weight) {
    const TangentPlanes& planes = view.keyframe->planes;
    const Eigen::Vector3d q = w::to_coordinate_system_of(*view.pose, p);
    Eigen::Vector2d pix;
    if (!model.project(q.data(), pix.data()) || !planes.isInside(pix)) return false;

    const double W = model.width();
    const double H = model.height();
    const double sigma = 0.5 * W > pix.x() ? 1.0 : -1.0;
    const Eigen::Vector2d pix2(pix.x() + sigma, pix.y());
    Eigen::Vector3d ray;
    if (!model.raytrace(pix2.data(), ray.data())) return false;
    const Eigen::Vector3f qf = q.cast<float>();
    const float r = qf.norm();
    Eigen::Vector3d d = double(r) * ray - q;
    if (d.squaredNorm() > 0.0) d /= d.norm();
    const Eigen::Vector3d qSide = q + g * d;
    Eigen::Vector2d pix3;
    if (!model.project(qSide.data(), pix3.data())) return false;
    const float rho = float(std::abs(pix3.x() - pix.x()));
    if (!(rho >= 0.0f)) return false;

    // The window stays inside both the model's image and the keyframe's.
    const int x0 = int(float(std::max(pix.x() - double(rho), 0.0)));
    const int y0 = int(float(std::max(pix.y() - double(rho), 0.0)));
    const int x1 = std::min(int(float(std::min(pix.x() + double(rho), W - 1.0))), planes.width - 1);
    const int y1 = std::min(int(float(std::min(pix.y() + double(rho), H - 1.0))), planes.height - 1);
    float best = std::numeric_limits<float>::infinity();
    Eigen::Vector2i bestPixel(-1, -1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Eigen::Vector3f& P = planes.points[std::size_t(y) * std::size_t(planes.width) + std::size_t(x)];
            if (P.x() == 0.0f && P.y() == 0.0f && P.z() == 0.0f) continue;
            const float d2 = (P - qf).squaredNorm();
            if (d2 < best) {
                best = d2;
                bestPixel = Eigen::Vector2i(x, y);
            }
        }
    if (bestPixel.x() < 0 || double(best) > g * g) return false;
    if (!planes.isInside(bestPixel)) return false;
    if (planes.getTangentPlaneIdx(bestPixel) >= planes.planes.size()) return false;
    const TangentPlane& T = planes.getTangentPlane(bestPixel);
    if (T.point.x() == 0.0f && T.point.y() == 0.0f && T.point.z() == 0.0f) return false;

    const float len = T.point.norm();
    const Eigen::Vector3f u = len == 0.0f ? T.point : Eigen::Vector3f(T.point / len);
    const float c = -T.normal.dot(u);
    if (!(c >= kMinFacingCosine)) return false;
    const float s = (qf - T.point).dot(T.normal);
    if (!(double(std::abs(s)) <= g)) return false;

    sdf = s;
    weight = (1.0f / T.depthUncertainty) * c;
    normal = w::local_to_common_frame(view.rotation, T.normal);
    radius = T.radius;
    return true;
}

}  // namespace

int updateSamples(VoxelGrid& grid, const VoxelSet& samples, const std::map<std::int32_t, w::PoseT>& poses,
                  const MeshingData& item, const SurfaceReconstructionConfig& config) {
    if (!config.depthModel) return 0;
    const fq::CameraModel_<double>& model = *config.depthModel;
    const double g = std::sqrt(3.0) * config.voxelSize;

    std::vector<View> views;
    views.reserve(poses.size());
    std::size_t missing = 0;
    for (const auto& [id, pose] : poses) {
        const auto s = item.safeKeyframes.find(id);
        if (s == item.safeKeyframes.end()) {
            ++missing;
            continue;
        }
        const Keyframe* kf = nullptr;
        if (s->second.id < 0) {
            kf = item.currentFrame.get();
        } else {
            const auto k = item.keyframes.find(s->second.id);
            if (k != item.keyframes.end()) kf = k->second.get();
        }
        if (!kf) {
            ++missing;
            continue;
        }
        views.push_back(View{&s->second, kf, &pose, s->second.depthPose.R.cast<float>()});
    }
    if (missing > 0)
        FQ_LOG(fq::log::WARNING) << "Surface: " << missing
                                 << " keyframes of the meshing step have no snapshot or no depth, skipped";

    int count = 0;
    for (const auto& [number, key] : samples) {
        VoxelData& E = grid.getVoxel(number);
        const Eigen::Vector3d p = samplePosition(grid, key).cast<double>();
        bool updated = false;
        for (const View& view : views) {
            float s;
            float w;
            float radius;
            Eigen::Vector3f n;
            if (!observe(view, model, p, g, s, n, radius, w)) continue;
            if (std::isnan(E.sdf)) {
                E.normal = n;
                E.sdf = s;
                E.radius = radius;
                E.weight = w;
            } else {
                const float W = E.weight;
                E.sdf = (w * s + W * E.sdf) / (W + w);
                E.normal = (w * n + W * E.normal) / (w + W);
                if (E.normal.squaredNorm() > 0.0f) E.normal /= E.normal.norm();
                E.weight = W + w;
                if (config.mobileObjects && E.weight > kMobileWeightCap) E.weight = kMobileWeightCap;
            }
            updated = true;
        }
        if (updated) ++count;
    }
    return count;
}

}  // namespace sr
