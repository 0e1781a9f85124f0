/*
 * Estimates a body pose by drawing three matches from one camera at a time, solving each triple
 * for four camera poses, moving each of those to the body frame and counting its inliers over the
 * whole rig. The count to beat carries over from camera to camera and is handed to the scorer,
 * which drops a candidate once it falls out of reach. Drawing goes through a sorted index list, so
 * the match arrays stay in place. The output pose changes only when the count improves, which
 * keeps it in step with the returned value.
 */
#include "slam/localisation/ransac_compute_pose.h"

#include "slam/geometry/p3p.h"
#include "slam/impl/log/logger.h"
#include "slam/map/random_indices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

namespace {

// NaN sorts last, so that the order stays a strict weak ordering whatever the pixels hold.
float sort_key(float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v; }

}  // namespace

unsigned compute_inliers(const MiniBase& base, const fq::Transform_<float>& body_pose, double tau, int best) {
    // Projected in short batches through the model's sequence call, which saves a virtual call per
    // point; the count and the early return still go match by match.
    constexpr std::size_t kBatch = 32;
    std::array<float, 3 * kBatch> points;
    std::array<float, 2 * kBatch> pixels;
    const std::int64_t n = static_cast<std::int64_t>(base.p2ds.size());
    std::int64_t examined = 0;
    std::int64_t count = 0;
    for (const w::Range& r : base.ranges) {
        const fq::Camera_<float>& cam = base.cameras.cameras[r.camera];
        const fq::Transform_<float> wc = fq::from_coordinate_system_of(body_pose, cam);
        // The transpose of a rotation is its inverse, so Rt * (p - t) takes a world point into the
        // camera frame without building an inverse transform.
        const Eigen::Matrix3f Rt = wc.R.transpose();
        const fq::CameraModel_<float>& model = *cam.model;
        for (std::uint64_t first = r.first; first < r.end; first += kBatch) {
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, r.end - first));
            for (std::size_t k = 0; k < m; ++k)
                Eigen::Map<Eigen::Vector3f>(points.data() + 3 * k) = Rt * (base.p3ds[first + k] - wc.t);
            // A point the model rejects gets NaN pixels, which fail the threshold test.
            model.projectSeq(std::span<const float>(points.data(), 3 * m), std::span<float>(pixels.data(), 2 * m));
            for (std::size_t k = 0; k < m; ++k) {
                ++examined;
                const Eigen::Vector2f d =
                    Eigen::Map<const Eigen::Vector2f>(pixels.data() + 2 * k) - base.p2ds[first + k];
                // The third camera-frame coordinate is the depth, so a point behind the camera is
                // turned down even if the model gives it a pixel near the observation.
                if (static_cast<double>(points[3 * k + 2]) >= 0.01 && static_cast<double>(d.squaredNorm()) < tau)
                    ++count;
                // Treats each match still to come as an inlier. With n = 100, best = 60 and 9
                // inliers after 50 matches, 50 + 9 = 59 < 60 and 9 is returned: a partial count,
                // but one below best, so the caller discards it.
                if (n - examined + count < best) return static_cast<unsigned>(count);
            }
        }
    }
    return static_cast<unsigned>(count);
}

unsigned ransac_compute_pose(const MiniBase& base, fq::Transform_<double>& pose, std::uint64_t budget, double tau,
                             int minimum) {
    const std::size_t n_total = base.p2ds.size();
    if (static_cast<std::int64_t>(n_total) < minimum) return 0;
    check_mini_base(base, MiniBaseUse::Ransac);

    // With 100 matches this is 90, so 91 inliers end the search even when minimum is higher, say
    // 95.
    const int stop_count = static_cast<int>(0.9 * static_cast<double>(n_total));
    int best = 0;
    std::uint64_t hypotheses = 0;
    std::vector<std::uint32_t> order;
    for (std::size_t c = 0; c < base.cameras.cameras.size(); ++c) {
        const w::Range& range = base.ranges[c];
        const std::size_t n = range.end - range.first;
        order.resize(n);
        // These are offsets within the camera's own range, which is why range.first is added back
        // before the match arrays are indexed.
        std::iota(order.begin(), order.end(), 0u);
        const Eigen::Vector2f* px = base.p2ds.data() + range.first;
        std::stable_sort(order.begin(), order.end(), [px](std::uint32_t a, std::uint32_t b) {
            const float ya = sort_key(px[a].y()), yb = sort_key(px[b].y());
            if (ya != yb) return ya < yb;
            return sort_key(px[a].x()) < sort_key(px[b].x());
        });
        // Also keeps n_sampled - 1 from wrapping on an empty range. The matches of a skipped
        // camera still count when candidates from other cameras are scored.
        if (n <= 3) continue;
        // With score-sorted matches the caller trusts the top of the image most.
        const std::size_t n_sampled = base.ransac_requested && n > 50 ? n / 3 : n;

        RandomIndices sampler(0, n_sampled - 1);
        const fq::Camera_<float>& cam = base.cameras.cameras[c];
        const fq::Transform_<float>& extrinsic = cam;
        const fq::CameraModel_<float>& model = *cam.model;
        for (std::uint64_t j = 0; j < budget; ++j) {
            ++hypotheses;
            const auto s = sampler.get<3>();
            Eigen::Vector3f P[3], f[3];
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t o = range.first + order[s[k]];
                P[k] = base.p3ds[o];
                f[k].setZero();
                model.raytrace(base.p2ds[o].data(), f[k].data());
            }
            fq::Transform_<float> candidates[4];
            w::solve_p3p<float>(P[0], P[1], P[2], f[0], f[1], f[2], candidates);
            for (const fq::Transform_<float>& candidate : candidates) {
                const fq::Transform_<float> body = fq::camera_world_to_imu_world(candidate, extrinsic);
                const int b = static_cast<int>(compute_inliers(base, body, tau, best));
                // A tie keeps the earlier pose, and with best at 0 a candidate without inliers is
                // never written.
                if (b <= best) continue;
                best = b;
                pose.R = body.R.cast<double>();
                pose.t = body.t.cast<double>();
                if (b > stop_count || b > minimum) {
                    FQ_LOG(fq::log::DEV) << " Ransac " << hypotheses << " stop at iteration " << j << " with " << b;
                    return static_cast<unsigned>(b);
                }
            }
        }
    }
    FQ_LOG(fq::log::DEV) << " Ransac reach max iteration " << hypotheses << " with " << best;
    return static_cast<unsigned>(best);
}
