// Decoding the device's neural-network result tensors (little-endian half-precision values): the
// grid detector's outputs with their anchors, box overlap, and the fixed layouts' sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace FqSlam {

// Bytes of the fixed layouts: two grids (26 × 26 at 0, 13 × 13 at 56,832) of 3 anchors × 14 planes.
constexpr std::size_t kYoloGridBOffset = 56832;
constexpr std::size_t kYoloPayloadBytes = 71028;
constexpr int kYoloPlanes = 14;  // 4 box values, objectness, 9 class scores
constexpr int kYoloClasses = 9;
constexpr int kYoloAnchors = 3;
constexpr int kYoloInputSize = 416;
constexpr std::size_t kTensorFlowRecordBytes = 14;  // 7 halves

// A grid detection before conversion, in pixels of the source image.
struct DetectionObject {
    int32_t xmin = 0;
    int32_t ymin = 0;
    int32_t xmax = 0;
    int32_t ymax = 0;
    int32_t class_id = 0;
    float confidence = 0;
};

// One output grid's anchors: the 26 × 26 grid uses the three smallest, every other grid the rest.
struct YoloParams {
    int num = kYoloAnchors;
    int classes = kYoloClasses;
    int coords = 4;
    std::array<std::pair<double, double>, kYoloAnchors> anchors{};  // width, height in input pixels

    explicit YoloParams(int side);
    static std::array<std::pair<double, double>, kYoloAnchors> computeAnchors(const std::array<int, kYoloAnchors>& mask);
};

// Appends the detections of one grid of `side` × `side` cells whose values (halves, the layout's
// order) start at `values`; the caller has checked that the whole grid is present.
void ParseYOLOV3Output(const uint8_t* values, int side, int resizedHeight, int resizedWidth, int sourceHeight,
                       int sourceWidth, double threshold, std::vector<DetectionObject>& detections);

// Overlap over union of two boxes; 0 when the union is empty.
double IntersectionOverUnion(const DetectionObject& a, const DetectionObject& b);

// The little-endian half at value `index`, widened.
float halfAt(const uint8_t* halves, std::size_t index);
void widenHalves(const uint8_t* halves, std::size_t count, float* out);

}  // namespace FqSlam
