/*
 * Pins down the map header as a fixed 600-byte record: its default, empty and re-stamped values,
 * its packing into 19 ranges and back, its text form and the uniqueness of its identifiers. The
 * packing tests start from distinct_header, whose values differ from the defaults, so a copied
 * field can be told from one left alone. In the unpacking test the record's own size word, which
 * travels in the first range, limits how much is read back. The tests that look for log messages
 * capture stderr around the single call that writes them.
 */
#include "slam/map/map_version.h"
#include "slam/map/solution.h"

#include "slam/impl/time/clock.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;

// Compares the raw bytes of the whole record, so the reserved words and the field order count as
// much as the named values.
bool same_bytes(const MapVersion& a, const MapVersion& b) { return std::memcmp(&a, &b, sizeof(MapVersion)) == 0; }

// A header with a distinct value in every field, so a misplaced byte shows.
MapVersion distinct_header() {
    MapVersion h;
    // Version 1 differs from the default 2, which lets the unpacking test see whether this field
    // was copied.
    h.version = 1;
    h.size = 600;
    h.uuid = {0x0102030405060708ULL, 0x1112131415161718ULL};
    h.device = 3;
    h.reserved_word = 4;
    h.date = 123456789;
    h.descriptor = 7;
    h.precision = 8;
    h.quality = 55;
    for (std::size_t i = 0; i < h.reserved.size(); ++i) h.reserved[i] = 1000 + i;
    return h;
}

TEST(MapVersion, ValueTableOfTheStamps) {
    const MapVersion d;
    EXPECT_EQ(d.magic[0], 0x139c6a29d50644b1ULL);
    EXPECT_EQ(d.magic[1], 0x112210f4b2d230a2ULL);
    EXPECT_EQ(d.version, 2u);
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.descriptor, 0u);
    EXPECT_EQ(d.device + d.reserved_word + d.precision + d.quality, 0u);
    for (auto r : d.reserved) EXPECT_EQ(r, 0u);

    // The clock is read before the header is made, so it is a lower bound for the date; the slack
    // of 1 allows for a fraction lost when the time is stored.
    const double before = w::now_us();
    const MapVersion e = MapVersion::get_empty();
    EXPECT_EQ(e.magic[0], 0u);
    EXPECT_EQ(e.magic[1], 0u);
    EXPECT_EQ(e.version, 0u);
    EXPECT_EQ(e.size, 0u);
    EXPECT_NE(e.uuid, d.uuid);
    EXPECT_GE(double(e.date), before - 1.0);

    MapVersion s = distinct_header();
    s.magic = {1, 2};
    const MapUuid old = s.uuid;
    // The argument ends up in descriptor, not in version, which becomes 2. The size survives, a
    // new uuid is drawn and the remaining fields are cleared.
    s.set_version(-1);
    EXPECT_EQ(s.magic[0], 1u);  // magic words untouched
    EXPECT_EQ(s.magic[1], 2u);
    EXPECT_EQ(s.version, 2u);
    EXPECT_EQ(s.size, 600u);
    EXPECT_NE(s.uuid, old);
    EXPECT_EQ(s.descriptor, std::numeric_limits<std::uint64_t>::max());  // sign-extended
    EXPECT_EQ(s.device + s.reserved_word + s.precision + s.quality, 0u);
    for (auto r : s.reserved) EXPECT_EQ(r, 0u);

    // Two solutions are needed to show that each draws its own uuid.
    const Solution a, b;
    EXPECT_EQ(a.map_version.version, 2u);
    EXPECT_EQ(a.map_version.size, 600u);
    EXPECT_EQ(a.map_version.descriptor, 1u);
    EXPECT_EQ(a.map_version.magic[0], MapVersion::kMagic0);
    EXPECT_NE(a.map_version.uuid, b.map_version.uuid);
}

TEST(MapVersion, PacksIntoNineteenRangesAndBack) {
    const MapVersion h = distinct_header();
    const auto ranges = map_version_to_range(h);
    // A range carries four 64-bit words, 32 bytes, so 600 bytes need 18.75 ranges, rounded up to
    // 19; the last one has 8 bytes to spare.
    ASSERT_EQ(ranges.size(), 19u);
    EXPECT_EQ(ranges[0].pose, MapVersion::kMagic0);
    EXPECT_EQ(ranges[0].camera, MapVersion::kMagic1);
    EXPECT_EQ(ranges[0].first, 1u);
    EXPECT_EQ(ranges[0].end, 600u);
    EXPECT_EQ(ranges[1].pose, h.uuid[0]);
    EXPECT_EQ(ranges[1].camera, h.uuid[1]);
    EXPECT_EQ(ranges[1].first, 3u);
    EXPECT_EQ(ranges[1].end, 4u);
    EXPECT_EQ(ranges[2].pose, 123456789u);
    EXPECT_EQ(ranges[2].camera, 7u);
    EXPECT_EQ(ranges[2].first, 8u);
    EXPECT_EQ(ranges[2].end, 55u);
    // The reserved words start at byte 96, the beginning of range 3, and the 63 of them run to
    // byte 600.
    EXPECT_EQ(ranges[3].pose, 1000u);
    EXPECT_EQ(ranges[18].first, 1062u);  // last reserved word
    EXPECT_EQ(ranges[18].end, 0u);       // bytes 600-607
    EXPECT_TRUE(ranges_contain_version(ranges));
    EXPECT_TRUE(same_bytes(ranges_to_map_version(ranges), h));
}

TEST(MapVersion, UnversionedHeaderIsPackedWithAnError) {
    EXPECT_FALSE(ranges_contain_version({}));
    LogLevels levels(fq::log::ERROR, fq::log::NONE);
    // The capture must be in place before the packing call, because the message is written during
    // that call.
    StderrCapture err;
    const auto ranges = map_version_to_range(MapVersion::get_empty());
    const std::string text = err.text();
    EXPECT_NE(text.find("Saving a non versionned map"), std::string::npos) << text;
    // The error does not stop the packing: the full set of ranges still comes out, but is not
    // recognised as versioned.
    EXPECT_EQ(ranges.size(), 19u);
    EXPECT_FALSE(ranges_contain_version(ranges));
}

// The copy never leaves the 600-byte record nor the ranges given; fields beyond it keep the
// defaults of a new header.
TEST(MapVersion, UnpackingIsBoundedBySizeRecordAndRanges) {
    const MapVersion src = distinct_header();
    struct Case {
        std::uint64_t size;
        std::size_t nranges;
        std::size_t copied;  // bytes of src expected in the result
    };
    // The expected count is the smallest of the size, 600 and 32 bytes per range: size 600 with 2
    // ranges gives 64.
    const Case cases[] = {{0, 19, 0},     {16, 19, 16},   {601, 19, 600}, {std::numeric_limits<std::uint64_t>::max(), 19, 600},
                          {600, 2, 64},   {600, 19, 600}, {100, 19, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " ranges " << c.nranges);
        auto ranges = map_version_to_range(src);
        // The end of range 0 is the size word, bytes 24 to 31 of the record, so this changes the
        // size the reader will see.
        ranges[0].end = c.size;
        ranges.resize(c.nranges);
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture err;
        const MapVersion h = ranges_to_map_version(ranges);
        const std::string text = err.text();
        // The changed size is itself among the copied bytes once 32 or more are read, so the
        // reference must carry it too.
        MapVersion with_size = src;
        with_size.size = c.size;
        EXPECT_EQ(std::memcmp(&h, &with_size, c.copied), 0);
        if (c.copied <= 24) {
            EXPECT_EQ(h.version, 2u);
        }
        if (c.copied <= 32) {
            EXPECT_NE(h.uuid, src.uuid);
        }
        // The descriptor starts at byte 72: the 64-byte case leaves its default 0, while the
        // 100-byte case copies it.
        if (c.copied <= 72) {
            EXPECT_EQ(h.descriptor, 0u);
        }
        if (c.copied < 600) {
            EXPECT_EQ(h.reserved.back(), 0u);
        }
        const bool warned = text.find("Map header size " + std::to_string(c.size) + " above 600, reading 600 bytes") !=
                            std::string::npos;
        // Exactly 600 must stay silent; 601 is the first size that warns.
        EXPECT_EQ(warned, c.size > 600) << text;
    }
}

TEST(MapVersion, NineLineTextForm) {
    MapVersion h = distinct_header();
    h.version = 2;
    // The printed form is the sum of both words modulo 10000000: 5 + 123456789 = 123456794, which
    // leaves 3456794.
    h.uuid = {5, 123456789};
    std::ostringstream os;
    os << h;
    EXPECT_EQ(os.str(),
              " Version        : 2\n"
              " Version size   : 600\n"
              " UUID           : 3456794\n"
              " Device         : 3\n"
              " Date           : 123456789\n"
              " Descriptor     : 7\n"
              " Precision      : 8\n"
              " Quality        : 55\n"
              " Reserved       : 64\n");
    std::ostringstream id;
    id << MapUuid{5, 123456789};
    EXPECT_EQ(id.str(), "3456794");
    // The sum wraps at 64 bits to 10000000 before the modulo is taken, hence 0.
    EXPECT_EQ(short_uuid({std::numeric_limits<std::uint64_t>::max(), 10000001}), 0u);  // wraps
}

TEST(MapVersion, IdentifiersFromManyThreadsAreDistinct) {
    constexpr int kThreads = 8, kCalls = 1000;
    // The outer vector is sized before the threads start, and each thread appends only to its own
    // list, so no lock is needed.
    std::vector<std::vector<MapUuid>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kCalls; ++i) drawn[t].push_back(make_uuid());
        });
    for (auto& th : threads) th.join();
    // The set drops duplicates, so a single repeated identifier would leave fewer than 8000
    // entries.
    std::set<MapUuid> all;
    for (const auto& list : drawn) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kCalls));
}

}  // namespace
