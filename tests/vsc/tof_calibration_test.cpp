// The ToF calibration blob: import and adaptation over built blobs (good, malformed and hostile),
// the depth intrinsics with their printed text, and robustness against truncated and corrupted
// blobs.
#include "transport/vsc/src/tof_calibration.h"

#include "tests/support/tof_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace wq::test {
namespace {

using namespace wq::test::tof;
using FqSlam::AdaptedTofCalibration;
using FqSlam::TofImportStatus;

// A reader over `bytes` that refuses reads past the end and counts the bytes asked.
struct BlobReader {
    // Held by reference, so the blob must outlive the reader; the tests build it over a named
    // local or a parameter.
    const Bytes& bytes;
    std::size_t offset = 0;
    // Grows before the bounds check, so a refused request counts too. That lets a test see how
    // much was asked for, not merely how much was delivered.
    uint64_t asked = 0;

    bool operator()(uint8_t* destination, std::size_t count) {
        asked += count;
        // Compared by subtraction because offset never exceeds the size, whereas offset + count
        // could wrap for a huge count. A refused read copies nothing and leaves offset where it
        // was.
        if (count > bytes.size() - offset) {
            return false;
        }
        std::memcpy(destination, bytes.data() + offset, count);
        offset += count;
        return true;
    }
};

// Both statuses start at 99, a code no row expects, so a call that forgets to set its status shows
// up. When the import fails, adaptStatus and adapted keep these starting values.
struct Outcome {
    TofImportStatus importStatus{99, "untouched"};
    bool imported = false;
    TofImportStatus adaptStatus{99, "untouched"};
    AdaptedTofCalibration adapted;
};

Outcome run(const Bytes& bytes) {
    Outcome outcome;
    BlobReader reader{bytes};
    // std::ref passes the reader itself, so offset and asked advance in this object and not in a
    // copy of it.
    auto imported = FqSlam::importTofCalibration(std::ref(reader), &outcome.importStatus);
    outcome.imported = imported.ok;
    if (imported.ok) {
        outcome.adapted = FqSlam::adaptTofCalibration(imported.calibration, &outcome.adaptStatus);
    }
    return outcome;
}

// Builds a table with one cyclic entry and a uid 7 whose cyclic index list is {0}, so adaptation
// has to resolve that entry. The braces of a uid hold the uid, its flag, then the cyclic, gradient
// and temperature indexes.
CalibrationSpec withCyclic(CyclicSpec cyclic) {
    CalibrationSpec spec;
    spec.cyclic = {std::move(cyclic)};
    spec.uids = {{7, false, {0}, {}, {}}};
    return spec;
}

// Expected coefficients written sparsely: table24({{2, -1.0f}, {3, -2.0f}}) is 24 floats with -1
// and -2 at places 2 and 3 and zero elsewhere. Places must lie in 0 to 23, since the index is not
// checked.
std::vector<float> table24(std::initializer_list<std::pair<int, float>> set) {
    std::vector<float> values(24, 0.0f);
    for (const auto& [at, value] : set) {
        values[static_cast<std::size_t>(at)] = value;
    }
    return values;
}

// Content: a map { 8: { key: value } } with one intrinsics entry written by `value`.
Bytes intrinsicsWith(int key, const std::function<void(Packer&)>& value) {
    // The map headers announce their pair counts up front, so `value` must pack exactly one
    // object. Packing none or two would make the content malformed and fail the row for another
    // reason.
    return blob(pack([&](Packer& p) {
        p.pack_map(2);
        p.pack(5);  // no entry of the content map: ignored
        p.pack(std::string("ignored"));
        p.pack(8);
        p.pack_map(1);
        p.pack(key);
        value(p);
    }));
}

// One table line: the blob, the expected result of each stage and an optional look at the adapted
// values. The adapt columns count only when importCode is 0.
struct Row {
    const char* name;
    Bytes blob;
    int32_t importCode;
    const char* importText;
    int32_t adaptCode;  // when imported
    const char* adaptText;
    std::function<void(const AdaptedTofCalibration&)> check;  // when adapted
};

std::vector<Row> rows() {
    std::vector<Row> rows;
    // The adapt columns get placeholders (0 and an empty text), because the test moves on to the
    // next row after a refused import.
    const auto fails = [&](const char* name, Bytes bytes, int32_t code, const char* text) {
        rows.push_back({name, std::move(bytes), code, text, 0, "", nullptr});
    };
    // The import has to succeed here, which pins the refusal to adaptation: a bad index or
    // coefficient count is still well-formed content.
    const auto adaptFails = [&](const char* name, const CalibrationSpec& spec, const char* text) {
        rows.push_back({name, calibrationBlob(spec), 0, "success", -1, text, nullptr});
    };
    const auto adapts = [&](const char* name, Bytes bytes, std::function<void(const AdaptedTofCalibration&)> check) {
        rows.push_back({name, std::move(bytes), 0, "success", 0, "success", std::move(check)});
    };

    adapts("full calibration", calibrationBlob(), [](const AdaptedTofCalibration& a) {
        EXPECT_FLOAT_EQ(a.fx, 500.5f);
        EXPECT_FLOAT_EQ(a.cx, 320.75f);
        EXPECT_FLOAT_EQ(a.p2, -0.03125f);
        EXPECT_EQ(a.section26Kind, 1);
        EXPECT_EQ(a.section26Values, (std::vector<float>{1.5f, 2.5f}));
        EXPECT_FLOAT_EQ(a.section27Value, 3.5f);
        ASSERT_EQ(a.uids.count(7), 1u);
        EXPECT_TRUE(a.uids.at(7).flag);
        EXPECT_EQ(a.raw, calibrationBlob());
    });
    {
        Bytes swapped = calibrationBlob();
        // Turns 0x4D 0x50 into 0x50 0x4D. Enough bytes are present, so this is a wrong magic value
        // (-1) and not a failed read (-2).
        std::swap(swapped[0], swapped[1]);
        fails("magic bytes swapped", swapped, -1, "could not find magic value");
    }
    // Half a magic value counts as a read failure, not as a mismatch.
    fails("one byte", {0x4D}, -2, "failed to read on interface");
    // The magic value is complete, but just two of the four length bytes follow it.
    fails("header without its length", {0x4D, 0x50, 1, 0}, -2, "failed to read on interface");
    {
        Bytes shortContent = calibrationBlob();
        // The header still announces the old content length, so the last content byte is missing
        // when it is read.
        shortContent.pop_back();
        fails("length beyond the blob", shortContent, -2, "failed to read on interface");
    }
    adapts("key 5 ignored, keys 11 and 9 fill fx and cx",
           blob(pack([](Packer& p) {
               p.pack_map(2);
               p.pack(5);
               p.pack_array(0);
               p.pack(8);
               p.pack_map(2);
               p.pack(11);
               p.pack_float(12.5f);
               p.pack(9);
               p.pack_float(7.25f);
           })),
           [](const AdaptedTofCalibration& a) {
               // Key 11 comes before key 9 in the blob, so the values are placed by key and not by
               // position.
               EXPECT_FLOAT_EQ(a.fx, 12.5f);
               EXPECT_FLOAT_EQ(a.cx, 7.25f);
               EXPECT_FLOAT_EQ(a.fy, 0.0f);
               // An absent section 27 reads as the largest float, while an absent intrinsic such
               // as fy reads as 0.
               EXPECT_FLOAT_EQ(a.section27Value, std::numeric_limits<float>::max());
               EXPECT_TRUE(a.uids.empty());
           });
    fails("content an array", blob(pack([](Packer& p) { p.pack_array(0); })), -1, "failed to unpack data");
    fails("content a string", blob(pack([](Packer& p) { p.pack(std::string("map")); })), -1, "failed to unpack data");
    // A msgpack integer is accepted where a float is expected; 500 has an exact float form, hence
    // the exact comparison.
    adapts("integer intrinsic", intrinsicsWith(11, [](Packer& p) { p.pack(500); }),
           [](const AdaptedTofCalibration& a) { EXPECT_EQ(a.fx, 500.0f); });
    // The largest float is about 3.4e38, so 1e39 has no finite float value. Converting it
    // unchecked would be undefined behaviour, which the float-cast check reports.
    fails("double beyond the float range", intrinsicsWith(11, [](Packer& p) { p.pack_double(1e39); }), -1,
          "failed to unpack data");
    adapts("double inside the float range", intrinsicsWith(12, [](Packer& p) { p.pack_double(-0.5); }),
           [](const AdaptedTofCalibration& a) { EXPECT_EQ(a.fy, -0.5f); });
    fails("intrinsic a string", intrinsicsWith(11, [](Packer& p) { p.pack(std::string("1")); }), -1,
          "failed to unpack data");
    // The one uid element is {7: 3, 4: 1}: key 7 carries the uid and key 4 the flag. An integer 1
    // is not taken for true.
    fails("uid flag an integer", blob(pack([](Packer& p) {
              p.pack_map(1);
              p.pack(0);
              p.pack_array(1);
              p.pack_map(2);
              p.pack(7);
              p.pack(3);
              p.pack(4);
              p.pack(1);
          })),
          -1, "failed to unpack data");
    // 2^31 is 2147483648, one above the largest int32, so the value has to be refused rather than
    // wrapped to a negative uid.
    fails("uid beyond int32", blob(pack([](Packer& p) {
              p.pack_map(1);
              p.pack(0);
              p.pack_array(1);
              p.pack_map(1);
              p.pack(7);
              p.pack(uint64_t{1} << 31);
          })),
          -1, "failed to unpack data");
    // Even an empty map is refused here: the section's type is checked, not merely its elements.
    fails("uid section a map", blob(pack([](Packer& p) {
              p.pack_map(1);
              p.pack(0);
              p.pack_map(0);
          })),
          -1, "failed to unpack data");
    // The mirror case of the row above: section 8 has to be a map, and an empty array does not
    // pass for one.
    fails("intrinsics section an array", blob(pack([](Packer& p) {
              p.pack_map(1);
              p.pack(8);
              p.pack_array(0);
          })),
          -1, "failed to unpack data");
    fails("uid element not a map", blob(pack([](Packer& p) {
              p.pack_map(1);
              p.pack(0);
              p.pack_array(1);
              p.pack(7);
          })),
          -1, "failed to unpack data");
    // 0x81 opens a map of one pair, so the reserved byte stands where the key should be.
    fails("malformed msgpack (reserved byte 0xC1)", blob({0x81, 0xC1, 0x00}), -1, "failed to unpack data");
    // A map of one pair with key 8 and no value. The announced length fits these two bytes, so the
    // read succeeds and the failure comes from unpacking: -1, not -2.
    fails("content cut short", blob({0x81, 0x08}), -1, "failed to unpack data");
    {
        // An array header of 2^32 - 1 elements in a 5-byte content.
        fails("array of 2^32-1 elements", blob({0xDD, 0xFF, 0xFF, 0xFF, 0xFF}), -1, "failed to unpack data");
        Bytes deep(100, 0x91);  // 100 nested one-element arrays
        // The final 0x00 is the integer zero inside the innermost array, so the 101 bytes are
        // complete msgpack and nothing is cut short.
        deep.push_back(0x00);
        fails("100-deep nesting", blob(deep), -1, "failed to unpack data");
    }
    {
        CalibrationSpec twice;
        // The entries differ in their flag; sharing the uid is enough for the refusal.
        twice.uids = {{3, false, {}, {}, {}}, {3, true, {}, {}, {}}};
        adaptFails("two entries with one uid", twice, "uid already defined");
    }
    // Kind 1 negates its coefficients and spreads them over the table: inputs 0 to 3 land at
    // places 2, 3, 6 and 7. Here 1 and 2 become -1 at place 2 and -2 at place 3.
    adapts("kind 1 cyclic (1, 2)", calibrationBlob(withCyclic({0, 1, {1, 2}})), [](const AdaptedTofCalibration& a) {
        EXPECT_EQ(a.uids.at(7).cyclicErrors.at(0).coefficients, table24({{2, -1.0f}, {3, -2.0f}}));
    });
    adapts("kind 1 cyclic, four", calibrationBlob(withCyclic({0, 1, {1, 2, 3, 4}})), [](const AdaptedTofCalibration& a) {
        EXPECT_EQ(a.uids.at(7).cyclicErrors.at(0).coefficients, table24({{2, -1}, {3, -2}, {6, -3}, {7, -4}}));
    });
    // Kind 1 has four places to fill, so the fifth value is refused although it would fit in a
    // table of 24.
    adaptFails("kind 1 cyclic, five", withCyclic({0, 1, {1, 2, 3, 4, 5}}), "too many coefficients in cyclic error");
    // Kind 2 with sub-format 0 keeps order and sign and fills the rest of the 24 places with
    // zeros.
    adapts("kind 2 sub-format 0 padded", calibrationBlob(withCyclic({0, 2, {1, 2, 3}})), [](const AdaptedTofCalibration& a) {
        EXPECT_EQ(a.uids.at(7).cyclicErrors.at(0).coefficients, table24({{0, 1}, {1, 2}, {2, 3}}));
    });
    adaptFails("25 cyclic coefficients", withCyclic({0, 2, std::vector<float>(25, 1.0f)}),
               "too many coefficients in cyclic error");
    // A triple is a harmonic h and two values, stored at 2 * (h - 1) and the place after it.
    // Harmonic 1 fills places 0 and 1; 11.6 rounds to 12 and fills 22 and 23, the last two of the
    // table.
    adapts("sub-format 1 triples, harmonics 1 and 12 (11.6 rounds to 12)",
           calibrationBlob(withCyclic({1, 2, {1, 5, 6, 11.6f, 7, 8}})), [](const AdaptedTofCalibration& a) {
               EXPECT_EQ(a.uids.at(7).cyclicErrors.at(0).coefficients, table24({{0, 5}, {1, 6}, {22, 7}, {23, 8}}));
           });
    // With the same placing, harmonic 0 would point to place -2, before the table.
    adaptFails("harmonic 0", withCyclic({1, 2, {0, 5, 6}}), "harmonic out of range in cyclic error");
    // Harmonic 13 would point to places 24 and 25, just past the end.
    adaptFails("harmonic 13", withCyclic({1, 2, {13, 5, 6}}), "harmonic out of range in cyclic error");
    // NaN is neither below 1 nor above 12, so plain comparisons with the two bounds would not
    // catch it, and converting it to an integer is undefined.
    adaptFails("harmonic NaN", withCyclic({1, 2, {std::nanf(""), 5, 6}}), "harmonic out of range in cyclic error");
    // Four values make one triple and a remainder; the remainder is refused, not dropped.
    adaptFails("sub-format 1, four values", withCyclic({1, 2, {1, 2, 3, 4}}),
               "number of coefficients in cyclic error should multiple of 3");
    // The sub-format is refused even though there are no coefficients to place.
    adaptFails("kind 2 sub-format 2", withCyclic({2, 2, {}}), "invalid format for cyclic error");
    adapts("kind 7 becomes kind 0, kept as is", calibrationBlob(withCyclic({0, 7, {9, 9, 9, 9, 9}})),
           [](const AdaptedTofCalibration& a) {
               // An unknown kind ends as 0, and its values are neither padded to 24 nor held to
               // kind 1's limit of four.
               EXPECT_EQ(a.uids.at(7).cyclicErrors.at(0).kind, 0);
               EXPECT_EQ(a.uids.at(7).cyclicErrors.at(0).coefficients.size(), 5u);
           });
    {
        CalibrationSpec spec = withCyclic({0, 2, {1}});
        // Index -1 stands for no entry and yields an empty one, so the result keeps one element
        // per index: element 0 is empty and element 1 is table entry 0, padded to 24.
        spec.uids[0].cyclic = {-1, 0};
        adapts("cyclic index -1: an empty entry", calibrationBlob(spec), [](const AdaptedTofCalibration& a) {
            const auto& entries = a.uids.at(7).cyclicErrors;
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0].kind, 0);
            EXPECT_TRUE(entries[0].coefficients.empty());
            EXPECT_EQ(entries[1].coefficients.size(), 24u);
        });
        // Among the negative indexes tried, -1 has its special meaning and -2 is an error.
        spec.uids[0].cyclic = {-2};
        adaptFails("cyclic index -2", spec, "index out of range for cyclic error");
        spec.uids[0].cyclic = {1};
        adaptFails("cyclic index = table length", spec, "index out of range for cyclic error");
    }
    {
        CalibrationSpec spec;
        // Entry 1 is one value over the limit of 21, yet the first row below adapts, since its uid
        // refers to entries 0 and 2 only. The coefficient count is checked when a uid uses the
        // entry.
        spec.gradient = {{1, std::vector<float>(21, 2.0f)}, {1, std::vector<float>(22, 2.0f)}, {5, {1}}};
        spec.uids = {{7, false, {}, {0, 2, -1}, {}}};
        adapts("gradient: 21 kept, kind 5 normalised and unchanged, -1 empty", calibrationBlob(spec),
               [](const AdaptedTofCalibration& a) {
                   const auto& entries = a.uids.at(7).gradientErrors;
                   ASSERT_EQ(entries.size(), 3u);
                   EXPECT_EQ(entries[0].coefficients, std::vector<float>(21, 2.0f));
                   // An unknown gradient kind becomes -1, unlike an unknown cyclic kind, which
                   // becomes 0.
                   EXPECT_EQ(entries[1].kind, -1);
                   EXPECT_EQ(entries[1].coefficients, std::vector<float>{1});
                   EXPECT_TRUE(entries[2].coefficients.empty());
               });
        // The same table as before, but now the uid refers to the oversized entry.
        spec.uids = {{7, false, {}, {1}, {}}};
        adaptFails("22 gradient coefficients", spec, "too many coefficients in gradient error");
        // The table has three entries, so 2 is the last valid index.
        spec.uids = {{7, false, {}, {3}, {}}};
        adaptFails("gradient index = table length", spec, "index out of range for gradient error");
    }
    {
        CalibrationSpec spec;
        spec.temperature = {{1, {1, 2}, {3}}};
        spec.uids = {{7, false, {}, {}, {0, -1}}};
        // Both value lists keep their lengths, with no padding, and index -1 again gives an empty
        // entry in its place.
        adapts("temperature copied unchanged", calibrationBlob(spec), [](const AdaptedTofCalibration& a) {
            const auto& entries = a.uids.at(7).temperatureErrors;
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0].first, (std::vector<float>{1, 2}));
            EXPECT_EQ(entries[0].second, std::vector<float>{3});
            EXPECT_TRUE(entries[1].first.empty());
        });
        spec.uids = {{7, false, {}, {}, {-2}}};
        adaptFails("temperature index -2", spec, "index out of range for temperature error");
    }
    {
        CalibrationSpec none;
        none.uids.clear();
        adapts("no uid entry", calibrationBlob(none), [](const AdaptedTofCalibration& a) {
            // With no uid there is no index to resolve, and the intrinsics still come through.
            EXPECT_TRUE(a.uids.empty());
            EXPECT_FLOAT_EQ(a.fy, 501.25f);
        });
    }
    return rows;
}

TEST(TofCalibration, ImportAndAdaptationTable) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = run(row.blob);
        EXPECT_EQ(outcome.importStatus.code, row.importCode);
        EXPECT_STREQ(outcome.importStatus.message, row.importText);
        EXPECT_EQ(outcome.imported, row.importCode == 0);
        // Nothing was adapted after a refused import, so adaptStatus still holds its starting
        // value and must not be compared.
        if (!outcome.imported) {
            continue;
        }
        EXPECT_EQ(outcome.adaptStatus.code, row.adaptCode);
        EXPECT_STREQ(outcome.adaptStatus.message, row.adaptText);
        EXPECT_EQ(outcome.adapted.ok, row.adaptCode == 0);
        if (!outcome.adapted.ok) {
            // A refused adaptation hands back nothing half-filled: even fx, which does not depend
            // on the entry at fault, stays 0.
            EXPECT_TRUE(outcome.adapted.uids.empty());
            EXPECT_EQ(outcome.adapted.fx, 0.0f);
        } else if (row.check) {
            row.check(outcome.adapted);
        }
    }
}

TEST(TofCalibration, ImportKeepsEntriesInOrderAndNormalisesKinds) {
    CalibrationSpec spec;
    // Neither 4 nor -3 below is a known kind, and both come out as -1. This already happens on
    // import, before any adaptation.
    spec.section26Kind = 4;
    spec.gradient = {{0, {1}}, {1, {2}}, {-3, {3}}};
    spec.texts = {"a", "bc"};
    Bytes bytes = calibrationBlob(spec);
    BlobReader reader{bytes};
    TofImportStatus status;
    const auto imported = FqSlam::importTofCalibration(std::ref(reader), &status);
    ASSERT_TRUE(imported.ok);
    EXPECT_EQ(imported.calibration.section26Kind, -1);
    ASSERT_EQ(imported.calibration.gradientErrors.size(), 3u);
    EXPECT_EQ(imported.calibration.gradientErrors[1].kind, 1);
    EXPECT_EQ(imported.calibration.gradientErrors[2].kind, -1);
    EXPECT_EQ(imported.calibration.gradientErrors[2].coefficients, std::vector<float>{3});
    EXPECT_EQ(imported.calibration.texts, (std::vector<std::string>{"a", "bc"}));
    // raw is the whole blob, header included, not just the content.
    EXPECT_EQ(imported.calibration.raw, bytes);
}

TEST(TofCalibration, AHugeLengthAsksForNoMoreThanTheBlobAndOnePiece) {
    Bytes bytes = calibrationBlob();
    // Bytes 2 to 5 are the length field; set to 0xFF they announce 4294967295 content bytes. The
    // magic value before them stays valid.
    for (int i = 2; i < 6; ++i) {
        bytes[static_cast<std::size_t>(i)] = 0xFF;
    }
    BlobReader reader{bytes};
    TofImportStatus status;
    const auto imported = FqSlam::importTofCalibration(std::ref(reader), &status);
    EXPECT_FALSE(imported.ok);
    EXPECT_EQ(status.code, -2);
    // Asking for the announced length in one go would count about 4 GiB. Reading piecewise ends at
    // the first refused piece, so the total stays below the blob plus 64 KiB.
    EXPECT_LT(reader.asked, bytes.size() + 64 * 1024);
}

TEST(TofCalibration, TheStatusIsOptional) {
    // The magic value in the wrong order, the shortest way to a failure that would write a status.
    Bytes bytes = {0x50, 0x4D};
    BlobReader reader{bytes};
    EXPECT_FALSE(FqSlam::importTofCalibration(std::ref(reader), nullptr).ok);
    FqSlam::TofCalibration twice;
    // Two default entries share a uid, so adaptation is refused and has to cope with the null
    // status on its error path.
    twice.uidEntries = {{}, {}};
    EXPECT_FALSE(FqSlam::adaptTofCalibration(twice, nullptr).ok);
}

// ---- depth intrinsics ---------------------------------------------------------------------------

TEST(TofDepthIntrinsics, PrintsAndFillsTheElevenValues) {
    const Bytes bytes = calibrationBlob();
    double out[11] = {};
    // Both captures have to be running before the call; each GetCaptured call below ends one and
    // returns its text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FqSlam::toflib_api_get_depth_intrinsics(out, bytes.data(), static_cast<int32_t>(bytes.size())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "toflib api get depth_intrinsics:\n"
              "\t{ fx: 500.5000000000, fy: 501.2500000000, cx: 320.7500000000, cy: 240.1250000000, "
              "k1: 0.5000000000, k2: -0.2500000000, k3: 0.1250000000, p1: 0.0625000000, p2: -0.0312500000}\n");
    // The array order differs from the printed order: 640 and 480 come first and are not printed,
    // and k3 (0.125) is last, after p1 and p2. The values are exact in binary, so plain equality
    // holds after widening from float to double.
    const double expected[11] = {640, 480, 500.5, 501.25, 320.75, 240.125, 0.5, -0.25, 0.0625, -0.03125, 0.125};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(out[i], expected[i]) << i;
    }
}

TEST(TofDepthIntrinsics, FailuresLeaveTheOutputAndSayWhy) {
    const Bytes good = calibrationBlob();
    CalibrationSpec twice;
    twice.uids = {{1, false, {}, {}, {}}, {1, false, {}, {}, {}}};
    const Bytes unadaptable = calibrationBlob(twice);
    struct Case {
        const char* name;
        const uint8_t* blob;
        int32_t size;
        bool output;
        const char* stderrText;
        // True for the null output alone: that refusal comes after the import, the adaptation and
        // the printing have succeeded.
        bool printsIntrinsics;
    };
    const Case cases[] = {
        {"no blob", nullptr, 10, true, "", false},
        {"negative size", good.data(), -1, true, "failed to import calibration\n", false},
        {"size short of the content", good.data(), static_cast<int32_t>(good.size() - 1), true,
         "failed to import calibration\n", false},
        {"zero size", good.data(), 0, true, "failed to import calibration\n", false},
        {"adaptation fails", unadaptable.data(), static_cast<int32_t>(unadaptable.size()), true,
         "failed to adapt calibration\n", false},
        {"null output", good.data(), static_cast<int32_t>(good.size()), false,
         "Err! intrinsic == nullptr,please check it!\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double out[11];
        // -7 matches none of the calibration's values, so counting eleven of them afterwards
        // proves that no element was written.
        std::fill(std::begin(out), std::end(out), -7.0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(FqSlam::toflib_api_get_depth_intrinsics(c.output ? out : nullptr, c.blob, c.size));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(testing::internal::GetCapturedStdout().empty(), !c.printsIntrinsics);
        EXPECT_EQ(std::count(std::begin(out), std::end(out), -7.0), 11);
    }
}

// ---- robustness (run under ASan and UBSan with the float-cast check) -----------------------------

// Every call fails cleanly or succeeds; the sanitizers catch what a plain run would not.
void importAny(const Bytes& bytes) {
    BlobReader reader{bytes};
    TofImportStatus status;
    const auto imported = FqSlam::importTofCalibration(std::ref(reader), &status);
    // The result and the status must agree: code 0 exactly when the import succeeded.
    EXPECT_EQ(imported.ok, status.code == 0);
    if (imported.ok) {
        // The result is dropped on purpose, since damaged content may adapt or not; what matters
        // is that the call comes back without a sanitizer report.
        FqSlam::adaptTofCalibration(imported.calibration, &status);
    }
    double out[11];
    // Captured and thrown away, so thousands of calls do not flood the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This path takes a bare pointer and size instead of the reader, so it exercises the library's
    // own bounds handling.
    FqSlam::toflib_api_get_depth_intrinsics(out, bytes.data(), static_cast<int32_t>(bytes.size()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

// Has to stay adaptable, as the truncation test requires. It covers kind 1, both sub-formats of
// kind 2, a gradient, a temperature entry and the index -1, so damage can reach each of those
// branches.
CalibrationSpec richSpec() {
    CalibrationSpec spec;
    spec.cyclic = {{0, 1, {1, 2}}, {1, 2, {1, 2, 3, 12, 4, 5}}, {0, 2, {1, 2, 3}}};
    spec.gradient = {{1, {1, 2, 3}}};
    spec.temperature = {{0, {1}, {2}}};
    spec.uids = {{7, true, {0, 1, 2, -1}, {0}, {0}}, {8, false, {1}, {-1}, {}}};
    return spec;
}

TEST(TofCalibrationRobustness, EveryTruncation) {
    const Bytes full = calibrationBlob(richSpec());
    // Without this a blob that never worked would make the refusals below meaningless.
    ASSERT_TRUE(run(full).adapted.ok);
    // Runs from the empty blob to one byte short. Each cut ends in the header or before the
    // announced content length, so no prefix may import.
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(run(cut).imported);
        importAny(cut);
    }
}

TEST(TofCalibrationRobustness, SeededCorruptions) {
    const Bytes full = calibrationBlob(richSpec());
    std::mt19937 random(12345);
    // Starts at 6, behind the magic value and the length, so the damage reaches the unpacking
    // instead of being stopped at the header.
    std::uniform_int_distribution<std::size_t> position(6, full.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> count(1, 4);
    for (int i = 0; i < 2000; ++i) {
        Bytes corrupted = full;
        // Positions may repeat and a byte may be replaced by its own value, so a round can leave
        // the blob intact; importAny therefore accepts success as well as failure.
        for (int k = count(random); k > 0; --k) {
            corrupted[position(random)] = static_cast<uint8_t>(byte(random));
        }
        importAny(corrupted);
    }
}

TEST(TofCalibrationRobustness, RandomContentAfterAValidHeader) {
    std::mt19937 random(777);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    for (int i = 0; i < 2000; ++i) {
        Bytes content(static_cast<std::size_t>(length(random)));
        for (uint8_t& b : content) {
            b = static_cast<uint8_t>(byte(random));
        }
        if (!content.empty()) {
            // Keeps the low four bits as the pair count: 0xDD becomes 0x8D, a map of 13 pairs.
            // Unforced, most contents would be refused for not being a map.
            content[0] = static_cast<uint8_t>(0x80 | (content[0] & 0x0F));  // a fixmap, so conversion runs
        }
        importAny(blob(content));
    }
}

}  // namespace
}  // namespace wq::test
