// The ToF processor slot: the clockwise rotation against OpenCV, and the slot's own rules around
// the processor's calls (copies, refusals, destroy on an empty slot, destroy at the end).
#include "transport/vsc/src/tof_processor.h"

#include "tests/support/recording_tof_data_path.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <random>

namespace wq::test {
namespace {

using Call = RecordingTofDataPath::Call;

TEST(TofRotation, MatchesOpenCvClockwise) {
    std::mt19937 random(5);
    std::vector<uint16_t> scratch;
    // One large image, one with odd sides, and a single column and a single row, where mixed-up
    // strides or sides show at once.
    for (const auto& [columns, rows] : {std::pair{640, 480}, {3, 5}, {1, 7}, {7, 1}}) {
        SCOPED_TRACE(testing::Message() << columns << "x" << rows);
        // cv::Mat takes rows first, whereas rotateClockwise takes columns first.
        cv::Mat source(rows, columns, CV_16U);
        cv::randu(source, 0, 65535);
        cv::Mat expected;
        cv::rotate(source, expected, cv::ROTATE_90_CLOCKWISE);
        cv::Mat image = source.clone();
        FqSlam::rotateClockwise(image.ptr<uint16_t>(), columns, rows, scratch);
        // The rotation happens in place, so the same memory is read again with the sides swapped:
        // 640 columns by 480 rows become 480 columns by 640 rows.
        const cv::Mat rotated(columns, rows, CV_16U, image.ptr<uint16_t>());
        EXPECT_EQ(cv::countNonZero(rotated != expected), 0);
    }
    EXPECT_EQ(scratch.size(), 640u * 480u);  // grown once to the largest image
}

TEST(TofProcessorSlot, DestroyOnAnEmptySlotIsFalseAndSilent) {
    RecordingTofDataPath path;
    FqSlam::TofProcessor slot(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(slot.toflib_api_destroy());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(path.calls().empty());
}

TEST(TofProcessorSlot, CreateRefusesWithoutCalibrationOrWhileAProcessorExists) {
    RecordingTofDataPath path;
    FqSlam::TofProcessor slot(path);
    const uint8_t blob[3] = {1, 2, 3};
    testing::internal::CaptureStderr();
    // A null blob with a size and a blob with size 0 are each refused, before the data path is
    // called at all.
    EXPECT_FALSE(slot.toflib_api_create(4, 7, nullptr, 3, ""));
    EXPECT_FALSE(slot.toflib_api_create(4, 7, blob, 0, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "online processor could not initialize calibration data \n"
                                                      "online processor could not initialize calibration data \n");
    EXPECT_TRUE(path.calls().empty());

    ASSERT_TRUE(slot.toflib_api_create(4, 7, blob, 3, ""));
    // Forgets the calls of the successful creation, so the empty list below speaks for the second
    // attempt alone.
    path.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(slot.toflib_api_create(4, 7, blob, 3, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "online processor setup failed.\n");
    EXPECT_TRUE(path.calls().empty());
    EXPECT_TRUE(slot.created());
}

TEST(TofProcessorSlot, ARefusedDestroyStillClearsTheHandle) {
    RecordingTofDataPath path;
    FqSlam::TofProcessor slot(path);
    const uint8_t blob[1] = {9};
    ASSERT_TRUE(slot.toflib_api_create(4, 7, blob, 1, ""));
    path.fail(Call::Destroy, 1, "busy");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(slot.toflib_api_destroy());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to destroy processor: busy\n");
    EXPECT_FALSE(slot.created());
    // False again, but now because the slot is empty: the refused handle is not tried a second
    // time.
    EXPECT_FALSE(slot.toflib_api_destroy());
}

TEST(TofProcessorSlot, TheSlotDestroysARemainingProcessor) {
    // Declared outside the inner block, so it outlives the slot and can still be asked what the
    // slot's destructor did.
    RecordingTofDataPath path;
    {
        FqSlam::TofProcessor slot(path);
        const uint8_t blob[1] = {9};
        ASSERT_TRUE(slot.toflib_api_create(4, 7, blob, 1, ""));
        EXPECT_EQ(path.liveHandles(), 1);
    }
    EXPECT_EQ(path.liveHandles(), 0);
    EXPECT_EQ(path.calls().back(), Call::Destroy);
}

TEST(TofProcessorSlot, OutputGeometryIsChecked) {
    struct Case {
        int32_t columns, rows;
        uint64_t depth, ir;
        bool ok;
    };
    uint16_t values[12] = {};
    // A 4x3 image needs 12 values in each plane. -4 * -3 is also 12, so the product alone would
    // accept it; 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would match the zero
    // counts.
    for (const Case& c : {Case{4, 3, 12, 12, true}, Case{4, 3, 12, 11, false}, Case{4, 3, 13, 12, false},
                          Case{0, 3, 0, 0, false}, Case{-4, -3, 12, 12, false}, Case{65536, 65536, 0, 0, false}}) {
        // The output lists IR before depth, the reverse of Case, so the two counts cross over
        // here.
        const FqSlam::platform::TofDataPathOutput output{c.columns, c.rows, values, c.ir, values, c.depth};
        const std::string mismatch = FqSlam::tofOutputMismatch(output);
        EXPECT_EQ(mismatch.empty(), c.ok) << mismatch;
    }
    const FqSlam::platform::TofDataPathOutput bad{4, 3, values, 11, values, 12};
    EXPECT_EQ(FqSlam::tofOutputMismatch(bad), "ToF output 4x3 does not match 12 depth and 11 IR values");
}

}  // namespace
}  // namespace wq::test
