// Warp meshes: interpolation tables from the per-pixel source positions, grey and RGB warping,
// and single-pixel access to grey images.
#include <wq/image_warp_mesh.h>

#include "sdk/core/logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wq {
namespace {

constexpr std::array<float, 2> kNoPosition{-1.f, -1.f};
constexpr std::array<std::int32_t, 4> kNoIndices{-1, -1, -1, -1};
constexpr std::array<float, 4> kNoWeights{-1.f, -1.f, -1.f, -1.f};

// The tables of a mesh take tens of megabytes that are written once, right after they are
// reserved: backed by huge pages, they cost a few faults instead of thousands. A huge page is used
// only where all of its 2 MiB lie in the advised range and none of it was touched before: the
// allocator writes a header just before a block and another one just after it, so the block's
// first and last partial huge pages would stay in small pages. Reserving one huge page more than
// needed moves the following header past the huge page that holds the last entry, so only the
// first partial one stays small; the unused capacity beyond that huge page is never touched.
// Advice only: where it is refused, the memory is the same.
template <typename T>
void reserveTable(std::vector<T>& table, std::size_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(1) << 21;
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) {
        table.reserve(count);
        return;
    }
    table.reserve(count + kHugePage / sizeof(T));
    const auto data = reinterpret_cast<std::uintptr_t>(table.data());
    const auto begin = (data + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    const auto end = (data + table.capacity() * sizeof(T)) & ~std::uintptr_t(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    table.reserve(count);
#endif
}

std::shared_ptr<std::uint8_t[]> newBuffer(std::size_t size) {
    return std::make_shared_for_overwrite<std::uint8_t[]>(size);
}

// RGB warping. Each channel's sum is w0·top-left + w1·top-right + w2·bottom-left + w3·bottom-right
// in float, added in that order and truncated, so both forms below give the same bytes. The right
// neighbours follow their left ones: two 6-byte runs per source pixel, the lower one width pixels
// after the upper one.
#if defined(__SSE2__)
// The three channels of a pixel sit in four float lanes (the fourth unused), so one pixel's sums
// share the instructions. Each run is read as one 8-byte load: the upper run from its first byte
// (a full source row follows it), the lower one from two bytes before (it may end the buffer; its
// index is at least width ≥ 1). Returns the pixel's bytes in the low three bytes.
inline std::uint32_t rgbSample(const std::uint8_t* top, std::size_t rowBytes, const float* weights) {
    const __m128i zero = _mm_setzero_si128();
    // 16-bit lanes: top r0 g0 b0 r1 g1 b1 · ·, bottom · · r2 g2 b2 r3 g3 b3.
    const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + rowBytes - 2)), zero);
    const __m128 c0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(t, zero));
    const __m128 c1 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_srli_si128(t, 6), zero));
    const __m128 c2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_srli_si128(b, 4), zero));
    const __m128 c3 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_srli_si128(b, 10), zero));
    const __m128 w = _mm_loadu_ps(weights);
    __m128 sum = _mm_mul_ps(c0, _mm_shuffle_ps(w, w, 0x00));
    sum = _mm_add_ps(sum, _mm_mul_ps(c1, _mm_shuffle_ps(w, w, 0x55)));
    sum = _mm_add_ps(sum, _mm_mul_ps(c2, _mm_shuffle_ps(w, w, 0xaa)));
    sum = _mm_add_ps(sum, _mm_mul_ps(c3, _mm_shuffle_ps(w, w, 0xff)));
    // Sums lie in [0, 256): truncation, then saturating packs that change nothing.
    __m128i bytes = _mm_cvttps_epi32(sum);
    bytes = _mm_packs_epi32(bytes, bytes);
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes)));
}

void unwarpRgb(const std::uint8_t* src, std::size_t width, const std::array<std::int32_t, 4>* indices,
               const std::array<float, 4>* weights, std::size_t count, std::uint8_t* out) {
    const std::size_t rowBytes = 3 * width;
    const auto sample = [&](std::size_t k) -> std::uint32_t {
        const std::int32_t i0 = indices[k][0];
        return i0 < 0 ? 0 : rgbSample(src + 3 * std::size_t(i0), rowBytes, weights[k].data());
    };
    // Four bytes per pixel, the fourth overwritten by the next pixel; three for the last one.
    for (std::size_t k = 0; k + 1 < count; ++k, out += 3) {
        const std::uint32_t rgb = sample(k);
        std::memcpy(out, &rgb, 4);
    }
    const std::uint32_t last = sample(count - 1);
    std::memcpy(out, &last, 3);
}
#else
using Rgbx = float __attribute__((vector_size(16)));
inline Rgbx rgbx(const std::uint8_t* p) { return Rgbx{float(p[0]), float(p[1]), float(p[2]), 0.f}; }

void unwarpRgb(const std::uint8_t* src, std::size_t width, const std::array<std::int32_t, 4>* indices,
               const std::array<float, 4>* weights, std::size_t count, std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k, out += 3) {
        const auto& w = weights[k];
        if (indices[k][0] < 0) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        const std::uint8_t* top = src + 3 * std::size_t(indices[k][0]);
        const std::uint8_t* bottom = top + 3 * width;
        const Rgbx sum = rgbx(top) * w[0] + rgbx(top + 3) * w[1] + rgbx(bottom) * w[2] + rgbx(bottom + 3) * w[3];
        out[0] = static_cast<std::uint8_t>(static_cast<int>(sum[0]));
        out[1] = static_cast<std::uint8_t>(static_cast<int>(sum[1]));
        out[2] = static_cast<std::uint8_t>(static_cast<int>(sum[2]));
    }
}
#endif

}  // namespace

ImageWarpMesh::ImageWarpMesh(std::uint16_t width, std::uint16_t height) : m_width(width), m_height(height) {
    const std::size_t count = std::size_t(width) * height;
    reserveTable(m_pixels, count);
    m_pixels.assign(count, kNoPosition);
}

namespace {

// Indices are int32: a larger mesh could not address its source.
bool tablesFit(std::uint16_t width, std::uint16_t height) {
    if (std::size_t(width) * height <= std::size_t(std::numeric_limits<std::int32_t>::max())) return true;
    log::getLogger()->error("initBilinearInterpolate: mesh {}x{} is too large", width, height);
    return false;
}

// The interpolation entries of positions[k], k in [begin, count), into indices[k] and weights[k].
// Tested in float before converting: x0 and x1 = x0 + 1 lie in [0, W) exactly when 0 ≤ x < W − 1.
// NaN fails every comparison and so gets no source.
void interpolationEntries(const std::array<float, 2>* positions, std::size_t begin, std::size_t count,
                          std::uint16_t width, std::uint16_t height, std::array<std::int32_t, 4>* indices,
                          std::array<float, 4>* weights) {
    const float xLimit = float(width) - 1.f, yLimit = float(height) - 1.f;
    for (std::size_t k = begin; k < count; ++k) {
        const float x = positions[k][0], y = positions[k][1];
        if (!(x >= 0.f && x < xLimit && y >= 0.f && y < yLimit)) {
            indices[k] = kNoIndices;
            weights[k] = kNoWeights;
            continue;
        }
        const float fx0 = std::floor(x), fy0 = std::floor(y);
        const float dx = x - fx0, dy = y - fy0;  // x − x0; x1 − x = 1 − dx
        const auto x0 = static_cast<std::int32_t>(fx0), y0 = static_cast<std::int32_t>(fy0);
        const std::int32_t top = x0 + std::int32_t(width) * y0, bottom = top + std::int32_t(width);
        indices[k] = {top, top + 1, bottom, bottom + 1};
        weights[k] = {(1.f - dx) * (1.f - dy), dx * (1.f - dy), (1.f - dx) * dy, dx * dy};
    }
}

#if defined(__SSE2__)
// Four entries at a time with the scalar form's bits: inside the limits a position is ≥ 0 (or
// −0, made +0 first, which changes no result), so truncation is the floor; the weights take the
// scalar products in single precision. Returns how many entries it did.
std::size_t interpolationEntriesSse2(const std::array<float, 2>* positions, std::size_t count, std::uint16_t width,
                                     std::uint16_t height, std::array<std::int32_t, 4>* indices,
                                     std::array<float, 4>* weights) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
    const __m128 xLimit = _mm_set1_ps(float(width) - 1.f), yLimit = _mm_set1_ps(float(height) - 1.f);
    const __m128i w = _mm_set1_epi32(width), oneI = _mm_set1_epi32(1);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 p01 = _mm_loadu_ps(positions[k].data()), p23 = _mm_loadu_ps(positions[k + 2].data());
        const __m128 x = _mm_add_ps(_mm_shuffle_ps(p01, p23, 0x88), zero);
        const __m128 y = _mm_add_ps(_mm_shuffle_ps(p01, p23, 0xdd), zero);
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(zero, x), _mm_cmplt_ps(x, xLimit)),
                                         _mm_and_ps(_mm_cmple_ps(zero, y), _mm_cmplt_ps(y, yLimit)));
        const __m128i x0 = _mm_cvttps_epi32(x), y0 = _mm_cvttps_epi32(y);
        const __m128 dx = _mm_sub_ps(x, _mm_cvtepi32_ps(x0)), dy = _mm_sub_ps(y, _mm_cvtepi32_ps(y0));
        const __m128 ex = _mm_sub_ps(one, dx), ey = _mm_sub_ps(one, dy);
        // width · y0 in 32 bits (SSE2 multiplies two of four lanes at a time); below 2^31 here.
        const __m128i even = _mm_mul_epu32(y0, w), odd = _mm_mul_epu32(_mm_srli_epi64(y0, 32), w);
        const __m128i rowStart = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        // Outside: every index -1 and every weight -1 (or-ing all ones, then the bits of -1.f).
        const __m128i outside = _mm_castps_si128(_mm_andnot_ps(inside, _mm_castsi128_ps(_mm_set1_epi32(-1))));
        const __m128i top = _mm_or_si128(_mm_add_epi32(x0, rowStart), outside);
        const __m128i bottom = _mm_or_si128(_mm_add_epi32(_mm_add_epi32(x0, rowStart), w), outside);
        const __m128i topRight = _mm_or_si128(_mm_add_epi32(_mm_add_epi32(x0, rowStart), oneI), outside);
        const __m128i bottomRight =
            _mm_or_si128(_mm_add_epi32(_mm_add_epi32(_mm_add_epi32(x0, rowStart), w), oneI), outside);
        const __m128 noWeight = _mm_andnot_ps(inside, _mm_set1_ps(-1.f));
        const auto select = [&](__m128 v) { return _mm_or_ps(_mm_and_ps(inside, v), noWeight); };
        __m128 w0 = select(_mm_mul_ps(ex, ey)), w1 = select(_mm_mul_ps(dx, ey)), w2 = select(_mm_mul_ps(ex, dy)),
               w3 = select(_mm_mul_ps(dx, dy));
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
        _mm_storeu_ps(weights[k].data(), w0);
        _mm_storeu_ps(weights[k + 1].data(), w1);
        _mm_storeu_ps(weights[k + 2].data(), w2);
        _mm_storeu_ps(weights[k + 3].data(), w3);
        __m128 i0 = _mm_castsi128_ps(top), i1 = _mm_castsi128_ps(topRight), i2 = _mm_castsi128_ps(bottom),
               i3 = _mm_castsi128_ps(bottomRight);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        _mm_storeu_ps(reinterpret_cast<float*>(indices[k].data()), i0);
        _mm_storeu_ps(reinterpret_cast<float*>(indices[k + 1].data()), i1);
        _mm_storeu_ps(reinterpret_cast<float*>(indices[k + 2].data()), i2);
        _mm_storeu_ps(reinterpret_cast<float*>(indices[k + 3].data()), i3);
    }
    return k;
}
#endif

// Appends the interpolation entries of count positions of a width × height mesh. They pass
// through a small buffer so that the large tables are written once, without being filled first.
void appendInterpolation(const std::array<float, 2>* positions, std::size_t count, std::uint16_t width,
                         std::uint16_t height, std::vector<std::array<std::int32_t, 4>>& indices,
                         std::vector<std::array<float, 4>>& weights) {
    constexpr std::size_t kChunk = 256;
    std::array<std::int32_t, 4> indexChunk[kChunk];
    std::array<float, 4> weightChunk[kChunk];
    for (std::size_t begin = 0; begin < count; begin += kChunk) {
        const std::size_t n = std::min(kChunk, count - begin);
        std::size_t done = 0;
#if defined(__SSE2__)
        done = interpolationEntriesSse2(positions + begin, n, width, height, indexChunk, weightChunk);
#endif
        interpolationEntries(positions + begin, done, n, width, height, indexChunk, weightChunk);
        indices.insert(indices.end(), indexChunk, indexChunk + n);
        weights.insert(weights.end(), weightChunk, weightChunk + n);
    }
}

}  // namespace

ImageWarpMesh ImageWarpMesh::fromRows(std::uint16_t width, std::uint16_t height,
                                      const std::function<void(int y, std::array<float, 2>* positions)>& fillRow) {
    ImageWarpMesh mesh;
    mesh.m_width = width;
    mesh.m_height = height;
    const std::size_t count = std::size_t(width) * height;
    const bool withTables = tablesFit(width, height);
    reserveTable(mesh.m_pixels, count);
    if (withTables) {
        reserveTable(mesh.m_indices, count);
        reserveTable(mesh.m_weights, count);
    }
    std::vector<std::array<float, 2>> row(width);
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), kNoPosition);
        fillRow(y, row.data());
        mesh.m_pixels.insert(mesh.m_pixels.end(), row.begin(), row.end());
        if (withTables) appendInterpolation(row.data(), width, width, height, mesh.m_indices, mesh.m_weights);
    }
    return mesh;
}

void ImageWarpMesh::initBilinearInterpolate(std::uint16_t width, std::uint16_t height) {
    if (width != m_width || height != m_height) {
        log::getLogger()->error("initBilinearInterpolate: size {}x{} does not match mesh {}x{}", width, height,
                                m_width, m_height);
        return;
    }
    if (!tablesFit(width, height)) return;
    const std::size_t count = std::size_t(width) * height;
    m_indices.clear();
    m_weights.clear();
    reserveTable(m_indices, count);
    reserveTable(m_weights, count);
    appendInterpolation(m_pixels.data(), count, width, height, m_indices, m_weights);
}

// An empty mesh (a failed rectification) warps nothing without a word; otherwise the source must
// have the mesh's size and data, and the tables must be built (one line for both).
bool ImageWarpMesh::canWarp(std::size_t width, std::size_t height, bool hasData) const {
    const std::size_t count = std::size_t(m_width) * m_height;
    if (count == 0) return false;
    if (width != m_width || height != m_height || !hasData || m_indices.size() != count ||
        m_weights.size() != count) {
        log::getLogger()->error("unwarp: source {}x{} does not match mesh {}x{}", width, height, m_width, m_height);
        return false;
    }
    return true;
}

GrayScaleImage ImageWarpMesh::unwarp(const GrayScaleImage& source) const {
    const std::size_t count = std::size_t(m_width) * m_height;
    if (!canWarp(source.width, source.height, source.data != nullptr)) return {};
    const std::uint8_t* src = source.data.get();
    auto buffer = newBuffer(count);
    std::uint8_t* out = buffer.get();
    for (std::size_t k = 0; k < count; ++k) {
        const auto& i = m_indices[k];
        const auto& w = m_weights[k];
        if (i[0] < 0) {
            out[k] = 255;
            continue;
        }
        const float sum = float(src[i[0]]) * w[0] + float(src[i[1]]) * w[1] + float(src[i[2]]) * w[2] +
                          float(src[i[3]]) * w[3];
        out[k] = static_cast<std::uint8_t>(static_cast<int>(sum));
    }
    return {m_width, m_height, std::shared_ptr<const std::uint8_t>(buffer, buffer.get())};
}

RgbImage ImageWarpMesh::unwarp(const RgbImage& source) const {
    const std::size_t count = std::size_t(m_width) * m_height;
    if (!canWarp(source.width, source.height, source.data != nullptr)) return {};
    auto buffer = newBuffer(count * 3);
    unwarpRgb(source.data.get(), m_width, m_indices.data(), m_weights.data(), count, buffer.get());
    return {m_width, m_height, std::shared_ptr<const std::uint8_t>(buffer, buffer.get())};
}

bool bilinear_interpolation(const GrayScaleImage& image, const float& x, const float& y, std::uint8_t& value) {
    if (!image.data || image.width == 0 || image.height == 0) return false;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const double u = x, v = y;
    if (u < 0.0 || v < 0.0 || u > double(image.width - 1) || v > double(image.height - 1)) return false;
    const double u0 = std::floor(u), v0 = std::floor(v);
    const double du = u - u0, dv = v - v0;
    const auto c0 = static_cast<std::size_t>(u0), r0 = static_cast<std::size_t>(v0);
    const std::uint8_t* row0 = image.data.get() + r0 * image.width;
    // A neighbour on the far side of the last column or row has weight 0: it is not read.
    const bool right = du > 0.0, below = dv > 0.0;
    double sum = double(row0[c0]) * (1.0 - du) * (1.0 - dv);
    if (right) sum += double(row0[c0 + 1]) * du * (1.0 - dv);
    if (below) {
        const std::uint8_t* row1 = row0 + image.width;
        sum += double(row1[c0]) * (1.0 - du) * dv;
        if (right) sum += double(row1[c0 + 1]) * du * dv;
    }
    value = static_cast<std::uint8_t>(static_cast<int>(sum));
    return true;
}

const std::uint8_t& at(const GrayScaleImage& image, std::size_t x, std::size_t y) {
    if (!image.data || x >= image.width || y >= image.height)
        throw std::out_of_range("wq::at: pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") outside image " + std::to_string(image.width) + "x" +
                                std::to_string(image.height));
    return image.data.get()[y * image.width + x];
}

}  // namespace wq
