// Bottom-up human pose decoding: 18 keypoint heat maps and 19 limbs' part-affinity maps (half
// precision, 32 × 57 each) become poses of 18 keypoints in the pixels of the source image.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace human_openpose_z {

constexpr int kKeypoints = 18;
constexpr int kPafMaps = 38;
constexpr int kMapWidth = 57;
constexpr int kMapHeight = 32;
constexpr std::size_t kMapBytes = std::size_t{kMapWidth} * kMapHeight * 2;
constexpr std::size_t kPafBlockBytes = kMapBytes * kPafMaps;    // 138,624, at byte 0
constexpr std::size_t kHeatBlockBytes = kMapBytes * kKeypoints;  // 65,664, after the affinity maps
constexpr std::size_t kPayloadBytes = kPafBlockBytes + kHeatBlockBytes;

// A limb: keypoint indexes A and B (from 0) and its x and y part-affinity map indexes.
struct Limb {
    int a;
    int b;
    int pafX;
    int pafY;
};
extern const std::array<Limb, 19> kLimbs;

struct Peak {
    int id = 0;
    cv::Point2f position;  // resized-map pixels
    float score = 0;
};

struct TwoJointsConnection {
    int first = 0;  // peak ids
    int second = 0;
    float score = 0;
};

struct HumanPoseByPeaksIndices {
    explicit HumanPoseByPeaksIndices(int keypointsNumber) : peakIndices(static_cast<std::size_t>(keypointsNumber), -1) {}
    std::vector<int> peakIndices;  // -1: none
    int jointCount = 0;
    float score = 0;
};

struct HumanPose {
    std::vector<cv::Point2f> keypoints;  // (-1, -1): missing
    float score = 0;
};

class Human_OpenposeZ {
public:
    int upscale = 4;
    float peakMinDistance = 3.0f;
    float sampleScoreThreshold = 0.05f;
    float sampleRatioThreshold = 0.5f;
    float minMeanScore = 0.2f;
    int minJoints = 3;
    cv::Vec4i pad{0, 0, 0, 0};  // top, left, bottom, right
    int stride = 8;

    // The device's blocks (little-endian halves), the source image size in pixels.
    std::vector<HumanPose> postprocessCurr(const uint8_t* heatMaps, const uint8_t* pafs, int width, int height) const;
    std::vector<HumanPose> postprocess(const uint8_t* heatMaps, int heatMapCount, const uint8_t* pafs, int pafCount,
                                       int mapWidth, int mapHeight, const cv::Size& imageSize) const;
    // On resized maps; keypoints in resized-map pixels.
    std::vector<HumanPose> extractPoses(const std::vector<cv::Mat>& heatMaps, const std::vector<cv::Mat>& pafs) const;
    void resizeFeatureMaps(std::vector<cv::Mat>& maps) const;
    void correctCoordinates(std::vector<HumanPose>& poses, const cv::Size& resizedMapSize,
                            const cv::Size& imageSize) const;
};

// Most peaks kept per heat map. A person contributes one peak to each map, so real results stay
// unchanged; a map of noise would otherwise make the limb pairing quadratic in its peaks.
constexpr std::size_t kMaxPeaksPerMap = 64;

// The peaks of one heat map, in column order; ids count from 0 on that map. At most
// kMaxPeaksPerMap: the highest-scoring, ties to the earlier position.
void findPeaks(const std::vector<cv::Mat>& heatMaps, float minPeaksDistance, std::vector<std::vector<Peak>>& allPeaks,
               int heatMapId);

// Links peaks of neighbouring keypoints along the limbs and groups the links into poses. Peak ids
// are indexes into the concatenation of `allPeaks`.
std::vector<HumanPose> groupPeaksToPoses(const std::vector<std::vector<Peak>>& allPeaks,
                                         const std::vector<cv::Mat>& pafs, std::size_t keypointsNumber,
                                         float midPointsScoreThreshold, float foundMidPointsRatioThreshold,
                                         int minJointsNumber, float minSubsetScore);

class FindPeaksBody : public cv::ParallelLoopBody {
public:
    FindPeaksBody(const std::vector<cv::Mat>& heatMaps, float minPeaksDistance,
                  std::vector<std::vector<Peak>>& peaksFromHeatMap)
        : m_heatMaps(heatMaps), m_minPeaksDistance(minPeaksDistance), m_peaks(peaksFromHeatMap) {}
    void operator()(const cv::Range& range) const override;

private:
    const std::vector<cv::Mat>& m_heatMaps;
    float m_minPeaksDistance;
    std::vector<std::vector<Peak>>& m_peaks;
};

}  // namespace human_openpose_z
