// Human pose decoding: peaks on hand-made maps, limb linking and grouping, the coordinate
// correction, and whole skeletons planted off the map grid decoded through the engine.
#include "tests/support/cnn_tensors.h"
#include "tests/support/test_folder.h"
#include "transport/vsc/src/human_openpose.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <optional>

namespace wq::test {
namespace {

using namespace human_openpose_z;

// The network's limbs as it numbers them (keypoints and affinity maps from 1; map m at index
// m - 19), written out independently of the decoder's table.
struct LimbNumbers {
    int a, b, mapX, mapY;
};
constexpr LimbNumbers kLimbNumbers[19] = {
    {2, 3, 31, 32},   {2, 6, 39, 40},   {3, 4, 33, 34},   {4, 5, 35, 36},   {6, 7, 41, 42},
    {7, 8, 43, 44},   {2, 9, 19, 20},   {9, 10, 21, 22},  {10, 11, 23, 24}, {2, 12, 25, 26},
    {12, 13, 27, 28}, {13, 14, 29, 30}, {2, 1, 47, 48},   {1, 15, 49, 50},  {15, 17, 53, 54},
    {1, 16, 51, 52},  {16, 18, 55, 56}, {3, 17, 37, 38},  {6, 18, 45, 46},
};

std::vector<cv::Mat> zeroMaps(int count, int rows = 128, int cols = 228) {
    std::vector<cv::Mat> maps;
    for (int i = 0; i < count; ++i) {
        maps.push_back(cv::Mat::zeros(rows, cols, CV_32F));
    }
    return maps;
}

std::vector<Peak> peaksOf(const cv::Mat& map) {
    std::vector<std::vector<Peak>> all(1);
    findPeaks({map}, 3.0f, all, 0);
    return all[0];
}

TEST(HumanPosePeaks, HandMadeMaps) {
    cv::Mat low = cv::Mat::zeros(10, 10, CV_32F);
    low.at<float>(5, 5) = 0.099f;
    EXPECT_TRUE(peaksOf(low).empty());

    cv::Mat plateau = cv::Mat::zeros(10, 10, CV_32F);
    plateau.at<float>(5, 5) = 0.5f;
    plateau.at<float>(5, 6) = 0.5f;
    EXPECT_TRUE(peaksOf(plateau).empty());

    // Two candidates 2 pixels apart: the one with the smaller column stays.
    cv::Mat close = cv::Mat::zeros(10, 10, CV_32F);
    close.at<float>(4, 7) = 0.9f;
    close.at<float>(4, 5) = 0.3f;
    auto peaks = peaksOf(close);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].position, cv::Point2f(5, 4));
    EXPECT_FLOAT_EQ(peaks[0].score, 0.3f);

    // Same column: row order; far apart: both, ids in column order. Edges count as 0.
    cv::Mat spread = cv::Mat::zeros(10, 10, CV_32F);
    spread.at<float>(8, 2) = 0.4f;
    spread.at<float>(1, 2) = 0.6f;
    spread.at<float>(0, 9) = 0.2f;
    spread.at<float>(9, 9) = std::numeric_limits<float>::infinity();
    peaks = peaksOf(spread);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].position, cv::Point2f(2, 1));
    EXPECT_EQ(peaks[1].position, cv::Point2f(2, 8));
    EXPECT_EQ(peaks[2].position, cv::Point2f(9, 0));
    EXPECT_EQ(peaks[2].id, 2);
}

// A map of noise holds hundreds of peaks: the 64 highest-scoring stay, in position order with ids
// from 0, and among equal scores the earlier positions (column, then row) win.
TEST(HumanPosePeaks, AtMost64HighestScoringPeaksPerMap) {
    cv::Mat map = cv::Mat::zeros(40, 60, CV_32F);
    // 10 × 10 isolated peaks, 6 pixels apart in columns, 4 in rows; scores 0.2 upwards by position,
    // except a block of ties at 0.95 in the last columns.
    int n = 0;
    for (int c = 1; c < 60; c += 6) {
        for (int r = 1; r < 40; r += 4) {
            map.at<float>(r, c) = c >= 49 ? 0.95f : 0.2f + 0.003f * static_cast<float>(n++);
        }
    }
    const auto peaks = peaksOf(map);
    ASSERT_EQ(peaks.size(), kMaxPeaksPerMap);
    // The two columns of ties (20 peaks) and the 44 best of the rest, which are the last 44 numbered.
    std::vector<float> scores;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        EXPECT_EQ(peaks[i].id, static_cast<int>(i));
        if (i > 0) {
            EXPECT_TRUE(peaks[i - 1].position.x < peaks[i].position.x ||
                        (peaks[i - 1].position.x == peaks[i].position.x && peaks[i - 1].position.y < peaks[i].position.y));
        }
        scores.push_back(peaks[i].score);
    }
    EXPECT_EQ(std::count(scores.begin(), scores.end(), 0.95f), 20);
    EXPECT_FLOAT_EQ(*std::min_element(scores.begin(), scores.end()), 0.2f + 0.003f * static_cast<float>(n - 44));

    // Only ties: the first 64 in column order.
    cv::Mat flat = cv::Mat::zeros(40, 60, CV_32F);
    for (int c = 1; c < 60; c += 6) {
        for (int r = 1; r < 40; r += 4) {
            flat.at<float>(r, c) = 0.5f;
        }
    }
    const auto tied = peaksOf(flat);
    ASSERT_EQ(tied.size(), kMaxPeaksPerMap);
    EXPECT_EQ(tied.back().position, cv::Point2f(37, 13));
}

// The heat map of a payload that once cost half a second: noise, enlarged as the decoder enlarges
// it, holds hundreds of peaks; 64 stay.
TEST(HumanPosePeaks, NoiseHeatMapKeeps64Peaks) {
    cv::Mat noise(32, 57, CV_32F);
    cv::RNG(20261218).fill(noise, cv::RNG::UNIFORM, 0.0f, 1.0f);
    cv::Mat enlarged;
    cv::resize(noise, enlarged, cv::Size(), 4, 4, cv::INTER_CUBIC);
    const auto peaks = peaksOf(enlarged);
    EXPECT_EQ(peaks.size(), kMaxPeaksPerMap);
    float lowestKept = 1e9f;
    for (const Peak& peak : peaks) {
        lowestKept = std::min(lowestKept, peak.score);
    }
    // The ones left out score no higher than the lowest kept: count the map's peaks above it.
    int above = 0;
    for (int r = 1; r + 1 < enlarged.rows; ++r) {
        for (int c = 1; c + 1 < enlarged.cols; ++c) {
            const float v = enlarged.at<float>(r, c);
            if (v > lowestKept && v > enlarged.at<float>(r - 1, c) && v > enlarged.at<float>(r + 1, c) &&
                v > enlarged.at<float>(r, c - 1) && v > enlarged.at<float>(r, c + 1)) {
                ++above;
            }
        }
    }
    EXPECT_LE(above, static_cast<int>(kMaxPeaksPerMap));
}

// Peaks of keypoints (from 1) at positions, with global ids in map order.
std::vector<std::vector<Peak>> placePeaks(const std::vector<std::tuple<int, cv::Point2f, float>>& peaks) {
    std::vector<std::vector<Peak>> all(18);
    for (const auto& [keypoint, at, score] : peaks) {
        all[static_cast<std::size_t>(keypoint - 1)].push_back({0, at, score});
    }
    int id = 0;
    for (auto& list : all) {
        for (auto& peak : list) {
            peak.id = id++;
        }
    }
    return all;
}

// The limb's field (value v in its direction) on a 3-pixel-wide band along the segment.
void drawLimb(std::vector<cv::Mat>& pafs, int limb, cv::Point2f from, cv::Point2f to, float v = 1.0f) {
    const LimbNumbers& n = kLimbNumbers[limb];
    const cv::Point2f d = to - from;
    const cv::Point2f u = d / std::sqrt(d.dot(d));
    for (int s = 0; s <= 100; ++s) {
        const cv::Point2f p = from + d * (s / 100.0f);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const cv::Point at(static_cast<int>(std::lround(p.x)) + dx, static_cast<int>(std::lround(p.y)) + dy);
                pafs[static_cast<std::size_t>(n.mapX - 19)].at<float>(at) = u.x * v;
                pafs[static_cast<std::size_t>(n.mapY - 19)].at<float>(at) = u.y * v;
            }
        }
    }
}

std::vector<HumanPose> group(const std::vector<std::vector<Peak>>& peaks, const std::vector<cv::Mat>& pafs) {
    return groupPeaksToPoses(peaks, pafs, 18, 0.05f, 0.5f, 3, 0.2f);
}

TEST(HumanPoseGrouping, HandMadeLimbs) {
    const cv::Point2f neck(40, 30), shoulder(60, 32), elbow(62, 60);
    const auto peaks = placePeaks({{2, neck, 0.2f}, {3, shoulder, 0.2f}, {4, elbow, 0.3f}});

    // Three joints whose record score is 0.9: a pose of score 0.9 × 2.
    auto pafs = zeroMaps(38);
    drawLimb(pafs, 0, neck, shoulder, 0.1f);
    drawLimb(pafs, 2, shoulder, elbow, 0.1f);
    auto poses = group(peaks, pafs);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_NEAR(poses[0].score, 1.8f, 1e-5);
    EXPECT_EQ(poses[0].keypoints[1], neck + cv::Point2f(0.5f, 0.5f));
    EXPECT_EQ(poses[0].keypoints[3], elbow + cv::Point2f(0.5f, 0.5f));
    EXPECT_EQ(poses[0].keypoints[0], cv::Point2f(-1, -1));

    // Two joints only: dropped.
    pafs = zeroMaps(38);
    drawLimb(pafs, 0, neck, shoulder, 0.1f);
    EXPECT_TRUE(group(peaks, pafs).empty());

    // One sample just below the sample threshold breaks the second limb.
    pafs = zeroMaps(38);
    drawLimb(pafs, 0, neck, shoulder);
    drawLimb(pafs, 2, shoulder, elbow);
    const cv::Point2f d = elbow - shoulder;
    const cv::Point sample(static_cast<int>(std::nearbyint(shoulder.x + d.x * 5 / 9)),
                           static_cast<int>(std::nearbyint(shoulder.y + d.y * 5 / 9)));
    const cv::Point2f u = d / std::sqrt(d.dot(d));
    pafs[14].at<float>(sample) = 0.049f * u.x;
    pafs[15].at<float>(sample) = 0.049f * u.y;
    EXPECT_TRUE(group(peaks, pafs).empty());

    EXPECT_TRUE(group(std::vector<std::vector<Peak>>(18), zeroMaps(38)).empty());
}

// Without a keypoint-3 peak, limb 0 leaves the neck as a single-joint record that later limbs
// from the neck extend.
TEST(HumanPoseGrouping, MissingShoulderLeavesTheNeckToLaterLimbs) {
    const cv::Point2f neck(40, 30), leftShoulder(20, 31), leftElbow(18, 58);
    const auto peaks = placePeaks({{2, neck, 0.5f}, {6, leftShoulder, 0.5f}, {7, leftElbow, 0.5f}});
    auto pafs = zeroMaps(38);
    drawLimb(pafs, 1, neck, leftShoulder);
    drawLimb(pafs, 4, leftShoulder, leftElbow);
    const auto poses = group(peaks, pafs);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].keypoints[1], neck + cv::Point2f(0.5f, 0.5f));
    EXPECT_EQ(poses[0].keypoints[5], leftShoulder + cv::Point2f(0.5f, 0.5f));
    EXPECT_EQ(poses[0].keypoints[6], leftElbow + cv::Point2f(0.5f, 0.5f));
    EXPECT_EQ(poses[0].keypoints[2], cv::Point2f(-1, -1));
}

TEST(HumanPoseCorrection, ResizedMapUnitsToImagePixels) {
    const Human_OpenposeZ decoder;
    std::vector<HumanPose> poses(1);
    poses[0].keypoints = {{114, 64}, {0, 0}, {-1, -1}, {228, 128}};
    decoder.correctCoordinates(poses, cv::Size(228, 128), cv::Size(640, 400));
    EXPECT_FLOAT_EQ(poses[0].keypoints[0].x, 320);
    EXPECT_FLOAT_EQ(poses[0].keypoints[0].y, 200);
    EXPECT_EQ(poses[0].keypoints[1], cv::Point2f(0, 0));
    EXPECT_EQ(poses[0].keypoints[2], cv::Point2f(-1, -1));
    EXPECT_EQ(poses[0].keypoints[3], cv::Point2f(640, 400));
}

// A standing person in map units (32 × 57 map), keypoints from 1, relative to its neck.
const std::array<cv::Point2f, 18> kSkeleton = {{
    {0.1f, -3.1f},  {0, 0},          {-3.1f, 0.3f},  {-4.2f, 4.4f},  {-4.6f, 8.2f},  {3.1f, 0.2f},
    {4.3f, 4.2f},   {4.7f, 8.4f},    {-1.8f, 9.3f},  {-2.1f, 14.6f}, {-2.3f, 19.7f}, {1.9f, 9.2f},
    {2.2f, 14.4f},  {2.4f, 19.6f},   {-0.8f, -3.9f}, {0.9f, -3.8f},  {-2.1f, -3.4f}, {2.1f, -3.3f},
}};

void plantSkeleton(cnn::PoseTensor& tensor, cv::Point2f neck, std::optional<int> leftOut) {
    for (int k = 0; k < 18; ++k) {
        if (leftOut != k + 1) {
            tensor.plantKeypoint(k, neck + kSkeleton[static_cast<std::size_t>(k)], 0.8f);
        }
    }
    for (const LimbNumbers& limb : kLimbNumbers) {
        tensor.plantLimb(limb.mapX - 19, limb.mapY - 19, neck + kSkeleton[static_cast<std::size_t>(limb.a - 1)],
                         neck + kSkeleton[static_cast<std::size_t>(limb.b - 1)], 0.8f);
    }
}

class HumanPoseDecoding : public ::testing::Test {
protected:
    TestFolder folder;
    FqSlam::VSC_Private engine;

    void SetUp() override {
        engine.m_cnn_signal.connect([](std::vector<FqSlam::object>) {});
        engine.m_cnn_source = 3;
        engine.setCnnSourceSize({640, 400});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = engine.setCNNDescriptor(
            folder.write("d.json", R"({"version": 1, "type": "openpose", "threshold": 0.5, "classes": ["person"]})"));
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
    }

    std::vector<FqSlam::object> decode(const cnn::PoseTensor& tensor) {
        const cnn::Bytes data = cnn::halves(tensor.values);
        EXPECT_TRUE(engine.parseCNN(data.data(), static_cast<unsigned>(data.size()), 0));
        return engine.m_cnn_queue.pop();
    }
};

// Where a planted map position lands in the image: the centre of its map pixel, scaled.
cv::Point2d imagePosition(cv::Point2f map) { return {(map.x + 0.5) * 640 / 57, (map.y + 0.5) * 400 / 32}; }

TEST_F(HumanPoseDecoding, OneAndTwoSkeletonsOffTheMapGrid) {
    // One resized-map pixel, in image pixels.
    const double toleranceX = 640.0 / 228;
    const double toleranceY = 400.0 / 128;
    const std::vector<cv::Point2f> necks = {{13.37f, 7.61f}, {41.72f, 8.29f}};
    for (std::size_t count : {1u, 2u}) {
        cnn::PoseTensor tensor;
        for (std::size_t p = 0; p < count; ++p) {
            plantSkeleton(tensor, necks[p], p == 0 ? std::optional<int>(18) : std::nullopt);
        }
        const auto objects = decode(tensor);
        ASSERT_EQ(objects.size(), count);
        for (const FqSlam::object& o : objects) {
            EXPECT_EQ(o.shape, 1);
            EXPECT_EQ(o.typeID, -1);
            EXPECT_TRUE(o.type.empty());
            EXPECT_GT(o.confidence, 0);
            ASSERT_EQ(o.keypoints.size(), 18u);
            // Which planted skeleton this is: the neck's side of the image.
            const std::size_t p = o.keypoints[1].x < 320 ? 0 : 1;
            double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
            for (int k = 0; k < 18; ++k) {
                const auto& got = o.keypoints[static_cast<std::size_t>(k)];
                EXPECT_EQ(got.confidence, -1);
                if (p == 0 && k == 17) {
                    EXPECT_EQ(got.x, -1);
                    EXPECT_EQ(got.y, -1);
                    continue;
                }
                const cv::Point2d want = imagePosition(necks[p] + kSkeleton[static_cast<std::size_t>(k)]);
                EXPECT_NEAR(got.x, want.x, toleranceX) << "skeleton " << p << " keypoint " << k + 1;
                EXPECT_NEAR(got.y, want.y, toleranceY) << "skeleton " << p << " keypoint " << k + 1;
                left = std::min(left, got.x);
                right = std::max(right, got.x);
                top = std::min(top, got.y);
                bottom = std::max(bottom, got.y);
            }
            EXPECT_DOUBLE_EQ(o.x, left);
            EXPECT_DOUBLE_EQ(o.y, top);
            EXPECT_DOUBLE_EQ(o.width, right - left);
            EXPECT_DOUBLE_EQ(o.height, bottom - top);
        }
    }
}

TEST_F(HumanPoseDecoding, TurnedForTheToFSourceWithMissingKeypointsKept) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(engine.setCNNDescriptor(folder.write(
        "t.json", R"({"version": 1, "type": "openpose", "threshold": 0.5, "classes": ["person"], "flip_tof": true})")));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    cnn::PoseTensor tensor;
    plantSkeleton(tensor, {20.4f, 7.3f}, 18);
    const auto objects = decode(tensor);
    ASSERT_EQ(objects.size(), 1u);
    const auto& k = objects[0].keypoints;
    EXPECT_EQ(k[17].x, -1);
    EXPECT_EQ(k[17].y, -1);
    const cv::Point2d neck = imagePosition({20.4f, 7.3f});
    EXPECT_NEAR(k[1].x, 640 - neck.x, 640.0 / 228);
    EXPECT_NEAR(k[1].y, 400 - neck.y, 400.0 / 128);
}

}  // namespace
}  // namespace wq::test
