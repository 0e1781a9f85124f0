#include "slam/surface/photometric_residuals.h"
#include "slam/surface/texture_optimisation.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// A textured wall z = 2 m seen by four pinhole cameras that look along +z from nearby poses. Each
// keyframe's tangent-plane points are the wall's points in its camera frame (the depth camera is
// the texture camera); its texture images hold the wall's brightness divided by the keyframe's
// gain and by the vignetting V(r) of radius 600 px: I_obs = I / (g·V(r)).
constexpr int kWidth = 640, kHeight = 480;
constexpr float kFocal = 400, kU0 = 320, kV0 = 240, kWall = 2.0f, kRadius = 600;

double wallBrightness(double x, double y) { return 128 + 50 * std::sin(3 * x + 1) * std::cos(2 * y) + 20 * x; }

struct Scene {
    sr::MeshingData data;
    sr::TextureModels models;
    std::vector<Eigen::Vector3f> gains;  // per keyframe, per channel
};

fq::Transform_<double> cameraPose(int k) {
    const Eigen::Vector3d t[4] = {{0, 0, 0}, {0.15, 0, 0}, {0, 0.12, 0}, {0.1, 0.1, 0.05}};
    const double yaw[4] = {0, -0.04, 0.03, 0.02};
    return fq::Transform_<double>(Eigen::AngleAxisd(yaw[k], Eigen::Vector3d::UnitY()).toRotationMatrix(), t[k]);
}

Scene makeScene(const std::vector<Eigen::Vector3f>& gains) {
    Scene s;
    s.gains = gains;
    const float values[] = {kWidth, kHeight, kFocal, kFocal, kU0, kV0};
    s.models[kWidth] = fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, values);
    const int n = int(gains.size());
    for (int k = 0; k < n; ++k) {
        auto kf = std::make_shared<sr::Keyframe>();
        kf->id = k;
        const fq::Transform_<double> pose = cameraPose(k);
        kf->depthPose = w::PoseT(pose, -1);
        kf->textureCameraPose = w::PoseT(pose, -1);
        kf->planes = sr::TangentPlanes(kWidth, kHeight, 5);
        kf->textureRgb = sr::Image<float, 3>(kWidth, kHeight);
        kf->textureGrey = sr::Image<float>(kWidth, kHeight);
        kf->colourHigh = Eigen::Vector3f::Constant(254);
        kf->colourLow = Eigen::Vector3f::Constant(10);
        kf->greyHigh = 254;
        kf->greyLow = 10;
        for (int v = 0; v < kHeight; ++v)
            for (int u = 0; u < kWidth; ++u) {
                const Eigen::Vector3d ray((u - kU0) / kFocal, (v - kV0) / kFocal, 1.0);
                const Eigen::Vector3d dir = pose.R * ray;
                const double depth = (kWall - pose.t.z()) / dir.z();
                const Eigen::Vector3d Xw = pose.t + depth * dir;
                const std::size_t p = std::size_t(v) * kWidth + u;
                kf->planes.points[p] = (depth * ray).cast<float>();
                const float r = std::hypot(u - kU0, v - kV0);
                const double I = wallBrightness(Xw.x(), Xw.y()) / sr::vignetting(r, kRadius);
                for (int c = 0; c < 3; ++c) kf->textureRgb.data[3 * p + c] = float(I * (1.0 - 0.1 * c) / gains[k][c]);
                kf->textureGrey.data[p] = float(I / gains[k][0]);
            }
        for (int z = 0; z < n; ++z)
            if (z != k) kf->neighbors[z] = 1;
        s.data.safeKeyframes.emplace(k, sr::SafeKeyframe(*kf));
        s.data.keyframes.emplace(k, kf);
    }
    return s;
}

const std::vector<Eigen::Vector3f> kGreyGains = {{1, 1, 1}, {0.8f, 0.8f, 0.8f}, {1.25f, 1.25f, 1.25f}, {1.1f, 1.1f, 1.1f}};
const std::vector<Eigen::Vector3f> kColourGains = {
    {1, 1, 1}, {0.8f, 0.85f, 0.9f}, {1.25f, 1.2f, 1.15f}, {1.1f, 1.05f, 0.95f}};

// RMS difference of the corrected grey values of the pixels keyframe 1 shares with keyframe 2
// (same world point found through the wall), with radius f.
double disagreement(const Scene& s, float f) {
    const auto& a = *s.data.keyframes.at(1);
    const auto& b = *s.data.keyframes.at(2);
    const fq::Transform_<double> pa = cameraPose(1), pb = cameraPose(2);
    double sum = 0;
    int n = 0;
    for (int v = 10; v < kHeight - 10; v += 7)
        for (int u = 10; u < kWidth - 10; u += 7) {
            const Eigen::Vector3d Xw = pa.R * a.planes.points[std::size_t(v) * kWidth + u].cast<double>() + pa.t;
            const Eigen::Vector3d Xb = pb.R.transpose() * (Xw - pb.t);
            const long ub = std::lround(kFocal * Xb.x() / Xb.z() + kU0), vb = std::lround(kFocal * Xb.y() / Xb.z() + kV0);
            if (ub < 0 || ub >= kWidth || vb < 0 || vb >= kHeight) continue;
            const double ia = a.textureGrey.data[std::size_t(v) * kWidth + u] * sr::vignetting(std::hypot(u - kU0, v - kV0), f);
            const double ib = b.textureGrey.data[std::size_t(vb) * kWidth + ub] *
                              sr::vignetting(std::hypot(ub - kU0, vb - kV0), f);
            sum += (ia - ib) * (ia - ib);
            ++n;
        }
    return std::sqrt(sum / n);
}

TEST(TextureOptimisation, GreyRecoversGainsAndRadius) {
    Scene s = makeScene(kGreyGains);
    float radius = 500;
    const double before = disagreement(s, radius);
    sr::optimizeGray(s.data, {1, 2, 3}, s.models, radius);
    EXPECT_NEAR(radius / kRadius, 1.0, 0.03);
    for (int k = 1; k < 4; ++k) {
        const auto& kf = *s.data.keyframes.at(k);
        // The images were divided by the true gain; the corrected ones are the wall over V alone.
        const float recovered = kf.greyHigh / 254.0f / kGreyGains[k][0];
        EXPECT_NEAR(recovered, 1.0f, 0.01f) << k;
        EXPECT_FLOAT_EQ(kf.greyLow / kf.greyHigh, 10.0f / 254.0f);
    }
    EXPECT_EQ(s.data.keyframes.at(0)->greyHigh, 254.0f);  // keyframe 0 is outside ids
    const double after = disagreement(s, radius);
    EXPECT_LT(after * 5, before) << before << " → " << after;
}

TEST(TextureOptimisation, ColourRecoversGainsAndRadius) {
    Scene s = makeScene(kColourGains);
    float radius = 500;
    sr::optimizeColor(s.data, {1, 2, 3}, s.models, radius);
    EXPECT_NEAR(radius / kRadius, 1.0, 0.03);
    for (int k = 1; k < 4; ++k) {
        const auto& kf = *s.data.keyframes.at(k);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(kf.colourHigh[c] / 254.0f / kColourGains[k][c], 1.0f, 0.01f) << k << c;
    }
}

// Inputs that change nothing: no id, no keyframe, a single updated keyframe (only absolute
// residuals, weight 0), a failed solve and results that are not finite and positive.
TEST(TextureOptimisation, InputsThatChangeNothing) {
    const auto unchanged = [](const Scene& s, const Scene& fresh) {
        for (const auto& [id, kf] : s.data.keyframes) {
            const auto& ref = *fresh.data.keyframes.at(id);
            EXPECT_EQ(std::memcmp(kf->textureGrey.data.get(), ref.textureGrey.data.get(), sizeof(float) * kWidth * kHeight), 0);
            EXPECT_EQ(std::memcmp(kf->textureRgb.data.get(), ref.textureRgb.data.get(), sizeof(float) * 3 * kWidth * kHeight), 0);
            EXPECT_EQ(kf->greyHigh, 254.0f);
            EXPECT_EQ(kf->colourHigh, Eigen::Vector3f::Constant(254));
        }
    };
    const Scene fresh = makeScene(kColourGains);
    {
        Scene s = makeScene(kColourGains);
        float radius = 500;
        sr::optimizeGray(s.data, {}, s.models, radius);
        sr::optimizeColor(s.data, {}, s.models, radius);
        sr::optimizeColor(sr::MeshingData{}, {1}, s.models, radius);
        sr::optimizeColor(s.data, {1}, s.models, radius);
        sr::optimizeGray(s.data, {2}, s.models, radius);
        EXPECT_EQ(radius, 500.0f);
        unchanged(s, fresh);
    }
    // Start radius, whether the solve fails, whether the results are refused. A failed solve with
    // finite start values applies them: images × 1 and the radius as it was.
    struct Row {
        float radius;
        bool failed, refused;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Row row : {Row{1e-30f, true, false}, Row{nan, true, true}, Row{-500.0f, false, true}})
        for (const bool colour : {false, true}) {
            Scene s = makeScene(kColourGains);
            float radius = row.radius;
            wq::test::SlamConsoleCapture capture(fq::log::WARNING);
            if (colour)
                sr::optimizeColor(s.data, {1, 2, 3}, s.models, radius);
            else
                sr::optimizeGray(s.data, {1, 2, 3}, s.models, radius);
            const std::string text = capture.text();
            const std::string name = colour ? "optimizeColor" : "optimizeGray";
            EXPECT_EQ(text.find("\033[31m" + name + ": Optimization incremental failed...\033[0m") != std::string::npos,
                      row.failed)
                << text;
            EXPECT_EQ(text.find(name + ": non-finite gains, images left unchanged") != std::string::npos, row.refused)
                << text;
            EXPECT_EQ(std::memcmp(&radius, &row.radius, sizeof radius), 0) << row.radius;
            unchanged(s, fresh);
        }
}

TEST(TextureOptimisation, MissingEntriesThrowBeforeAnyChange) {
    const Scene fresh = makeScene(kGreyGains);
    Scene s = makeScene(kGreyGains);
    float radius = 500;
    Scene noModel = makeScene(kGreyGains);
    noModel.models.clear();
    EXPECT_THROW(sr::optimizeGray(noModel.data, {1, 2}, noModel.models, radius), std::out_of_range);
    EXPECT_THROW(sr::optimizeGray(s.data, {1, 7}, s.models, radius), std::out_of_range);
    s.data.safeKeyframes.erase(3);
    EXPECT_THROW(sr::optimizeColor(s.data, {1, 3}, s.models, radius), std::out_of_range);
    s.data.safeKeyframes.at(1).neighbors[9] = 1;  // a neighbour missing from the keyframe map
    EXPECT_THROW(sr::optimizeGray(s.data, {1, 2}, s.models, radius), std::out_of_range);
    EXPECT_EQ(radius, 500.0f);
    for (const auto& [id, kf] : s.data.keyframes)
        EXPECT_EQ(std::memcmp(kf->textureGrey.data.get(), fresh.data.keyframes.at(id)->textureGrey.data.get(),
                              sizeof(float) * kWidth * kHeight),
                  0);
}

// Keyframe 0 in ids still enters as a fixed neighbour of the others; it is itself corrected by the
// gain its own residuals give, here 1.
TEST(TextureOptimisation, KeyframeZeroStaysTheFixedReference) {
    Scene s = makeScene(kGreyGains);
    float radius = 500;
    sr::optimizeGray(s.data, {0, 1, 2, 3}, s.models, radius);
    EXPECT_NEAR(radius / kRadius, 1.0, 0.03);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(s.data.keyframes.at(k)->greyHigh / 254.0f / kGreyGains[k][0], 1.0f, 0.01f) << k;
}

// The fixed-size scaling paths give the general loop's bits.
TEST(TextureOptimisation, FixedSizeScalingEqualsTheGeneralLoop) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0, 300);
    const Eigen::Vector3f gain(1.25f, 0.8173f, 1.0999f);
    for (const auto [w, h] : {std::pair{640, 400}, {640, 480}, {1280, 800}, {1280, 960}, {33, 7}}) {
        sr::Image<float, 3> fast(w, h), general(w, h);
        sr::Image<float> greyFast(w, h), greyGeneral(w, h);
        std::vector<float> original(fast.pixelCount() * 3);
        for (std::size_t i = 0; i < original.size(); ++i) fast.data[i] = general.data[i] = original[i] = value(rng);
        for (std::size_t i = 0; i < greyFast.pixelCount(); ++i) greyFast.data[i] = greyGeneral.data[i] = value(rng);
        sr::scaleTexture(fast, gain);
        sr::scaleTextureGeneral(general, gain);
        sr::scaleTexture(greyFast, gain[1]);
        sr::scaleTextureGeneral(greyGeneral, gain[1]);
        EXPECT_EQ(std::memcmp(fast.data.get(), general.data.get(), fast.pixelCount() * 3 * sizeof(float)), 0) << w;
        EXPECT_EQ(std::memcmp(greyFast.data.get(), greyGeneral.data.get(), greyFast.pixelCount() * sizeof(float)), 0);
        for (std::size_t i = 0; i < original.size(); i += 997) EXPECT_EQ(general.data[i], original[i] * gain[i % 3]);
    }
}

}  // namespace
