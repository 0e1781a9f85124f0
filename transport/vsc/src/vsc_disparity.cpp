// Disparity to depth for on-device stereo depth frames: depth = baseline × focal factor / d, then
// one 3 × 3 smoothing pass that averages only neighbours of about the same valid depth.
#include "transport/vsc/include/vsc.h"

#include "transport/vsc/src/vsc_log.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace FqSlam {

namespace log = wq::vsc::log;

namespace {

constexpr double kBaseline_m = 0.08;
constexpr double kFocalFactor = 200.0;
constexpr int kFilterPasses = 1;
constexpr float kNoDepth = 100.0f;
constexpr float kMinValid = 0.05f;
constexpr float kSameDepth = 0.1f;
constexpr int kMinSupport = 4;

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

struct Support {
    float sum = 0.0f;
    int count = 0;
    // A neighbour counts when it is a valid depth close to v, or when v itself is no depth.
    inline void add(float v, float o, bool centreInvalid) {
        if (o > kMinValid && o < kNoDepth && (centreInvalid || std::fabs(v - o) < kSameDepth)) {
            sum += o;
            ++count;
        }
    }
    float result() const { return count >= kMinSupport ? sum / static_cast<float>(count) : kNoDepth; }
};

// One pass of radius 1 over w × h floats.
void smooth(const float* in, float* out, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const float* rows[3] = {in + static_cast<std::size_t>(reflect101(y - 1, h)) * w,
                                in + static_cast<std::size_t>(y) * w,
                                in + static_cast<std::size_t>(reflect101(y + 1, h)) * w};
        float* target = out + static_cast<std::size_t>(y) * w;
        const auto cell = [&](int x, int left, int right) {
            const float v = rows[1][x];
            const bool centreInvalid = v <= kMinValid || v >= kNoDepth;
            Support support;
            for (const float* row : rows) {
                support.add(v, row[left], centreInvalid);
                support.add(v, row[x], centreInvalid);
                support.add(v, row[right], centreInvalid);
            }
            target[x] = support.result();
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
    std::array<float, 256> depthOf{};
    depthOf[0] = kNoDepth;
    for (int d = 1; d < 256; ++d) {
        depthOf[d] = static_cast<float>(kBaseline_m * kFocalFactor / d);
    }
    const int w = static_cast<int>(frame->width);
    const int h = static_cast<int>(frame->height);
    std::vector<float> depth(n);
    const uint8_t* disparity = frame->data.get();
    for (uint64_t i = 0; i < n; ++i) {
        depth[i] = depthOf[disparity[i]];
    }
    ByteBuffer result = makeByteBuffer(n * sizeof(float));
    auto* output = reinterpret_cast<float*>(result.get());  // new[] storage is aligned for float
    std::vector<float> scratch;
    for (int pass = 0; pass < kFilterPasses; ++pass) {
        if (pass > 0) {
            scratch.assign(output, output + n);
        }
        smooth(pass == 0 ? depth.data() : scratch.data(), output, w, h);
    }
    frame->data.swap(result);
    frame->dataSize = static_cast<uint32_t>(n * sizeof(float));
    frame->kind = 1;
}

}  // namespace FqSlam
