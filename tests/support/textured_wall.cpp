/*
 * Builds a synthetic scene in which the brightness of each wall point is known, then samples
 * matching grey observations from it. The builder casts each pixel's ray onto the wall and divides
 * the brightness by vignetting and gain. The pair sampler goes the other way: it takes stored
 * points to the world and projects them into a keyframe and its neighbours. Both rely on the same
 * pose function, so a point meets the same wall position in each view up to pixel rounding.
 */
#include "tests/support/textured_wall.h"

#include "slam/surface/photometric_residuals.h"

#include <Eigen/Geometry>

#include <cmath>
#include <memory>

namespace wq::test {

namespace {

// The linear term keeps the pattern from repeating along x. At the origin the value is 128 +
// 50·sin(1), about 170.
double wallBrightness(double x, double y) { return 128 + 50 * std::sin(3 * x + 1) * std::cos(2 * y) + 20 * x; }

// The pose maps camera to world, so its inverse is applied here. u and v stay unrounded for the
// distance to the principal point, while index addresses the nearest pixel: the principal point
// (160, 120) gives 120·320 + 160 = 38560. Rounded columns 5 to 314 and rows 5 to 234 are accepted;
// index is set only when the result is true.
bool projectWall(const fq::Transform_<float>& pose, const Eigen::Vector3f& Xw, float& u, float& v, long& index) {
    using W = TexturedWall;
    const Eigen::Vector3f Xc = pose.R.transpose() * (Xw - pose.t);
    if (Xc.z() <= 0) return false;
    u = W::focal * Xc.x() / Xc.z() + W::u0;
    v = W::focal * Xc.y() / Xc.z() + W::v0;
    const long ru = std::lround(u), rv = std::lround(v);
    if (ru < 5 || ru >= W::width - 5 || rv < 5 || rv >= W::height - 5) return false;
    index = rv * W::width + ru;
    return true;
}

}  // namespace

// Poses repeat after four, so keyframe 4 would coincide with keyframe 0. k must not be negative,
// as it indexes the tables.
fq::Transform_<double> texturedWallPose(int k) {
    const Eigen::Vector3d t[4] = {{0, 0, 0}, {0.15, 0, 0}, {0, 0.12, 0}, {0.1, 0.1, 0.05}};
    const double yaw[4] = {0, -0.04, 0.03, 0.02};
    return fq::Transform_<double>(Eigen::AngleAxisd(yaw[k % 4], Eigen::Vector3d::UnitY()).toRotationMatrix(), t[k % 4]);
}

TexturedWall makeTexturedWall(const std::vector<Eigen::Vector3f>& gains) {
    using W = TexturedWall;
    W s;
    s.gains = gains;
    const float values[] = {W::width, W::height, W::focal, W::focal, W::u0, W::v0};
    // The model is filed under the image width, here 320.
    s.models[W::width] = fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, values);
    const int n = int(gains.size());
    for (int k = 0; k < n; ++k) {
        auto kf = std::make_shared<sr::Keyframe>();
        kf->id = k;
        const fq::Transform_<double> pose = texturedWallPose(k);
        kf->depthPose = w::PoseT(pose, -1);
        kf->textureCameraPose = w::PoseT(pose, -1);
        kf->planes = sr::TangentPlanes(W::width, W::height, 5);
        kf->textureRgb = sr::Image<float, 3>(W::width, W::height);
        kf->textureGrey = sr::Image<float>(W::width, W::height);
        // The same limits, 10 and 254, bound the intensities that the pair sampler accepts.
        kf->colourHigh = Eigen::Vector3f::Constant(254);
        kf->colourLow = Eigen::Vector3f::Constant(10);
        kf->greyHigh = 254;
        kf->greyLow = 10;
        for (int v = 0; v < W::height; ++v)
            for (int u = 0; u < W::width; ++u) {
                const Eigen::Vector3d ray((u - W::u0) / W::focal, (v - W::v0) / W::focal, 1.0);
                const Eigen::Vector3d dir = pose.R * ray;
                // The ray has z = 1 in the camera frame, so this scale is the depth along the
                // optical axis, not the length of the ray. For keyframe 3 at its central pixel it
                // is (2 − 0.05) / cos(0.02), about 1.9504.
                const double depth = (2.0 - pose.t.z()) / dir.z();
                const Eigen::Vector3d Xw = pose.t + depth * dir;
                const std::size_t p = std::size_t(v) * W::width + u;
                kf->planes.points[p] = (depth * ray).cast<float>();
                const float r = std::hypot(u - W::u0, v - W::v0);
                const double I = wallBrightness(Xw.x(), Xw.y()) / sr::vignetting(r, W::radius);
                for (int c = 0; c < 3; ++c) kf->textureRgb.data[3 * p + c] = float(I * (1.0 - 0.1 * c) / gains[k][c]);
                kf->textureGrey.data[p] = float(I / gains[k][0]);
            }
        for (int z = 0; z < n; ++z)
            if (z != k) kf->neighbors[z] = 1;
        // Built last, from a keyframe whose points, images and neighbours are already filled in.
        s.data.safeKeyframes.emplace(k, sr::SafeKeyframe(*kf));
        s.data.keyframes.emplace(k, kf);
    }
    return s;
}

// An id without a keyframe in the wall makes the lookup throw.
std::vector<GreyPair> texturedWallGreyPairs(const TexturedWall& wall, const std::set<int>& ids) {
    using W = TexturedWall;
    std::vector<GreyPair> pairs;
    for (const int e : ids) {
        const sr::Keyframe& kf = *wall.data.keyframes.at(e);
        const fq::Transform_<float> pose = texturedWallPose(e).cast<float>();
        // Rows 5 to 230 and columns 5 to 310 in steps of five: 46 · 62 = 2852 candidate points per
        // keyframe.
        for (int j = 5; j < W::height - 5; j += 5)
            for (int i = 5; i < W::width - 5; i += 5) {
                const Eigen::Vector3f Xw = pose.R * kf.planes.points[std::size_t(j) * W::width + i] + pose.t;
                float ua, va, ub, vb;
                long ia, ib;
                if (!projectWall(pose, Xw, ua, va, ia)) continue;
                const float A = kf.textureGrey.data[ia];
                // Written as a negated range so that a NaN is dropped too.
                if (!(10 <= A && A < 254)) continue;
                const float dA = std::hypot(ua - W::u0, va - W::v0);
                for (const auto& [z, unused] : kf.neighbors) {
                    (void)unused;
                    const sr::Keyframe& kz = *wall.data.keyframes.at(z);
                    if (!projectWall(texturedWallPose(z).cast<float>(), Xw, ub, vb, ib)) continue;
                    const float B = kz.textureGrey.data[ib];
                    if (!(10 <= B && B < 254)) continue;
                    const float dB = std::hypot(ub - W::u0, vb - W::v0);
                    // Two keyframes in ids are sampled from both sides, and the swap puts the
                    // smaller id first with its own intensity and distance. With ids {1, 2} and
                    // four keyframes, points of 1 seen in 2 and points of 2 seen in 1 both give
                    // (1, 2), while neighbours 0 and 3 give absolute pairs. Neighbour 0 is
                    // absolute even when ids contains it.
                    if (z != 0 && ids.count(z))
                        pairs.push_back(e < z ? GreyPair{e, z, true, A, B, dA, dB} : GreyPair{z, e, true, B, A, dB, dA});
                    else
                        pairs.push_back({e, z, false, A, B, dA, dB});
                }
            }
    }
    return pairs;
}

}  // namespace wq::test
