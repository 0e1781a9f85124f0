// Disparity to depth for on-device stereo depth frames: depth = baseline × focal factor / d, then
// one 3 × 3 smoothing pass that averages only neighbours of about the same valid depth.
#include "transport/vsc/include/vsc.h"

#include "transport/vsc/src/vsc_log.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace FqSlam {

namespace log = wq::vsc::log;

namespace {

constexpr double kBaseline_m = 0.08;
constexpr double kFocalFactor = 200.0;
constexpr float kNoDepth = 100.0f;
constexpr float kMinValid = 0.05f;
constexpr float kSameDepth = 0.1f;
constexpr int kMinSupport = 4;

// Depth per disparity, and whether a neighbour of disparity o counts for a pixel of disparity v:
// o is a valid depth, and close to v's depth unless v itself is no depth. Both depend only on the
// two bytes, so the filter works on the disparities with these tables.
struct Tables {
    std::array<float, 256> depth{};
    std::array<std::array<uint8_t, 256>, 256> counts{};

    Tables() {
        depth[0] = kNoDepth;
        for (int d = 1; d < 256; ++d) {
            depth[d] = static_cast<float>(kBaseline_m * kFocalFactor / d);
        }
        for (int v = 0; v < 256; ++v) {
            const bool centreInvalid = depth[v] <= kMinValid || depth[v] >= kNoDepth;
            for (int o = 0; o < 256; ++o) {
                const bool valid = depth[o] > kMinValid && depth[o] < kNoDepth;
                counts[v][o] = valid && (centreInvalid || std::fabs(depth[v] - depth[o]) < kSameDepth);
            }
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

// Mirror without repeating the border (-1 -> 1, n -> n - 2); a side of 1 maps to 0.
inline int reflect101(int i, int n) {
    if (n == 1) {
        return 0;
    }
    if (i < 0) {
        return -i;
    }
    if (i >= n) {
        return 2 * (n - 1) - i;
    }
    return i;
}

// Depth of w × h disparities, smoothed once with radius 1: the mean of the counting neighbours
// (the pixel itself included) when at least 4 count, else no depth.
void depthSmoothed(const uint8_t* disparity, float* out, int w, int h) {
    const Tables& t = tables();
    for (int y = 0; y < h; ++y) {
        const uint8_t* rows[3] = {disparity + static_cast<std::size_t>(reflect101(y - 1, h)) * w,
                                  disparity + static_cast<std::size_t>(y) * w,
                                  disparity + static_cast<std::size_t>(reflect101(y + 1, h)) * w};
        float* target = out + static_cast<std::size_t>(y) * w;
        const auto cell = [&](int x, int left, int right) {
            const uint8_t* counts = t.counts[rows[1][x]].data();
            float sum = 0.0f;
            int count = 0;
            for (const uint8_t* row : rows) {
                for (const int column : {left, x, right}) {
                    const uint8_t o = row[column];
                    const uint8_t counted = counts[o];
                    sum += counted ? t.depth[o] : 0.0f;
                    count += counted;
                }
            }
            target[x] = count >= kMinSupport ? sum / static_cast<float>(count) : kNoDepth;
        };
        cell(0, reflect101(-1, w), reflect101(1, w));
        for (int x = 1; x < w - 1; ++x) {
            cell(x, x - 1, x + 1);
        }
        if (w > 1) {
            cell(w - 1, w - 2, reflect101(w, w));
        }
    }
}

}  // namespace

void VSC::convertDisparityToDepth(std::shared_ptr<stereo_depth> frame) {
    if (!frame) {
        log::error("convertDisparityToDepth: no frame");
        return;
    }
    const uint64_t n = uint64_t{frame->width} * frame->height;
    // Only a disparity frame whose bytes cover its size; this also refuses a second conversion.
    if (frame->kind != 0 || n == 0 || !frame->data || frame->dataSize < n ||
        n > std::numeric_limits<uint32_t>::max() / sizeof(float)) {
        log::error("convertDisparityToDepth: not a disparity frame (kind {}, {} x {}, {} bytes)", frame->kind,
                   frame->width, frame->height, frame->dataSize);
        return;
    }
    ByteBuffer result = makeByteBuffer(n * sizeof(float));
    // new[] storage is aligned for float.
    depthSmoothed(frame->data.get(), reinterpret_cast<float*>(result.get()), static_cast<int>(frame->width),
                  static_cast<int>(frame->height));
    frame->data.swap(result);
    frame->dataSize = static_cast<uint32_t>(n * sizeof(float));
    frame->kind = 1;
}

}  // namespace FqSlam
