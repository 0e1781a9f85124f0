// Images of the SLAM library: fqMat (pixels shared read-only between copies), fqMat2 (a writable
// buffer of the same geometry) and bilinear sampling of float images.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

// Element type codes: 0 one byte, 2 two bytes, 5 four-byte float; any other code counts as one
// byte. Pixels are row-major with rows contiguous: element (r, c) is number r * cols + c, so cols
// is also the row stride. Copies share the pixel bytes and nothing writes through them, so any
// number of threads may read one image.
struct fqMat {
    std::shared_ptr<const std::uint8_t> data;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t type = 0;
    // Bytes readable at data, as the image's builder knew them; 0 when it gave none (the builder
    // then vouches for the geometry). Copies keep it.
    std::size_t bytes = 0;

    fqMat() = default;
    // Shares the given bytes; nothing is copied or checked.
    fqMat(int rows, int cols, int type, std::shared_ptr<const std::uint8_t> data);
    void create(int rows, int cols, int type, std::shared_ptr<const std::uint8_t> data);
    // Shares a buffer of `bytes` bytes (0: not known), which may hold fewer than the geometry
    // needs: has_all_pixels tells.
    fqMat(int rows, int cols, int type, std::shared_ptr<const std::uint8_t> data, std::size_t bytes);
    void create(int rows, int cols, int type, std::shared_ptr<const std::uint8_t> data, std::size_t bytes);

    // Pixels present for the whole geometry: data, rows and cols positive and, where the byte
    // count is known, rows * cols * element_size() bytes of it.
    bool has_all_pixels() const;

    // Copies rows * cols * element_size() bytes from src into a buffer of its own. A negative or
    // unrepresentable size, or a failed allocation, throws std::runtime_error
    // "Cannot allocate fqMat (size=N)" and leaves the image unchanged.
    void create_by_copy(int rows, int cols, int type, const void* src);

    // A copy of columns [x0, x1) and rows [y0, y1), one byte per element, of type 0, in a buffer
    // of its own: meant for one-byte images. Bounds are the caller's: 0 <= x0 <= x1 <= cols and
    // 0 <= y0 <= y1 <= rows (asserted in debug builds only).
    fqMat crop(int x0, int y0, int x1, int y1) const;

    int element_size() const;

private:
    void copy_ptr(const void* src, std::size_t size);
    // Takes ownership of a buffer from allocate(); the last sharer frees it.
    void reset_ptr(std::uint8_t* buffer);
    // Plain heap allocation at the heap's default alignment; throws on failure.
    static std::uint8_t* allocate(std::size_t size);
};

// An image the 8-bit feature code can read: pixels present, one byte each.
inline bool has_gray8_pixels(const fqMat& image) {
    return image.data && image.rows > 0 && image.cols > 0 && image.element_size() == 1;
}

// The geometry of fqMat over a writable buffer. No lock: users serialise their writes.
struct fqMat2 {
    std::shared_ptr<std::uint8_t> data;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t type = 0;

    fqMat2() = default;
    fqMat2(int rows, int cols, int type);
    // As above, then copies rows * cols * element_size() bytes from src.
    fqMat2(int rows, int cols, int type, const void* src);

    // Allocates an uninitialised buffer of rows * cols * element_size() bytes when rows and cols
    // are both non-zero, else leaves the image without data. Failures as fqMat::create_by_copy.
    void create(int rows, int cols, int type);
    // Shares the given buffer.
    void create(std::shared_ptr<std::uint8_t> data, int rows, int cols, int type);

    int element_size() const;
};

// A size in pixels: width (columns) then height (rows).
struct fqSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// rows * cols * element_size in bytes, computed without overflow; throws std::runtime_error
// "Cannot allocate fqMat (size=N)" when it is negative or beyond the address space.
std::size_t fq_mat_byte_count(int rows, int cols, int element_size);

// Bilinear samplers over an image of floats (type 5) at column u and row v, in pixels. A
// neighbour equal to 0 marks a pixel without data and makes the result 0 (a NaN neighbour does
// not). No bounds test: the caller keeps 0 <= u < cols - 1 and 0 <= v < rows - 1 (asserted in
// debug builds only).
namespace fq::detail {
struct BilinearCell {
    float fu, fv, i00, i01, i10, i11;
    bool has_zero() const { return i00 == 0.0f || i01 == 0.0f || i10 == 0.0f || i11 == 0.0f; }
    float value() const {
        return (1 - fu) * (1 - fv) * i00 + fu * (1 - fv) * i01 + (1 - fu) * fv * i10 +
               fu * fv * i11;
    }
};
inline BilinearCell bilinear_cell(const fqMat& image, float u, float v) {
    assert(image.type == 5 && image.data);
    assert(u >= 0 && v >= 0 && u < float(image.cols - 1) && v < float(image.rows - 1));
    const int c = int(u);
    const int r = int(v);
    const float* p = reinterpret_cast<const float*>(image.data.get()) +
                     std::ptrdiff_t(r) * image.cols + c;
    const std::ptrdiff_t stride = image.cols;
    return {u - float(c), v - float(r), p[0], p[1], p[stride], p[stride + 1]};
}
}  // namespace fq::detail

inline float bilinear_no_bound_check(const fqMat& image, float u, float v) {
    const fq::detail::BilinearCell q = fq::detail::bilinear_cell(image, u, v);
    return q.has_zero() ? 0.0f : q.value();
}

// (value, derivative along u, derivative along v), derivatives per pixel.
inline std::tuple<float, float, float> bilinear_no_bound_check_dx_dy(const fqMat& image, float u,
                                                                     float v) {
    const fq::detail::BilinearCell q = fq::detail::bilinear_cell(image, u, v);
    if (q.has_zero()) return {0.0f, 0.0f, 0.0f};
    const float du = (1 - q.fv) * (q.i01 - q.i00) + q.fv * (q.i11 - q.i10);
    const float dv = (1 - q.fu) * (q.i10 - q.i00) + q.fu * (q.i11 - q.i01);
    return {q.value(), du, dv};
}
