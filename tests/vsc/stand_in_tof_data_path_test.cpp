// The stand-in data-path processor: its four-phase decode against frames built from known depth
// and amplitude maps, and each refusal with its text.
#include "transport/vsc/src/platform/tof_data_path.h"

#include "tests/support/tof_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace wq::test {
namespace {

using namespace wq::test::tof;
using FqSlam::platform::TofDataPathError;
using FqSlam::platform::TofDataPathHandle;
using FqSlam::platform::TofDataPathOutput;

// Each fixture test gets its own processor handle, feeds it raw bytes through process or
// mix_mode_process, and reads depth and amplitude back through the output pointer the call fills
// in. Calls report failure by returning false and leaving a text in the shared error object.
// Settings stay with the handle between calls, so the order of calls within a test matters. The
// plain tests at the end cover creation that fails, where no handle ever comes into being and
// nothing has to be destroyed.
FqSlam::platform::TofDataPath& standIn() { return FqSlam::platform::standInTofDataPath(); }

// Holds a handle created from a valid calibration. The blob is a member, so its bytes outlive the
// handle that TearDown destroys.
class StandIn : public testing::Test {
protected:
    TofDataPathHandle handle = nullptr;
    TofDataPathError error;
    Bytes calibration = calibrationBlob();  // uid 7

    void SetUp() override {
        const int32_t id = 3;
        ASSERT_TRUE(standIn().create(&handle, &id, "", calibration.data(), calibration.size(), &error)) << error.message;
        // Both decoding calls refuse a frame while this setting is 0, so it must be on before any
        // test body runs.
        ASSERT_TRUE(standIn().set_int16_depth_calculation(handle, 1, &error));
    }
    void TearDown() override { EXPECT_TRUE(standIn().destroy(handle, &error)); }

    static void expectMaps(const TofDataPathOutput& output, const PhaseMaps& m, int rows) {
        // A failed ASSERT here leaves only this helper, and the calling test carries on. The count
        // checks must precede the loop, which indexes the output by the expected maps' size.
        ASSERT_EQ(output.columns, kColumns);
        ASSERT_EQ(output.rows, rows);
        ASSERT_EQ(output.depthCount, m.depth_mm.size());
        ASSERT_EQ(output.irCount, m.depth_mm.size());
        // Only the largest deviation is kept, so a bad 480-row frame reports one failure instead
        // of up to 307200.
        int worstDepth = 0, worstIr = 0;
        for (std::size_t j = 0; j < m.depth_mm.size(); ++j) {
            worstDepth = std::max(worstDepth, std::abs(output.depth[j] - m.depth_mm[j]));
            worstIr = std::max(worstIr, std::abs(output.ir[j] - m.amplitude[j]));
        }
        EXPECT_LE(worstDepth, 1);
        EXPECT_LE(worstIr, 1);
    }
};

TEST_F(StandIn, DecodesTheMapsOfTheBuiltFrame) {
    // No row count is passed in; it follows from the byte size. A row takes 4 planes × 640 columns
    // × 2 bytes = 5120 bytes, so 20480 bytes must come back as 4 rows.
    for (const int rows : {1, 4, 480}) {
        SCOPED_TRACE(rows);
        const PhaseMaps m = phaseMaps(rows);
        const Bytes planes = phasePlanes(m.depth_mm, m.amplitude, rows);
        TofDataPathOutput* output = nullptr;
        ASSERT_TRUE(standIn().process(handle, nullptr, 0, planes.data(), planes.size(), &output, &error));
        expectMaps(*output, m, rows);
        ASSERT_TRUE(standIn().mix_mode_process(handle, planes.data(), planes.size(), 5, &output, &error));
        expectMaps(*output, m, rows);
    }
}

TEST_F(StandIn, TheSecondInputWinsOverTheFirst) {
    // Both frames have the same size, so only the decoded values can tell which one was used.
    const PhaseMaps a = phaseMaps(2, 0), b = phaseMaps(2, 999);
    const Bytes first = phasePlanes(a.depth_mm, a.amplitude, 2), second = phasePlanes(b.depth_mm, b.amplitude, 2);
    TofDataPathOutput* output = nullptr;
    ASSERT_TRUE(standIn().process(handle, first.data(), first.size(), second.data(), second.size(), &output, &error));
    expectMaps(*output, b, 2);
    // With no second input, the first is decoded.
    ASSERT_TRUE(standIn().process(handle, first.data(), first.size(), nullptr, 0, &output, &error));
    expectMaps(*output, a, 2);
}

TEST_F(StandIn, AmplitudeBelowOneHasNoDepth) {
    // Textbook cases written out: A = (32768 + 1, 32768, 32767, 32768) gives I = 2, Q = 0, a = 1,
    // phase 0; A = (32768, 32769, 32768, 32767) gives Q = 2: a quarter period, 1875 mm.
    Bytes planes(4 * 2 * kColumns, 0);
    // Samples are stored plane after plane, low byte first: set(2, 1, 32767) writes 0xFF at byte
    // 2562 and 0x7F at byte 2563.
    const auto set = [&](int plane, int pixel, uint16_t v) {
        planes[static_cast<std::size_t>(2 * (plane * kColumns + pixel))] = static_cast<uint8_t>(v);
        planes[static_cast<std::size_t>(2 * (plane * kColumns + pixel)) + 1] = static_cast<uint8_t>(v >> 8);
    };
    // Equal samples in all four planes cancel out to I = Q = 0. Pixel 0 stays that way as the case
    // without signal.
    for (int p = 0; p < kColumns; ++p) {
        for (int k = 0; k < 4; ++k) {
            set(k, p, 32768);
        }
    }
    set(0, 1, 32769);
    set(2, 1, 32767);
    set(1, 2, 32769);
    set(3, 2, 32767);
    set(0, 3, 32769);  // I = 1: a = 0.5
    TofDataPathOutput* output = nullptr;
    ASSERT_TRUE(standIn().process(handle, nullptr, 0, planes.data(), planes.size(), &output, &error));
    EXPECT_EQ(output->depth[0], 0);
    EXPECT_EQ(output->ir[0], 0);
    EXPECT_EQ(output->depth[1], 0);
    EXPECT_EQ(output->ir[1], 1);
    // A quarter period of 1875 mm puts the full period at 7500 mm.
    EXPECT_EQ(output->depth[2], 1875);
    EXPECT_EQ(output->depth[3], 0);
    EXPECT_EQ(output->ir[3], 1);  // ⌊0.5 + 0.5⌋
}

TEST_F(StandIn, Refusals) {
    const Bytes frame(5120, 0);
    TofDataPathOutput* output = nullptr;
    struct Case {
        const char* name;
        bool ok;
        const char* message;
    };
    const auto sized = [&](std::size_t n) {
        const Bytes data(n, 0);
        return standIn().process(handle, nullptr, 0, data.data(), data.size(), &output, &error);
    };
    // Nothing, one byte short of a row, one byte over, and 481 whole rows: the last divides evenly
    // but exceeds the 480-row limit.
    for (const std::size_t n : {std::size_t{0}, std::size_t{5119}, std::size_t{5121}, std::size_t{5120} * 481}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(sized(n));
        EXPECT_EQ(error.message, "stand-in: " + std::to_string(n) + " bytes are not four 640-column planes");
        // Holds because no call has succeeded yet; the accepted sizes have to come after this
        // loop.
        EXPECT_EQ(output, nullptr);
    }
    EXPECT_TRUE(sized(5120 * 480));
    // The frame itself is valid, as the next call shows, so the refusal comes from the mode 4
    // alone.
    EXPECT_FALSE(standIn().mix_mode_process(handle, frame.data(), frame.size(), 4, &output, &error));
    EXPECT_TRUE(standIn().mix_mode_process(handle, frame.data(), frame.size(), 3, &output, &error));
    // Comes last because it makes both calls refuse the same frame from here on.
    ASSERT_TRUE(standIn().set_int16_depth_calculation(handle, 0, &error));
    EXPECT_FALSE(standIn().process(handle, nullptr, 0, frame.data(), frame.size(), &output, &error));
    EXPECT_FALSE(standIn().mix_mode_process(handle, frame.data(), frame.size(), 3, &output, &error));
}

TEST_F(StandIn, UidConfirmationNeedsTheUidInTheCalibration) {
    // Uid 9 passes here and fails below with the same arguments, so this call must come before
    // confirmation is switched on.
    EXPECT_TRUE(standIn().configure(handle, 9, &error, {}, false));  // not confirming yet
    ASSERT_TRUE(standIn().set_uid_confirm_state(handle, 1, &error));
    EXPECT_FALSE(standIn().configure(handle, 9, &error, {}, false));
    EXPECT_EQ(error.message, "uid 9 not in calibration");
    EXPECT_TRUE(standIn().configure(handle, 7, &error, {'{', '}'}, true));
}

TEST(StandInCreate, FailsWithTheImportText) {
    TofDataPathHandle handle = nullptr;
    TofDataPathError error;
    const int32_t id = 0;
    Bytes swapped = calibrationBlob();
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(standIn().create(&handle, &id, "", swapped.data(), swapped.size(), &error));
    EXPECT_EQ(error.message, "could not find magic value");
    CalibrationSpec twice;
    // Two entries with the same uid: the blob is well formed enough to get past the magic value,
    // but is refused for the duplicate.
    twice.uids = {{1, false, {}, {}, {}}, {1, false, {}, {}, {}}};
    const Bytes unadaptable = calibrationBlob(twice);
    EXPECT_FALSE(standIn().create(&handle, &id, "", unadaptable.data(), unadaptable.size(), &error));
    EXPECT_EQ(error.message, "uid already defined");
    // Neither failed call may have written to the handle.
    EXPECT_EQ(handle, nullptr);
}

TEST(UnavailableTofDataPath, IsTheDefaultAndCreatesNothing) {
    EXPECT_EQ(&FqSlam::platform::tofDataPath(), &FqSlam::platform::unavailableTofDataPath());
    TofDataPathHandle handle = nullptr;
    TofDataPathError error;
    const int32_t id = 0;
    const Bytes calibration = calibrationBlob();
    EXPECT_FALSE(FqSlam::platform::tofDataPath().create(&handle, &id, "", calibration.data(), calibration.size(), &error));
    EXPECT_EQ(error.message, "no ToF data-path processor on this platform");
    EXPECT_EQ(handle, nullptr);
    // Refused without a calibration just as with the valid one above, so the blob plays no part in
    // the result.
    EXPECT_FALSE(FqSlam::platform::unavailableTofDataPath().create(&handle, &id, "", nullptr, 0, &error));
}

}  // namespace
}  // namespace wq::test
