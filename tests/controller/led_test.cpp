/*
 * Checks the LED pattern tables, the per-thread random generator and the controller state built
 * from both. The first tests pin positions, normals and index triples for the values of type and
 * mode they pass, mixing literal check values with geometric rules. The generator is then tied to
 * a known sequence, and the synthetic-mode test relies on this: it reseeds and replays the
 * constructor's draws to predict the perturbed model. Sizes are asserted before most indexed
 * reads, so a wrong count ends the test instead of reading past a vector.
 */
#include "slam/controller/controller_private.h"
#include "slam/controller/led.h"
#include "slam/controller/thread_random.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// Compares per component, so the distance between the points may reach √3 · tol. A tol of 0
// demands equal values.
void expectNear(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double tol) {
    EXPECT_NEAR(a.x(), b.x(), tol);
    EXPECT_NEAR(a.y(), b.y(), tol);
    EXPECT_NEAR(a.z(), b.z(), tol);
}

TEST(LedPatterns, TwoRingPairMatchesCheckValuesPerMode) {
    // Preset rotation below mode 2, translation only from mode 2 on.
    const ctrl::LedPatterns preset = ctrl::buildLedPatterns(1, 1);
    ASSERT_EQ(preset.nbControllers, 2u);
    EXPECT_DOUBLE_EQ(preset.ledRadius, 0.0025);
    EXPECT_DOUBLE_EQ(preset.ledVisibilityAngle, 80.0 * M_PI / 180.0);
    ASSERT_EQ(preset.leds[0].size(), 15u);
    expectNear(preset.leds[0][0].position, {-0.003817, 0.050446, 0.001890}, 1e-6);
    expectNear(preset.leds[0][0].normal, {0.042071, 0.911236, 0.409730}, 1e-6);
    const ctrl::LedPatterns mode0 = ctrl::buildLedPatterns(1, 0);
    expectNear(mode0.leds[0][7].position, preset.leds[0][7].position, 0);

    const ctrl::LedPatterns translated = ctrl::buildLedPatterns(1, 2);
    expectNear(translated.leds[0][0].position, {-0.030980, 0.070668, -0.042000}, 1e-6);
    expectNear(translated.leds[0][0].normal, {-0.297618, 0.813279, 0.500000}, 1e-6);
    const ctrl::LedPatterns mode3 = ctrl::buildLedPatterns(1, 3);
    expectNear(mode3.leds[0][9].position, translated.leds[0][9].position, 0);

    // Every LED sits on its ring: 0.0465 m from the ring axis, unit normal.
    for (const ctrl::LED& led : translated.leds[0]) {
        // Undoing the translation puts the ring axis on local z, so the xy norm is the distance
        // from the axis. For LED 0, (-0.030980, 0.070668) becomes (-0.01598, 0.043668), whose norm
        // is 0.0465, and z becomes -0.042 + 0.037 = -0.005, the first of the two ring heights.
        const Eigen::Vector3d local = led.position - Eigen::Vector3d(-0.015, 0.027, -0.037);
        EXPECT_NEAR(local.head<2>().norm(), 0.0465, 1e-12);
        EXPECT_TRUE(std::abs(local.z() + 0.005) < 1e-12 || std::abs(local.z() + 0.02325) < 1e-12);
        EXPECT_NEAR(led.normal.norm(), 1.0, 1e-12);
    }
}

TEST(LedPatterns, SecondControllerMirrorsFirstAfterItsTransform) {
    for (int mode : {0, 2}) {
        const ctrl::LedPatterns p = ctrl::buildLedPatterns(1, mode);
        ASSERT_EQ(p.leds[1].size(), 15u);
        for (std::size_t k = 0; k < 15; ++k) {
            const ctrl::LED& a = p.leds[0][k];
            const ctrl::LED& b = p.leds[1][k];
            // Equality is exact, so the builder's arithmetic has to round as this expression does.
            // In mode 2, LED 0 goes from x = -0.030980 to 0.030980 - 0.005 = 0.025980. The normal
            // below is mirrored but not shifted, being a direction.
            EXPECT_EQ(b.position.x(), -a.position.x() - 0.005);
            EXPECT_EQ(b.position.y(), a.position.y() - 0.005);
            EXPECT_EQ(b.position.z(), a.position.z());
            EXPECT_EQ(b.normal, Eigen::Vector3d(-a.normal.x(), a.normal.y(), a.normal.z()));
        }
        // Triples hold LED indices, not positions, so mirroring leaves them unchanged.
        EXPECT_EQ(p.ledTriplets[0], p.ledTriplets[1]);
    }
}

TEST(LedPatterns, SingleControllerIsTheSameInEveryMode) {
    const ctrl::LedPatterns first = ctrl::buildLedPatterns(0, 0);
    ASSERT_EQ(first.nbControllers, 1u);
    EXPECT_DOUBLE_EQ(first.ledRadius, 0.0015);
    ASSERT_EQ(first.leds[0].size(), 10u);
    EXPECT_TRUE(first.leds[1].empty());
    EXPECT_TRUE(first.ledTriplets[1].empty());
    expectNear(first.leds[0][0].position, {-0.030444, 0.002, -0.044678}, 0);
    expectNear(first.leds[0][0].normal, Eigen::Vector3d(-0.2, -0.8, -0.2).normalized(), 1e-15);
    expectNear(first.leds[0][9].normal, Eigen::Vector3d(0, -0.8, 0.2).normalized(), 1e-15);
    // Types 2 and 7 have to give the same ten LEDs as type 0, bit for bit.
    for (int type : {0, 2, 7})
        for (int mode : {0, 1, 2, 3}) {
            const ctrl::LedPatterns p = ctrl::buildLedPatterns(type, mode);
            ASSERT_EQ(p.leds[0].size(), 10u);
            for (std::size_t k = 0; k < 10; ++k) {
                EXPECT_EQ(p.leds[0][k].position, first.leds[0][k].position);
                EXPECT_EQ(p.leds[0][k].normal, first.leds[0][k].normal);
            }
        }
}

TEST(LedPatterns, TriplesAreEveryOrderedDistinctTripleInLexicographicOrder) {
    for (auto [type, n] : {std::pair{1, 15u}, std::pair{0, 10u}}) {
        const ctrl::LedPatterns patterns = ctrl::buildLedPatterns(type, 0);
        const auto& triples = patterns.ledTriplets[0];
        // 15 · 14 · 13 = 2730 and 10 · 9 · 8 = 720. Together with the checks below (no repeated
        // triple, three different indices, each under n) this count proves that no triple is
        // missing. The set is needed because is_sorted accepts equal neighbours.
        ASSERT_EQ(triples.size(), n * (n - 1) * (n - 2));
        EXPECT_TRUE(std::is_sorted(triples.begin(), triples.end()));
        EXPECT_EQ(std::set<ctrl::LedTriplet>(triples.begin(), triples.end()).size(), triples.size());
        for (const auto& t : triples) {
            EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
            EXPECT_LT(t[0], n);
            EXPECT_LT(t[1], n);
            EXPECT_LT(t[2], n);
        }
    }
    EXPECT_EQ(ctrl::buildLedPatterns(1, 0).ledTriplets[0].size(), 2730u);
    EXPECT_EQ(ctrl::buildLedPatterns(0, 0).ledTriplets[0].size(), 720u);
}

TEST(LedPatterns, PatternBelowFourLedsIsRefused) {
    ctrl::Leds three(3);
    try {
        ctrl::buildLedTriplets(three);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough LEDs in the controller pattern");
    }
    // Four LEDs is the smallest accepted pattern: 4 · 3 · 2 = 24 triples. The refusal at 256 is a
    // length_error, which derives from logic_error, so a handler for runtime_error does not catch
    // it.
    EXPECT_EQ(ctrl::buildLedTriplets(ctrl::Leds(4)).size(), 24u);
    EXPECT_THROW(ctrl::buildLedTriplets(ctrl::Leds(256)), std::length_error);
}

TEST(ThreadRandom, EachThreadRepeatsItsSequence) {
    auto firstDraws = [] {
        std::vector<double> v;
        for (int i = 0; i < 5; ++i) v.push_back(ctrl::threadUniform());
        return v;
    };
    std::vector<double> a, b;
    // Fresh threads are used because earlier draws may have advanced the main thread's generator.
    // Each join comes before its vector is read.
    std::thread t1([&] { a = firstDraws(); });
    t1.join();
    std::thread t2([&] {
        b = firstDraws();
    });
    t2.join();
    EXPECT_EQ(a, b);
    // minstd_rand from seed 1: 48271, 182605794 (over 2^31 − 2).
    EXPECT_DOUBLE_EQ(a[0], 48271.0 / 2147483646.0);
    // The second state is 48271² mod (2^31 − 1) = 2330089441 − 2147483647 = 182605794. States run
    // from 1 to 2^31 − 2, so a draw is never 0 but can be exactly 1.
    EXPECT_DOUBLE_EQ(a[1], 182605794.0 / 2147483646.0);
    for (double u : a) EXPECT_TRUE(u > 0 && u <= 1);
    ctrl::seedThreadRandom(1);
    EXPECT_EQ(firstDraws(), a);
}

TEST(ControllerPrivate, BuildsBothModelsAndTheParameters) {
    const auto calibration = wq::test::pdm_stereo_calibration();
    for (int mode : {0, 1, 2}) {
        const ctrl::Controller::Private pair(1, calibration, false, mode);
        EXPECT_EQ(pair.nbControllers, 2u);
        EXPECT_EQ(pair.leds[0].size(), 15u);
        EXPECT_EQ(pair.ledTriplets[1].size(), 2730u);
        EXPECT_DOUBLE_EQ(pair.relocTimeBudget, mode > 0 ? 0.02 : 0.004);
        EXPECT_EQ(pair.cameras.size(), 2u);
        EXPECT_TRUE(pair.syntheticLedModel.empty());
        EXPECT_TRUE(pair.syntheticLedRadii.empty());
        EXPECT_TRUE(pair.syntheticBackgrounds.empty());
    }
    const ctrl::Controller::Private single(0, calibration, false, 0);
    EXPECT_EQ(single.nbControllers, 1u);
    EXPECT_EQ(single.ledTriplets[0].size(), 720u);
    EXPECT_DOUBLE_EQ(single.ledRadius, 0.0015);
}

TEST(ControllerPrivate, SyntheticModeBuildsThePerturbedModelFromTheThreadGenerator) {
    const auto calibration = wq::test::pdm_stereo_calibration();
    // The constructor draws from the calling thread's generator, so the seeding has to happen on
    // this thread just before it.
    ctrl::seedThreadRandom(1);
    const ctrl::Controller::Private p(1, calibration, true, 0);
    ASSERT_EQ(p.syntheticLedModel.size(), 15u);
    ASSERT_EQ(p.syntheticLedRadii.size(), 15u);
    ASSERT_EQ(p.syntheticBackgrounds.size(), 2u);
    // Draw order per LED: third, second, first component, then the radius.
    ctrl::seedThreadRandom(1);
    // The replay takes four draws per LED, 60 in all, from the start of the sequence. A draw added
    // before or between these in the constructor would shift every later value and fail the test.
    for (std::size_t k = 0; k < 15; ++k) {
        const Eigen::Vector3d& truth = p.leds[0][k].position;
        // Declarators in one declaration are evaluated left to right, which fixes the order dz,
        // dy, dx. Draws written as arguments of the Vector3d constructor would have no guaranteed
        // order.
        const double dz = ctrl::symmetricDraw(0.0003), dy = ctrl::symmetricDraw(0.0003),
                     dx = ctrl::symmetricDraw(0.0003);
        EXPECT_EQ(p.syntheticLedModel[k].position, truth + Eigen::Vector3d(dx, dy, dz));
        EXPECT_EQ(p.syntheticLedModel[k].normal, p.leds[0][k].normal);
        EXPECT_EQ(p.syntheticLedRadii[k], 0.0025 + ctrl::symmetricDraw(0.00015));
        EXPECT_LE((p.syntheticLedModel[k].position - truth).lpNorm<Eigen::Infinity>(), 0.0003);
    }
    for (const fqMat& b : p.syntheticBackgrounds) {
        EXPECT_EQ(b.cols, 640);
        EXPECT_EQ(b.rows, 400);
        const std::uint8_t* px = b.data.get();
        // The pixels are read as one run of 256000 bytes, which relies on rows being stored
        // without padding.
        EXPECT_LE(*std::max_element(px, px + 640 * 400), 3);
    }
}

TEST(ControllerPrivate, SyntheticModeRefusesARigWithoutCameras) {
    const auto empty = std::make_shared<CalibrationXModel>(0);
    EXPECT_THROW(ctrl::Controller::Private(0, empty, true, 0), std::out_of_range);
    // A rig with no cameras is refused only when the synthetic flag is set; the same arguments
    // without it must construct.
    EXPECT_NO_THROW(ctrl::Controller::Private(0, empty, false, 0));
}

}  // namespace
