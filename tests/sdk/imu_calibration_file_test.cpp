// "imu_calib.json": reading both forms and their faults, the compact writer with its refusals,
// golden texts and the round trip of every written number.
#include "sdk/sensors/imu_calibration_file.h"

#include "sdk/core/logger.h"
#include "tests/sdk/imu_calibration_fixtures.h"
#include "tests/sdk/stdout_capture.h"
#include "tests/support/log_capture.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;
using detail::readImuCalibrationFile;
using detail::writeImuCalibrationFile;

// A model of another form: 280 bytes.
class LongModel : public fq::ImuCalibration {
public:
    fq::Imu apply_calibration(fq::Imu imu) const override { return imu; }
    // 280 zero bytes, a length the writer has no form for. The extended form checked in
    // ReadingTable has 132 bytes.
    fq::ImuCalibrationBuffer buffer() const override { return fq::ImuCalibrationBuffer(280, 0); }
    bool init_from_buffer(const fq::ImuCalibrationBuffer&) override { return false; }
    std::ostream& disp(std::ostream& os) const override { return os; }
};

// Gives each test a folder of its own and a capture of the library's log, so a test can judge a
// call by its result, the file bytes and the error lines together.
class ImuCalibrationFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps the tests of one
        // process apart, so remove_all in TearDown cannot delete a folder that another running
        // test uses.
        folder = fs::temp_directory_path() /
                 ("imu_calib_" + std::to_string(::getpid()) + "_" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        // The trailing slash is needed because the reader and writer join the file name straight
        // onto this text.
        directory = folder.string() + "/";
        // Set for each test so that error lines pass the logger's level whatever level an earlier
        // test left behind.
        log::getLogger()->set_level(spdlog::level::info);
        logs = std::make_unique<LogCapture>(log::getLogger());
    }
    void TearDown() override {
        logs.reset();
        fs::remove_all(folder);
    }

    std::string path() const { return directory + "imu_calib.json"; }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next call opens the file. Earlier content is replaced, and binary mode keeps the text
    // unchanged.
    void put(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
    // Returns the file byte for byte. A missing file gives an empty string, so comparing with a
    // non-empty text also proves that the file exists.
    std::string text() const {
        std::ifstream in(path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool logged(const std::string& line) const { return logs->contains(Level::err, line); }

    fs::path folder;
    std::string directory;
    std::unique_ptr<LogCapture> logs;
};

// The calibration must hold a model. The cast to a reference throws std::bad_cast when that model
// is of another form, so a file read as the wrong form fails the test instead of yielding
// meaningless numbers.
fq::ImuCalibrationExt::RawStructure rawOf(const ImuSensorCalibration& c) {
    return dynamic_cast<const fq::ImuCalibrationExt&>(*c.model).raw_structure();
}

// Each row: a file text, whether it reads, and what the calibration read must hold.
TEST_F(ImuCalibrationFile, ReadingTable) {
    const struct {
        const char* name;
        std::string text;
        bool ok;
        std::string error;  // logged at error level on failure; the path follows "{path}"
        // Called only for rows that read successfully, which is why failing rows can leave it
        // empty; calling an empty std::function would throw.
        std::function<void(const ImuSensorCalibration&)> check;
    } rows[] = {
        {"both keys: the extended form", R"({"version":1,"accelScaleInv0":5.0,"bax":0.5,"RwQw":1.0})", true, "",
         [](const ImuSensorCalibration& c) {
             // The 132-byte buffer shows that the extended form wins when accelScaleInv0 is
             // present as well.
             ASSERT_EQ(c.buffer().size(), 132u);
             EXPECT_EQ(rawOf(c).accel_bias[0], 0.5f);
         }},
        {"neither version nor accelScaleInv0", R"({"temperature":300.0})", false, "Cannot parse JSON file {path}", {}},
        {"version 1.0", R"({"version":1.0,"RwQw":1.0})", false, "Cannot parse JSON file {path}", {}},
        {"version 2", R"({"version":2,"RwQw":1.0})", false, "Cannot parse JSON file {path}", {}},
        {"version as text", R"({"version":"1","RwQw":1.0})", false, "Cannot parse JSON file {path}", {}},
        {"no bgz reads 0", R"({"version":1,"RwQw":1.0,"bgx":0.25,"bgy":-0.5})", true, "",
         [](const ImuSensorCalibration& c) {
             // 0.25 and -0.5 are exact in binary, so the parsed doubles narrow to float without
             // rounding and can be compared with plain equality.
             const auto r = rawOf(c);
             EXPECT_EQ(r.gyro_bias[0], 0.25f);
             EXPECT_EQ(r.gyro_bias[1], -0.5f);
             EXPECT_EQ(r.gyro_bias[2], 0.0f);
         }},
        {"a non-number extended field reads 0", R"({"version":1,"RwQw":1.0,"bax":"x","bay":[1],"baz":0.75})", true, "",
         [](const ImuSensorCalibration& c) {
             const auto r = rawOf(c);
             // A string and an array each count as zero on their own, and baz after them still
             // arrives: in the extended form one bad field does not affect its neighbours.
             EXPECT_EQ(r.accel_bias[0], 0.0f);
             EXPECT_EQ(r.accel_bias[1], 0.0f);
             EXPECT_EQ(r.accel_bias[2], 0.75f);
         }},
        {"eight of nine matrix keys: identity kept",
         R"({"accelScaleInv0":2.0,"accelScaleInv1":0.0,"accelScaleInv2":0.0,"accelScaleInv3":0.0,"accelScaleInv4":2.0,)"
         R"("accelScaleInv5":0.0,"accelScaleInv6":0.0,"accelScaleInv7":0.0,"accelBiasX":0.5,"accelBiasY":0.25,)"
         R"("accelBiasZ":-0.5,"temperature":310.5,"gyroBiasX":1.0,"gyroBiasY":1.0})",
         true, "",
         [](const ImuSensorCalibration& c) {
             const DeprecatedImuSensorCalibration d(c);
             // The matrix is taken as a whole or not at all. With accelScaleInv8 absent, the 2.0
             // at indices 0 and 4 must not show up, and the matrix equals that of a
             // default-constructed object.
             EXPECT_EQ(d.accelScaleInv, DeprecatedImuSensorCalibration{}.accelScaleInv);
             EXPECT_EQ(d.accelBias, (std::array<double, 3>{0.5, 0.25, -0.5}));
             // gyroBiasZ is absent, so the 1.0 given for X and Y is dropped too.
             EXPECT_EQ(d.gyroBias, (std::array<double, 3>{0, 0, 0}));  // a partial group
             EXPECT_EQ(d.temperature, 310.5);
         }},
        {"absent temperature and a non-number bias read 0",
         R"({"accelScaleInv0":1.0,"accelBiasX":0.5,"accelBiasY":"0.25","accelBiasZ":-0.5})", true, "",
         [](const ImuSensorCalibration& c) {
             const DeprecatedImuSensorCalibration d(c);
             // One text value among the three zeroes the whole bias, so the valid 0.5 and -0.5 are
             // lost as well. The extended form differs here: it zeroes only the faulty field.
             EXPECT_EQ(d.accelBias, (std::array<double, 3>{0, 0, 0}));
             EXPECT_EQ(d.temperature, 0.0);
         }},
        {"an array", "[1.0, 2.0]", false, "JSON is not an object. JSON string:\n[1.0, 2.0]", {}},
        // About 10^5 levels of nesting, which once overflowed the stack of the recursive parse, and
        // the first level beyond the 64 allowed.
        {"deep nesting", std::string(100000, '['), false,
         "JSON is not an object. JSON string:\n" + std::string(100000, '['), {}},
        {"65 levels", R"({"version":1,"RwQw":1.0,"x":)" + std::string(64, '[') + std::string(64, ']') + "}", false,
         "JSON is not an object. JSON string:\n" R"({"version":1,"RwQw":1.0,"x":)" + std::string(64, '[') +
             std::string(64, ']') + "}",
         {}},
        {"zero forms read as zero", R"({"version":1,"RwQw":1.0,"bax":0.00000000000000000000,"bay":0.00000e-070,"baz":-0.0})",
         true, "",
         [](const ImuSensorCalibration& c) {
             const auto r = rawOf(c);
             EXPECT_EQ(r.accel_bias[0], 0.0f);
             EXPECT_EQ(r.accel_bias[1], 0.0f);
             EXPECT_EQ(r.accel_bias[2], 0.0f);
             // The equality above cannot tell -0.0 from 0.0, so the sign that the text "-0.0"
             // carries needs its own check.
             EXPECT_TRUE(std::signbit(r.accel_bias[2]));
         }},
        {"unparsable", "{\"version\":", false, "JSON is not an object. JSON string:\n{\"version\":", {}},
        {"beyond float range", R"({"version":1,"RwQw":1.0,"bax":1e39})", false, "imu calibration value out of range: bax", {}},
        {"zero matrix in the offset form",
         R"({"accelScaleInv0":0.0,"accelScaleInv1":0.0,"accelScaleInv2":0.0,"accelScaleInv3":0.0,"accelScaleInv4":0.0,)"
         R"("accelScaleInv5":0.0,"accelScaleInv6":0.0,"accelScaleInv7":0.0,"accelScaleInv8":0.0})",
         false, "Cannot parse JSON file {path}", {}},
    };
    // A defined calibration put in the output beforehand, so that a failed read which replaces or
    // clears its output is noticed.
    const ImuSensorCalibration sentinel = OffsetValues{}.calibration();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        put(row.text);
        // Several rows expect the same message. Without this, a line logged by an earlier row
        // could satisfy a later one.
        logs->clear();
        ImuSensorCalibration read = sentinel;
        // Two limits behind failing rows: 1e39 is above the largest float, about 3.4e38, and the
        // "65 levels" text counts the outer object plus 64 arrays.
        EXPECT_EQ(readImuCalibrationFile(read, directory), row.ok);
        if (row.ok) {
            // Fatal on purpose, since the checks below use the model and must not run without one.
            ASSERT_TRUE(read.defined());
            row.check(read);
        } else {
            // Compares the model itself rather than its values: after a failure the caller must
            // still hold the very same object.
            EXPECT_EQ(read.model, sentinel.model);
            std::string error = row.error;
            // The path contains the process id, so the table cannot spell it out. The 6 is the
            // length of "{path}", and only the first occurrence is replaced.
            if (const auto at = error.find("{path}"); at != std::string::npos) error.replace(at, 6, path());
            EXPECT_TRUE(logged(error)) << error;
        }
    }
    // The last failure has no text to put in a row: the file does not exist at all.
    fs::remove(path());
    ImuSensorCalibration read = sentinel;
    EXPECT_FALSE(readImuCalibrationFile(read, directory));
    EXPECT_TRUE(logged("imu calibration file open failed"));
    EXPECT_EQ(read.model, sentinel.model);
}

TEST_F(ImuCalibrationFile, GoldenCompactTexts) {
    DeprecatedImuSensorCalibration plain;
    plain.temperature = 300.0;
    // 0.1f is not exactly 0.1. Widened to double it is written as 0.10000000149011612, while 0.5
    // and -0.25 are exact and stay short.
    plain.accelBias = {0.5, -0.25, 0.1f};
    plain.gyroBias = {0.0, 1.0, -2.0};
    // Different diagonal values, 1, 2 and 0.5, land in keys 0, 4 and 8 and so pin the key order.
    // The gyro matrix is left at its default, which the text shows as the identity.
    plain.accelScaleInv = {1, 0, 0, 0, 2, 0, 0, 0, 0.5};
    StdoutCapture out;
    ASSERT_TRUE(writeImuCalibrationFile(plain.toImuSensorCalibration(), directory));
    // The announcement goes to standard output, not to the captured log, so it needs its own
    // capture, started before the write.
    EXPECT_NE(out.take().find(" Writing IMU calibration to " + path() + "\n"), std::string::npos);
    EXPECT_EQ(text(),
              R"({"temperature":300.0,"accelBiasX":0.5,"accelBiasY":-0.25,"accelBiasZ":0.10000000149011612,)"
              R"("gyroBiasX":0.0,"gyroBiasY":1.0,"gyroBiasZ":-2.0,"accelScaleInv0":1.0,"accelScaleInv1":0.0,)"
              R"("accelScaleInv2":0.0,"accelScaleInv3":0.0,"accelScaleInv4":2.0,"accelScaleInv5":0.0,)"
              R"("accelScaleInv6":0.0,"accelScaleInv7":0.0,"accelScaleInv8":0.5,"gyroScaleInv0":1.0,)"
              R"("gyroScaleInv1":0.0,"gyroScaleInv2":0.0,"gyroScaleInv3":0.0,"gyroScaleInv4":1.0,)"
              R"("gyroScaleInv5":0.0,"gyroScaleInv6":0.0,"gyroScaleInv7":0.0,"gyroScaleInv8":1.0})");

    fq::ImuCalibrationExt::RawStructure raw;
    // Index 3 is the scalar part, written as RwQw. With the other three at zero this is the
    // identity rotation, which the writer's output must keep as it is.
    raw.Rw[3] = 1.0f;
    raw.DaL[0] = raw.DaL[2] = raw.DaL[5] = 1.0f;
    raw.DwL[0] = raw.DwL[2] = raw.DwL[5] = 1.0f;
    // From here each group gets one non-zero value at a different index, so a swapped key would
    // show: Aw[4] must appear as Aw_4, accel_bias[1] as bay and gyro_bias[2] as bgz.
    raw.Aw[4] = 0.25f;
    raw.accel_bias[1] = -0.1f;
    raw.gyro_bias[2] = 3.0f;
    raw.t_offset_s = 0.1f;
    auto model = std::make_shared<fq::ImuCalibrationExt>();
    model->init(raw);
    ImuSensorCalibration extended;
    extended.setCalibration(model);
    ASSERT_TRUE(writeImuCalibrationFile(extended, directory));
    EXPECT_EQ(text(),
              R"({"version":1,"t_offset_s":0.10000000149011612,"DaL_0":1.0,"DaL_1":0.0,"DaL_2":1.0,"DaL_3":0.0,)"
              R"("DaL_4":0.0,"DaL_5":1.0,"RwQx":0.0,"RwQy":0.0,"RwQz":0.0,"RwQw":1.0,"DwL_0":1.0,"DwL_1":0.0,)"
              R"("DwL_2":1.0,"DwL_3":0.0,"DwL_4":0.0,"DwL_5":1.0,"Aw_0":0.0,"Aw_1":0.0,"Aw_2":0.0,"Aw_3":0.0,)"
              R"("Aw_4":0.25,"Aw_5":0.0,"Aw_6":0.0,"Aw_7":0.0,"Aw_8":0.0,"bax":0.0,"bay":-0.10000000149011612,)"
              R"("baz":0.0,"bgx":0.0,"bgy":0.0,"bgz":3.0})");
}

TEST_F(ImuCalibrationFile, BothFormsRoundTrip) {
    const OffsetValues values;
    ASSERT_TRUE(writeImuCalibrationFile(values.calibration(), directory));
    ImuSensorCalibration read;
    ASSERT_TRUE(readImuCalibrationFile(read, directory));
    OffsetValues gainless = values;
    // The offset form has no keys for the two gains, so they cannot survive the file. The expected
    // buffer is the original with both set to zero.
    gainless.accelGain = gainless.gyroGain = 0;
    EXPECT_EQ(read.buffer(), gainless.buffer());

    const ImuSensorCalibration extended = extendedCalibration();
    ASSERT_TRUE(writeImuCalibrationFile(extended, directory));
    // Reads into the object that still holds the offset calibration, so a successful read must
    // replace the old form completely.
    ASSERT_TRUE(readImuCalibrationFile(read, directory));
    EXPECT_EQ(read.buffer(), extended.buffer());
}

// A near-unit rotation quaternion that needs more than one conversion to reach the model's own
// single-precision form: the calibration read writes a file that reads back to itself.
TEST_F(ImuCalibrationFile, ReadCalibrationIsAFixedPointOfTheFile) {
    // The squared length of this quaternion is about 1.0024: close enough to one to be accepted,
    // yet not exactly one.
    put(R"({"version":1,"t_offset_s":0.1,"DaL_0":1.01,"DaL_1":0.01,"DaL_2":0.99,"DaL_3":-0.02,)"
        R"("DaL_4":0.015,"DaL_5":1.005,"RwQx":0.050000125505030155,"RwQy":-0.02000025101006031,)"
        R"("RwQz":0.015000187791883945,"RwQw":0.9996374249458313,"DwL_0":0.995,"DwL_1":0.002,)"
        R"("DwL_2":1.003,"DwL_3":-0.001,"DwL_4":0.004,"DwL_5":1.01,"Aw_0":0.001,"Aw_1":0.0,)"
        R"("Aw_2":-0.002,"Aw_3":0.0005,"Aw_4":0.001,"Aw_5":0.0,"Aw_6":0.0,"Aw_7":-0.001,"Aw_8":0.002,)"
        R"("bax":0.05,"bay":-0.1,"baz":0.02,"bgx":0.002,"bgy":0.001,"bgz":-0.003})");
    ImuSensorCalibration read;
    ASSERT_TRUE(readImuCalibrationFile(read, directory));
    for (int trip = 0; trip < 3; ++trip) {
        SCOPED_TRACE(trip);
        ASSERT_TRUE(writeImuCalibrationFile(read, directory));
        ImuSensorCalibration again;
        ASSERT_TRUE(readImuCalibrationFile(again, directory));
        // Buffers are compared whole, so a drift in the last bit of a single field would fail.
        EXPECT_EQ(again.buffer(), read.buffer());
    }
    // A quaternion far from unit length gives no rotation and never settles: refused.
    const std::string text = this->text();
    const std::size_t at = text.find("\"RwQw\":");
    ASSERT_NE(at, std::string::npos);
    // Only the value of RwQw changes: the cut runs from the key to the next comma or brace, and
    // the rest of the file stays valid. With 5.99 the squared length is about 35.9.
    put(text.substr(0, at) + "\"RwQw\":5.99" + text.substr(text.find_first_of(",}", at)));
    ImuSensorCalibration refused;
    EXPECT_FALSE(readImuCalibrationFile(refused, directory));
    EXPECT_TRUE(logged("Cannot parse JSON file " + path() + ": the rotation quaternion is not a rotation"));
}

// Refusals leave the old file as it was; an undefined calibration throws before anything.
TEST_F(ImuCalibrationFile, WriterRefusals) {
    put("old");
    OffsetValues nan;
    // Index 1 must be reported by its file key, accelBiasY; likewise index 3 of the gyro matrix
    // below becomes gyroScaleInv3.
    nan.accelBias[1] = std::numeric_limits<float>::quiet_NaN();
    OffsetValues inf;
    inf.gyroMatrix[3] = std::numeric_limits<float>::infinity();
    ImuSensorCalibration longOne;
    longOne.setCalibration(std::make_shared<LongModel>());
    const struct {
        const char* name;
        ImuSensorCalibration calibration;
        std::string error;
    } rows[] = {
        {"NaN", nan.calibration(), "imu calibration not writable: value of accelBiasY is not finite"},
        {"infinity", inf.calibration(), "imu calibration not writable: value of gyroScaleInv3 is not finite"},
        {"280 bytes", longOne, "imu calibration not writable: buffer of 280 bytes"},
    };
    for (const auto& row : rows) {
        // An undefined calibration would throw instead of returning false, so each row must be
        // defined for its own refusal to be reached.
        ASSERT_TRUE(row.calibration.defined()) << row.name;
        StdoutCapture out;
        EXPECT_FALSE(writeImuCalibrationFile(row.calibration, directory)) << row.name;
        // The announcement must come after the value checks, so a refused write never claims to be
        // writing.
        EXPECT_EQ(out.take().find("Writing IMU calibration"), std::string::npos) << row.name;
        EXPECT_TRUE(logged(row.error)) << row.name;
        // The checks must also come before the file is opened for writing, because opening would
        // already have emptied it.
        EXPECT_EQ(text(), "old") << row.name;
    }
    EXPECT_THROW(writeImuCalibrationFile(ImuSensorCalibration{}, directory), std::runtime_error);
    EXPECT_EQ(text(), "old");

    // The directory text is used as it is: no separator is added.
    ASSERT_TRUE(writeImuCalibrationFile(OffsetValues{}.calibration(), folder.string() + "/pre"));
    // The directory text ends in "/pre", so the joined name is "preimu_calib.json" in the folder
    // itself.
    EXPECT_TRUE(fs::exists(folder / "preimu_calib.json"));
    // The writer does not create folders; a missing one counts as a failed open.
    EXPECT_FALSE(writeImuCalibrationFile(OffsetValues{}.calibration(), directory + "missing/"));
    EXPECT_TRUE(logged("imu calibration file open failed"));
}

// 10⁵ random finite floats through files: each number text reads back to the same float and is at
// most two characters longer than std::to_chars of the widened value.
TEST_F(ImuCalibrationFile, EveryWrittenNumberReadsBackBitExact) {
    // The fixed seed makes the run repeatable, so a failing number turns up again.
    std::mt19937 rng(2024);
    std::uniform_int_distribution<std::uint32_t> bits;
    // Draws bit patterns rather than values, so tiny, subnormal and huge floats and both signs all
    // occur. Infinities and NaNs, one pattern in 256, are drawn again because the writer refuses
    // them.
    const auto randomFloat = [&] {
        for (;;) {
            const float f = std::bit_cast<float>(bits(rng));
            if (std::isfinite(f)) return f;
        }
    };
    int numbers = 0;
    // Each file holds 25 numbers: the temperature, two biases of 3 and two matrices of 9. The loop
    // therefore writes and reads 4000 files.
    while (numbers < 100000) {
        DeprecatedImuSensorCalibration plain;
        plain.temperature = randomFloat();
        for (auto* group : {&plain.accelBias, &plain.gyroBias}) {
            for (double& v : *group) v = randomFloat();
        }
        for (auto* matrix : {&plain.accelScaleInv, &plain.gyroScaleInv}) {
            for (double& v : *matrix) v = randomFloat();
            (*matrix)[0] = 1.0;  // keeps the model from refusing a near-zero diagonal
        }
        const ImuSensorCalibration calibration = plain.toImuSensorCalibration();
        ASSERT_TRUE(calibration.defined());
        ASSERT_TRUE(writeImuCalibrationFile(calibration, directory));
        const std::string written = text();
        rapidjson::Document document;
        // The default parse of RapidJSON may be off in the last bits. The values serve as the
        // reference for a bitwise comparison below, so full precision is needed.
        document.Parse<rapidjson::kParseFullPrecisionFlag>(written.c_str());
        ASSERT_TRUE(document.IsObject()) << written;
        ImuSensorCalibration read;
        ASSERT_TRUE(readImuCalibrationFile(read, directory));
        ASSERT_EQ(read.buffer(), calibration.buffer()) << written;

        // Each member's text against the shortest text of its value.
        std::size_t at = 0;
        for (const auto& member : document.GetObject()) {
            const double value = member.value.GetDouble();
            char shortest[40];
            const auto end = std::to_chars(shortest, shortest + sizeof(shortest), value).ptr;
            const std::string key = std::string("\"") + member.name.GetString() + "\":";
            // Members come in file order, so the search goes on from the previous number instead
            // of starting over. The quotes and colon in the key make it match a whole name.
            at = written.find(key, at) + key.size();
            const std::size_t stop = written.find_first_of(",}", at);
            const std::string number = written.substr(at, stop - at);
            // The two extra characters allow for ".0": to_chars gives "1" where the file has
            // "1.0".
            ASSERT_LE(number.size(), static_cast<std::size_t>(end - shortest) + 2) << number;
            // Comparing bits also catches a lost sign of zero, which == would accept. std::stod
            // does not underflow here, since even the smallest subnormal float is a normal double.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(std::stod(number)), std::bit_cast<std::uint64_t>(value)) << number;
            ++numbers;
        }
    }
}

}  // namespace
}  // namespace wq::test
