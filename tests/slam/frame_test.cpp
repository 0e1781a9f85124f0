// Frame records: defaults, copies that share pixels and copy features, checked access and the
// time of a frame set, the descriptor-extraction image, and the aligned feature storage.
#include "slam/core/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

// Builds a 2-row, 3-column image whose six bytes share one value. The byte array dies on return,
// so the tests that read pixels later rely on the image holding its own copy.
fqMat small_image(std::uint8_t fill) {
    const std::uint8_t bytes[6] = {fill, fill, fill, fill, fill, fill};
    fqMat image;
    image.create_by_copy(2, 3, 0, bytes);
    return image;
}

// The index doubles as the pixel fill, so a frame with index 0 has zero pixels; the sharing test
// reads such a byte at its end. The other fields get values that differ from their defaults, so a
// field lost in a copy shows up.
w::Frame frame_with_features(double time, std::uint64_t index) {
    w::Frame f;
    f.image = small_image(std::uint8_t(index));
    f.index = index;
    f.time = time;
    f.points.emplace_back(1.5f, 2.5f);
    f.descriptors.emplace_back();
    f.descriptors.back().values[0] = 0.25f;
    f.exposure.gain = 3;
    f.exposure.exposure = 900;
    f.exposure.further = {1, 2, 3, 4};
    f.capture_value = -5;
    return f;
}

TEST(FrameRecords, Defaults) {
    const w::Frame f;
    EXPECT_FALSE(f.image.data);
    EXPECT_EQ(f.index, 0u);
    EXPECT_TRUE(f.descriptors.empty());
    EXPECT_TRUE(f.points.empty());
    EXPECT_EQ(f.time, -1.0);
    EXPECT_EQ(f.exposure.gain, 0);
    EXPECT_EQ(f.exposure.exposure, 0);
    EXPECT_EQ(f.exposure.further, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(f.capture_value, 0);

    const w::Frames set;
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.on_release);
    EXPECT_EQ(set.timestamps, (std::array<double, 4>{-1.0, -1.0, -1.0, -1.0}));
    EXPECT_EQ(set.capture_id, -1);
    // An empty set reports -1 as its time, whereas at(0) on an empty set throws.
    EXPECT_EQ(set.sec(), -1.0);
}

TEST(FrameRecords, CheckedAccessAndTimeOfTheSet) {
    w::Frames set;
    EXPECT_THROW(set.at(0), std::out_of_range);
    set.frames.push_back(frame_with_features(12.5, 0));
    set.frames.push_back(frame_with_features(13.0, 1));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.sec(), 12.5);  // the first frame's time
    EXPECT_EQ(set.at(1).index, 1u);
    EXPECT_THROW(set.at(set.size()), std::out_of_range);
    // A negative index, given as the largest size_t or as a plain -1, has to fail the range check
    // and not wrap round to a valid element.
    EXPECT_THROW(set.at(std::size_t(-1)), std::out_of_range);
    EXPECT_THROW(set.at(-1), std::out_of_range);
}

TEST(FrameRecords, CopiesShareThePixelsAndCopyEverythingElse) {
    w::Frames set;
    set.frames.push_back(frame_with_features(1.0, 0));
    set.timestamps = {0.03, 100.0, 100.01, 1.0};
    set.capture_id = 77;
    int calls = 0;
    // The callback counts through a reference to a local. The count of 1 after the explicit call
    // below also shows that copying the set did not fire it.
    set.on_release = [&calls](const void*) { ++calls; };

    w::Frames copy = set;
    EXPECT_EQ(copy.frames[0].image.data.get(), set.frames[0].image.data.get());
    EXPECT_EQ(copy.timestamps, set.timestamps);
    EXPECT_EQ(copy.capture_id, 77);
    EXPECT_EQ(copy.frames[0].exposure.exposure, 900);
    EXPECT_EQ(copy.frames[0].exposure.further[3], 4);
    EXPECT_EQ(copy.frames[0].capture_value, -5);
    ASSERT_TRUE(copy.on_release);
    copy.on_release(nullptr);
    EXPECT_EQ(calls, 1);

    // Changing and growing the copy's vectors must leave the source at one point with its old
    // values; here the features are deep copies, unlike the pixels.
    copy.frames[0].points[0].x() = 99.0f;
    copy.frames[0].descriptors[0].values[0] = -1.0f;
    copy.frames[0].points.emplace_back(0.0f, 0.0f);
    EXPECT_EQ(set.frames[0].points.size(), 1u);
    EXPECT_EQ(set.frames[0].points[0].x(), 1.5f);
    EXPECT_EQ(set.frames[0].descriptors[0].values[0], 0.25f);

    // The pixels outlive the set they came from.
    const std::uint8_t* pixels = set.frames[0].image.data.get();
    // Overwriting the source drops its hold on the pixels, so the copy must keep the buffer alive
    // at the same address.
    set = w::Frames();
    EXPECT_EQ(copy.frames[0].image.data.get(), pixels);
    EXPECT_EQ(copy.frames[0].image.data.get()[5], 0);
}

TEST(FrameRecords, DescriptorExtractionImageSharesThePixels) {
    const fqMat image = small_image(4);
    const fq::Frame frame(image);
    EXPECT_EQ(frame.width, 3);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.data.get(), image.data.get());
    // Exactly two owners: the source image and the frame built from it.
    EXPECT_EQ(image.data.use_count(), 2);
}

TEST(FrameRecords, FeatureStorageIs16ByteAligned) {
    // A size of 112 is 7 times 16, so once the first descriptor in a vector is aligned, the ones
    // after it are too.
    static_assert(alignof(w::DescriptorFACD) == 16);
    static_assert(sizeof(w::DescriptorFACD) == 112);
    w::Frame f;
    // Growing one element at a time makes the vectors reallocate, and the start of the buffer is
    // checked after each step.
    for (int i = 0; i < 5; ++i) {
        f.descriptors.emplace_back();
        f.points.emplace_back(float(i), 0.0f);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.descriptors.data()) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.points.data()) % 16, 0u);
    }
}

}  // namespace
