// A small EuRoC folder written here (PNG through OpenCV) goes through the converter and is read
// back by the recording device; bad folders and damaged recordings are refused with their own
// messages, and a recording cut inside its last frame set ends at the set before.
#include "recording_device.h"

#include "tests/support/test_folder.h"
#include "tools/euroc2rec/euroc_to_recording.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;

// Different on purpose for the checks: swapped width and height would not pass. The resolution in
// sensor_yaml repeats these two numbers and has to change with them.
constexpr int width = 16, height = 12;
// The time of the first IMU row, which the converter turns into 1.0 s.
constexpr std::int64_t t0_ns = 1403715273262142976;

const char* const sensor_yaml = R"(%YAML:1.0
T_BS:
  cols: 4
  rows: 4
  data: [0.0, -1.0, 0.0, 0.1, 1.0, 0.0, 0.0, -0.2, 0.0, 0.0, 1.0, 0.03, 0.0, 0.0, 0.0, 1.0]
resolution: [16, 12]
intrinsics: [20.0, 21.0, 8.0, 6.0]
distortion_coefficients: [-0.28, 0.07, 0.0002, 0.00002]
)";

// Each pixel depends on its column, its row and the seed, so shifted, transposed or exchanged
// images differ from the expected one. For x = 1, y = 2 and seed 3 the sum is 13 + 58 + 213 = 284,
// stored as 28. The seeds used here, 0 to 7, all give different images.
cv::Mat pattern(int seed) {
    cv::Mat image(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at<std::uint8_t>(y, x) = std::uint8_t((x * 13 + y * 29 + seed * 71) % 256);
    return image;
}

// Three stereo pairs 50 ms apart, IMU rows every 5 ms from t0; pair k's cam1 image is pattern 2k+1.
struct EurocFixture {
    // Has to stay the first member: root and out are initialised from it, and members are
    // initialised in the order of declaration.
    wq::test::TestFolder folder;
    fs::path root = folder.path("euroc");
    fs::path out = folder.path("recording");

    EurocFixture() {
        const fs::path mav0 = root / "mav0";
        for (const char* cam : {"cam0", "cam1"}) {
            // Before the files: an ofstream does not create missing folders, and opening one in a
            // missing folder fails without an exception.
            fs::create_directories(mav0 / cam / "data");
            std::ofstream(mav0 / cam / "sensor.yaml") << sensor_yaml;
            // Closed at the end of each pass of the loop, like imu at the end of the constructor,
            // so the lists are fully on disk before a test converts or damages them.
            std::ofstream csv(mav0 / cam / "data.csv");
            csv << "#timestamp [ns],filename\n";
            for (int k = 0; k < 3; ++k) {
                // The pairs lie 10, 60 and 110 ms after t0_ns. The first is 1403715273272142976
                // and the second 1403715273322142976, the file that a case below deletes by name.
                const std::int64_t t = t0_ns + 10000000 + k * 50000000;
                csv << t << "," << t << ".png\n";
                // The comparison adds 0 for cam0 and 1 for cam1, so the six images have the seeds
                // 0 to 5. PNG is lossless, which is what lets a test compare the pixels byte by
                // byte.
                cv::imwrite((mav0 / cam / "data" / (std::to_string(t) + ".png")).string(),
                            pattern(2 * k + (cam[3] == '1')));
            }
        }
        fs::create_directories(mav0 / "imu0");
        std::ofstream imu(mav0 / "imu0" / "data.csv");
        imu << "#timestamp [ns],w_x,w_y,w_z,a_x,a_y,a_z\n";
        for (int i = 0; i < 40; ++i)
            imu << t0_ns + i * 5000000 << "," << 0.01 * i << ",0.2,-0.3," << 9.80665 << ",0.5," << -19.6133 << "\n";
    }
};

// The full way from a EuRoC folder through the converter to the device, checking times, units,
// ids, order and pixels.
TEST(RecordingDevice, ConvertedFolderReadsBackRebasedDividedAndPixelExact) {
    EurocFixture f;
    wq::euroc::ConversionCounts counts;
    std::string error;
    ASSERT_TRUE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << error;
    EXPECT_EQ(counts.pairs, 3u);
    EXPECT_EQ(counts.imus, 40u);
    EXPECT_EQ(counts.t0_ns, t0_ns);

    wq::replay::RecordingDevice device(f.out.string());
    ASSERT_TRUE(device.open()) << device.error();
    EXPECT_EQ(device.t0_ns(), t0_ns);
    const auto calibration = device.fisheyesCalibration();
    ASSERT_EQ(calibration->calibrations.size(), 2u);
    EXPECT_EQ(calibration->calibrations[0].type, fq::CalibrationModels::CalibrationModel::PDM);
    // Index 2 is the first focal length, after width and height.
    EXPECT_DOUBLE_EQ(calibration->calibrations[1].values[2], 20.0);
    EXPECT_NEAR(calibration->calibrations[0].translation[1], -0.2, 1e-7);  // the binary form holds floats

    std::shared_ptr<fq::Imu> imu;
    std::shared_ptr<fq::GrayscaleImages> images;
    std::size_t imus = 0, sets = 0;
    double last = 0.0;
    // next() hands out one item per call and says which of the two pointers it has filled, so only
    // that one is looked at in each pass.
    for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
         next = device.next(imu, images)) {
        if (next == wq::replay::RecordingDevice::Next::Imu) {
            // Times are rebased to 1.0 s at t0 and counted in seconds: sample 10, 50 ms after t0,
            // is at 1.05.
            EXPECT_NEAR(imu->timestamp, 1.0 + 0.005 * double(imus), 1e-12);
            // The variable last is shared with the frame sets below, so this checks the order
            // across both streams. Equal times are allowed: sample 2 and the first set are both at
            // 1.01 s.
            EXPECT_GE(imu->timestamp, last);
            last = imu->timestamp;
            EXPECT_DOUBLE_EQ(imu->accel[0], 1.0);
            EXPECT_DOUBLE_EQ(imu->accel[2], -2.0);
            // The fixture writes the rates with the stream's default six digits, so the value read
            // back may differ from the product in its last bits. EXPECT_DOUBLE_EQ allows for that.
            EXPECT_DOUBLE_EQ(imu->gyro[0], 0.01 * double(imus));
            // The EuRoC rows have no temperature column; -1 is what a sample carries instead.
            EXPECT_EQ(imu->temperature, -1.0);
            // Samples and frame sets are numbered separately, each from 0.
            EXPECT_EQ(imu->id, std::int64_t(imus));
            ++imus;
            continue;
        }
        EXPECT_NEAR(images->timestamp, 1.01 + 0.05 * double(sets), 1e-12);
        EXPECT_GE(images->timestamp, last);
        last = images->timestamp;
        EXPECT_EQ(images->id, std::int64_t(sets));
        // An ASSERT, since both images are indexed below.
        ASSERT_EQ(images->images.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            const fq::GrayscaleImage& image = images->images[std::size_t(c)];
            ASSERT_EQ(image.width, width);
            ASSERT_EQ(image.height, height);
            // The same seed rule as in the fixture: set 2, camera 1 is pattern(5).
            const cv::Mat expected = pattern(2 * int(sets) + c);
            // Comparing all 192 bytes in one go works because a newly allocated cv::Mat has no
            // gaps between its rows, and the device's image must be packed in the same way.
            EXPECT_EQ(std::memcmp(image.data.get(), expected.data, width * height), 0) << "set " << sets;
            EXPECT_TRUE(image.points.empty());
        }
        ++sets;
    }
    EXPECT_EQ(sets, 3u);
    // Every sample up to the last set's time (1.11 s), none after it.
    EXPECT_EQ(imus, 23u);
    // A damaged recording ends with Next::End as well, so the empty error is what tells a complete
    // replay from one cut short.
    EXPECT_TRUE(device.error().empty()) << device.error();
    EXPECT_TRUE(device.empty());
}

// For a live session the IMU goes on to the end of the recording after the last frame set, and the
// device says when no set is left; finish() makes it report itself empty at once.
TEST(RecordingDevice, ImuToTheEndAfterTheLastSetWhenAsked) {
    EurocFixture f;
    wq::euroc::ConversionCounts counts;
    std::string error;
    ASSERT_TRUE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << error;
    wq::replay::RecordingDevice device(f.out.string());
    ASSERT_TRUE(device.open()) << device.error();
    // Called after open() and before the first next(). Without it the device stops at the last
    // set, as the test above shows with 23 samples.
    device.keep_imu_to_end();
    std::shared_ptr<fq::Imu> imu;
    std::shared_ptr<fq::GrayscaleImages> images;
    std::size_t imus = 0, sets = 0, after_last_set = 0;
    for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
         next = device.next(imu, images)) {
        if (next == wq::replay::RecordingDevice::Next::Images) {
            ++sets;
            // The answer changes as soon as the last set is handed out, not at the following call:
            // true after sets 1 and 2, false after set 3.
            EXPECT_EQ(device.frame_sets_left(), sets < 3) << sets;
            continue;
        }
        ++imus;
        if (!device.frame_sets_left()) {
            ++after_last_set;
            // Strictly later: sample 22 has the same time as the last set, 1.11 s, and must be
            // handed out before it.
            EXPECT_GT(imu->timestamp, 1.11);
            // This also runs for the last sample of the recording, so the device may call itself
            // empty only after next() has returned End.
            EXPECT_FALSE(device.empty());
        }
    }
    EXPECT_EQ(sets, 3u);
    EXPECT_EQ(imus, 40u);
    // Samples 0 to 22 come up to the last set; samples 23 to 39, from 1.115 to 1.195 s, come after
    // it, which makes 17.
    EXPECT_EQ(after_last_set, 40u - 23u);
    EXPECT_TRUE(device.empty());

    wq::replay::RecordingDevice stopped(f.out.string());
    ASSERT_TRUE(stopped.open()) << stopped.error();
    stopped.keep_imu_to_end();
    // The first sample, at 1.0 s, precedes the first set at 1.01 s. Reading one item leaves plenty
    // in the recording, so it is finish() alone that makes empty() true below.
    ASSERT_EQ(stopped.next(imu, images), wq::replay::RecordingDevice::Next::Imu);
    EXPECT_FALSE(stopped.empty());
    stopped.finish();
    EXPECT_TRUE(stopped.empty());
}

TEST(RecordingDevice, BadFoldersAreRefusedWithTheFileNamed) {
    struct Case {
        const char* name;
        // Gets the mav0 folder of a complete fixture and breaks one thing in it, so the error can
        // have only that cause.
        std::function<void(const fs::path& mav0)> damage;
        const char* message;
    } cases[] = {
        {"no cam1", [](const fs::path& m) { fs::remove_all(m / "cam1"); }, "cam1"},
        {"no imu0", [](const fs::path& m) { fs::remove_all(m / "imu0"); }, "imu0"},
        {"listed PNG missing", [](const fs::path& m) { fs::remove(m / "cam0" / "data" / "1403715273322142976.png"); },
         "1403715273322142976.png"},
        {"bad IMU row", [](const fs::path& m) { std::ofstream(m / "imu0" / "data.csv", std::ios::app) << "12,x\n"; },
         "imu0/data.csv:42: 2 fields where 7 are expected"},
        {"IMU rows out of time order",
         [](const fs::path& m) { std::ofstream(m / "imu0" / "data.csv", std::ios::app) << t0_ns << ",0,0,0,0,0,0\n"; },
         "imu0/data.csv:42: field 1 (timestamp [ns])"},
        {"camera list out of time order",
         [](const fs::path& m) { std::ofstream(m / "cam1" / "data.csv", std::ios::app) << t0_ns << ",x.png\n"; },
         "cam1/data.csv:5: field 1 (timestamp [ns])"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, since the damage is done on disk.
        EurocFixture f;
        c.damage(f.root / "mav0");
        wq::euroc::ConversionCounts counts;
        std::string error;
        EXPECT_FALSE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // A refused conversion must leave no output folder behind, so that nobody takes half a
        // recording for a whole one.
        EXPECT_FALSE(fs::exists(f.out)) << c.name << ": a partial folder was left";
    }
    EurocFixture f;
    // The EuRoC folder itself is opened in place of a converted one. The device misses the
    // calibration file and names it.
    wq::replay::RecordingDevice device(f.root.string());  // not a recording
    EXPECT_FALSE(device.open());
    EXPECT_NE(device.error().find("calib_fisheyes.bin"), std::string::npos) << device.error();
}

// A pair listed at the last nanoseconds a time can hold: the SDK form's IMU end (50 ms past the
// last pair) is past every sample rather than wrapped round to before them.
TEST(RecordingDevice, LastPairAtTheEndOfTheTimeRangeKeepsEverySdkSample) {
    EurocFixture f;
    // Only 1000 ns below the largest 64-bit value. Adding 50 ms, which is 50000000 ns, does not
    // fit, so the end of the IMU range has to be limited instead of simply added.
    const std::int64_t last_ns = std::numeric_limits<std::int64_t>::max() - 1000;
    // The new pair goes into both lists with the same time, and later than the three before it, so
    // the lists stay in order and the pair is matched.
    for (const char* cam : {"cam0", "cam1"}) {
        std::ofstream(f.root / "mav0" / cam / "data.csv", std::ios::app) << last_ns << ",last.png\n";
        cv::imwrite((f.root / "mav0" / cam / "data" / "last.png").string(), pattern(7));
    }
    wq::euroc::ConversionCounts counts;
    std::string error;
    ASSERT_TRUE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << error;
    EXPECT_EQ(counts.pairs, 4u);
    // All 40 samples lie before the last pair. An end that had wrapped round to a negative time
    // would leave none of them.
    EXPECT_EQ(counts.sdk_imus, 40u);
}

// Recordings the converter wrote, then damaged: a refusal at open() or a replay ending early, each
// with a message of its own.
TEST(RecordingDevice, BadRecordingsGetTheirOwnMessages) {
    // Takes bytes off the end of a file. The count must not exceed the file's size, as the
    // subtraction is unsigned.
    const auto cut_end_of = [](const fs::path& file, std::size_t bytes) {
        fs::resize_file(file, fs::file_size(file) - bytes);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& recording)> damage;
        // Tells the two kinds of damage apart: a file that is empty or missing is refused by
        // open(), while a cut record shows up only when the replay reaches it.
        bool opens;
        std::size_t sets;  // handed out before the end
        // The offset in a message is where the damaged record starts, not where the file ends: the
        // IMU file cut to 10 * 104 + 50 = 1090 bytes is reported at 1040.
        const char* message;
    } cases[] = {
        {"empty frame sets", [](const fs::path& r) { fs::resize_file(r / "fisheyes.bin", 0); }, false, 0,
         "fisheyes.bin is empty: the recording holds no frame set"},
        {"empty IMU samples", [](const fs::path& r) { fs::resize_file(r / "imus.bin", 0); }, false, 0,
         "imus.bin is empty: the recording holds no IMU sample"},
        {"no IMU file", [](const fs::path& r) { fs::remove(r / "imus.bin"); }, false, 0, "cannot read"},
        // The last image ends with its point count and its descriptor count (0 each, 8 bytes each).
        {"cut in the last descriptor count", [&](const fs::path& r) { cut_end_of(r / "fisheyes.bin", 3); }, true, 2,
         "fisheyes.bin: truncated descriptor count in the record at byte offset"},
        {"cut in the last point count", [&](const fs::path& r) { cut_end_of(r / "fisheyes.bin", 8 + 5); }, true, 2,
         "fisheyes.bin: truncated point count in the record at byte offset"},
        // Sample 10 (t = 1.05 s) cut: the replay ends before it, after the set at 1.01 s.
        {"cut in an IMU sample", [](const fs::path& r) { fs::resize_file(r / "imus.bin", 10 * 104 + 50); }, true, 1,
         "imus.bin: truncated IMU sample in the record at byte offset 1040"},
    };
    for (const Case& c : cases) {
        EurocFixture f;
        wq::euroc::ConversionCounts counts;
        std::string error;
        ASSERT_TRUE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << error;
        c.damage(f.out);
        wq::replay::RecordingDevice device(f.out.string());
        // Stops the test on a wrong answer, because the replay below makes sense only for a device
        // that has opened.
        ASSERT_EQ(device.open(), c.opens) << c.name << ": " << device.error();
        std::size_t sets = 0;
        if (c.opens) {
            std::shared_ptr<fq::Imu> imu;
            std::shared_ptr<fq::GrayscaleImages> images;
            for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
                 next = device.next(imu, images))
                if (next == wq::replay::RecordingDevice::Next::Images) ++sets;
        }
        EXPECT_EQ(sets, c.sets) << c.name;
        // One error() serves both kinds: it holds the reason after a failed open() and after a
        // replay that ended early.
        EXPECT_NE(device.error().find(c.message), std::string::npos) << c.name << ": " << device.error();
    }
}

// Cuts the file at every byte inside the third record, so each of its fields is at some point the
// one left incomplete.
TEST(RecordingDevice, CutInTheLastFrameSetEndsAtTheSetBefore) {
    EurocFixture f;
    wq::euroc::ConversionCounts counts;
    std::string error;
    ASSERT_TRUE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << error;
    const fs::path file = f.out / "fisheyes.bin";
    std::vector<char> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    // A set is 24 bytes before its images, and each image has 16 bytes, 192 pixels and two counts
    // of 8 bytes: 24 + 2 * 224 = 472. The ASSERT below guards the division, on which the offsets
    // in this test rest.
    const std::size_t record = bytes.size() / 3;  // three sets of equal size, no keypoints
    ASSERT_EQ(record * 3, bytes.size());

    // Starts one byte into the third record: a cut at exactly 2 * record would leave a well-formed
    // file of two sets and no error to find.
    for (std::size_t cut = 2 * record + 1; cut < bytes.size(); ++cut) {
        // Written anew from memory for each cut, and closed at the end of the statement, before
        // the device opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(cut));
        wq::replay::RecordingDevice device(f.out.string());
        ASSERT_TRUE(device.open()) << device.error();
        std::shared_ptr<fq::Imu> imu;
        std::shared_ptr<fq::GrayscaleImages> images;
        std::size_t sets = 0;
        for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
             next = device.next(imu, images))
            if (next == wq::replay::RecordingDevice::Next::Images) ++sets;
        // ASSERT rather than EXPECT, so that a fault stops at the first cut and does not repeat
        // for hundreds of others.
        ASSERT_EQ(sets, 2u) << "cut at " << cut;
        ASSERT_NE(device.error().find("fisheyes.bin"), std::string::npos) << "cut at " << cut;
        // The same offset for each cut, 944: the start of the record that could not be read.
        ASSERT_NE(device.error().find("offset " + std::to_string(2 * record)), std::string::npos) << device.error();
    }
}

// The file keeps its full length here and a single number in the second set is overwritten, so the
// reader has to notice the value itself and not the end of the file.
TEST(RecordingDevice, CorruptCountsEndTheReplay) {
    EurocFixture f;
    wq::euroc::ConversionCounts counts;
    std::string error;
    ASSERT_TRUE(wq::euroc::euroc_to_recording(f.root, f.out, counts, error)) << error;
    const fs::path file = f.out / "fisheyes.bin";
    std::vector<char> clean(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(clean.data(), std::streamsize(clean.size()));
    // The image count is the last 8 of the 24 bytes before the images, hence record + 16 in the
    // table.
    const std::size_t record = clean.size() / 3, image0 = record + 24;  // the second set's first image
    // Past the 16 bytes that open the image and its pixels. The point count is here and the
    // descriptor count 8 bytes further on.
    const std::size_t points_at = image0 + 16 + width * height;
    struct Case {
        const char* name;
        std::size_t offset;
        std::int64_t value;
        // How many bytes of value are written: 4 for the width, 8 for the counts.
        int size;
    } cases[] = {
        {"image count 0", record + 16, 0, 8},
        {"width negative", image0, -16, 4},
        {"bytes not w×h", image0 + 8, width * height + 1, 8},
        {"points beyond the file", points_at, std::int64_t(1) << 40, 8},
        {"descriptors not equal to points", points_at + 8, 3, 8},
    };
    for (const Case& c : cases) {
        // Starts from the undamaged bytes each time, so the cases do not add up.
        std::vector<char> bytes = clean;
        // Copies the first bytes of the 64-bit value, which on a little-endian machine are the low
        // ones: -16 cut to 4 bytes is still -16 as a 32-bit width.
        std::memcpy(bytes.data() + c.offset, &c.value, std::size_t(c.size));
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        wq::replay::RecordingDevice device(f.out.string());
        // Opening succeeds, since the first set is intact; the bad number is met only during the
        // replay.
        ASSERT_TRUE(device.open());
        std::shared_ptr<fq::Imu> imu;
        std::shared_ptr<fq::GrayscaleImages> images;
        std::size_t sets = 0;
        for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
             next = device.next(imu, images))
            if (next == wq::replay::RecordingDevice::Next::Images) ++sets;
        // Only the first set is handed out. The third is undamaged, but the device does not skip
        // ahead to it: a wrong count leaves no reliable start for the next record.
        EXPECT_EQ(sets, 1u) << c.name;
        EXPECT_NE(device.error().find("offset " + std::to_string(record)), std::string::npos) << c.name << ": "
                                                                                              << device.error();
    }
}

}  // namespace
