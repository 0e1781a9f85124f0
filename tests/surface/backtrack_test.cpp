#include "slam/surface/backtrack.h"

#include "slam/surface/fast_marching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Path = std::vector<Eigen::Vector2f>;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Arrival image of a march from seed until target is accepted.
sr::Image<float> march(const sr::Image<const float>& cost, const Eigen::Vector2i& seed, const Eigen::Vector2i& target) {
    sr::FastMarching<float> fm(cost.width, cost.height);
    sr::Image<float> arrival(cost.width, cost.height);
    fm.compute(cost, seed, target, arrival);
    return arrival;
}

float valueAt(const sr::Image<float>& a, const Eigen::Vector2f& p) {
    return a(int(std::lround(p.x())), int(std::lround(p.y())));
}

// Both target forms from s to t, their diagnostics swallowed.
std::pair<bool, bool> traceBoth(const sr::Image<float>& a, const Eigen::Vector2f& s, const Eigen::Vector2f& t,
                                Path& discrete, Path& smooth) {
    CaptureStderr();
    const bool discreteOk = sr::discreteBacktrack(a, s, t, discrete);
    const bool smoothOk = sr::smoothBacktrack(a, s, t, smooth);
    GetCapturedStderr();
    return {discreteOk, smoothOk};
}

double distanceToSegment(const Eigen::Vector2f& p, const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
    const Eigen::Vector2f ab = b - a;
    const float t = std::clamp((p - a).dot(ab) / ab.squaredNorm(), 0.0f, 1.0f);
    return (a + t * ab - p).norm();
}

double length(const Path& path) {
    double l = 0.0;
    for (std::size_t i = 1; i < path.size(); ++i) l += (path[i] - path[i - 1]).norm();
    return l;
}

TEST(Backtrack, ConstantCostPathsRunStraightToTheSeed) {
    const int w = 81, h = 61;
    const Eigen::Vector2i seed(10, 12), far(70, 50);
    const sr::Image<float> a = march(sr::Image<float>::filled(w, h, 2.0f), seed, far);
    const Eigen::Vector2f s = far.cast<float>(), t = seed.cast<float>();

    Path discrete, smooth;
    const auto [discreteOk, smoothOk] = traceBoth(a, s, t, discrete, smooth);

    ASSERT_TRUE(discreteOk);
    EXPECT_EQ(discrete.back(), t);
    for (std::size_t i = 1; i + 1 < discrete.size(); ++i) {
        EXPECT_LT(valueAt(a, discrete[i]), valueAt(a, discrete[i - 1])) << "step " << i;
        EXPECT_EQ((discrete[i] - discrete[i - 1]).norm(), 1.0f) << "a 4-neighbour step";
    }

    ASSERT_TRUE(smoothOk);
    EXPECT_EQ(smooth.back(), t);
    for (const auto& p : smooth) EXPECT_LE(distanceToSegment(p, s, t), 1.0) << p.transpose();
    const double euclid = (s - t).norm();
    EXPECT_NEAR(length(smooth), euclid, 0.02 * euclid);
}

// A disk of high cost between the far pixel and the seed: the path goes round it, downhill.
TEST(Backtrack, PathsGoRoundAnObstacle) {
    const int w = 91, h = 61;
    const Eigen::Vector2f centre(45, 30);
    const float radius = 9.0f;
    sr::Image<float> cost = sr::Image<float>::filled(w, h, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A smooth bump, so that the central differences see the slope and not a cliff.
            const float u = (Eigen::Vector2f(x, y) - centre).squaredNorm() / (radius * radius);
            if (u < 1.0f) cost(x, y) = 1.0f + 400.0f * (1.0f - u) * (1.0f - u);
        }
    const Eigen::Vector2i seed(15, 31), far(75, 29);
    // Marched past the far pixel, so that its neighbours hold their final values too.
    const sr::Image<float> a = march(cost, seed, Eigen::Vector2i(w - 3, h - 3));
    const Eigen::Vector2f s = far.cast<float>(), t = seed.cast<float>();

    Path discrete, smooth;
    const auto [discreteOk, smoothOk] = traceBoth(a, s, t, discrete, smooth);
    ASSERT_TRUE(discreteOk);
    ASSERT_TRUE(smoothOk);
    for (const Path* path : {&discrete, &smooth})
        for (const auto& p : *path) EXPECT_GE((p - centre).norm(), 0.5f * radius) << p.transpose();
    for (std::size_t i = 1; i < discrete.size(); ++i)
        EXPECT_LE(valueAt(a, discrete[i]), valueAt(a, discrete[i - 1])) << "step " << i;
    // The smooth path between pixel centres, its arrival values read bilinearly: the gradient of
    // the step's rounded pixel can point slightly uphill where the bump bends the front within a
    // pixel, by much less than the 0.7 a step descends on unit cost.
    for (std::size_t i = 1; i < smooth.size(); ++i)
        EXPECT_LE(a.bilinear(smooth[i].x(), smooth[i].y()),
                  a.bilinear(smooth[i - 1].x(), smooth[i - 1].y()) + 0.15f)
            << "step " << i << " at " << smooth[i].transpose();
    EXPECT_GT(length(smooth), (s - t).norm() + 1.0) << "a detour";
}

// The stop-value form on a row march: from the target row up to the start row (value 0).
TEST(Backtrack, StopValueClimbsToTheStartRow) {
    const int w = 41, h = 40, startRow = 3, targetRow = 35;
    sr::FastMarching<float> fm(w, h);
    sr::Image<float> arrival(w, h);
    sr::Image<float> cost = sr::Image<float>::filled(w, h, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) cost(x, y) = 1.0f + 0.02f * float(x);  // cheaper on the left
    fm.compute(cost, startRow, targetRow, arrival, 0);
    for (const float x0 : {20.0f, 5.0f, 36.0f}) {
        Path path;
        CaptureStderr();
        const bool ok = sr::smoothBacktrack(arrival, Eigen::Vector2f(x0, targetRow), 0.0f, path);
        GetCapturedStderr();
        ASSERT_TRUE(ok) << x0;
        EXPECT_EQ(std::lround(path.back().y()), startRow);
        EXPECT_EQ(valueAt(arrival, path.back()), 0.0f);
        for (std::size_t i = 1; i < path.size(); ++i) EXPECT_LE(path[i].y(), path[i - 1].y());
    }
}

// A ring valley: descending against the gradient never reaches the centre and never gets stuck,
// so only the step bound ends the call.
TEST(Backtrack, CirclingPathEndsAtTheStepBound) {
    const int w = 81, h = 81;
    const float cx = 40.0f, cy = 40.0f, R = 25.0f;
    sr::Image<float> a(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float r = std::hypot(float(x) - cx, float(y) - cy);
            const float theta = std::atan2(float(y) - cy, float(x) - cx);
            // A gentle slope along the ring keeps the descent moving round it.
            a(x, y) = (r - R) * (r - R) + 0.5f * std::sin(theta * 3.0f) + 10.0f;
        }
    Path path;
    CaptureStderr();
    const bool ok = sr::smoothBacktrack(a, Eigen::Vector2f(cx + R, cy + 3.0f), Eigen::Vector2f(cx, cy), path);
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(path.size(), std::size_t(4 * (w + h) + 1)) << "ended by the bound, not stuck earlier";
    EXPECT_TRUE(contains(err, "Backtracking stuck at: ")) << err.substr(err.size() > 300 ? err.size() - 300 : 0);
}

TEST(Backtrack, NeighbourSearchAndGradientCases) {
    sr::Image<float> a = sr::Image<float>::filled(5, 5, 1.0f);
    Eigen::Vector2i next(-1, -1);
    Eigen::Vector2f dir(-1, -1);
    const Eigen::Vector2i c(2, 2);
    CaptureStderr();
    EXPECT_FALSE(sr::smallestNeighbor(a, c, next)) << "four equal neighbours";
    EXPECT_EQ(next, Eigen::Vector2i(-1, -1));

    a(2, 2) = 5;
    a(3, 2) = 2;  // right
    a(2, 3) = 2;  // down
    a(1, 2) = 3;  // left
    a(2, 1) = 4;  // up
    EXPECT_TRUE(sr::smallestNeighbor(a, c, next));
    EXPECT_EQ(next, Eigen::Vector2i(3, 2)) << "right before an equal down";
    a(1, 2) = 1.5f;
    EXPECT_TRUE(sr::smallestNeighbor(a, c, next));
    EXPECT_EQ(next, Eigen::Vector2i(1, 2));

    // Symmetric valley: left = right and up = down.
    a(1, 2) = a(3, 2) = 3;
    a(2, 1) = a(2, 3) = 2;
    EXPECT_FALSE(sr::gradient4(a, Eigen::Vector2f(2.2f, 1.8f), dir));
    EXPECT_EQ(dir, Eigen::Vector2f(-1, -1));
    a(3, 2) = 5;
    a(1, 2) = 1;
    a(2, 3) = 2;
    a(2, 1) = 2;
    EXPECT_TRUE(sr::gradient4(a, Eigen::Vector2f(2, 2), dir));
    EXPECT_EQ(dir, Eigen::Vector2f(1, 0));
    a(2, 3) = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(sr::gradient4(a, Eigen::Vector2f(2, 2), dir)) << "an unreached neighbour";
    a(2, 3) = 3.4028235e38f;
    EXPECT_FALSE(sr::gradient4(a, Eigen::Vector2f(2, 2), dir)) << "the largest float counts as unreached";
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "grad 0 0\n"));
    EXPECT_TRUE(contains(err, "grad 2 0\n"));

    // Positions on the outer pixel frame, outside or not finite are refused without a read.
    CaptureStderr();
    for (const Eigen::Vector2f& p : {Eigen::Vector2f(0, 2), Eigen::Vector2f(2, 4), Eigen::Vector2f(4.4f, 2),
                                    Eigen::Vector2f(-7, 2), Eigen::Vector2f(std::nanf(""), 2),
                                    Eigen::Vector2f(3e9f, 2)}) {
        EXPECT_FALSE(sr::gradient4(a, p, dir)) << p.transpose();
        EXPECT_FALSE(sr::smallestNeighbor(a, Eigen::Vector2i(int(std::fabs(p.x()) < 100 ? p.x() : -1), int(p.y())), next));
    }
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The 3×3 block is written with rows y − 1 .. y + 1 and columns x − 1 .. x + 1, corners included.
TEST(Backtrack, NeighbourhoodDiagnostic) {
    sr::Image<float> a(5, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) a(x, y) = float(10 * (y + 1) + x + 1);
    Eigen::Vector2i next;
    CaptureStderr();
    sr::smallestNeighbor(a, Eigen::Vector2i(2, 2), next);
    EXPECT_EQ(GetCapturedStderr(), "22 23 24\n32 33 34\n42 43 44\n");
}

TEST(Backtrack, StepLinesAndStuckMessages) {
    const int w = 15, h = 11;
    const Eigen::Vector2i seed(5, 5);
    const sr::Image<float> a = march(sr::Image<float>::filled(w, h, 1.0f), seed, Eigen::Vector2i(12, 8));
    const Eigen::Vector2f t = seed.cast<float>();
    Path path;

    CaptureStderr();
    EXPECT_TRUE(sr::discreteBacktrack(a, Eigen::Vector2f(7, 5), t, path));
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "[LINE 614] start 7 5 | target 5 5 | pos 7 5\n")) << err;
    EXPECT_TRUE(contains(err, "[LINE 628] start 7 5 | target 5 5 | next 6 5\n")) << err;
    EXPECT_EQ(path, (Path{{7, 5}, {6, 5}, {5, 5}, {5, 5}}));

    // Within one pixel of the target: one step is still taken.
    CaptureStderr();
    EXPECT_TRUE(sr::discreteBacktrack(a, Eigen::Vector2f(5.6f, 5), t, path));
    GetCapturedStderr();
    EXPECT_EQ(path, (Path{{5.6f, 5}, {5, 5}, {5, 5}}));

    // From the seed itself: no smaller neighbour.
    CaptureStderr();
    EXPECT_FALSE(sr::discreteBacktrack(a, t, Eigen::Vector2f(9, 9), path));
    err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "Backtracking stuck at: 5 5 Next is: 5 5\n")) << err;
    EXPECT_EQ(path, (Path{t}));

    CaptureStderr();
    EXPECT_TRUE(sr::smoothBacktrack(a, Eigen::Vector2f(7, 5), t, path));
    err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "[LINE 508] start 7 5 | target 5 5 | pos 7 5\n")) << err;
    EXPECT_TRUE(contains(err, "[LINE 532] start 7 5 | target 5 5 | gradient 1 0\n")) << err;
    ASSERT_EQ(path.size(), 4u);
    EXPECT_NEAR(path[1].x(), 6.3f, 1e-6f);
    EXPECT_NEAR(path[2].x(), 5.6f, 1e-6f);
    EXPECT_EQ(path.back(), t);

    // Stuck on the first step: the previous direction is printed as zero.
    CaptureStderr();
    EXPECT_FALSE(sr::smoothBacktrack(a, t, Eigen::Vector2f(9, 9), path));
    err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "Backtracking stuck at: 5.000000 5.000000 because gradient is: 0.000000 0.000000\n"))
        << err;
    EXPECT_FALSE(contains(err, "[LINE 532]"));

    CaptureStderr();
    EXPECT_TRUE(sr::smoothBacktrack(a, Eigen::Vector2f(7, 5), 0.0f, path));
    err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "[LINE 560] start 7 5 | pos 7 5\n")) << err;
    EXPECT_TRUE(contains(err, "[LINE 588] start 7 5 | gradient 1 0\n")) << err;
    // 7 → 6.3 → 5.6 (both on pixel 6) → 4.9, the first on the seed's pixel.
    ASSERT_EQ(path.size(), 4u);
    EXPECT_NEAR(path.back().x(), 4.9f, 1e-5f) << "ends on the first position holding the stop value";
}

TEST(Backtrack, StopValueRefusesStepsTowardsLargerRows) {
    const int w = 21, h = 24;
    sr::FastMarching<float> fm(w, h);
    sr::Image<float> arrival(w, h);
    fm.compute(sr::Image<float>::filled(w, h, 1.0f), h - 3, 2, arrival, 0);
    Path path;
    CaptureStderr();
    EXPECT_FALSE(sr::smoothBacktrack(arrival, Eigen::Vector2f(10, 6), 0.0f, path));
    EXPECT_EQ(GetCapturedStderr().find("stuck"), std::string::npos) << "no message";
    EXPECT_EQ(path.size(), 1u);
}

// An arrival image not made by the fast marching (no infinite frame): the path walks to the
// image's edge and stops there rather than reading outside the buffer.
TEST(Backtrack, StepsLeavingTheInteriorStop) {
    const int w = 9, h = 7;
    sr::Image<float> a(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a(x, y) = float(x);
    Path path;
    CaptureStderr();
    EXPECT_FALSE(sr::smoothBacktrack(a, Eigen::Vector2f(3, 3), Eigen::Vector2f(-5, 3), path));
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "Backtracking stuck at: 0.200000 3.000000 because gradient is: 1.000000 0.000000\n"))
        << err;
    CaptureStderr();
    EXPECT_FALSE(sr::discreteBacktrack(a, Eigen::Vector2f(3, 3), Eigen::Vector2f(-5, 3), path));
    err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "Backtracking stuck at: 0 3 Next is: 0 3\n")) << err;
    CaptureStderr();
    EXPECT_FALSE(sr::smoothBacktrack(a, Eigen::Vector2f(0, 0), 0.0f, path));
    EXPECT_TRUE(contains(GetCapturedStderr(), "Backtracking stuck at: 0.000000 0.000000"));
}

}  // namespace
