/*
 * Tests the multiview depth code from its smallest parts up to the full call. The first tests
 * recompute patch sampling, normalisation and the similarity score with OpenCV or with plain
 * loops, several of them bit for bit, so a faster form has to keep the same float results. The
 * next ones check plane warps, epipolar directions and the ambiguity rule against known geometry
 * and scores. The last ones render keyframes of a room with known depth and normals and run
 * tangentPlanesMultiview, or its seeding and exploration steps alone, on them.
 */
#include "slam/surface/multiview.h"

#include "slam/frame/result.h"
#include "tests/support/depth_figures.h"
#include "tests/support/rendered_keyframes.h"
#include "tests/support/sgbm_reference.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/text_count.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace sr;
using namespace sr::mv;

// Grey levels are uniform over 0 to 255, since the upper bound 256 is exclusive, and a seed gives
// the same image each time. The value blur is the Gaussian's sigma; the empty kernel size lets
// OpenCV derive the size from it. With blur 0 the noise stays raw.
Image<std::uint8_t> randomImage(int w, int h, unsigned seed, int blur) {
    cv::RNG rng(seed);
    cv::Mat m(h, w, CV_8UC1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    if (blur > 0) cv::GaussianBlur(m, m, cv::Size(0, 0), blur);
    Image<std::uint8_t> img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img(x, y) = m.at<std::uint8_t>(y, x);
    return img;
}

TEST(MultiviewPatches, HomographyExtractionMatchesWarpPerspective) {
    const Image<std::uint8_t> grey = randomImage(64, 64, 3, 2);
    const Image<std::int16_t> grad = gradX(grey);
    // The image is handed to OpenCV as floats so that its interpolated values are not rounded to
    // whole grey levels before the comparison.
    cv::Mat g(64, 64, CV_32FC1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) g.at<float>(y, x) = grey(x, y);
    struct Case {
        std::array<Eigen::Vector2f, 4> corners;
        float tolerance;  // OpenCV quantises positions to 1/32 px: exact only on that grid
    };
    // In the first case the samples are (32.75 − 20.25) / 10 = 1.25 px apart, which is 40/32, and
    // the corners are also multiples of 1/32, so OpenCV's position grid costs nothing and the
    // tolerance can be tight. The second, skewed case falls between grid positions and needs the
    // wider one.
    const Case cases[] = {
        {{{{20.25f, 18.5f}, {32.75f, 18.5f}, {32.75f, 31.0f}, {20.25f, 31.0f}}}, 1e-3f},
        {{{{10.0f, 12.0f}, {30.0f, 15.0f}, {34.0f, 40.0f}, {8.0f, 33.0f}}}, 0.3f},
    };
    for (const auto& c : cases) {
        const Eigen::Matrix3f H = patchHomography(c.corners);
        // Patch coordinates run from 0 to 10, so the corners are the outermost of the 11 × 11
        // samples themselves and not the outer edges of pixels.
        std::vector<cv::Point2f> src{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, dst;
        for (const auto& p : c.corners) dst.emplace_back(p.x(), p.y());
        const cv::Mat M = cv::getPerspectiveTransform(src, dst);
        cv::Mat out;
        // M maps patch coordinates to image coordinates, the same direction as H. WARP_INVERSE_MAP
        // makes OpenCV use it as it is; without the flag it would invert M first.
        cv::warpPerspective(g, out, M, cv::Size(11, 11), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        Patch p;
        p.extract(grey, grad, H);
        for (int i = 0; i < kPatchSize; ++i)
            EXPECT_NEAR(p.grey[i], out.at<float>(i / 11, i % 11), c.tolerance) << "sample " << i;
    }
}

// The warped samples one at a time, as written: q = H·(c, r, 1) advanced one column at a time,
// then bilinear weights from the truncated position. The patch must hold these exact floats.
TEST(MultiviewPatches, HomographyExtractionIsTheSerialFormulaBitForBit) {
    const int w = 80, h = 64;
    const Image<std::uint8_t> grey = randomImage(w, h, 7, 1);
    const Image<std::int16_t> grad = gradX(grey);
    const TapPairs pairs(grey, grad);
    std::mt19937 rng(5);
    // Corners keep at least 2 px from the image edges, which leaves room for the right and lower
    // neighbours that bilinear sampling reads.
    std::uniform_real_distribution<float> px(2.0f, float(w) - 3.0f), py(2.0f, float(h) - 3.0f);
    int compared = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::array<Eigen::Vector2f, 4> corners;
        for (auto& c : corners) c = Eigen::Vector2f(px(rng), py(rng));
        // The first trial replaces the random corners with a 10 × 10 px square, so the samples are
        // one pixel apart and the interpolation fractions are at or next to zero.
        if (trial == 0) corners = {{{20.0f, 18.0f}, {30.0f, 18.0f}, {30.0f, 28.0f}, {20.0f, 28.0f}}};  // whole pixels
        const Eigen::Matrix3f H = patchHomography(corners);
        // Only convex quadrilaterals keep every sample inside the corners' box.
        bool inside = true;
        std::array<float, kPatchSize> g{}, d{};
        for (int r = 0; r < kPatchSide && inside; ++r) {
            // Each row starts afresh from its own product and then adds H.col(0) per column.
            // Computing H · (c, r, 1) directly is equal on paper but rounds differently, which
            // would break the exact comparison.
            Eigen::Vector3f q = H.col(1) * float(r) + H.col(2);
            for (int c = 0; c < kPatchSide; ++c, q += H.col(0)) {
                const float inv = 1.0f / q.z();
                const float x = q.x() * inv, y = q.y() * inv;
                // Written as a negated conjunction so that a NaN position, for which each
                // comparison is false, counts as outside too. The upper limit keeps the neighbour
                // ix + 1 in the image: with w = 80, x may reach 78 and the neighbour is column 79.
                if (!(x >= 0.0f && y >= 0.0f && x <= float(w) - 2.0f && y <= float(h) - 2.0f)) {
                    inside = false;
                    break;
                }
                // Truncation equals rounding down here because negative positions were turned away
                // above.
                const int ix = int(x), iy = int(y);
                const float ax = x - float(ix), ay = y - float(iy), bx = 1.0f - ax, by = 1.0f - ay;
                const float w00 = bx * by, w10 = ax * by, w01 = bx * ay, w11 = ax * ay;
                // The four products are added from left to right. Float addition is not
                // associative, so regrouping the terms could change the last bit and fail the
                // comparison below.
                g[std::size_t(r * kPatchSide + c)] = float(grey(ix, iy)) * w00 + float(grey(ix + 1, iy)) * w10 +
                                                     float(grey(ix, iy + 1)) * w01 + float(grey(ix + 1, iy + 1)) * w11;
                d[std::size_t(r * kPatchSide + c)] = float(grad(ix, iy)) * w00 + float(grad(ix + 1, iy)) * w10 +
                                                     float(grad(ix, iy + 1)) * w01 + float(grad(ix + 1, iy + 1)) * w11;
            }
        }
        if (!inside) continue;
        // From the images, from their float pairs (eight lanes where the processor has them) and
        // from the pairs four lanes at a time.
        std::array<Patch, 3> p;
        p[0].extract(grey, grad, H);
        p[1].extract(pairs, H);
        p[2].extractFourLanes(pairs, H);
        // All three forms are held against the serial samples. The inverse norms have no serial
        // counterpart here, so the other two forms are compared with the first.
        for (std::size_t k = 0; k < p.size(); ++k) {
            for (int i = 0; i < kPatchSize; ++i) {
                ASSERT_EQ(p[k].grey[std::size_t(i)], g[std::size_t(i)]) << "form " << k << ", trial " << trial << " sample " << i;
                ASSERT_EQ(p[k].grad[std::size_t(i)], d[std::size_t(i)]) << "form " << k << ", trial " << trial << " sample " << i;
            }
            ASSERT_EQ(p[k].greyInvNorm, p[0].greyInvNorm);
            ASSERT_EQ(p[k].gradInvNorm, p[0].gradInvNorm);
        }
        ++compared;
    }
    // Many random corner sets are skipped, so this count keeps the test from passing with next to
    // nothing compared.
    EXPECT_GT(compared, 20) << "too few quadrilaterals kept their samples inside the image";
}

// A whole-pixel patch's means and norms are finish()'s float sums bit for bit, also for gradients
// at the ends of their range.
TEST(MultiviewPatches, WholePixelPatchIsFinishedAsTheSerialSums) {
    const int w = 40, h = 30;
    const Image<std::uint8_t> grey = randomImage(w, h, 4, 0);
    Image<std::int16_t> grad(w, h);
    std::mt19937 rng(8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = int(rng() % 65536) - 32768;
            // The upper 15 rows take any 16-bit value and the lower 15 only the two extremes,
            // −32768 and 32767, where integer sums or squares held in too narrow a type would
            // overflow.
            grad(x, y) = std::int16_t(y < h / 2 ? v : (v < 0 ? -32768 : 32767));
        }
    // A patch reaches 5 px to each side of its centre. The first covers rows 0 to 10, all random;
    // the second rows 9 to 19, across both halves; the third rows 19 to 29, all extremes. The
    // first and the last also touch the image borders, as 34 + 5 = 39 is the last column.
    for (const Eigen::Vector2i& c : {Eigen::Vector2i(5, 5), Eigen::Vector2i(20, 14), Eigen::Vector2i(34, 24)}) {
        Patch p;
        p.extract(grey, grad, c.x(), c.y());
        // The copy holds the same samples, so finish() recomputes only the derived values, and any
        // difference comes from how extract() summed them.
        Patch q = p;
        q.finish();
        EXPECT_EQ(p.greyMean, q.greyMean) << c.transpose();
        EXPECT_EQ(p.gradMean, q.gradMean) << c.transpose();
        EXPECT_EQ(p.greyInvNorm, q.greyInvNorm) << c.transpose();
        EXPECT_EQ(p.gradInvNorm, q.gradInvNorm) << c.transpose();
        // The first sample is the upper left one, and the gradient is stored as it is, without the
        // mean taken off.
        EXPECT_EQ(p.grad[0], float(grad(c.x() - 5, c.y() - 5)));
    }
}

// The score is the weighted sums written out one term at a time, in index order, bit for bit.
TEST(MultiviewPatches, SimilarityIsTheSerialSumBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0.0f, 255.0f), slope(-400.0f, 400.0f);
    const auto& w = patchWeights();
    for (int trial = 0; trial < 200; ++trial) {
        Patch a, b;
        for (int i = 0; i < kPatchSize; ++i) {
            a.grey[std::size_t(i)] = value(rng);
            a.grad[std::size_t(i)] = slope(rng);
            // Half the pairs nearly alike, half unrelated.
            b.grey[std::size_t(i)] = trial % 2 ? value(rng) : a.grey[std::size_t(i)] * 0.9f + 3.0f + value(rng) * 0.01f;
            b.grad[std::size_t(i)] = trial % 2 ? slope(rng) : a.grad[std::size_t(i)] * 0.9f + slope(rng) * 0.01f;
        }
        // Samples were written directly, so finish() has to run before the means and inverse norms
        // are read, both in the loop below and in similarity().
        a.finish();
        b.finish();
        float sg = 0, sd = 0;
        for (int i = 0; i < kPatchSize; ++i) {
            const std::size_t k = std::size_t(i);
            const float eg = (a.grey[k] - a.greyMean) * a.greyInvNorm - (b.grey[k] - b.greyMean) * b.greyInvNorm;
            const float ed = (a.grad[k] - a.gradMean) * a.gradInvNorm - (b.grad[k] - b.gradMean) * b.gradInvNorm;
            sg += w[k] * eg * eg;
            sd += w[k] * ed * ed;
        }
        // The weaker of the two channels dominates the score. With sg = 0.4 and sd = 1.2, g is 0.9
        // and d is 0.7, which gives 0.8 · 0.7 + 0.2 · 0.9 = 0.74; identical patches give 1.
        const float g = 1.0f - 0.25f * sg, d = 1.0f - 0.25f * sd;
        ASSERT_EQ(similarity(a, b), 0.8f * std::min(g, d) + 0.2f * std::max(g, d)) << "trial " << trial;
    }
}

TEST(MultiviewPatches, SimilarityOfGainOffsetCopyFlatAndUnrelatedPatches) {
    const Image<std::uint8_t> a = randomImage(32, 32, 5, 1);
    Image<std::uint8_t> b(32, 32), flat = Image<std::uint8_t>::filled(32, 32, 90);
    // Half the contrast plus 40 stays between 40 and 168, so nothing is clipped and rounding is
    // the only departure from an exact gain and offset, which the normalisation removes.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) b(x, y) = std::uint8_t(std::lround(0.5 * a(x, y) + 40));
    const Image<std::uint8_t> other = randomImage(32, 32, 6, 1);
    Patch pa, pb, pf, po;
    pa.extract(a, gradX(a), 16, 16);
    pb.extract(b, gradX(b), 16, 16);
    pf.extract(flat, gradX(flat), 16, 16);
    po.extract(other, gradX(other), 16, 16);
    EXPECT_NEAR(similarity(pa, pb), 1.0f, 2e-3f);  // b is rounded to whole grey levels
    EXPECT_NEAR(similarity(pa, pa), 1.0f, 1e-6f);
    // A patch without contrast cannot be normalised and its score is NaN. The next check pins what
    // callers can build on: a NaN fails a test of the form score >= threshold, so such a patch is
    // turned down without a special case.
    EXPECT_TRUE(std::isnan(similarity(pa, pf)));
    EXPECT_FALSE(similarity(pa, pf) >= 0.0f);
    EXPECT_LT(similarity(pa, po), 0.9f);
    float sum = 0;
    for (const float w : patchWeights()) sum += w;
    EXPECT_NEAR(sum, 121.0f, 1e-3f);
    // Index 60 is the middle sample, 5 · 11 + 5.
    EXPECT_GT(patchWeights()[0], patchWeights()[60]);  // the peak sits at the first row and column
}

CameraInWorld cameraAt(const Eigen::Vector3f& t, int w = 160, int h = 120, float f = 100) {
    CameraInWorld c;
    c.pose.R.setIdentity();
    c.pose.t = t;
    c.model = wq::test::pinhole(w, h, f);
    return c;
}

TEST(MultiviewPatches, NormalAnglesRoundTripAndFaceTheCamera) {
    const CameraInWorld ref = cameraAt(Eigen::Vector3f::Zero());
    ViewData view{{}, {}, cameraAt(Eigen::Vector3f(0.1f, 0, 0)), nullptr};
    // The warp needs a reference patch to be built, but only its angle conversions are used here,
    // so an empty one will do.
    Patch dummy;
    for (const Eigen::Vector2f& centre : {Eigen::Vector2f(80, 60), Eigen::Vector2f(20, 100)}) {
        const PlaneWarp w = PlaneWarp::make(dummy, view, ref, centre);
        for (const Eigen::Vector3f& n0 : {Eigen::Vector3f(0, 0, -1), Eigen::Vector3f(0.3f, -0.2f, -0.9f),
                                         Eigen::Vector3f(-0.6f, 0.1f, -0.5f)}) {
            const Eigen::Vector3f n = n0.normalized();
            // normal() is expected to give camera-facing vectors only, as the last loop checks, so
            // a normal pointing away could not come back from its angles and is turned round
            // first.
            const Eigen::Vector3f facing = n.dot(w.d) > 0 ? Eigen::Vector3f(-n) : n;
            const Eigen::Vector2f a = w.angles(facing);
            EXPECT_LT((w.normal(a.x(), a.y()) - facing).norm(), 1e-5f);
        }
        for (const float th : {-0.8f, 0.0f, 0.7f})
            for (const float ph : {-0.5f, 0.4f}) EXPECT_LT(w.normal(th, ph).dot(w.d), 0.0f);
    }
}

TEST(MultiviewPatches, EpipolarDirectionMatchesProjectionOfTwoDepths) {
    CameraInWorld ref = cameraAt(Eigen::Vector3f::Zero());
    CameraInWorld view = cameraAt(Eigen::Vector3f(0.12f, 0.03f, -0.05f));
    view.pose.R = Eigen::AngleAxisf(0.05f, Eigen::Vector3f(0.1f, 1, 0.2f).normalized()).toRotationMatrix();
    for (const Eigen::Vector2f& px : {Eigen::Vector2f(80, 60), Eigen::Vector2f(60, 75)})
        for (const float t : {0.5f, 2.0f}) {
            // The ray is normalised, so t and t + 0.05 are distances along it.
            const Eigen::Vector3f r = ref.raytrace(px).normalized();
            const Epipolar e = epipolarDirection(ref, view, r, t);
            Eigen::Vector2f a, b;
            ASSERT_TRUE(view.project(toView(ref, view, t * r), a));
            ASSERT_TRUE(view.project(toView(ref, view, (t + 0.05f) * r), b));
            EXPECT_LT((e.pixel - a).norm(), 1e-3f);
            // The direction must point to where the projection moves as depth grows, so a flipped
            // sign fails. A dot product of 0.9999 allows an angle of about 0.8°.
            EXPECT_GT(e.direction.dot((b - a).normalized()), 0.9999f);
        }
}

TEST(MultiviewPatches, PlaneCostIsLowestAtTheTruePlane) {
    // Two keyframes of the rendered room; cell on the back wall (normal −z at 3 m).
    const auto scene = wq::test::renderKeyframes(160, 120, 100, 0.1, {Eigen::Vector3d(0, 0, 0)}, 0, 0);
    const Keyframe& kf = *scene.keyframes.at(0);
    // The body sits at the origin without rotation, so composing with the identity makes the rig's
    // camera pose the world pose.
    const CameraInWorld ref = scene.cameras[0].compose(fq::Transform_<float>(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero()));
    ViewData view{kf.images[1], kf.gradients[1],
                  scene.cameras[1].compose(fq::Transform_<float>(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero())),
                  &kf};
    const Eigen::Vector2i c(70, 40);
    // Guards the choice of pixel: if the rendered room changes and this cell leaves the back wall,
    // the test stops here instead of failing on the costs.
    ASSERT_EQ(scene.truthNormal[std::size_t(c.y()) * 160 + c.x()], Eigen::Vector3f(0, 0, -1));
    Patch reference, slot;
    reference.extract(kf.images[0], kf.gradients[0], c.x(), c.y());
    const PlaneWarp w = PlaneWarp::make(reference, view, ref, c.cast<float>());
    const float depth = scene.truthDepth[std::size_t(c.y()) * 160 + c.x()];
    const Eigen::Vector2f a = w.angles(Eigen::Vector3f(0, 0, -1));
    float best;
    ASSERT_TRUE(w.cost(a.x(), a.y(), depth, slot, best));
    EXPECT_LT(best, 0.1f);
    // Depth is off by 4 % or 10 % in each of these trials, alone or together with a tilt: a depth
    // of 3 is tried at 2.7, 2.88, 3.12 and 3.3. A tilt at the true depth is not among them.
    for (const float dd : {-0.1f, -0.04f, 0.04f, 0.1f})
        for (const float da : {-0.35f, 0.0f, 0.35f}) {
            float cost;
            // A plane whose cost cannot be computed returns false and leaves nothing to compare,
            // so it is passed over.
            if (w.cost(a.x() + da, a.y() - da, depth * (1 + dd), slot, cost)) {
                EXPECT_GT(cost, best) << dd << " " << da;
            }
        }
}

// The two-depth cost is the one-depth cost at each depth bit for bit, from the images or their
// pairs, also where one of the two depths fails (too near, or out of the view).
TEST(MultiviewPatches, PairedPlaneCostsAreTheSingleCosts) {
    const auto scene = wq::test::renderKeyframes(160, 120, 100, 0.1, {Eigen::Vector3d(0, 0, 0)}, 0, 0);
    const Keyframe& kf = *scene.keyframes.at(0);
    const fq::Transform_<float> identity(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero());
    const CameraInWorld ref = scene.cameras[0].compose(identity);
    ViewData images{kf.images[1], kf.gradients[1], scene.cameras[1].compose(identity), &kf, nullptr};
    ViewData paired = images;
    paired.pairs = std::make_shared<const TapPairs>(kf.images[1], kf.gradients[1]);
    int pairsCompared = 0, oneFailed = 0;
    // Three centres, six angle pairs and twelve depth pairs make 216 calls. The depths 0.02 and
    // 0.01 are there to fail, and combined with ordinary ones they give pairs where one side alone
    // succeeds.
    for (const Eigen::Vector2i& c : {Eigen::Vector2i(70, 40), Eigen::Vector2i(30, 90), Eigen::Vector2i(140, 60)}) {
        Patch reference;
        reference.extract(kf.images[0], kf.gradients[0], c.x(), c.y());
        const PlaneWarp wi = PlaneWarp::make(reference, images, ref, c.cast<float>());
        const PlaneWarp wp = PlaneWarp::make(reference, paired, ref, c.cast<float>());
        for (const float th : {-0.5f, 0.0f, 0.3f})
            for (const float ph : {-0.2f, 0.4f})
                for (const float d0 : {0.02f, 0.6f, 1.7f, 3.1f})
                    for (const float d1 : {0.01f, 0.9f, 2.4f}) {
                        std::array<Patch, 2> slots;
                        std::array<float, 2> costs{};
                        std::array<bool, 2> ok{};
                        wp.costBoth(th, ph, {d0, d1}, slots, costs, ok);
                        const float depth[2] = {d0, d1};
                        for (int i = 0; i < 2; ++i) {
                            Patch alone, fromImages;
                            float cost = -1, costImages = -1;
                            // Success flags must agree for both single forms before any cost is
                            // looked at.
                            ASSERT_EQ(wp.cost(th, ph, depth[i], alone, cost), ok[i]);
                            ASSERT_EQ(wi.cost(th, ph, depth[i], fromImages, costImages), ok[i]);
                            // The cost of a failed depth carries no meaning, so only the flag is
                            // checked for it.
                            if (!ok[i]) continue;
                            EXPECT_EQ(costs[i], cost) << th << " " << ph << " " << depth[i];
                            EXPECT_EQ(costImages, cost) << th << " " << ph << " " << depth[i];
                            EXPECT_EQ(slots[i].greyMean, alone.greyMean);
                            EXPECT_EQ(slots[i].gradInvNorm, alone.gradInvNorm);
                        }
                        // The flags add as 0 or 1. The two counters show at the end that both
                        // situations did occur often enough.
                        pairsCompared += ok[0] && ok[1];
                        oneFailed += ok[0] != ok[1];
                    }
    }
    EXPECT_GT(pairsCompared, 20);
    EXPECT_GT(oneFailed, 5);
}

TEST(MultiviewPatches, AmbiguityRule) {
    std::vector<DepthSample> single;
    for (int i = 0; i < 11; ++i) {
        // Scores peak at 0.95 for i = 5, at pixel x = 45, and drop by 0.1 per pixel to 0.45 at
        // both ends.
        const float score = 0.95f - 0.1f * float(std::abs(i - 5));
        single.push_back({score, 1.0f + 0.01f * i, Eigen::Vector2f(float(40 + i), 30)});
    }
    single[4].score = 0.94f;  // the 1-px neighbour of the peak scores close to it
    EXPECT_FALSE(ambiguous(single, 0.02f));
    std::vector<DepthSample> twin = single;
    twin.push_back({0.94f, 2.0f, Eigen::Vector2f(55, 30)});  // a second peak 10 px away
    // The scores 0.95 and 0.94 differ by 0.01, less than the margin 0.02. The same gap one pixel
    // from the peak was accepted above, so it is the distance between the two that makes this case
    // ambiguous.
    EXPECT_TRUE(ambiguous(twin, 0.02f));
    EXPECT_FALSE(ambiguous({single[0], twin.back()}, 0.02f));  // fewer than three samples
}

// The full call on the rendered room: reference keyframe plus two earlier ones.
struct RoomCall {
    wq::test::RenderedKeyframes scene;
    ResultLoc result;
    MultiviewPreProcessingConfig settings;

    explicit RoomCall(int w = 320, int h = 240, float f = 200, int seeds = 300)
        : scene(wq::test::renderKeyframes(w, h, f, 0.1,
                                          {Eigen::Vector3d(0.25, -0.03, 0.0), Eigen::Vector3d(-0.4, 0.02, -0.05),
                                           Eigen::Vector3d(0, 0, 0)},
                                          seeds, 0.01)) {
        // The processed pose has to repeat the one its keyframe was rendered with, which is the
        // origin without rotation.
        result.pose.R.setIdentity();
        result.pose.t.setZero();
    }
    TangentPlanes run() const {
        return tangentPlanesMultiview(scene.cameras, scene.points, result, scene.graph, scene.keyframes, scene.id,
                                      settings);
    }
};

TEST(MultiviewTangentPlanes, RenderedRoomDepthNormalsAndSemiGlobalReference) {
    const RoomCall call;
    const TangentPlanes tp = call.run();
    ASSERT_EQ(tp.width, 320);
    // Cells are 7 px wide and the division drops the remainder: 45 columns cover 315 of the 320
    // pixels.
    ASSERT_EQ(tp.rectCols, 320 / 7);
    const wq::test::DepthFigures a = wq::test::depth_figures(tp, call.scene.truthDepth, call.scene.truthNormal);
    EXPECT_LE(a.medianError, 0.01);
    EXPECT_LE(a.p90Error, 0.03);
    EXPECT_GE(a.coverage, 0.6);
    EXPECT_LE(a.medianNormalDeg, 5.0);
    // The back wall faces the camera, as the unrefined cells do: the floor's normals show the fit.
    std::vector<Eigen::Vector3f> floorNormal = call.scene.truthNormal;
    for (auto& n : floorNormal)
        if (n != Eigen::Vector3f(0, -1, 0)) n.setZero();
    const wq::test::DepthFigures floor = wq::test::depth_figures(tp, call.scene.truthDepth, floorNormal);
    EXPECT_LE(floor.medianNormalDeg, 5.0);
    EXPECT_GT(tp.planeCount, 0);
    int points = 0;
    // A zero vector in points stands for a pixel without depth, and pointCount has to agree with
    // the number of the others.
    for (const auto& p : tp.points) points += p.isZero() ? 0 : 1;
    EXPECT_EQ(tp.pointCount, points);
    for (const auto& p : tp.planes)
        if (p.valid()) {
            // Points are relative to the reference camera, so a normal that faces it has no
            // positive product with its own point. The small allowance covers rounding on planes
            // seen nearly edge-on.
            EXPECT_LE(p.normal.dot(p.point), 1e-4f);
        }

    // OpenCV's semi-global matcher on the same pair: on the pixels both give, ours is not worse.
    const Keyframe& kf = *call.scene.keyframes.at(call.scene.id);
    const std::vector<float> sgbm = wq::test::sgbmDepth(kf, call.scene.cameras[0], call.scene.cameras[1]);
    const wq::test::SharedErrors shared = wq::test::shared_errors(tp, sgbm, call.scene.truthDepth);
    // Without enough shared pixels the comparison of the two errors would say little, so their
    // number is checked first.
    ASSERT_GT(shared.pixels, 1000u);
    EXPECT_LE(shared.ours, shared.theirs);
}

TEST(MultiviewTangentPlanes, StagesLogInOrder) {
    const RoomCall call(160, 120, 100, 80);
    std::string text;
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        call.run();
        // The text is copied out while the capture is still alive; the scope ends the capture
        // before the checks run.
        text = capture.text();
    }
    // An empty string means that all the stage messages were found in this order. Otherwise the
    // result shows which one was not, and the full log is printed with it.
    EXPECT_EQ(first_out_of_order(text, "Surface::tangentPlanesMultiview: ",
                                 {
                                 "number of preselected other views: 3",
                                 "image segmented",
                                 "depth initialized from 80 visual-slam 3D points",
                                 "Exploration heap initialized with",
                                 "Depth image explored",
                                 "Depth image filtered and normals re-estimated",
                                 "Depth refined using multiview and normals",
                                 "Missing single planes filled",
                                 "Missing planes at exploration border filled",
                                 "Planar holes filled",
                                 "Full resolution 160x120 depth frame generated [total ",
                                 }),
              "")
        << text;
    // With the default settings this stage must not report itself.
    EXPECT_EQ(text.find("Depth and normals optimized"), std::string::npos);
}

TEST(MultiviewTangentPlanes, ViewPreselectionBySeedsAndBaselines) {
    // Neighbours at baselines 0.09 (skipped), 0.3 (taken), 0.2 (below the last taken: skipped),
    // 0.3 (taken); with maxViews 1 only the partner.
    wq::test::RenderedKeyframes scene = wq::test::renderKeyframes(
        120, 96, 80, 0.1,
        {Eigen::Vector3d(-0.09, 0, 0), Eigen::Vector3d(-0.3, 0, 0), Eigen::Vector3d(-0.2, 0, 0),
         Eigen::Vector3d(0.3, 0, 0), Eigen::Vector3d(0, 0, 0)},
        0, 0);
    ResultLoc result;
    result.pose.R.setIdentity();
    result.pose.t.setZero();
    // Two seeds outside [minDepth, maxDepth] straight ahead, one at the back wall.
    scene.points = {Eigen::Vector3d(0, 0, 0.15), Eigen::Vector3d(0, 0, 6.0), Eigen::Vector3d(0.01, 0.01, 3.0)};
    struct Case {
        std::uint64_t maxViews;
        const char* views;
    };
    // The trailing space closes the number, so that "views: 1 " cannot match a count such as 10.
    // The counts include the partner image: 3 is the partner plus the two neighbours taken.
    for (const Case c : {Case{5, "views: 3 "}, Case{1, "views: 1 "}}) {
        MultiviewPreProcessingConfig settings;
        settings.maxViews = c.maxViews;
        std::string text;
        {
            wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
            tangentPlanesMultiview(scene.cameras, scene.points, result, scene.graph, scene.keyframes, scene.id,
                                   settings);
            text = capture.text();
        }
        EXPECT_NE(text.find(std::string("number of preselected other ") + c.views), std::string::npos) << text;
        // The view limit has no influence on seeding, so the same single seed is expected in both
        // cases.
        EXPECT_NE(text.find("depth initialized from 1 visual-slam 3D points"), std::string::npos);
    }
}

TEST(MultiviewTangentPlanes, BadInput) {
    RoomCall call(120, 96, 80, 0);
    // No seed at all: no plane, no point.
    TangentPlanes none = call.run();
    EXPECT_EQ(none.planeCount, 0);
    EXPECT_EQ(none.pointCount, 0);
    // A result without planes still carries the image size, so callers can rely on the dimensions.
    EXPECT_EQ(none.width, 120);

    // Missing ids: the processed one, and a neighbour the graph names.
    EXPECT_THROW(tangentPlanesMultiview(call.scene.cameras, call.scene.points, call.result, call.scene.graph,
                                        call.scene.keyframes, 7, call.settings),
                 std::out_of_range);
    MultiviewKeyframes missing = call.scene.keyframes;
    // The entry is erased from a copy of the map while the graph still names keyframe 0, and
    // call.scene stays whole.
    missing.erase(0);
    EXPECT_THROW(tangentPlanesMultiview(call.scene.cameras, call.scene.points, call.result, call.scene.graph, missing,
                                        call.scene.id, call.settings),
                 std::out_of_range);

    // A partner image of another size than its model: the empty image of the reference size.
    RoomCall seeded(120, 96, 80, 60);
    auto kf = seeded.scene.keyframes.at(seeded.scene.id);
    // A new keyframe is built and put under the same id. Its reference image is kept and only the
    // partner's image and gradient are 100 px wide where the model has 120.
    auto copy = std::make_shared<Keyframe>();
    copy->bodyPose = kf->bodyPose;
    copy->images = {kf->images[0], Image<std::uint8_t>::filled(100, 96, 0)};
    copy->gradients = {kf->gradients[0], Image<std::int16_t>::filled(100, 96, 0)};
    seeded.scene.keyframes[seeded.scene.id] = copy;
    TangentPlanes bad;
    // This input is reported as a warning and not thrown, unlike the missing ids above, so the
    // returned planes can be checked together with the log text.
    const std::string text = wq::test::slam_console_text(fq::log::WARNING, [&] { bad = seeded.run(); });
    EXPECT_EQ(bad.width, 120);
    EXPECT_EQ(bad.planeCount, 0);
    EXPECT_EQ(bad.pointCount, 0);
    EXPECT_NE(text.find("Surface::tangentPlanesMultiview: image size differs from its camera model"), std::string::npos);
}

}  // namespace

namespace {

// The call's context on one rendered keyframe (identity body pose), cells labelled by the grid.
MultiviewContext roomContext(const wq::test::RenderedKeyframes& scene) {
    MultiviewContext cx;
    const fq::Transform_<float> identity(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero());
    cx.reference = scene.cameras[0].compose(identity);
    const Keyframe& kf = *scene.keyframes.at(scene.id);
    cx.grey = kf.images[0];
    cx.gradient = kf.gradients[0];
    // The view keeps a plain pointer to the keyframe, which the scene owns, so the scene has to
    // outlive the returned context.
    cx.views.push_back(ViewData{kf.images[1], kf.gradients[1], scene.cameras[1].compose(identity), &kf});
    cx.init(scene.width, scene.height, true);
    return cx;
}

TEST(MultiviewTangentPlanes, SeedsFromSlamPoints) {
    const auto scene = wq::test::renderKeyframes(140, 112, 90, 0.1, {Eigen::Vector3d::Zero()}, 0, 0);
    MultiviewContext cx = roomContext(scene);
    // (0, 0, z) lands on the principal point (69.5, 55.5), pixel (70, 56): cell 8·20 + 10. The
    // last point lands at x = 6.2, inside the 6-px border, in cell 8·20 whose centre (3, 59) is not.
    const std::uint32_t centre = 8 * 20 + 10, border = 8 * 20;
    // The x is chosen backwards from the pixel: 69.5 − 63.3 = 6.2 with focal length 90 and depth
    // 1.
    const Eigen::Vector3f edge(-63.3f / 90.0f, 0, 1);
    const std::vector<Eigen::Vector3f> points{{0, 0, 1}, {0, 0, 2}, {0, 0, 0.15f}, {0, 0, 6}, edge};
    // Of the five points, those at depths 0.15 and 6 are out of range, which leaves two in the
    // centre cell and one in the border cell.
    EXPECT_EQ(seedFromSlamPoints(cx, points), 3u);
    ExplorationQueue queue;
    setUpQueue(cx, queue);
    const TangentPlane& p = cx.planes.planes[centre];
    // Two seeds in one cell are averaged: depths 1 and 2 give 1.5.
    EXPECT_LT((p.point - Eigen::Vector3f(0, 0, 1.5f)).norm(), 1e-6f);
    EXPECT_FLOAT_EQ(p.radius, 0.001f);
    EXPECT_FLOAT_EQ(p.depthUncertainty, 0.2f);
    EXPECT_EQ(cx.cells[centre].slamCount, 2);
    EXPECT_EQ(cx.cells[border].slamCount, 1);
    ASSERT_EQ(queue.size(), 2u);
    // Looking at the order means popping entries, so this is done on a copy; explore() below still
    // needs the full queue.
    ExplorationQueue copy = queue;
    EXPECT_EQ(copy.top().cell, centre);
    copy.pop();
    EXPECT_EQ(copy.top().cell, border);
    // The border cell was seeded by a real point but gets the key 0, which puts it behind the
    // centre cell.
    EXPECT_EQ(copy.top().key, 0.0f);

    // The border cell comes last and is dropped: it stays queued, unexplored and not rejected.
    explore(cx, queue, kLargest);
    // State 1 is queued and 2 is explored. The border cell must stay at 1, missing from the
    // rejected set and with its seed point unchanged, which separates being dropped from being
    // tried and refused.
    EXPECT_EQ(cx.cells[border].state, 1);
    EXPECT_FALSE(cx.rejected.count(border));
    EXPECT_EQ(cx.planes.planes[border].point, edge);
    EXPECT_EQ(cx.cells[centre].state, 2);
}

}  // namespace
