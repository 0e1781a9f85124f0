/*
 * Turns a depth image into tangent planes in four passes over one TangentPlanes object. Pixels are
 * back-projected into points, fast marching labels every pixel with a cell, a plane is fitted to
 * the points of each label, and the points are then thinned out. The label is the link between the
 * passes: it is the index of the cell's plane. The order matters, because the fits need the full
 * set of points and the thinning needs to know which fits succeeded.
 */
#include "slam/surface/tof_tangent_planes.h"

#include "slam/impl/log/logger.h"
#include "slam/surface/fast_marching.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <set>
#include <tuple>
#include <vector>

namespace sr {
namespace {

// A region with fewer points gets no plane, and its points are cleared in the last pass.
constexpr std::size_t kMinPlanePoints = 10;
constexpr float kStepCost = 0.0001f;

// The point (0, 0, 0) stands for a pixel without a point.
bool isZero(const Eigen::Vector3f& p) { return p.x() == 0.0f && p.y() == 0.0f && p.z() == 0.0f; }

// A model dimension as an image size; 0 for a value no image has.
int modelSize(double v) {
    // Written as a negation so that NaN is refused too; converting NaN or a value beyond int's
    // range to int would be undefined.
    if (!(v >= 0.0 && v <= 1.0e6)) return 0;
    return int(v);
}

// One line per distinct frame shape; past kMaxShapes shapes (a stream of garbage) no more lines,
// so that the set stays small.
void warnBadFrame(int width, int height, int type, bool hasPixels) {
    constexpr std::size_t kMaxShapes = 256;
    static std::mutex mutex;
    static std::set<std::tuple<int, int, int, bool>> seen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The size test comes first, so a full set takes no further shape. A failed insert means
        // that the shape has been reported already.
        if (seen.size() >= kMaxShapes || !seen.insert({width, height, type, hasPixels}).second) return;
    }
    FQ_LOG(fq::log::WARNING) << "Surface: ToF frame " << width << " x " << height << " of type " << type
                             << (hasPixels ? "" : " without pixels")
                             << " does not fit the depth model, no tangent planes";
}

}  // namespace

int tofRectSize(const fq::CameraModel_<double>& model) {
    const double larger = std::max(model.width(), model.height());
    // An unusable model dimension comes back as 0 and falls into the smallest class, so the cell
    // side is at least 5.
    const int m = modelSize(larger);
    if (m < 320) return 5;
    if (m < 640) return 7;
    return 9;
}

TangentPlanes tangentPlanesFromTof(const std::shared_ptr<const w::Frame>& frame,
                                   const std::shared_ptr<fq::CameraModel_<double>>& model,
                                   const TofPreProcessingConfig& settings) {
    if (!model) return TangentPlanes();
    const int T = tofRectSize(*model);
    const int modelW = modelSize(model->width());
    const int modelH = modelSize(model->height());

    const int W = frame ? frame->image.cols : 0;
    const int H = frame ? frame->image.rows : 0;
    const bool hasPixels = frame && frame->image.data;
    // The size must match before the buffer is read as W·H floats. The last two tests ask for more
    // than two cells per side, for example 19 pixels with cells of 9.
    if (!frame || frame->image.type != 5 || !hasPixels || W != modelW || H != modelH || T < 1 || W < 2 * T + 1 ||
        H < 2 * T + 1) {
        warnBadFrame(W, H, frame ? frame->image.type : -1, hasPixels);
        return TangentPlanes(modelW, modelH, T);
    }

    TangentPlanes out(W, H, T);
    const float* depth = reinterpret_cast<const float*>(frame->image.data.get());
    // Rows are taken as packed, W floats each, and points and planeIndex use the same pixel index.
    const std::size_t stride = std::size_t(W);
    const float minDepth = settings.tofMinDepth;
    const float maxDepth = settings.tofMaxDepth;
    const float jump = settings.tofDepthJump;

    // Back-projection of every pixel. A neighbour beyond the frame is no measurement of its own and
    // rejects nothing, so the frame's outer rows and columns keep their points like the rest.
    for (int v = 0; v < H; ++v) {
        const float* row = depth + std::size_t(v) * stride;
        const float* above = v > 0 ? row - stride : nullptr;
        const float* below = v + 1 < H ? row + stride : nullptr;
        for (int u = 0; u < W; ++u) {
            const float d = row[u];
            // NaN fails both range comparisons, so it needs its own test.
            if (d < minDepth || d > maxDepth || std::isnan(d)) continue;
            // Only a nearer neighbour rejects; a NaN neighbour compares false and keeps the pixel.
            const float limit = d - jump;
            // With a jump of 0.1, a pixel at 2.0 m is dropped beside one at 1.85 m but kept beside
            // one at 2.5 m, so the far side of a depth edge goes. A neighbour of 0 counts as
            // nearer, so pixels bordering such a hole are dropped as well.
            if ((above && limit > above[u]) || (u > 0 && limit > row[u - 1]) || (u + 1 < W && limit > row[u + 1]) ||
                (below && limit > below[u]))
                continue;
            const double pixel[2] = {double(u), double(v)};
            double ray[3];
            if (!model->raytrace(pixel, ray)) continue;
            const double dd = double(d);
            // The ray is scaled to z = 1 before the depth is applied, because d is a depth along z
            // and not a length along the ray: ray (0.3, 0, 0.6) with d = 2 gives (1, 0, 2).
            out.points[std::size_t(v) * stride + std::size_t(u)] =
                Eigen::Vector3f(float(ray[0] / ray[2] * dd), float(ray[1] / ray[2] * dd), float(ray[2] / ray[2] * dd));
        }
    }

    // One region per cell, grown from the cell's centre over the raw depths. The march keeps out
    // of a two-pixel frame of its image, so it runs on the depths widened by that frame (the edge
    // pixels repeated), and every pixel of the frame's own is reached like the others.
    {
        constexpr int kPad = 2;
        const int PW = W + 2 * kPad;
        const int PH = H + 2 * kPad;
        std::vector<float> padded(std::size_t(PW) * std::size_t(PH));
        for (int v = 0; v < PH; ++v) {
            // The clamp repeats the edge: padded rows 0, 1 and 2 all read frame row 0.
            const float* row = depth + std::size_t(std::clamp(v - kPad, 0, H - 1)) * stride;
            float* dst = padded.data() + std::size_t(v) * std::size_t(PW);
            for (int u = 0; u < PW; ++u) dst[u] = row[std::clamp(u - kPad, 0, W - 1)];
        }
        std::vector<Eigen::Vector2i> seeds;
        seeds.reserve(out.planes.size());
        // Seeds follow the order of the planes, since a label is used below as a plane index. With
        // T = 5, the cell in column 2, row 1 has its seed at padded (14, 9), which is frame pixel
        // (12, 7).
        for (std::size_t k = 0; k < out.planes.size(); ++k)
            seeds.emplace_back(kPad + T / 2 + T * int(k % std::size_t(out.rectCols)),
                               kPad + T / 2 + T * int(k / std::size_t(out.rectCols)));
        std::vector<std::uint32_t> labels(padded.size(), TangentPlanes::kNoPlane);
        FastMarchingSegmentation<float> segmentation(PW, PH);
        segmentation.compute(Image<const float>(PW, PH, padded.data()), kStepCost, seeds,
                             Image<std::uint32_t>(PW, PH, labels.data()), nullptr);
        // Cuts the padding off again, so that planeIndex lines up with points pixel by pixel.
        for (int v = 0; v < H; ++v)
            std::copy_n(labels.data() + std::size_t(v + kPad) * std::size_t(PW) + kPad, W,
                        out.planeIndex.data() + std::size_t(v) * stride);
    }

    std::vector<std::vector<Eigen::Vector3f>> regions(out.planes.size());
    for (std::size_t i = 0; i < out.points.size(); ++i) {
        const std::uint32_t l = out.planeIndex[i];
        // The march ran on raw depths, so a region can include pixels whose point was rejected;
        // their zeros would pull the mean towards the camera.
        if (l == TangentPlanes::kNoPlane || l >= regions.size() || isZero(out.points[i])) continue;
        regions[l].push_back(out.points[i]);
    }

    // About 0.174: a plane whose normal is more than 80° away from the viewing direction is seen
    // too obliquely and gets dropped.
    const float minFacing = float(std::cos(80.0 * std::numbers::pi / 180.0));
    for (std::size_t k = 0; k < regions.size(); ++k) {
        const std::vector<Eigen::Vector3f>& pts = regions[k];
        if (pts.size() < kMinPlanePoints) continue;
        Eigen::Vector3f m = Eigen::Vector3f::Zero();
        for (const Eigen::Vector3f& p : pts) m += p;
        m /= float(pts.size());
        Eigen::Matrix3f S = Eigen::Matrix3f::Zero();
        float e = 0.0f;
        for (const Eigen::Vector3f& p : pts) {
            const Eigen::Vector3f q = p - m;
            // The scatter is not divided by the number of points, as that would scale the
            // eigenvalues and leave the eigenvectors alone.
            S += q * q.transpose();
            e = std::max(e, q.squaredNorm());
        }
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> eig(S);
        // Eigen sorts the eigenvalues in increasing order, so column 0 is the direction of least
        // spread, the plane's normal.
        Eigen::Vector3f n = eig.eigenvectors().col(0);
        const float len = n.norm();
        // The negated comparison also refuses a NaN length.
        if (!(len >= 0.001f)) continue;
        n /= len;
        const Eigen::Vector3f q = m.squaredNorm() > 0.0f ? Eigen::Vector3f(m / m.norm()) : m;
        const float c = q.dot(n);
        // The solver leaves the normal's sign open; it is turned to face the camera, which sits at
        // the origin. c keeps its old sign, so the next test takes its absolute value.
        if (c > 0.0f) n = -n;
        if (!(std::abs(c) >= minFacing)) continue;
        TangentPlane& plane = out.planes[k];
        plane.point = m;
        plane.normal = n;
        // e is the largest squared distance from the mean, so the radius reaches the farthest
        // point of the region.
        plane.radius = std::sqrt(e);
        // One percent of the distance, but at least 1 cm: 0.03 at 3 m and 0.01 at 0.5 m.
        plane.depthUncertainty = std::max(0.01f * m.norm(), 0.01f);
        ++out.planeCount;
    }

    // At least 1, as the modulo below would otherwise divide by zero. A value of 2 keeps the
    // points at even rows and columns only.
    const int decimation = std::max(settings.tofDecimation, 1);
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            const std::size_t i = std::size_t(v) * stride + std::size_t(u);
            const std::uint32_t l = out.planeIndex[i];
            Eigen::Vector3f& p = out.points[i];
            // Points without a fitted plane go as well, so each remaining point belongs to a plane
            // with a positive radius. planeIndex keeps its labels even where the point is cleared.
            if (l == TangentPlanes::kNoPlane || l >= out.planes.size() || v % decimation != 0 ||
                u % decimation != 0 || out.planes[l].radius <= 0.0f) {
                p.setZero();
            } else if (!isZero(p)) {
                ++out.pointCount;
            }
        }
    return out;
}

}  // namespace sr
