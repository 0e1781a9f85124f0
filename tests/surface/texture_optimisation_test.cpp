/*
 * Runs sr::optimizeGray and sr::optimizeColor on a synthetic wall seen by four keyframes with
 * known gains, and checks that the gains and the vignetting radius come back. Both functions work
 * in place: they scale the textures and thresholds of the keyframes and overwrite the radius
 * argument, so reference values have to be taken before the call. The thresholds start at 254,
 * hence greyHigh / 254 or colourHigh / 254 is the gain that was applied. Further tests feed in
 * inputs that must leave the scene untouched or throw, solve the same residuals with Ceres, and
 * compare the fast scaling with the general loop.
 */
#include "slam/surface/photometric_residuals.h"
#include "slam/surface/texture_optimisation.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/textured_wall.h"

#include <Eigen/Geometry>
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using Scene = wq::test::TexturedWall;
constexpr int kWidth = Scene::width, kHeight = Scene::height;
constexpr float kFocal = Scene::focal, kU0 = Scene::u0, kV0 = Scene::v0, kRadius = Scene::radius;

Scene makeScene(const std::vector<Eigen::Vector3f>& gains) { return wq::test::makeTexturedWall(gains); }

// Indexed by keyframe id. Entry 0 is 1 because keyframe 0 is the reference, and the three channels
// are equal so that [k][0] stands for the whole grey gain.
const std::vector<Eigen::Vector3f> kGreyGains = {{1, 1, 1}, {0.8f, 0.8f, 0.8f}, {1.25f, 1.25f, 1.25f}, {1.1f, 1.1f, 1.1f}};
const std::vector<Eigen::Vector3f> kColourGains = {
    {1, 1, 1}, {0.8f, 0.85f, 0.9f}, {1.25f, 1.2f, 1.15f}, {1.1f, 1.05f, 0.95f}};

// RMS difference of the corrected grey values of the pixels keyframe 1 shares with keyframe 2
// (same world point found through the wall), with radius f.
double disagreement(const Scene& s, float f) {
    const auto& a = *s.data.keyframes.at(1);
    const auto& b = *s.data.keyframes.at(2);
    const fq::Transform_<double> pa = wq::test::texturedWallPose(1), pb = wq::test::texturedWallPose(2);
    double sum = 0;
    int n = 0;
    // A sparse grid is enough for an RMS value: every 7th pixel, leaving out a border of 10.
    for (int v = 10; v < kHeight - 10; v += 7)
        for (int u = 10; u < kWidth - 10; u += 7) {
            // The poses map camera to world: R and t of keyframe 1 lift the point, and the
            // transpose of R, its inverse, brings it into the camera of keyframe 2.
            const Eigen::Vector3d Xw = pa.R * a.planes.points[std::size_t(v) * kWidth + u].cast<double>() + pa.t;
            const Eigen::Vector3d Xb = pb.R.transpose() * (Xw - pb.t);
            // Pinhole projection to the nearest pixel, without interpolation, so a small error
            // remains even with perfect gains.
            const long ub = std::lround(kFocal * Xb.x() / Xb.z() + kU0), vb = std::lround(kFocal * Xb.y() / Xb.z() + kV0);
            // Points that leave the image of keyframe 2 are not counted in n either, so the mean
            // covers shared pixels alone.
            if (ub < 0 || ub >= kWidth || vb < 0 || vb >= kHeight) continue;
            const double ia = a.textureGrey.data[std::size_t(v) * kWidth + u] * sr::vignetting(std::hypot(u - kU0, v - kV0), f);
            const double ib = b.textureGrey.data[std::size_t(vb) * kWidth + ub] *
                              sr::vignetting(std::hypot(ub - kU0, vb - kV0), f);
            sum += (ia - ib) * (ia - ib);
            ++n;
        }
    // The views have to overlap: with n = 0 this is NaN, and the comparison made with it fails.
    return std::sqrt(sum / n);
}

TEST(TextureOptimisation, GreyRecoversGainsAndRadius) {
    Scene s = makeScene(kGreyGains);
    float radius = 250;
    // Taken before the solve, which changes both the images and the radius.
    const double before = disagreement(s, radius);
    sr::optimizeGray(s.data, {1, 2, 3}, s.models, radius);
    EXPECT_NEAR(radius / kRadius, 1.0, 0.03);
    for (int k = 1; k < 4; ++k) {
        const auto& kf = *s.data.keyframes.at(k);
        // The images were divided by the true gain; the corrected ones are the wall over V alone.
        const float recovered = kf.greyHigh / 254.0f / kGreyGains[k][0];
        // For keyframe 2 the gain 1.25 should bring greyHigh to about 317.5, and 317.5 / 254 /
        // 1.25 = 1.
        EXPECT_NEAR(recovered, 1.0f, 0.01f) << k;
        // Both thresholds must be scaled by the same gain as the image, so their ratio stays 10 /
        // 254 whatever the gain is.
        EXPECT_FLOAT_EQ(kf.greyLow / kf.greyHigh, 10.0f / 254.0f);
    }
    EXPECT_EQ(s.data.keyframes.at(0)->greyHigh, 254.0f);  // keyframe 0 is outside ids
    const double after = disagreement(s, radius);
    EXPECT_LT(after * 5, before) << before << " → " << after;
}

TEST(TextureOptimisation, ColourRecoversGainsAndRadius) {
    Scene s = makeScene(kColourGains);
    float radius = 250;
    sr::optimizeColor(s.data, {1, 2, 3}, s.models, radius);
    EXPECT_NEAR(radius / kRadius, 1.0, 0.03);
    for (int k = 1; k < 4; ++k) {
        const auto& kf = *s.data.keyframes.at(k);
        // The channels are solved with separate gains: keyframe 1 should end with colourHigh near
        // (203.2, 215.9, 228.6), which is 254 times (0.8, 0.85, 0.9).
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(kf.colourHigh[c] / 254.0f / kColourGains[k][c], 1.0f, 0.01f) << k << c;
    }
}

// Inputs that change nothing: no id, no keyframe, a single updated keyframe (only absolute
// residuals, weight 0), a failed solve and results that are not finite and positive.
TEST(TextureOptimisation, InputsThatChangeNothing) {
    // The images are compared bit by bit, so even a rescaling that alters the last bit of one
    // pixel is noticed.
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
        // The calls below share one scene, so a change made by any of them shows in the comparison
        // at the end.
        Scene s = makeScene(kColourGains);
        float radius = 500;
        sr::optimizeGray(s.data, {}, s.models, radius);
        sr::optimizeColor(s.data, {}, s.models, radius);
        // The empty MeshingData has no keyframe for id 1; this must return quietly rather than
        // throw.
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
    // 1e-30 is finite and positive, so its failed solve still passes the check on the results. NaN
    // fails the solve and the check. With −500 the solve works, since the residuals hold the
    // radius squared, but a negative radius is refused.
    for (const Row row : {Row{1e-30f, true, false}, Row{nan, true, true}, Row{-500.0f, false, true}})
        for (const bool colour : {false, true}) {
            Scene s = makeScene(kColourGains);
            float radius = row.radius;
            // Has to exist before the call whose messages it collects; a new one per run keeps the
            // texts of the runs apart.
            wq::test::SlamConsoleCapture capture(fq::log::WARNING);
            if (colour)
                sr::optimizeColor(s.data, {1, 2, 3}, s.models, radius);
            else
                sr::optimizeGray(s.data, {1, 2, 3}, s.models, radius);
            const std::string text = capture.text();
            const std::string name = colour ? "optimizeColor" : "optimizeGray";
            // The search includes the terminal codes for red and reset, so the colouring of the
            // message is checked too.
            EXPECT_EQ(text.find("\033[31m" + name + ": Optimization incremental failed...\033[0m") != std::string::npos,
                      row.failed)
                << text;
            EXPECT_EQ(text.find(name + ": non-finite gains, images left unchanged") != std::string::npos, row.refused)
                << text;
            // Compared as bytes because one of the start values is NaN, which is unequal to
            // itself.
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
    // Id 1 is valid and comes before the missing 7, so work written to keyframe 1 before the throw
    // would show in the comparison below.
    EXPECT_THROW(sr::optimizeGray(s.data, {1, 7}, s.models, radius), std::out_of_range);
    // The damage to s adds up from here on. The last call leaves id 3 out of its set, so that the
    // neighbour added below is what it is meant to trip over.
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

// The grey range is [low, high): an image held at the high threshold takes part in no residual
// and keeps gain 1, one held at the low threshold takes part and gets a gain of its own.
TEST(TextureOptimisation, GreyRangeIncludesLowAndExcludesHigh) {
    for (const float level : {254.0f, 10.0f}) {
        Scene s = makeScene(kGreyGains);
        sr::Image<float>& image = s.data.keyframes.at(1)->textureGrey;
        std::fill(image.data.get(), image.data.get() + image.pixelCount(), level);
        float radius = 250;
        sr::optimizeGray(s.data, {1, 2, 3}, s.models, radius);
        if (level == 254.0f) {
            // Without a residual nothing moves the gain from its start value, so the threshold is
            // compared exactly.
            EXPECT_EQ(s.data.keyframes.at(1)->greyHigh, 254.0f);
            // The others are still paired with each other and with keyframe 0.
            EXPECT_NEAR(s.data.keyframes.at(2)->greyHigh / 254.0f / kGreyGains[2][0], 1.0f, 0.01f);
        } else {
            // No particular gain is expected for a flat image, just one that differs from 1 by
            // more than 1 / 254, about 0.4 %.
            EXPECT_GT(std::fabs(s.data.keyframes.at(1)->greyHigh - 254.0f), 1.0f);
        }
    }
}

// Keyframe 0 in ids still enters as a fixed neighbour of the others; it is itself corrected by the
// gain its own residuals give, here 1.
TEST(TextureOptimisation, KeyframeZeroStaysTheFixedReference) {
    Scene s = makeScene(kGreyGains);
    float radius = 250;
    sr::optimizeGray(s.data, {0, 1, 2, 3}, s.models, radius);
    EXPECT_NEAR(radius / kRadius, 1.0, 0.03);
    // Starts at 0, unlike the other tests, because keyframe 0 is in ids here and its own gain is
    // checked as well.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(s.data.keyframes.at(k)->greyHigh / 254.0f / kGreyGains[k][0], 1.0f, 0.01f) << k;
}

// The same residuals solved by Ceres in double with automatic derivatives, from the same start
// (gains 1, f 250) with keyframe 0 fixed: gains and f agree with ours within 0.5 %.
struct CeresRelative {
    wq::test::GreyPair o;
    template <class T>
    bool operator()(const T* gA, const T* gB, const T* f, T* r) const {
        // The vignetting correction is (1 + (distance / f)²)². At distance 125 with f 250, q = 0.5
        // and the factor is 1.25² = 1.5625, so a grey value of 100 counts as 156.25.
        const T qa = T(o.distanceA) / f[0], qb = T(o.distanceB) / f[0];
        const T va = (T(1) + qa * qa) * (T(1) + qa * qa), vb = (T(1) + qb * qb) * (T(1) + qb * qb);
        r[0] = vb * T(o.intensityB) * gB[0] - va * T(o.intensityA) * gA[0];
        return true;
    }
};
struct CeresAbsolute {
    wq::test::GreyPair o;
    // Balances the few or many absolute residuals against the relative ones; see where the test
    // computes it.
    double w;
    template <class T>
    bool operator()(const T* gA, const T* f, T* r) const {
        const T qa = T(o.distanceA) / f[0], qb = T(o.distanceB) / f[0];
        const T va = (T(1) + qa * qa) * (T(1) + qa * qa), vb = (T(1) + qb * qb) * (T(1) + qb * qb);
        // The gain of B is fixed at 1 and therefore missing from the parameters. This anchors the
        // scale: with relative residuals alone, gains of 0 would make all of them vanish.
        r[0] = T(w) * (vb * T(o.intensityB) - va * T(o.intensityA) * gA[0]);
        return true;
    }
};

TEST(TextureOptimisation, GreyAgreesWithCeres) {
    Scene s = makeScene(kGreyGains);
    const std::set<int> ids = {1, 2, 3};
    // Collected before optimizeGray runs, because that call rescales the images the intensities
    // are read from.
    const std::vector<wq::test::GreyPair> pairs = wq::test::texturedWallGreyPairs(s, ids);
    int relative = 0;
    for (const auto& p : pairs) relative += p.relative;
    // Without relative pairs the weight of the absolute ones would be 0 and the Ceres problem
    // would have nothing to fit.
    ASSERT_GT(relative, 0);
    // Indexed by keyframe id. Ceres keeps pointers to these values and writes the solution into
    // them.
    double gains[4] = {1, 1, 1, 1}, f = 250;
    ceres::Problem problem;
    for (const auto& p : pairs) {
        // The weight is the number of relative pairs over the number of absolute ones: 3000 and
        // 1000 would give 3. It multiplies the residual, so it enters the cost squared. The
        // divisor cannot be 0 in the branch that uses it, since an absolute pair led there. The
        // problem owns the cost functions and deletes them.
        if (p.relative)
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresRelative, 1, 1, 1, 1>(new CeresRelative{p}),
                                     nullptr, &gains[p.a], &gains[p.b], &f);
        else
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresAbsolute, 1, 1, 1>(
                                         new CeresAbsolute{p, double(relative) / double(pairs.size() - relative)}),
                                     nullptr, &gains[p.a], &f);
    }
    ceres::Solver::Options options;
    options.max_num_iterations = 100;
    // Tight tolerances keep the error of the reference far below the 0.5 % allowed in the
    // comparison.
    options.function_tolerance = 1e-14;
    options.parameter_tolerance = 1e-14;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    float radius = 250;
    sr::optimizeGray(s.data, ids, s.models, radius);
    EXPECT_NEAR(radius / f, 1.0, 5e-3) << "Ceres f " << f;
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(s.data.keyframes.at(k)->greyHigh / 254.0 / gains[k], 1.0, 5e-3) << k;
}

// The fixed-size scaling paths give the general loop's bits.
TEST(TextureOptimisation, FixedSizeScalingEqualsTheGeneralLoop) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0, 300);
    const Eigen::Vector3f gain(1.25f, 0.8173f, 1.0999f);
    // 33 × 7 makes 231 pixels, an odd number that leaves a remainder for a loop working in even
    // groups.
    for (const auto& [w, h] : {std::pair{640, 400}, {640, 480}, {1280, 800}, {1280, 960}, {33, 7}}) {
        sr::Image<float, 3> fast(w, h), general(w, h);
        sr::Image<float> greyFast(w, h), greyGeneral(w, h);
        // Both scaling functions overwrite their input, so the unscaled values are kept for the
        // last check.
        std::vector<float> original(fast.pixelCount() * 3);
        for (std::size_t i = 0; i < original.size(); ++i) fast.data[i] = general.data[i] = original[i] = value(rng);
        for (std::size_t i = 0; i < greyFast.pixelCount(); ++i) greyFast.data[i] = greyGeneral.data[i] = value(rng);
        sr::scaleTexture(fast, gain);
        sr::scaleTextureGeneral(general, gain);
        sr::scaleTexture(greyFast, gain[1]);
        sr::scaleTextureGeneral(greyGeneral, gain[1]);
        EXPECT_EQ(std::memcmp(fast.data.get(), general.data.get(), fast.pixelCount() * 3 * sizeof(float)), 0) << w;
        EXPECT_EQ(std::memcmp(greyFast.data.get(), greyGeneral.data.get(), greyFast.pixelCount() * sizeof(float)), 0);
        // Since 997 % 3 = 1, the samples 0, 997, 1994 fall on channels 0, 1, 2 in turn. The
        // smallest image has 693 values, so just its first one is sampled.
        for (std::size_t i = 0; i < original.size(); i += 997) EXPECT_EQ(general.data[i], original[i] * gain[i % 3]);
    }
}

}  // namespace
