/*
 * Compares the photometric residual functors and their numeric Jacobians with the same formulas
 * worked in double, then checks how the solver treats a zero weight and a cost that is not finite.
 * In the first two tests randomObservation draws the inputs, Reference gives the expected
 * residuals and f slopes, and expectRelative or a bound from fTolerance decides how much float
 * error is allowed. A PhotometricCounts object ties the functors together: building one raises a
 * counter, and absolute residuals are weighted by relative over absolute as the counts stand at
 * evaluation. An expected weight therefore has to be taken after the last functor is built.
 */
#include "slam/lma/derivator.h"
#include "slam/surface/photometric_residuals.h"
#include "slam/surface/photometric_solvers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// The formulas written out in double.
double vignettingD(double r, double f) { return std::pow(1.0 + (r / f) * (r / f), 2.0); }
// Chain rule on the square above, with r fixed. At r = f = 500, V is 4 and the slope is 2 * 2 *
// (-2 / 500) = -0.016: a longer focal length weakens the correction. At r = 0 the slope is 0.
double dVignettingDf(double r, double f) { return 2.0 * (1.0 + (r / f) * (r / f)) * (-2.0 * r * r / (f * f * f)); }

struct Observation {
    Eigen::Vector3f a, b, mask;
    float dA, dB;
    Eigen::Vector3f gA, gB;
    float f;
};

// The default ranges keep V between 1 and about 14.3, reached at r = 500 and f = 300. The draws
// come from the caller's generator in a set order, so adding or moving one changes all later
// observations of a fixed seed.
Observation randomObservation(std::mt19937& rng, float maxRadius = 500, float minFocal = 300, float maxFocal = 900) {
    std::uniform_real_distribution<float> value(10, 250), gain(0.7f, 1.4f), radius(0, maxRadius),
        focal(minFocal, maxFocal);
    Observation o;
    o.a = {value(rng), value(rng), value(rng)};
    o.b = {value(rng), value(rng), value(rng)};
    // Channel 1 stays on, so no observation is masked out completely, while channels 0 and 2 are
    // switched at random to cover both cases.
    o.mask = {float(rng() % 2), 1.0f, float(rng() % 2)};
    o.dA = radius(rng);
    o.dB = radius(rng);
    o.gA = {gain(rng), gain(rng), gain(rng)};
    o.gB = {gain(rng), gain(rng), gain(rng)};
    o.f = focal(rng);
    return o;
}

// Residual c of each ExpoFocal type in double, w the absolute weight; gains (and colours) of the
// grey types are channel 0.
struct Reference {
    // Held by reference: the observation must outlive this object, and later changes to it show up
    // in the results.
    const Observation& o;
    double w;
    double grey2() const { return vB() * o.b[0] * o.gB[0] - vA() * o.a[0] * o.gA[0]; }
    // The absolute form has no gB: the b side enters with an implied gain of 1, and the whole
    // difference is multiplied by w. The relative form above has both gains and no weight.
    double grey() const { return w * (vB() * o.b[0] - vA() * o.a[0] * o.gA[0]); }
    double rgb2(int c) const { return o.mask[c] * (vB() * o.b[c] * o.gB[c] - vA() * o.a[c] * o.gA[c]); }
    double rgb(int c) const { return w * o.mask[c] * (vB() * o.b[c] - vA() * o.a[c] * o.gA[c]); }
    // Size of the two terms of channel c: the float rounding of a residual scales with it.
    double scale(int c) const { return std::max(1.0, w) * (vB() * o.b[c] * o.gB[c] + vA() * o.a[c] * o.gA[c]); }
    double vA() const { return vignettingD(o.dA, o.f); }
    double vB() const { return vignettingD(o.dB, o.f); }
    // ∂/∂f of each residual.
    double grey2Df() const { return dVignettingDf(o.dB, o.f) * o.b[0] * o.gB[0] - dVignettingDf(o.dA, o.f) * o.a[0] * o.gA[0]; }
    double greyDf() const { return w * (dVignettingDf(o.dB, o.f) * o.b[0] - dVignettingDf(o.dA, o.f) * o.a[0] * o.gA[0]); }
    double rgb2Df(int c) const {
        return o.mask[c] * (dVignettingDf(o.dB, o.f) * o.b[c] * o.gB[c] - dVignettingDf(o.dA, o.f) * o.a[c] * o.gA[c]);
    }
    double rgbDf(int c) const {
        return w * o.mask[c] * (dVignettingDf(o.dB, o.f) * o.b[c] - dVignettingDf(o.dA, o.f) * o.a[c] * o.gA[c]);
    }
};

// The floor of 1 turns the check into an absolute one near zero: with tolerance 1e-2, an expected
// 0 allows an error of 0.01 and an expected 200 allows 2. Pass scale when the residual is a small
// difference of large terms. A NaN in actual or expected fails, because the comparison is then
// false.
void expectRelative(double actual, double expected, double tolerance, const std::string& what, double scale = 0) {
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::max({1.0, std::fabs(expected), scale})) << what;
}

TEST(PhotometricResiduals, FunctorsMatchTheFormulas) {
    std::mt19937 rng(3);
    sr::PhotometricCounts counts;
    counts.relative = 3;
    counts.absolute = 2;
    for (int trial = 0; trial < 200; ++trial) {
        Observation o = randomObservation(rng);
        const sr::PhotometricCounts before = counts;
        const sr::ErrorGrayExpoFocal grey(counts, o.a[0], o.b[0], o.dA, o.dB);
        const sr::Error2GrayExpoFocal grey2(counts, o.a[0], o.b[0], o.dA, o.dB);
        const sr::ErrorRgbExpoFocal rgb(counts, o.a.data(), o.b.data(), o.mask.data(), o.dA, o.dB);
        const sr::Error2RgbExpoFocal rgb2(counts, o.a.data(), o.b.data(), o.mask.data(), o.dA, o.dB);
        EXPECT_EQ(counts.relative, before.relative + 2);
        EXPECT_EQ(counts.absolute, before.absolute + 2);
        // Taken after all four functors exist. The first trial starts from 3 and 2 and reaches 5
        // and 4, so w is 1.25, also for grey, which was built before the others had been counted.
        const Reference ref{o, double(counts.relative) / counts.absolute};

        float r1 = 0;
        ASSERT_TRUE(grey(o.gA[0], o.f, r1));
        expectRelative(r1, ref.grey(), 1e-5, "grey", ref.scale(0));
        ASSERT_TRUE(grey2(o.gA[0], o.gB[0], o.f, r1));
        expectRelative(r1, ref.grey2(), 1e-5, "grey2", ref.scale(0));
        Eigen::Vector3f r3;
        ASSERT_TRUE(rgb(o.gA, o.f, r3));
        for (int c = 0; c < 3; ++c) expectRelative(r3[c], ref.rgb(c), 1e-5, "rgb", ref.scale(c));
        ASSERT_TRUE(rgb2(o.gA, o.gB, o.f, r3));
        for (int c = 0; c < 3; ++c) expectRelative(r3[c], ref.rgb2(c), 1e-5, "rgb2", ref.scale(c));

        const Eigen::Vector3f weights(0.5f, 1.0f, 2.0f);
        const sr::ErrorRgbAec aec(o.a, weights, o.dA);
        ASSERT_TRUE(aec(o.gA, o.f, r3));
        for (int c = 0; c < 3; ++c) {
            // The exposed value saturates towards 255, so the residual per unit weight stays
            // between -1280 and 1270. When V * a * gA is 255, y is about 161.2 and the residual
            // about -342. The scale of 2550 passed below is the width of that range.
            const double y = 255.0 * (1.0 - std::exp(-vignettingD(o.dA, o.f) * o.a[c] * o.gA[c] / 255.0));
            expectRelative(r3[c], weights[c] * 10.0 * (127.0 - y), 1e-5, "aec", weights[c] * 2550.0);
        }
    }
    // A zero colour gives 1270 per unit weight; copies do not count.
    Eigen::Vector3f r3;
    const sr::ErrorRgbAec dark(Eigen::Vector3f::Zero(), Eigen::Vector3f(1, 2, 0), 100.0f);
    ASSERT_TRUE(dark(Eigen::Vector3f(1.3f, 0.9f, 1), 500.0f, r3));
    EXPECT_EQ(r3, Eigen::Vector3f(1270, 2540, 0));
    const sr::PhotometricCounts before = counts;
    const sr::Error2GrayExpoFocal original(counts, 1, 1, 1, 1);
    // The one increment expected below comes from building original; the five copies in the vector
    // add nothing.
    std::vector<sr::Error2GrayExpoFocal> copies(5, original);
    EXPECT_EQ(counts.relative, before.relative + 1);
}

// The solver's forward differences against the derivative of V(r) and central differences of the
// double formulas, within 1e-2. The f column's bound adds two float effects: f + h lands on the
// float grid near f (6.1e-5 at 600, a few per cent of h), and the rounding of the residual's two
// terms is divided by h. Where f is tens of pixels the slope dwarfs both and 1e-2 is what is
// tested; where f is hundreds of pixels the f column is mostly that noise.
TEST(PhotometricResiduals, SolverJacobiansAgainstAnalyticDerivatives) {
    std::mt19937 rng(11);
    const double h = lma::NumericStep<float>::h();
    // Pins the step, because fTolerance divides by it and the bounds below would shift with it.
    EXPECT_FLOAT_EQ(float(h), 6.9053395e-4f);
    sr::PhotometricCounts counts;
    for (int trial = 0; trial < 200; ++trial) {
        const bool wide = trial % 2 == 1;
        // Even trials use radii up to 20 and focal lengths from 5 to 30, where V can reach 289 and
        // the f slope is steep; odd trials use the default wide ranges.
        Observation o = wide ? randomObservation(rng) : randomObservation(rng, 20, 5, 30);
        // Reset for each trial, because every functor built below raises a count. The weight of
        // 4/3 in ref matches only this starting state; after that it serves just to size
        // tolerances, and the absolute blocks work out their own w.
        counts = {4, 3};
        const Reference ref{o, 4.0 / 3.0};
        const auto fTolerance = [&](double exact, double scale) {
            // Spacing of floats just above f. At f = 600 it is about 8.8% of h, so the second term
            // allows that share of the slope. The last term comes to about 0.0014 * scale, or 1.4
            // for terms adding up to 1000.
            const double grid = std::nextafter(o.f, 1e9f) - o.f;
            return 1e-2 * std::fabs(exact) + std::fabs(exact) * grid / h + 8.0 * FLT_EPSILON * scale / h;
        };
        {
            const sr::Error2GrayExpoFocal functor(counts, o.a[0], o.b[0], o.dA, o.dB);
            lma::Function<sr::Error2GrayExpoFocal> fn(functor);
            // The derivator gets pointers to these local copies, so o keeps the values that ref
            // reads.
            float gA = o.gA[0], gB = o.gB[0], f = o.f;
            std::tuple<float*, float*, float*> p{&gA, &gB, &f};
            lma::FunctorTraits<sr::Error2GrayExpoFocal>::Jacobians J;
            float e0 = 0;
            // The residual at the unshifted point has to be computed first, since the forward
            // differences are taken from e0.
            ASSERT_TRUE(fn(p, e0));
            lma::derivator(fn, p, J, e0);
            // The residual is linear in each gain, so a forward difference has no truncation error
            // here and only rounding remains.
            expectRelative(std::get<0>(J)(0, 0), -ref.vA() * o.a[0], 1e-2, "dgA");
            expectRelative(std::get<1>(J)(0, 0), ref.vB() * o.b[0], 1e-2, "dgB");
            // Central differences in double agree with the analytic ∂/∂f.
            Observation plus = o, minus = o;
            plus.f += 1e-3f;
            minus.f -= 1e-3f;
            // Divides by the distance between the two stored floats, not by 2e-3, because adding
            // 1e-3 to f rounds to the float grid.
            const double central = (Reference{plus, 1}.grey2() - Reference{minus, 1}.grey2()) / (plus.f - minus.f);
            EXPECT_NEAR(central, ref.grey2Df(), 1e-4 * std::max(1.0, std::fabs(central)));
            EXPECT_NEAR(std::get<2>(J)(0, 0), ref.grey2Df(), fTolerance(ref.grey2Df(), ref.scale(0)));
        }
        {
            const sr::ErrorGrayExpoFocal functor(counts, o.a[0], o.b[0], o.dA, o.dB);
            lma::Function<sr::ErrorGrayExpoFocal> fn(functor);
            float gA = o.gA[0], f = o.f;
            std::tuple<float*, float*> p{&gA, &f};
            lma::FunctorTraits<sr::ErrorGrayExpoFocal>::Jacobians J;
            float e0 = 0;
            ASSERT_TRUE(fn(p, e0));
            lma::derivator(fn, p, J, e0);
            // The counts are now 5 relative and 4 absolute, so w is 1.25 and no longer the 4/3
            // held by ref.
            const double w = double(counts.relative) / counts.absolute;
            expectRelative(std::get<0>(J)(0, 0), -w * ref.vA() * o.a[0], 1e-2, "w dgA");
            EXPECT_NEAR(std::get<1>(J)(0, 0), (Reference{o, w}.greyDf()), fTolerance(ref.greyDf(), ref.scale(0)));
        }
        {
            const sr::Error2RgbExpoFocal functor(counts, o.a.data(), o.b.data(), o.mask.data(), o.dA, o.dB);
            lma::Function<sr::Error2RgbExpoFocal> fn(functor);
            Eigen::Vector3f gA = o.gA, gB = o.gB;
            float f = o.f;
            std::tuple<Eigen::Vector3f*, Eigen::Vector3f*, float*> p{&gA, &gB, &f};
            lma::FunctorTraits<sr::Error2RgbExpoFocal>::Jacobians J;
            Eigen::Vector3f e0;
            ASSERT_TRUE(fn(p, e0));
            lma::derivator(fn, p, J, e0);
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) {
                    // Each channel depends on its own gain alone, so the off-diagonal entries must
                    // vanish, here to within 0.01.
                    expectRelative(std::get<0>(J)(c, k), c == k ? -o.mask[c] * ref.vA() * o.a[c] : 0.0, 1e-2, "rgb dgA");
                    expectRelative(std::get<1>(J)(c, k), c == k ? o.mask[c] * ref.vB() * o.b[c] : 0.0, 1e-2, "rgb dgB");
                }
                // Exact equality holds because the mask makes both evaluations zero before they
                // are subtracted.
                if (o.mask[c] == 0) {
                    EXPECT_EQ(std::get<2>(J)(c, 0), 0.0f);  // a masked channel has no slope
                }
                EXPECT_NEAR(std::get<2>(J)(c, 0), ref.rgb2Df(c), fTolerance(ref.rgb2Df(c), ref.scale(c)));
            }
        }
        {
            const sr::ErrorRgbExpoFocal functor(counts, o.a.data(), o.b.data(), o.mask.data(), o.dA, o.dB);
            lma::Function<sr::ErrorRgbExpoFocal> fn(functor);
            Eigen::Vector3f gA = o.gA;
            float f = o.f;
            std::tuple<Eigen::Vector3f*, float*> p{&gA, &f};
            lma::FunctorTraits<sr::ErrorRgbExpoFocal>::Jacobians J;
            Eigen::Vector3f e0;
            ASSERT_TRUE(fn(p, e0));
            lma::derivator(fn, p, J, e0);
            // Two more functors have been counted since the grey block: 6 relative over 5 absolute
            // gives 1.2.
            const double w = double(counts.relative) / counts.absolute;
            for (int c = 0; c < 3; ++c) {
                expectRelative(std::get<0>(J)(c, c), -w * o.mask[c] * ref.vA() * o.a[c], 1e-2, "rgb w dgA");
                const double exact = Reference{o, w}.rgbDf(c);
                EXPECT_NEAR(std::get<1>(J)(c, 0), exact, fTolerance(exact, ref.scale(c)));
            }
        }
    }
}

// Two problems built side by side weight their absolute residuals by their own counts.
TEST(PhotometricResiduals, ProblemsKeepTheirOwnCounts) {
    sr::PhotometricCounts first, second;
    // Radius 0 makes V equal to 1, leaving 120 - 100 = 20. The two relative residuals built next
    // raise this one's weight to 2 / 1, whereas b sees 0 / 1 and evaluates to 0.
    const sr::ErrorGrayExpoFocal a(first, 100, 120, 0, 0);
    const sr::Error2GrayExpoFocal r1(first, 1, 1, 0, 0), r2(first, 1, 1, 0, 0);
    const sr::ErrorGrayExpoFocal b(second, 100, 120, 0, 0);
    float ra = 0, rb = 0;
    ASSERT_TRUE(a(1.0f, 500.0f, ra));
    ASSERT_TRUE(b(1.0f, 500.0f, rb));
    EXPECT_FLOAT_EQ(ra, 2.0f * 20.0f);
    EXPECT_EQ(rb, 0.0f);
}

// Only absolute residuals: their weight is 0 and the solve leaves every block where it started.
// f → 0: the cost is not finite and the solve throws NAN_ERROR naming the type.
TEST(PhotometricResiduals, ZeroWeightAndNonFiniteCostThroughTheSolver) {
    {
        sr::PhotometricCounts counts;
        std::vector<float> blocks = {1.0f, 1.0f, 500.0f};
        sr::GreyPhotometricSolver solver(-1, 20, 0.9999, 1e-16);
        // The colours disagree (130 against 100, 60 against 90), so only the weight of 0 / 2 keeps
        // the blocks from moving.
        solver.add(sr::ErrorGrayExpoFocal(counts, 100, 130, 50, 200), &blocks[1], &blocks[2]);
        solver.add(sr::ErrorGrayExpoFocal(counts, 90, 60, 250, 20), &blocks[1], &blocks[2]);
        solver.solve(sr::GreyPhotometricLdlt{}, lma::default_callbacks_for_solver{});
        EXPECT_EQ(blocks, (std::vector<float>{1.0f, 1.0f, 500.0f}));
    }
    {
        sr::PhotometricCounts counts;
        // With f = 1e-30, (50 / f) squared is 2.5e63, far beyond the float maximum of about
        // 3.4e38, so the correction overflows.
        std::vector<float> blocks = {1.0f, 1.0f, 1e-30f};
        sr::GreyPhotometricSolver solver(-1, 20, 0.9999, 1e-16);
        solver.add(sr::Error2GrayExpoFocal(counts, 100, 130, 50, 200), &blocks[0], &blocks[1], &blocks[2]);
        // EXPECT_THROW alone would not check the text, so the exception is caught by hand.
        // ADD_FAILURE is reached only if solve returns normally.
        try {
            solver.solve(sr::GreyPhotometricLdlt{}, lma::default_callbacks_for_solver{});
            ADD_FAILURE() << "no exception";
        } catch (const lma::NAN_ERROR& e) {
            EXPECT_EQ(std::string(e.what()), " NAN : cost_and_save in functor sr::Error2GrayExpoFocal.");
        }
    }
    {
        sr::PhotometricCounts counts;
        Eigen::Vector3f gains[2] = {Eigen::Vector3f::Ones(), Eigen::Vector3f::Ones()};
        float f = 1e-30f;
        const Eigen::Vector3f a(100, 50, 20), b(90, 60, 30), mask(1, 1, 1);
        sr::ColourPhotometricSolver solver(1000, 20, 0.999, 1e-16);
        solver.add(sr::Error2RgbExpoFocal(counts, a.data(), b.data(), mask.data(), 30, 40), &gains[0], &gains[1], &f);
        EXPECT_THROW(solver.solve(sr::ColourPhotometricSchur{}, lma::default_callbacks_for_solver{}), lma::NAN_ERROR);
    }
}

}  // namespace
