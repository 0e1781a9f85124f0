// The mixed-mode exchange's decoder of device records: an input of the record's size is decoded as
// it stands; any other input is a list of patches (7 bytes: field kind, index, 32-bit value) laid
// on a plausible record, so that mutations reach the counts, ranges and indices. A decoded record
// must have its lists consistent with each other, and its result and its print must not fail.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam_api/src/edge_exchange.h"
#include "tests/support/edge_records.h"

#include <bit>
#include <cstring>
#include <sstream>

namespace wq::fuzz {

namespace {

// The ranges fit together: 0 to 40 and 40 to 80 split the 80 features filled below, and 0 to 30
// and 30 to 60 adjoin in the same way. An input shorter than one patch leaves exactly this record
// to be decoded.
test::EdgeDeviceRecord baseRecord() {
    test::EdgeDeviceRecord r;
    r.stereo_calibration().nb_cameras(4).feature_range(0, 0, 40).feature_range(1, 40, 80);
    r.feature_range(2, 0, 30).feature_range(3, 30, 60);
    for (std::size_t i = 0; i < 80; ++i) {
        r.keypoint(0, i, std::uint16_t(8 * i), std::uint16_t(4 * i));
        // The largest value is 400 * 79 = 31600, which fits a signed 16-bit number; an index of 82
        // would give 32800 and no longer fit.
        r.descriptor(0, i, {std::int16_t(400 * i)});
        r.feature_flag(i, std::uint8_t(i % 3));
    }
    // Every fourth identifier is lifted by ten million: k = 4 gives 10000004, while k = 5 stays 5.
    // The last argument stays below 60, within the 80 keypoints.
    for (std::size_t k = 0; k < 60; ++k) r.used(k, k % 4 ? std::int32_t(k) : 10000000 + std::int32_t(k), std::int32_t(k));
    return r.used_range(0, 0, 30).used_range(1, 30, 60).used_i3d_size(60).state(3).timestamp_us(5000000);
}

// Needs seven readable bytes at p. The index is reduced to the chosen field's extent, but the
// value is taken as it comes, so counts and ranges may turn negative or contradict each other.
void patch(test::EdgeDeviceRecord& r, const std::uint8_t* p) {
    const std::uint16_t index = std::uint16_t(p[1] | p[2] << 8);
    std::int32_t value;
    std::memcpy(&value, p + 3, 4);
    switch (p[0] % 8) {
        case 0: {
            // Index 5 gives camera 2 and an odd end, so the value lands at 37116 + 0 + 4 = 37120.
            const std::size_t camera = (index / 2) % 4;
            // Keep the other end of the range: set begin or end alone.
            const std::size_t at = (camera < 2 ? 9452 : 37116) + 8 * (camera % 2) + 4 * (index % 2);
            std::memcpy(r.bytes.data() + at, &value, 4);
            break;
        }
        case 1: {
            // Four words, starting right where the array of kind 3 ends: 64784 + 4 * 2304 = 74000.
            const std::size_t at = 74000 + 4 * (index % 4);
            std::memcpy(r.bytes.data() + at, &value, 4);
            break;
        }
        case 2: std::memcpy(r.bytes.data() + 232 + 4 * (index % 2304), &value, 4); break;
        case 3: std::memcpy(r.bytes.data() + 64784 + 4 * (index % 2304), &value, 4); break;
        case 4: r.used_i3d_size(value); break;
        case 5: r.nb_cameras(std::uint8_t(value)); break;
        // These 38 words end at byte 232, where the array of kind 2 begins.
        case 6: std::memcpy(r.bytes.data() + 80 + 4 * (index % 38), &value, 4); break;
        // Subtracting 3 makes size - 4 the highest offset, so all four bytes stay inside the
        // record.
        default: std::memcpy(r.bytes.data() + std::size_t(index) % (r.size() - 3), &value, 4); break;
    }
}

void check(const DataFromDevice& data) {
    const std::size_t features = data.p2ds.size();
    if (data.descriptors.size() != features) finding("features and descriptors differ in number");
    std::size_t covered = 0;
    for (const fq::RangeCameraIndex& f : data.feature_ranges) {
        // Must come before the subtraction: a negative length would turn into a huge unsigned
        // count. finding() does not return.
        if (f.begin < 0 || f.begin > f.end || f.end > 768) finding("a feature range beyond the record's arrays");
        covered += std::size_t(f.end - f.begin);
    }
    if (covered != features) finding("the feature ranges do not cover the features");
    if (data.feature_flags.size() > features) finding("more flags than features");
    for (std::uint32_t i2d : data.i2ds)
        if (i2d >= features) finding("a used point names no feature");
    for (std::uint32_t i2d : data.more_i2ds)
        if (i2d >= features) finding("a used extra point names no feature");
    if (data.i3ds.size() != data.i2ds.size() || data.more_i3ds.size() != data.more_i2ds.size())
        finding("identifiers and feature indices differ in number");
    // The size tests come first, so element 1 is read only when it exists.
    if (data.i3d_ranges.size() != 2 || data.more_ranges.size() != 2 ||
        data.i3d_ranges[1].end != std::int32_t(data.i3ds.size()) ||
        data.more_ranges[1].end != std::int32_t(data.more_i3ds.size()))
        finding("the used-point ranges do not end at their lists' ends");
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    // The raw input goes in at its own length, so the decoder also meets sizes other than the
    // record's.
    DataFromDevice as_given;
    if (convert(std::span(data, size), as_given)) check(as_given);
    test::EdgeDeviceRecord record;
    if (size == record.size()) {
        std::memcpy(record.bytes.data(), data, size);
    } else {
        record = baseRecord();
        // Twenty bytes make two patches and the last six are ignored. Where patches overlap, the
        // later one wins.
        for (std::size_t at = 0; at + 7 <= size; at += 7) patch(record, data + at);
    }
    DataFromDevice decoded;
    std::ostringstream print;
    // Printed before decoding, so that records the decoder refuses are printed too.
    display_info(std::span(record.bytes), print);
    if (!convert(std::span(record.bytes), decoded)) return;
    check(decoded);
    ResultLoc result;
    convert(decoded, result);
    if (result.more_result.obs.size() != decoded.more_i3ds.size()) finding("extra points lost on the way to the result");
}

}  // namespace wq::fuzz
