// Builders of the neural-network result tensors the device sends in kind-17 payloads (half
// precision, little-endian) from float arrays, with planting helpers.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace wq::test::cnn {

using Bytes = std::vector<uint8_t>;

// Each value rounded to the nearest half (cv::float16_t), little-endian.
Bytes halves(const std::vector<float>& values);

// A kind-17 payload: 16-byte header with the parameter word at byte 4, then the halves.
Bytes cnnPayload(const std::vector<float>& values, uint32_t parameter, uint32_t time32 = 0);

// Box-list layout: records of 7 values; a record with image id -1 ends the list.
struct BoxRecord {
    float image = 0;
    float classId = 0;
    float score = 0;
    float xmin = 0;
    float ymin = 0;
    float xmax = 0;
    float ymax = 0;
};
std::vector<float> boxList(const std::vector<BoxRecord>& records, bool terminated = true);

// Grid layout: a 26 × 26 grid at value 0 and a 13 × 13 grid at value 28,416, each 3 anchors × 14
// planes (box x, y, w, h, objectness, 9 class scores) of side × side values in rows.
struct GridTensor {
    static constexpr std::size_t kValues = 35514;  // 71,028 bytes
    std::vector<float> values = std::vector<float>(kValues, 0.0f);

    float& at(int side, int anchor, int plane, int row, int col);
    // Plants one detection of class `classId` whose decoded corners on a `width` × `height` source
    // are (xmin, ymin, xmax, ymax): the cell holding the box centre gets the box values, objectness
    // `score` and class score 1. Anchor sizes are the network's (10,14 … 344,319).
    void plantBox(int side, int anchor, double xmin, double ymin, double xmax, double ymax, int width, int height,
                  float score, int classId);
};

// Pose layout: 38 part-affinity maps, then 18 heat maps, each 32 rows × 57 columns.
struct PoseTensor {
    static constexpr int kWidth = 57;
    static constexpr int kHeight = 32;
    std::vector<float> values = std::vector<float>(std::size_t{56} * kWidth * kHeight, 0.0f);

    cv::Mat heatMap(int keypoint);  // a view, keypoint from 0
    cv::Mat pafMap(int index);      // a view, affinity map index from 0
    // A Gaussian bump (kept as the maximum with what is there) centred at map position (x, y).
    void plantKeypoint(int keypoint, cv::Point2f at, float sigma = 1.0f, float peak = 1.0f);
    // The limb's unit direction in its two affinity maps on every pixel within `halfWidth` of the
    // segment from `from` to `to` (map positions).
    void plantLimb(int pafX, int pafY, cv::Point2f from, cv::Point2f to, float halfWidth = 1.0f);
};

// Two standing persons side by side, every keypoint and limb planted (necks at map positions
// (13.37, 7.61) and (41.72, 8.29)).
PoseTensor twoSkeletons();

}  // namespace wq::test::cnn
