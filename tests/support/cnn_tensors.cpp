/*
 * Builds decoder inputs backwards: a caller names the boxes, keypoints or limbs to be found, and
 * the code writes the raw values that decode to them. Grid and pose tensors stay plain float
 * arrays while they are planted, through index arithmetic or matrix views over the same memory.
 * Converting to a payload comes last, because it copies the values as halves and later planting
 * does not reach those bytes.
 */
#include "tests/support/cnn_tensors.h"

#include <cmath>
#include <cstring>

namespace wq::test::cnn {

namespace {

// The 26 × 26 grid fills 26·26·3·14 = 28,392 values, so the 24 values before this offset belong to
// neither grid and stay zero.
constexpr std::size_t kGridBValue = 28416;
// Width and height in network input pixels: rows 0 to 2 serve the 26 grid, rows 3 to 5 the 13
// grid.
constexpr double kAnchors[6][2] = {{10, 14}, {23, 27}, {37, 58}, {81, 82}, {135, 169}, {344, 319}};

}  // namespace

Bytes halves(const std::vector<float>& values) {
    Bytes bytes(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const uint16_t bits = cv::float16_t(values[i]).bits();
        bytes[2 * i] = static_cast<uint8_t>(bits & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
    }
    return bytes;
}

Bytes cnnPayload(const std::vector<float>& values, uint32_t parameter, uint32_t time32) {
    Bytes bytes(16, 0);
    bytes[0] = 17;
    std::memcpy(bytes.data() + 4, &parameter, 4);
    std::memcpy(bytes.data() + 8, &time32, 4);
    const Bytes data = halves(values);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<float> boxList(const std::vector<BoxRecord>& records, bool terminated) {
    std::vector<float> values;
    for (const BoxRecord& r : records) {
        values.insert(values.end(), {r.image, r.classId, r.score, r.xmin, r.ymin, r.xmax, r.ymax});
    }
    if (terminated) {
        // The terminator is a full record, so the length stays a multiple of 7.
        values.insert(values.end(), {-1, 0, 0, 0, 0, 0, 0});
    }
    return values;
}

float& GridTensor::at(int side, int anchor, int plane, int row, int col) {
    const std::size_t base = side == 26 ? 0 : kGridBValue;
    // Side 13, anchor 1, plane 4, row 6, column 6 gives ((18·13 + 6)·13 + 6) = 3126 past the
    // grid's base. Indices are not checked.
    return values[base + static_cast<std::size_t>(((anchor * 14 + plane) * side + row) * side + col)];
}

// The box needs a positive size, for the logarithms, and a centre inside the image: a centre at
// xmax = width would give column `side`, one past the row.
void GridTensor::plantBox(int side, int anchor, double xmin, double ymin, double xmax, double ymax, int width,
                          int height, float score, int classId) {
    // The inverse of the decoder: centre and size in the 416 × 416 network input.
    const double cx = (xmin + xmax) / 2 * 416 / width;
    const double cy = (ymin + ymax) / 2 * 416 / height;
    const double w = (xmax - xmin) * 416 / width;
    const double h = (ymax - ymin) * 416 / height;
    const int col = static_cast<int>(std::floor(cx * side / 416));
    const int row = static_cast<int>(std::floor(cy * side / 416));
    const double* anchorSize = kAnchors[(side == 26 ? 0 : 3) + anchor];
    // The fraction within the cell, in [0, 1): x from 100 to 200 on a 640-wide source has cx =
    // 97.5, which on the 13 grid is 3.047, so column 3 and 0.047.
    at(side, anchor, 0, row, col) = static_cast<float>(cx * side / 416 - col);
    at(side, anchor, 1, row, col) = static_cast<float>(cy * side / 416 - row);
    at(side, anchor, 2, row, col) = static_cast<float>(std::log(w / anchorSize[0]));
    at(side, anchor, 3, row, col) = static_cast<float>(std::log(h / anchorSize[1]));
    at(side, anchor, 4, row, col) = score;
    // Other class planes are left alone, so a second box in the same cell and anchor replaces the
    // geometry but keeps the first one's class score.
    at(side, anchor, 5 + classId, row, col) = 1.0f;
}

cv::Mat PoseTensor::heatMap(int keypoint) {
    // The matrix borrows the vector's memory: writes land in the tensor, and the view must not
    // outlive it or a resize.
    return cv::Mat(kHeight, kWidth, CV_32F, values.data() + std::size_t(38 + keypoint) * kWidth * kHeight);
}

cv::Mat PoseTensor::pafMap(int index) {
    return cv::Mat(kHeight, kWidth, CV_32F, values.data() + std::size_t(index) * kWidth * kHeight);
}

void PoseTensor::plantKeypoint(int keypoint, cv::Point2f at, float sigma, float peak) {
    cv::Mat map = heatMap(keypoint);
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            const float dx = static_cast<float>(col) - at.x;
            const float dy = static_cast<float>(row) - at.y;
            const float v = peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            // The maximum lets several people share one map without erasing each other's bumps.
            // Off-centre peaks sample lower: at (13.37, 7.61) with sigma 0.8 the best pixel holds
            // about 0.80.
            map.at<float>(row, col) = std::max(map.at<float>(row, col), v);
        }
    }
}

void PoseTensor::plantLimb(int pafX, int pafY, cv::Point2f from, cv::Point2f to, float halfWidth) {
    cv::Mat mapX = pafMap(pafX);
    cv::Mat mapY = pafMap(pafY);
    const cv::Point2f d = to - from;
    const float length = std::sqrt(d.dot(d));
    const cv::Point2f u = d / length;
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            const cv::Point2f p(static_cast<float>(col) - from.x, static_cast<float>(row) - from.y);
            const float along = p.dot(u);
            const float across = std::abs(p.x * u.y - p.y * u.x);
            // A rectangle lengthened by halfWidth at both ends. Coincident endpoints make the
            // direction NaN, so every test fails and nothing is written.
            if (along >= -halfWidth && along <= length + halfWidth && across <= halfWidth) {
                // Overwrites, since components may be negative and a maximum would lose them;
                // where limbs overlap, the later one wins.
                mapX.at<float>(row, col) = u.x;
                mapY.at<float>(row, col) = u.y;
            }
        }
    }
}

PoseTensor twoSkeletons() {
    // Neck-relative keypoints of a standing person, in map pixels; limbs as the network numbers them.
    static const cv::Point2f skeleton[18] = {
        {0.1f, -3.1f}, {0, 0},         {-3.1f, 0.3f}, {-4.2f, 4.4f},  {-4.6f, 8.2f},  {3.1f, 0.2f},
        {4.3f, 4.2f},  {4.7f, 8.4f},   {-1.8f, 9.3f}, {-2.1f, 14.6f}, {-2.3f, 19.7f}, {1.9f, 9.2f},
        {2.2f, 14.4f}, {2.4f, 19.6f},  {-0.8f, -3.9f}, {0.9f, -3.8f}, {-2.1f, -3.4f}, {2.1f, -3.3f},
    };
    // Two keypoints counted from 1, then the x and y maps counted from 19, hence the subtractions
    // below: {2, 3, 31, 32} runs from keypoint 1 to 2 in maps 12 and 13.
    static const int limbs[19][4] = {
        {2, 3, 31, 32},   {2, 6, 39, 40},   {3, 4, 33, 34},   {4, 5, 35, 36},   {6, 7, 41, 42},
        {7, 8, 43, 44},   {2, 9, 19, 20},   {9, 10, 21, 22},  {10, 11, 23, 24}, {2, 12, 25, 26},
        {12, 13, 27, 28}, {13, 14, 29, 30}, {2, 1, 47, 48},   {1, 15, 49, 50},  {15, 17, 53, 54},
        {1, 16, 51, 52},  {16, 18, 55, 56}, {3, 17, 37, 38},  {6, 18, 45, 46},
    };
    PoseTensor tensor;
    for (const cv::Point2f neck : {cv::Point2f(13.37f, 7.61f), cv::Point2f(41.72f, 8.29f)}) {
        for (int k = 0; k < 18; ++k) {
            tensor.plantKeypoint(k, neck + skeleton[k], 0.8f);
        }
        for (const auto& limb : limbs) {
            tensor.plantLimb(limb[2] - 19, limb[3] - 19, neck + skeleton[limb[0] - 1], neck + skeleton[limb[1] - 1], 0.8f);
        }
    }
    return tensor;
}

}  // namespace wq::test::cnn
