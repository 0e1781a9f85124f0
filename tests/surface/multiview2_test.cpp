/*
 * Exercises the multi-scale stereo depth method end to end on rendered scenes, and its building
 * blocks (epipolar table, patches, scores) against plain reference computations. The end-to-end
 * tests build a StereoCall, which holds the rendered inputs and calls tangentPlanesMultiview2 on
 * them, then read the per-pixel points, where a zero vector means no depth. The building-block
 * tests need no scene: they write the expected formula out in the test and compare exactly where
 * the same float operations must result, or within a tolerance otherwise.
 */
#include "slam/surface/multiview2.h"

#include "slam/frame/result.h"
#include "tests/support/depth_figures.h"
#include "tests/support/rendered_keyframes.h"
#include "tests/support/sgbm_reference.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/text_count.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

namespace {

using namespace sr;

// Owns all inputs of one call. The identity result pose agrees with the keyframe rendered at the
// origin, the other one standing 0.3 to its side. run() is const, so repeated runs see the same
// inputs; a test that needs other settings or images changes the members before calling it.
struct StereoCall {
    wq::test::RenderedKeyframes scene;
    ResultLoc result;
    MultiviewPreProcessingConfig settings;

    StereoCall(int w, int h, float f, int seeds)
        : scene(wq::test::renderKeyframes(w, h, f, 0.1, {Eigen::Vector3d(-0.3, 0, 0), Eigen::Vector3d(0, 0, 0)}, seeds,
                                          0.01)) {
        result.pose.R.setIdentity();
        result.pose.t.setZero();
    }
    TangentPlanes run() const {
        return tangentPlanesMultiview2(scene.cameras, scene.points, result, scene.graph, scene.keyframes, scene.id,
                                       settings);
    }
};

TEST(MultiScaleStereo, RenderedRoomDepthFrameAndSemiGlobalReference) {
    const StereoCall call(320, 240, 200, 300);
    const TangentPlanes tp = call.run();
    ASSERT_EQ(tp.width, 320);
    // This method delivers points only: no plane is counted, every pixel's index stays kNoPlane
    // and the plane entries remain invalid.
    EXPECT_EQ(tp.planeCount, 0);
    EXPECT_EQ(tp.pointCount, 0);
    EXPECT_TRUE(std::all_of(tp.planeIndex.begin(), tp.planeIndex.end(),
                            [](std::uint32_t i) { return i == TangentPlanes::kNoPlane; }));
    for (const auto& p : tp.planes) EXPECT_FALSE(p.valid());
    std::vector<double> errors;
    int truth = 0;
    for (int y = 0; y < tp.height; ++y)
        for (int x = 0; x < tp.width; ++x) {
            const std::size_t i = std::size_t(y) * tp.width + x;
            // A 40-pixel border must stay empty. At scale 0.125 it is 5 pixels wide, so at 320 x
            // 240 only x 40 to 279 and y 40 to 199 may hold points.
            const bool frame = x < 40 || y < 40 || x >= tp.width - 40 || y >= tp.height - 40;
            if (frame) {
                EXPECT_TRUE(tp.points[i].isZero()) << x << "," << y;
                continue;
            }
            const float t = call.scene.truthDepth[i];
            // Written as a negated range so that a NaN depth is skipped too.
            if (!(t >= 0.2f && t <= 5.0f)) continue;
            ++truth;
            // Depth here is the distance along the pixel's ray, hence the norm and not z: a point
            // (0.3, 0.4, 1.2) has depth 1.3. A missing point still counts in truth, so it lowers
            // the coverage checked below but not the median error.
            if (!tp.points[i].isZero()) errors.push_back(std::abs(tp.points[i].norm() - t) / t);
        }
    ASSERT_GT(truth, 0);
    EXPECT_GE(double(errors.size()) / truth, 0.8);
    EXPECT_LE(wq::test::median_of(errors), 0.02);

    const Keyframe& kf = *call.scene.keyframes.at(call.scene.id);
    const std::vector<float> sgbm = wq::test::sgbmDepth(kf, call.scene.cameras[0], call.scene.cameras[1]);
    // Five disparities 0.8 px apart at full resolution and no sub-pixel step: the matcher's
    // interpolated disparities are finer, so the check is agreement, not precision.
    std::vector<double> difference;
    std::size_t theirs = 0;
    for (std::size_t i = 0; i < tp.points.size(); ++i) {
        if (!std::isfinite(sgbm[i])) continue;
        ++theirs;
        if (!tp.points[i].isZero()) difference.push_back(std::abs(tp.points[i].norm() - sgbm[i]) / sgbm[i]);
    }
    // Keeps the median from resting on a handful of pixels, and guarantees that theirs is not zero
    // in the division below.
    ASSERT_GT(difference.size(), 1000u);
    EXPECT_LE(wq::test::median_of(difference), 0.03);
    EXPECT_GE(double(difference.size()) / double(theirs), 0.4);
}

TEST(MultiScaleStereo, NoSeedGivesNoPointAndLogsInOrder) {
    StereoCall call(160, 120, 100, 0);
    call.settings.maxViews = 1;
    std::string text;
    TangentPlanes tp;
    {
        // The text must be taken while the capture is alive, so the block ends right after it.
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        tp = call.run();
        text = capture.text();
    }
    EXPECT_TRUE(std::all_of(tp.points.begin(), tp.points.end(), [](const Eigen::Vector3f& p) { return p.isZero(); }));
    // An empty string means that all the texts were found in this order. The blank after a 1 keeps
    // a number such as 10 or 1.5 from matching.
    EXPECT_EQ(first_out_of_order(text, "Surface::tangentPlanesMultiview2: ",
                                 {
                                 "number of preselected other views: 1 ",
                                 "0 visual-slam 3D points will be used has depth seeds",
                                 "Scale: 0.125",
                                 "Scale: 0.25",
                                 "Scale: 0.5",
                                 "Scale: 1 ",
                                 "Multi-scale stereo disparity",
                                 "Stereo disparity converted to depth",
                                 "Multiview depth refinement",
                                 "Depth image completed [total ",
                                 }),
              "")
        << text;
    // No rendered keyframe has id 9: an unknown id throws, unlike missing seeds, which give an
    // empty result.
    EXPECT_THROW(tangentPlanesMultiview2(call.scene.cameras, call.scene.points, call.result, call.scene.graph,
                                         call.scene.keyframes, 9, call.settings),
                 std::out_of_range);
}

TEST(MultiScaleStereo, EpipolarTableAgainstBruteForceAndRebuiltForAnotherRig) {
    // The second width needs 10240 entries instead of 7680, so a table kept from the first rig
    // would fail the size check.
    for (const int w : {96, 128}) {
        const auto m = wq::test::pinhole(w, 80, 70);
        fq::Transform_<float> T(Eigen::AngleAxisf(0.05f, Eigen::Vector3f::UnitY()).toRotationMatrix(),
                                Eigen::Vector3f(-0.1f, 0.01f, 0));
        const auto table = mv2::epipolarTable(*m, *m, T);
        ASSERT_EQ(table->size(), std::size_t(w) * 80);
        for (const Eigen::Vector2i& p : {Eigen::Vector2i(10, 10), Eigen::Vector2i(w - 5, 70)}) {
            const float px[2] = {float(p.x()), float(p.y())};
            Eigen::Vector3f r;
            ASSERT_TRUE(m->raytrace(px, r.data()));
            Eigen::Vector2f a, b;
            // Two points on the same ray, at one and three times its length, project to two points
            // of the epipolar line. The translation in T is what separates them; under pure
            // rotation b - a would vanish and give no direction.
            const Eigen::Vector3f pa = T * r, pb = T * Eigen::Vector3f(3.0f * r);
            ASSERT_TRUE(m->project(pa.data(), a.data()));
            ASSERT_TRUE(m->project(pb.data(), b.data()));
            const auto& e = (*table)[std::size_t(p.y()) * w + p.x()];
            EXPECT_LT((Eigen::Vector2f(e.x, e.y) - a).norm(), 1e-3f);
            // The dot product checks sign as well as slope: the stored direction is of unit length
            // and points towards growing depth. 0.999 allows about 2.5 degrees.
            EXPECT_GT(Eigen::Vector2f(e.dx, e.dy).dot((b - a).normalized()), 0.999f);
        }
    }
}

// Two calls with different image sizes at once (the epipolar table is shared between them).
TEST(MultiScaleStereo, ConcurrentCallsWithDifferentSizes) {
    const StereoCall a(160, 120, 100, 120), b(200, 136, 110, 120);
    // Serial results come first as the reference. Each thread then writes only its own output,
    // which is read after the joins, and the points must match exactly.
    const TangentPlanes ra = a.run(), rb = b.run();
    TangentPlanes ca, cb;
    std::thread ta([&] { for (int i = 0; i < 2; ++i) ca = a.run(); });
    std::thread tb([&] { for (int i = 0; i < 2; ++i) cb = b.run(); });
    ta.join();
    tb.join();
    EXPECT_EQ(ca.points, ra.points);
    EXPECT_EQ(cb.points, rb.points);
    // Without this, two empty results would pass the equality checks.
    EXPECT_GT(std::count_if(ra.points.begin(), ra.points.end(), [](const Eigen::Vector3f& p) { return !p.isZero(); }), 0);
}

// A patch at a fractional pixel holds, bit for bit, the bilinear samples written out one by one
// with the window's single set of weights; whole and half pixels included.
TEST(MultiScaleStereo, FractionalPatchIsTheSerialBilinearFormula) {
    const int w = 40, h = 30;
    Image<std::uint8_t> image(w, h);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image(x, y) = std::uint8_t(rng() % 256);
    const mv2::FloatImage floats(image);
    // The window reads from floor - 4 to floor + 5, the last being the right or lower bilinear
    // neighbour. These ranges keep it inside the image.
    std::uniform_real_distribution<float> px(5.0f, float(w) - 6.0f), py(5.0f, float(h) - 6.0f);
    for (int trial = 0; trial < 300; ++trial) {
        Eigen::Vector2f p(px(rng), py(rng));
        if (trial == 0) p = Eigen::Vector2f(12.0f, 9.0f);
        if (trial == 1) p = Eigen::Vector2f(12.5f, 9.5f);
        // At width 40 this is x = 34.5: the last sample sits at 38 and its neighbour at 39, the
        // last column. Likewise y = 24.5 reaches row 29.
        if (trial == 2) p = Eigen::Vector2f(float(w) - 5.5f, float(h) - 5.5f);  // the last row and column
        // From the bytes and from the image as floats.
        mv2::Patch patch, fromFloats;
        patch.extract(image, p, false);
        fromFloats.extract(floats, p, false);
        const float x0 = std::floor(p.x()), y0 = std::floor(p.y());
        const float ax = p.x() - x0, ay = p.y() - y0, bx = 1.0f - ax, by = 1.0f - ay;
        // All samples share the centre's fraction, so one set of weights serves the window: (12.5,
        // 9.5) gives four times 0.25, and (12, 9) gives w00 = 1 and the rest 0.
        const float w00 = bx * by, w10 = ax * by, w01 = bx * ay, w11 = ax * ay;
        for (int r = 0; r < mv2::kPatchSide; ++r)
            for (int c = 0; c < mv2::kPatchSide; ++c) {
                const int x = int(x0) - 4 + c, y = int(y0) - 4 + r;
                // The order of the additions matters: float sums are not associative, so a
                // regrouped sum could differ in the last bit and fail the exact comparison.
                const float expected = float(image(x, y)) * w00 + float(image(x + 1, y)) * w10 +
                                       float(image(x, y + 1)) * w01 + float(image(x + 1, y + 1)) * w11;
                ASSERT_EQ(patch.samples[std::size_t(r * mv2::kPatchSide + c)], expected)
                    << "at " << p.transpose() << ", sample " << r << ", " << c;
                ASSERT_EQ(fromFloats.samples[std::size_t(r * mv2::kPatchSide + c)], expected)
                    << "floats at " << p.transpose() << ", sample " << r << ", " << c;
            }
    }
}

// The candidates' scores at once are each candidate's ssd bit for bit, for every count.
TEST(MultiScaleStereo, CandidateScoresAreTheSingleScores) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(0.0f, 255.0f), noise(-3.0f, 3.0f);
    for (int trial = 0; trial < 50; ++trial) {
        mv2::Patch a, b[mv2::kCandidates];
        for (int i = 0; i < mv2::kPatchSize; ++i) a.samples[std::size_t(i)] = float(int(value(rng)));
        for (int k = 0; k < mv2::kCandidates; ++k)
            for (int i = 0; i < mv2::kPatchSize; ++i)
                // Near copies and unrelated windows.
                b[k].samples[std::size_t(i)] = k % 2 ? value(rng) : a.samples[std::size_t(i)] + noise(rng);
        for (int count = 1; count <= mv2::kCandidates; ++count) {
            float out[mv2::kCandidates];
            mv2::ssdOfEach(a, b, count, out);
            // Only the first count entries are compared; the rest of out is uninitialised.
            for (int k = 0; k < count; ++k) ASSERT_EQ(out[k], mv2::ssd(a, b[k])) << "trial " << trial << ", " << k << " of " << count;
        }
    }
}

TEST(MultiScaleStereo, PatchScores) {
    mv2::Patch a, b, flat;
    for (int i = 0; i < mv2::kPatchSize; ++i) {
        a.samples[i] = float((i * 37) % 101);
        // A gain of 2 and an offset of 7 leave zncc at 1, because it removes mean and contrast,
        // while ssd compares the grey values themselves and must drop below its value of 1 for
        // identical patches.
        b.samples[i] = 2.0f * a.samples[i] + 7.0f;
        flat.samples[i] = 40;
    }
    a.finish();
    b.finish();
    flat.finish();
    EXPECT_NEAR(mv2::zncc(a, b), 1.0f, 1e-5f);
    // A constant patch has no variance to divide by. The score is NaN, for which every ordered
    // comparison is false.
    EXPECT_TRUE(std::isnan(mv2::zncc(a, flat)));
    EXPECT_FLOAT_EQ(mv2::ssd(a, a), 1.0f);
    EXPECT_LT(mv2::ssd(a, b), 1.0f);
    float sum = 0;
    for (const float w : mv2::patchWeights()) sum += w;
    // The weights of the 81 samples average 1, not sum to 1.
    EXPECT_NEAR(sum, 81.0f, 1e-3f);
}

}  // namespace

namespace {

TEST(MultiScaleStereo, ImageSizeOtherThanItsModelGivesNoPoint) {
    StereoCall call(160, 120, 100, 120);
    auto kf = call.scene.keyframes.at(call.scene.id);
    auto copy = std::make_shared<Keyframe>();
    copy->bodyPose = kf->bodyPose;
    // Only the second image is wrong, 150 wide for a model of 160. The keyframe is replaced in the
    // map by a new one instead of being edited in place.
    copy->images = {kf->images[0], Image<std::uint8_t>::filled(150, 120, 0)};
    copy->gradients = kf->gradients;
    call.scene.keyframes[call.scene.id] = copy;
    TangentPlanes tp;
    const std::string text = wq::test::slam_console_text(fq::log::WARNING, [&] { tp = call.run(); });
    // The mismatch is reported by a warning, not an exception: the output keeps the model's size,
    // with every point zero.
    EXPECT_EQ(tp.width, 160);
    EXPECT_TRUE(std::all_of(tp.points.begin(), tp.points.end(), [](const Eigen::Vector3f& p) { return p.isZero(); }));
    EXPECT_NE(text.find("Surface::tangentPlanesMultiview2: image size differs from its camera model"), std::string::npos);
}

}  // namespace
