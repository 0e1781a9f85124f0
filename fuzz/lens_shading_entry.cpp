// The lens-shading gain file: the input's first four bytes are the claimed image width and height
// (16-bit little-endian), the rest is the file, in a buffer of exactly its length. An accepted file
// must hold two tables of that size whose floats encode back to the same bytes (this host is
// little-endian, as the file).
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/surface/lens_shading.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace wq::fuzz {

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const int width = int(data[0]) | int(data[1]) << 8;
    const int height = int(data[2]) | int(data[3]) << 8;
    const std::size_t n = size - 4;
    std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[n]);
    std::memcpy(file.get(), data + 4, n);
    std::vector<float> gains;
    try {
        gains = sr::parseLensShadingGains(std::span<const std::uint8_t>(file.get(), n), width, height, "fuzz");
    } catch (const std::runtime_error&) {
        return;
    }
    if (gains.size() != 2 * std::size_t(width) * std::size_t(height) || gains.size() * 4 != n)
        finding("accepted gains of another size than claimed");
    if (std::memcmp(gains.data(), file.get(), n) != 0) finding("gains do not encode back to the file's bytes");
}

}  // namespace wq::fuzz
