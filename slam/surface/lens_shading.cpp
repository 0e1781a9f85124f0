/*
 * Multiplies fisheye pixels by per-pixel gains read from a binary file holding one gain plane for
 * each of two cameras. Both correction functions check the camera and the image first, then fetch
 * the shared table, pick the camera's plane and scale pixel by pixel. The table is loaded on the
 * first correction and kept for the process, so that first image fixes the size later images must
 * have. The path and the table share one mutex; the pixel loops run outside it. Bad input and file
 * errors are reported as exceptions.
 */
#include "slam/surface/lens_shading.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace sr {

namespace {

struct GainTable {
    int width = 0;
    int height = 0;
    // Camera 0's width × height gains, then camera 1's, in the pixel order of the image.
    std::vector<float> gains;
};

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}
// Guarded by tableMutex: the path and the table once loaded (never released).
std::string& filePath() {
    static std::string path = "fisheyeLensShadingCalib.bin";
    return path;
}
std::shared_ptr<const GainTable>& loadedTable() {
    static std::shared_ptr<const GainTable> table;
    return table;
}

[[noreturn]] void badFile(const std::string& name, std::uint64_t bytes, std::uint64_t expected) {
    throw std::runtime_error("bad lens-shading file " + name + ": " + std::to_string(bytes) + " bytes, expected " +
                             std::to_string(expected));
}

// Bytes of a table for width × height, 0 when the size is refused.
std::uint64_t expectedBytes(int width, int height) {
    // Two cameras of four-byte floats: 640 × 480 gives 2,457,600 bytes.
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t bytes = 2ull * 4ull * std::uint64_t(width) * std::uint64_t(height);
    return bytes <= std::numeric_limits<std::size_t>::max() / 2 ? bytes : 0;
}

// The lock is held through the load, so simultaneous first callers wait and the file is read once.
// A table already loaded is returned whatever size is asked for; cameraGains does the size check.
std::shared_ptr<const GainTable> table(int width, int height) {
    std::lock_guard<std::mutex> lock(tableMutex());
    std::shared_ptr<const GainTable>& loaded = loadedTable();
    if (loaded) return loaded;
    const std::string path = filePath();
    // Opening at the end makes tellg give the file's length, hence the seek back to 0 before
    // reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot open " + path);
    const std::streamoff size = file.tellg();
    const std::uint64_t expected = expectedBytes(width, height);
    // The length is tested before anything is read: a long file is not read into memory.
    if (size < 0 || expected == 0 || std::uint64_t(size) != expected)
        badFile(path, std::uint64_t(std::max<std::streamoff>(size, 0)), expected);
    std::vector<std::uint8_t> bytes(expected);
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(expected)))
        badFile(path, std::uint64_t(file.gcount()), expected);
    auto t = std::make_shared<GainTable>();
    t->width = width;
    t->height = height;
    t->gains = parseLensShadingGains(bytes, width, height, path);
    // Stored only after parsing succeeded: a load that throws leaves the table empty and the next
    // call tries again.
    loaded = t;
    return loaded;
}

// The pointer borrows from the table, so the caller keeps its shared handle while using it. The
// camera must have passed checkCamera; for 640 × 480, camera 1 starts at gain 307,200.
const float* cameraGains(const GainTable& t, int width, int height, int camera, const char* what) {
    if (width != t.width || height != t.height)
        throw std::invalid_argument(std::string(what) + ": image " + std::to_string(width) + " x " +
                                    std::to_string(height) + ", gains for " + std::to_string(t.width) + " x " +
                                    std::to_string(t.height));
    return t.gains.data() + std::size_t(camera) * std::size_t(width) * std::size_t(height);
}

void checkCamera(int camera, const char* what) {
    if (camera != 0 && camera != 1)
        throw std::invalid_argument(std::string(what) + ": camera " + std::to_string(camera) + " has no gains");
}

}  // namespace

// Matters only before the first successful load, since table() no longer reads the path after
// that.
void setLensShadingFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(tableMutex());
    filePath() = path;
}

std::string lensShadingFile() {
    std::lock_guard<std::mutex> lock(tableMutex());
    return filePath();
}

std::vector<float> parseLensShadingGains(std::span<const std::uint8_t> bytes, int width, int height,
                                         const std::string& name) {
    const std::uint64_t expected = expectedBytes(width, height);
    if (expected == 0 || bytes.size() != expected) badFile(name, bytes.size(), expected);
    std::vector<float> gains(std::size_t(expected / 4));
    for (std::size_t i = 0; i < gains.size(); ++i) {
        const std::uint8_t* b = bytes.data() + 4 * i;
        // Assembled least significant byte first, so the result doesn't depend on the host's byte
        // order: 00 00 80 3F becomes 0x3F800000, which is 1.0.
        const std::uint32_t bits = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                   std::uint32_t(b[3]) << 24;
        std::memcpy(&gains[i], &bits, sizeof bits);
    }
    return gains;
}

Image<std::uint16_t> correctImage(const fqMat& image, int camera) {
    const char* what = "sr::correctImage";
    checkCamera(camera, what);
    if (!has_gray8_pixels(image))
        throw std::invalid_argument(std::string(what) + ": no one-byte pixels in " + std::to_string(image.cols) +
                                    " x " + std::to_string(image.rows));
    const int w = image.cols, h = image.rows;
    const std::shared_ptr<const GainTable> t = table(w, h);
    const float* g = cameraGains(*t, w, h, camera, what);
    Image<std::uint16_t> out(w, h);
    const std::uint8_t* in = image.data.get();
    const std::size_t n = out.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        // The product of a byte and a finite gain; a gain no int64 holds (or NaN) gives 0.
        const float v = float(in[i]) * g[i];
        // A float outside the target's range has no defined conversion, hence the range test and
        // the step through a 64-bit integer. The fraction is dropped, and the narrowing then keeps
        // the low 16 bits: 76500 is stored as 10964.
        const long long k = v > -9.2e18f && v < 9.2e18f ? static_cast<long long>(v) : 0;
        out.data[i] = std::uint16_t(k);
    }
    return out;
}

Image<std::uint8_t> correctImageSaturated(const Image<const std::uint8_t>& image, int camera) {
    const char* what = "sr::correctImageSaturated";
    checkCamera(camera, what);
    if (!image.data || image.width <= 0 || image.height <= 0)
        throw std::invalid_argument(std::string(what) + ": no pixels in " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height));
    const int w = image.width, h = image.height;
    const std::shared_ptr<const GainTable> t = table(w, h);
    const float* g = cameraGains(*t, w, h, camera, what);
    Image<std::uint8_t> out(w, h);
    const std::size_t n = out.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        const float v = float(image.data[i]) * g[i];
        // Truncates rather than rounds: 101 × 1.5 = 151.5 gives 151, while 200 × 1.5 = 300 gives
        // 255. Products between −1 and 0 truncate to 0.
        out.data[i] = v > -1.0f && v < 256.0f ? std::uint8_t(v) : std::uint8_t(255);
    }
    return out;
}

}  // namespace sr
