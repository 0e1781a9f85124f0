/*
 * Builds and copies image buffers, working out their size in 128-bit arithmetic before any memory
 * is requested. In fqMat, create_by_copy and crop fill a raw buffer first and then publish it
 * through reset_ptr as read-only shared bytes, while the constructors and create overloads that
 * take a pointer only adopt it. fqMat2 allocates a writable shared buffer instead, and its copying
 * constructor fills that after create. Size errors and failed buffer allocations end in the same
 * exception text.
 */
#include "slam/core/image.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace {

int element_size_of(int type) {
    switch (type) {
        case 2:
            return 2;
        case 5:
            return 4;
        default:
            return 1;
    }
}

// Decimal text of a 128-bit count (std::to_string has no overload for it).
std::string to_decimal(__int128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    // Converting to unsigned before negating keeps the most negative value defined, since its
    // magnitude does not fit the signed type.
    unsigned __int128 magnitude = negative ? -(unsigned __int128)value : (unsigned __int128)value;
    std::string digits;
    while (magnitude > 0) {
        // Digits come out lowest first, so each goes to the front: 120 grows as "0", "20", "120".
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? '-' + digits : digits;
}

[[noreturn]] void throw_cannot_allocate(const std::string& size) {
    throw std::runtime_error("Cannot allocate fqMat (size=" + size + ")");
}

std::uint8_t* allocate_bytes(std::size_t size) {
    // The non-throwing form returns null on failure, which lets the error carry the requested size
    // instead of surfacing as std::bad_alloc.
    std::uint8_t* buffer = new (std::nothrow) std::uint8_t[size];
    if (!buffer) throw_cannot_allocate(std::to_string(size));
    return buffer;
}

}  // namespace

std::size_t fq_mat_byte_count(int rows, int cols, int element_size) {
    // 128 bits hold any product of two 32-bit values and an element size exactly.
    const __int128 bytes = __int128(rows) * cols * element_size;
    if (bytes < 0 || bytes > __int128(std::numeric_limits<std::ptrdiff_t>::max()))
        throw_cannot_allocate(to_decimal(bytes));
    return std::size_t(bytes);
}

fqMat::fqMat(int rows_, int cols_, int type_, std::shared_ptr<const std::uint8_t> data_)
    : data(std::move(data_)), cols(cols_), rows(rows_), type(type_) {}

void fqMat::create(int rows_, int cols_, int type_, std::shared_ptr<const std::uint8_t> data_) {
    data = std::move(data_);
    cols = cols_;
    rows = rows_;
    type = type_;
    // A count recorded for the previous buffer must not be applied to the new one.
    bytes = 0;
}

fqMat::fqMat(int rows_, int cols_, int type_, std::shared_ptr<const std::uint8_t> data_, std::size_t bytes_)
    : data(std::move(data_)), cols(cols_), rows(rows_), type(type_), bytes(bytes_) {}

void fqMat::create(int rows_, int cols_, int type_, std::shared_ptr<const std::uint8_t> data_, std::size_t bytes_) {
    create(rows_, cols_, type_, std::move(data_));
    // Has to follow the four-argument create, which clears bytes.
    bytes = bytes_;
}

bool fqMat::has_all_pixels() const {
    if (!data || rows <= 0 || cols <= 0) return false;
    // 128 bits hold the product of two 31-bit values and an element size exactly.
    using Wide = unsigned __int128;
    // A 640 x 480 image of type 5 needs 640 * 480 * 4 = 1228800 bytes; a known count one lower
    // fails.
    return bytes == 0 || Wide(rows) * Wide(cols) * Wide(element_size()) <= Wide(bytes);
}

void fqMat::create_by_copy(int rows_, int cols_, int type_, const void* src) {
    const std::size_t size = fq_mat_byte_count(rows_, cols_, element_size_of(type_));
    // Copy first: a failure leaves the pixels and the geometry as they were.
    copy_ptr(src, size);
    cols = cols_;
    rows = rows_;
    type = type_;
    bytes = size;
}

fqMat fqMat::crop(int x0, int y0, int x1, int y1) const {
    assert(0 <= x0 && x0 <= x1 && x1 <= cols);
    assert(0 <= y0 && y0 <= y1 && y1 <= rows);
    const int out_cols = x1 - x0;
    const int out_rows = y1 - y0;
    std::uint8_t* buffer = allocate(fq_mat_byte_count(out_rows, out_cols, 1));
    const std::uint8_t* src = data.get();
    // Rows are copied singly because the source stride is cols while the result is packed: with
    // cols 640, x0 10 and y0 2, output row 0 starts at source byte 2 * 640 + 10 = 1290.
    for (int r = 0; r < out_rows; ++r)
        std::memcpy(buffer + std::ptrdiff_t(r) * out_cols,
                    src + std::ptrdiff_t(y0 + r) * cols + x0, std::size_t(out_cols));
    fqMat result;
    result.cols = out_cols;
    result.rows = out_rows;
    result.type = 0;
    result.bytes = std::size_t(out_rows) * std::size_t(out_cols);
    result.reset_ptr(buffer);
    return result;
}

int fqMat::element_size() const { return element_size_of(type); }

void fqMat::copy_ptr(const void* src, std::size_t size) {
    // The old pixels are released only in reset_ptr, after the copy, so src may point into this
    // image's own buffer.
    std::uint8_t* buffer = allocate(size);
    if (size > 0) std::memcpy(buffer, src, size);
    reset_ptr(buffer);
}

void fqMat::reset_ptr(std::uint8_t* buffer) {
    // The buffer comes from new[], so the array deleter is required; the pointer type alone would
    // select plain delete.
    data = std::shared_ptr<const std::uint8_t>(buffer, std::default_delete<std::uint8_t[]>());
}

std::uint8_t* fqMat::allocate(std::size_t size) { return allocate_bytes(size); }

fqMat2::fqMat2(int rows_, int cols_, int type_) { create(rows_, cols_, type_); }

fqMat2::fqMat2(int rows_, int cols_, int type_, const void* src) {
    create(rows_, cols_, type_);
    const std::size_t size = fq_mat_byte_count(rows, cols, element_size());
    // create leaves data null when rows or cols is 0, and then src is not read.
    if (data && size > 0) std::memcpy(data.get(), src, size);
}

void fqMat2::create(int rows_, int cols_, int type_) {
    // Filled as a local first, so a throw from the size check or the allocation leaves the
    // previous buffer and geometry in place.
    std::shared_ptr<std::uint8_t> buffer;
    if (rows_ != 0 && cols_ != 0) {
        const std::size_t size = fq_mat_byte_count(rows_, cols_, element_size_of(type_));
        buffer = std::shared_ptr<std::uint8_t>(allocate_bytes(size),
                                               std::default_delete<std::uint8_t[]>());
    }
    data = std::move(buffer);
    cols = cols_;
    rows = rows_;
    type = type_;
}

void fqMat2::create(std::shared_ptr<std::uint8_t> data_, int rows_, int cols_, int type_) {
    data = std::move(data_);
    cols = cols_;
    rows = rows_;
    type = type_;
}

int fqMat2::element_size() const { return element_size_of(type); }
