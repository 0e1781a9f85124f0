// Images: pixel sharing and lifetime of fqMat, copies, crops, fqMat2 buffers, size errors, and the
// bilinear samplers against the formula evaluated in double precision.
#include "slam/core/image.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A buffer whose releases are counted.
template <typename Byte>
std::shared_ptr<Byte> counted_buffer(const std::vector<std::uint8_t>& bytes, int& releases) {
    // The array is exactly as long as the input, so a read past the end leaves the allocation.
    auto* raw = new std::uint8_t[bytes.size()];
    std::memcpy(raw, bytes.data(), bytes.size());
    // A custom deleter is needed both to count and to match the new[] above. It holds the counter
    // by reference, so the counter has to outlive every share of the buffer; the tests declare it
    // before their images for that reason.
    return std::shared_ptr<Byte>(raw, [&releases](Byte* p) {
        ++releases;
        delete[] p;
    });
}

// Only std::runtime_error is turned into text. Any other exception type passes through and fails
// the calling test.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // A marker instead of an empty string, so a call that wrongly succeeds shows up clearly in the
    // comparison.
    return "<no error>";
}

TEST(ImageFqMat, CopiesSharePixelsAndTheLastOneFreesThem) {
    int releases = 0;
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    fqMat first(2, 3, 0, counted_buffer<const std::uint8_t>(bytes, releases));
    {
        fqMat copy = first;
        fqMat assigned;
        assigned = first;
        EXPECT_EQ(copy.data.get(), first.data.get());
        EXPECT_EQ(assigned.data.get(), first.data.get());
        // Drops one of three shares. The copy and the assigned image still hold the buffer, so the
        // count stays 0 until the block ends and both are destroyed.
        first = fqMat();
        EXPECT_EQ(releases, 0);
        EXPECT_EQ(copy.data.get()[5], 6);
        EXPECT_EQ(copy.rows, 2);
        EXPECT_EQ(copy.cols, 3);
    }
    EXPECT_EQ(releases, 1);

    fqMat created;
    // The second create takes a new buffer and lets go of the first, raising the count from 1 to
    // 2. The second buffer is released only when the image dies, after the checks.
    created.create(1, 6, 0, counted_buffer<const std::uint8_t>(bytes, releases));
    created.create(3, 2, 0, counted_buffer<const std::uint8_t>(bytes, releases));
    EXPECT_EQ(releases, 2);  // the first share went with the second create
    EXPECT_EQ(created.rows, 3);
    EXPECT_EQ(created.cols, 2);
}

TEST(ImageFqMat, DefaultsAndElementSizes) {
    const fqMat empty;
    EXPECT_FALSE(empty.data);
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.cols, 0);
    EXPECT_EQ(empty.type, 0);
    // Pairs of type code and bytes per element. Type 2 takes two bytes and type 5 four; the other
    // codes listed, including the negative one, count as one byte.
    const std::vector<std::pair<int, int>> sizes = {{0, 1}, {2, 2}, {5, 4}, {1, 1}, {7, 1}, {-1, 1}};
    for (const auto& [type, size] : sizes) {
        EXPECT_EQ(fqMat(1, 1, type, nullptr).element_size(), size) << type;
        fqMat2 m;
        m.type = type;
        EXPECT_EQ(m.element_size(), size) << type;
    }
}

TEST(ImageFqMat, CreateByCopyOwnsExactlyRowsColsElements) {
    for (const int type : {0, 2, 5, 9}) {
        // For type 5 this is 2 * 3 * 4 = 24 bytes, the longest source in the loop.
        const int bytes = 2 * 3 * fqMat(1, 1, type, nullptr).element_size();
        // Sized exactly, so a copy of more bytes is a heap overflow under ASan.
        std::vector<std::uint8_t> source(bytes);
        // 17 is odd, so the 24 values at most are all different even after wrapping at 256 (i = 15
        // gives 258, stored as 2). A shifted or repeated byte therefore fails the comparison.
        for (int i = 0; i < bytes; ++i) source[i] = std::uint8_t(17 * i + 3);
        fqMat image;
        image.create_by_copy(2, 3, type, source.data());
        const std::vector<std::uint8_t> expected = source;
        // Overwriting the source after the copy exposes an image that merely points at the
        // caller's memory.
        source.assign(bytes, 0);
        ASSERT_TRUE(image.data);
        EXPECT_EQ(std::vector<std::uint8_t>(image.data.get(), image.data.get() + bytes), expected)
            << type;
        EXPECT_EQ(image.rows, 2);
        EXPECT_EQ(image.cols, 3);
        EXPECT_EQ(image.type, type);
    }
    fqMat empty;
    // Zero rows need no bytes, so a null source is accepted. The image still gets a non-null
    // pointer and keeps its column count, unlike an fqMat2 with an empty geometry, which holds no
    // buffer.
    empty.create_by_copy(0, 5, 0, nullptr);
    EXPECT_TRUE(empty.data);
    EXPECT_EQ(empty.cols, 5);
}

TEST(ImageFqMat, SizeErrorsLeaveTheImageUnchanged) {
    struct Case {
        int rows, cols, type;
        std::string text;
    };
    // The message carries the exact product rows * cols * element size. INT_MIN * INT_MIN * 4 is
    // 2^64, one more than an unsigned 64-bit integer can hold, and two negative sides give a
    // positive product, so neither the sign nor a 64-bit result alone is enough to find and print
    // these sizes.
    const std::vector<Case> cases = {
        {-1, 10, 0, "Cannot allocate fqMat (size=-10)"},
        {10, -1, 5, "Cannot allocate fqMat (size=-40)"},
        {INT_MAX, INT_MAX, 5, "Cannot allocate fqMat (size=18446744056529682436)"},
        {INT_MIN, INT_MIN, 5, "Cannot allocate fqMat (size=18446744073709551616)"},
        {INT_MIN, INT_MAX, 2, "Cannot allocate fqMat (size=-9223372032559808512)"},
    };
    // Four bytes cover only the valid 2 x 2 image, so a failing call has to throw before it reads
    // the source.
    const std::uint8_t pixels[4] = {9, 8, 7, 6};
    for (const Case& c : cases) {
        fqMat image;
        image.create_by_copy(2, 2, 0, pixels);
        // An unchanged address shows that the size is checked before the old pixels are released.
        const std::uint8_t* before = image.data.get();
        EXPECT_EQ(error_text([&] { image.create_by_copy(c.rows, c.cols, c.type, pixels); }), c.text);
        EXPECT_EQ(image.data.get(), before);
        EXPECT_EQ(image.rows, 2);
        EXPECT_EQ(image.cols, 2);
        EXPECT_EQ(image.type, 0);

        fqMat2 writable(2, 2, 0, pixels);
        std::uint8_t* writable_before = writable.data.get();
        EXPECT_EQ(error_text([&] { writable.create(c.rows, c.cols, c.type); }), c.text);
        EXPECT_EQ(writable.data.get(), writable_before);
        EXPECT_EQ(writable.rows, 2);
        EXPECT_EQ(error_text([&] { fqMat2(c.rows, c.cols, c.type, pixels); }), c.text);
    }
}

// Whether an image holds its whole geometry: the byte count its builder gave, against rows, columns
// and the element size; an image built without a count is taken at its geometry.
TEST(ImageFqMat, ByteCountAgainstTheGeometry) {
    // One 64-byte block serves every case. Its contents are never read here, since only the stated
    // count matters, and the array deleter is given because the block comes from new[].
    const auto bytes = std::shared_ptr<const std::uint8_t>(new std::uint8_t[64], std::default_delete<std::uint8_t[]>());
    struct Case {
        const char* name;
        int rows, cols, type;
        std::size_t count;
        bool whole;
    };
    // Needed bytes are rows * cols * element size: 4 * 4 * 4 = 64 for floats, so 63 is short. The
    // 65536 x 65536 case needs 2^34 bytes, which becomes 0 in 32 bits and would pass if the
    // product were cut to that width. A count of 0 means none was given, and an empty or negative
    // geometry is not whole whatever the count.
    const Case cases[] = {
        {"bytes exactly", 4, 4, 0, 16, true},
        {"one byte short", 4, 4, 0, 15, false},
        {"more bytes than needed", 2, 4, 0, 64, true},
        {"floats: four bytes each", 4, 4, 5, 63, false},
        {"floats whole", 4, 4, 5, 64, true},
        {"two-byte elements", 4, 8, 2, 64, true},
        {"no count given", 4, 4, 5, 0, true},
        {"a geometry past 32-bit byte counts", 65536, 65536, 5, 64, false},
        {"negative rows", -4, 4, 0, 64, false},
        {"no columns", 4, 0, 0, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor and create have to agree, so each case goes through both.
        const fqMat built(c.rows, c.cols, c.type, bytes, c.count);
        EXPECT_EQ(built.bytes, c.count);
        EXPECT_EQ(built.has_all_pixels(), c.whole);
        fqMat created;
        created.create(c.rows, c.cols, c.type, bytes, c.count);
        EXPECT_EQ(created.has_all_pixels(), c.whole);
        const fqMat copy = built;
        EXPECT_EQ(copy.bytes, c.count);
    }
    // A sufficient count does not help when there are no pixels.
    EXPECT_FALSE(fqMat(4, 4, 0, nullptr, 16).has_all_pixels());
    // Images that own their pixels know their size.
    fqMat owned;
    const std::uint8_t source[12] = {};
    // 3 rows * 2 columns * 2 bytes gives 12. The crop below covers 2 x 2 elements at one byte
    // each, hence 4.
    owned.create_by_copy(3, 2, 2, source);
    EXPECT_EQ(owned.bytes, 12u);
    EXPECT_EQ(owned.crop(0, 1, 2, 3).bytes, 4u);
    // Sharing other pixels without a count forgets the old one.
    owned.create(3, 2, 2, bytes);
    EXPECT_EQ(owned.bytes, 0u);
}

TEST(ImageFqMat, CropCopiesOneBytePerElementIntoItsOwnBuffer) {
    std::vector<std::uint8_t> bytes(4 * 5);
    // Each pixel is row * 10 + column, so a value names its own position; the largest, 34, fits in
    // a byte.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) bytes[r * 5 + c] = std::uint8_t(r * 10 + c);
    fqMat image;
    image.create_by_copy(4, 5, 0, bytes.data());

    // The arguments are left, top, right, bottom, with right and bottom exclusive. Even a crop of
    // the full area gets its own buffer.
    const fqMat whole = image.crop(0, 0, 5, 4);
    EXPECT_NE(whole.data.get(), image.data.get());
    EXPECT_EQ(std::vector<std::uint8_t>(whole.data.get(), whole.data.get() + 20), bytes);
    EXPECT_EQ(whole.rows, 4);
    EXPECT_EQ(whole.cols, 5);

    // Columns 1 to 3 and rows 2 to 3, so 4 - 1 = 3 columns and 4 - 2 = 2 rows. The first pixel is
    // 21, from row 2, column 1.
    const fqMat part = image.crop(1, 2, 4, 4);
    ASSERT_EQ(part.cols, 3);
    ASSERT_EQ(part.rows, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(part.data.get()[r * 3 + c], (2 + r) * 10 + 1 + c) << r << "," << c;

    // Equal left and right edges give an image with no columns and the requested two rows, not an
    // error.
    const fqMat none = image.crop(2, 1, 2, 3);
    EXPECT_EQ(none.cols, 0);
    EXPECT_EQ(none.rows, 2);

    // A two-byte image is cut byte-wise with its column count as the byte stride; the result is
    // of type 0 whatever the source type.
    fqMat wide;
    wide.create_by_copy(2, 4, 2, std::vector<std::uint8_t>(16, 0).data());
    std::vector<std::uint8_t> wide_bytes(16);
    for (int i = 0; i < 16; ++i) wide_bytes[i] = std::uint8_t(i);
    wide.create_by_copy(2, 4, 2, wide_bytes.data());
    // The stride is 4 bytes, so the two cropped rows are bytes 0 to 3 and 4 to 7, which together
    // are the first row of two-byte elements.
    const fqMat cut = wide.crop(0, 0, 4, 2);
    EXPECT_EQ(cut.type, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(cut.data.get(), cut.data.get() + 8),
              (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ImageFqMat2, BuffersAllocatedCopiedOrShared) {
    for (const int n : {0, 1, 7}) {
        // An empty geometry allocates nothing but still records the sides it was given.
        const fqMat2 no_rows(0, n, 5);
        EXPECT_FALSE(no_rows.data) << n;
        EXPECT_EQ(no_rows.rows, 0);
        EXPECT_EQ(no_rows.cols, n);
        const fqMat2 no_cols(n, 0, 2);
        EXPECT_FALSE(no_cols.data) << n;
    }

    fqMat2 floats(2, 3, 5);
    ASSERT_TRUE(floats.data);
    EXPECT_EQ(floats.element_size(), 4);
    float* values = reinterpret_cast<float*>(floats.data.get());
    for (int i = 0; i < 6; ++i) values[i] = float(i);  // the whole buffer is writable
    EXPECT_EQ(values[5], 5.0f);

    const std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const fqMat2 copied(2, 3, 2, source.data());
    EXPECT_EQ(std::vector<std::uint8_t>(copied.data.get(), copied.data.get() + 12), source);

    int releases = 0;
    fqMat2 shared;
    // The test and the image both own the buffer. After the reset below the image is the last
    // owner, so its next create releases it.
    auto buffer = counted_buffer<std::uint8_t>(source, releases);
    shared.create(buffer, 3, 4, 0);
    EXPECT_EQ(shared.data.get(), buffer.get());
    buffer.reset();
    shared.create(1, 1, 0);
    EXPECT_EQ(releases, 1);
    // Creating an empty geometry also drops the buffer held before.
    shared.create(0, 3, 0);
    EXPECT_FALSE(shared.data);
}

// ---------------------------------------------------------------------------------------------
// Bilinear sampling

struct Sample {
    // The interpolated value with its slopes along u (columns) and v (rows), per pixel.
    double value, du, dv;
};

// The formula in double precision, with the zero rule.
Sample reference_sample(const std::vector<float>& px, int cols, double u, double v) {
    // Truncation equals rounding down only for positions from 0 up. The cell also reads column c +
    // 1 and row r + 1, so both have to lie inside the image.
    const int c = int(u), r = int(v);
    const double fu = u - c, fv = v - r;
    const double i00 = px[r * cols + c], i01 = px[r * cols + c + 1];
    const double i10 = px[(r + 1) * cols + c], i11 = px[(r + 1) * cols + c + 1];
    // One zero corner clears the value and both slopes. Negative zero compares equal to 0 and
    // counts as well, while NaN does not.
    if (i00 == 0 || i01 == 0 || i10 == 0 || i11 == 0) return {0, 0, 0};
    // With corners 10, 20 above 30, 40 and fu = 0.5, fv = 0.25, the value is 3.75 + 7.5 + 3.75 + 5
    // = 20, du is 10 and dv is 20.
    return {(1 - fu) * (1 - fv) * i00 + fu * (1 - fv) * i01 + (1 - fu) * fv * i10 + fu * fv * i11,
            (1 - fv) * (i01 - i00) + fv * (i11 - i10), (1 - fu) * (i10 - i00) + fu * (i11 - i01)};
}

// Holds a random float image and its source pixels, which the reference formula reads directly.
class ImageBilinear : public ::testing::Test {
protected:
    static constexpr int kRows = 9;
    static constexpr int kCols = 13;

    void SetUp() override {
        std::mt19937 rng(7);
        // Greys start at 1 so that the zero rule never applies unless a test sets a zero itself.
        std::uniform_real_distribution<float> grey(1.0f, 200.0f);
        pixels.resize(kRows * kCols);
        for (float& p : pixels) p = grey(rng);
        rebuild();
    }
    // The image owns a copy, so an edit to the pixel vector reaches it only through this call.
    void rebuild() { image.create_by_copy(kRows, kCols, 5, pixels.data()); }
    void set(int r, int c, float value) {
        pixels[r * kCols + c] = value;
        rebuild();
    }

    std::vector<float> pixels;
    fqMat image;
};

TEST_F(ImageBilinear, MatchesTheFormulaAtRandomInteriorPositions) {
    std::mt19937 rng(11);
    // The upper limits, 11.999 and 7.999, keep the right and lower neighbours inside the 13 x 9
    // image, because the samplers check no bounds.
    std::uniform_real_distribution<float> u_dist(0.0f, kCols - 1.001f), v_dist(0.0f, kRows - 1.001f);
    for (int i = 0; i < 2000; ++i) {
        const float u = u_dist(rng), v = v_dist(rng);
        const Sample expected = reference_sample(pixels, kCols, u, v);
        const auto [value, du, dv] = bilinear_no_bound_check_dx_dy(image, u, v);
        EXPECT_NEAR(value, expected.value, 1e-4) << u << "," << v;
        EXPECT_NEAR(du, expected.du, 1e-4) << u << "," << v;
        EXPECT_NEAR(dv, expected.dv, 1e-4) << u << "," << v;
        // The two samplers have to agree exactly, not just within the tolerance used against the
        // double-precision formula.
        EXPECT_EQ(bilinear_no_bound_check(image, u, v), value);
    }
}

TEST_F(ImageBilinear, IntegerPositionsGiveThePixelAndNeighbourDifferences) {
    // The last row and column are left out, since a sample there would read a neighbour outside
    // the image.
    for (int r = 0; r < kRows - 1; ++r)
        for (int c = 0; c < kCols - 1; ++c) {
            // Both fractions are 0, so the other corners have no weight and exact comparison is
            // possible.
            const auto [value, du, dv] = bilinear_no_bound_check_dx_dy(image, float(c), float(r));
            EXPECT_EQ(value, pixels[r * kCols + c]);
            EXPECT_EQ(du, pixels[r * kCols + c + 1] - pixels[r * kCols + c]);
            EXPECT_EQ(dv, pixels[(r + 1) * kCols + c] - pixels[r * kCols + c]);
            EXPECT_EQ(bilinear_no_bound_check(image, float(c), float(r)), value);
        }
}

TEST_F(ImageBilinear, ZeroNeighbourGivesZeroAndNaNNeighbourDoesNot) {
    set(4, 6, 0.0f);
    // Every cell with (4, 6) as a corner, and an integer position on it.
    for (const auto& [u, v] : std::vector<std::pair<float, float>>{
             {5.5f, 3.5f}, {6.25f, 3.75f}, {5.1f, 4.9f}, {6.9f, 4.2f}, {6.0f, 4.0f}}) {
        // The first four positions place the changed pixel in turn at the lower right, lower left,
        // upper right and upper left of the cell.
        const auto [value, du, dv] = bilinear_no_bound_check_dx_dy(image, u, v);
        EXPECT_EQ(value, 0.0f) << u << "," << v;
        EXPECT_EQ(du, 0.0f);
        EXPECT_EQ(dv, 0.0f);
        EXPECT_EQ(bilinear_no_bound_check(image, u, v), 0.0f);
    }
    set(4, 6, -0.0f);
    EXPECT_EQ(bilinear_no_bound_check(image, 5.5f, 3.5f), 0.0f);

    set(1, 1, std::numeric_limits<float>::quiet_NaN());
    // Pixel (1, 1) is the lower right corner of this cell with weight 0.25, so its NaN spreads to
    // the whole value.
    EXPECT_TRUE(std::isnan(bilinear_no_bound_check(image, 0.5f, 0.5f)));
    EXPECT_TRUE(std::isnan(std::get<0>(bilinear_no_bound_check_dx_dy(image, 0.5f, 0.5f))));
    set(0, 1, 0.0f);  // a 0 in the same cell wins over the NaN
    EXPECT_EQ(bilinear_no_bound_check(image, 0.5f, 0.5f), 0.0f);
}

}  // namespace
