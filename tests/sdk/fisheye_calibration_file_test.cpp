// "fisheye_calib.json": the exact text the writer produces, round trips through the device
// object's file operations checked by an independent JSON parse, the reader's cases and bad
// files, and the writer's refusals, which leave an existing file untouched.
#include "tests/sdk/fisheye_fixture.h"

#include <rapidjson/document.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace wq::test {
namespace {

// A folder of the test's own under the temporary folder, removed with its files.
class ScratchFolder {
public:
    // The folder is made as soon as the object exists. ADD_FAILURE is used because the fatal
    // ASSERT macros return a value-less statement, which a constructor does not allow; the test is
    // marked failed but goes on running.
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wq-fisheye-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "no scratch folder";
        }
        // mkdtemp replaces the six X's inside the string's own buffer, so the root must be taken
        // from pattern after the call; taken earlier it would still name the template.
        m_root = pattern;
    }
    // The error_code overload reports a failed removal through its argument. The throwing overload
    // could raise a filesystem error out of a destructor, which ends the whole test program.
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    // An empty name gives the root with a trailing separator, because joining a path with an empty
    // one appends it; FisheyeFile::dir() relies on this.
    std::string path(const std::string& name) const { return (m_root / name).string(); }
    // Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at
    // the end of the statement and a reader opened afterwards sees the whole text.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }

private:
    std::filesystem::path m_root;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error, so comparing with a non-empty text, or testing for emptiness, also proves that the file
// is there.
std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Puts the model in both places a calibration holds it: the typed ucm list and the polymorphic
// camerasModel list. The rotation keeps its default, which the exact-text test expects to be
// written as the identity.
CalibrationEx ucmCamera(std::array<double, 3> translation, UnifiedCameraModel model) {
    CalibrationEx c;
    c.pose.translation = translation;
    c.ucm.push_back(model);
    c.camerasModel.push_back(std::make_shared<Ucm>(model));
    return c;
}

// The SEUCM counterpart of ucmCamera, with a rotation of its own so that the round trips also
// carry values other than 0 and 1.
CalibrationEx seucmCamera(std::array<double, 3> translation, std::array<double, 9> rotation,
                          SpecialUnifiedCameraModel model) {
    CalibrationEx c;
    c.pose.translation = translation;
    c.pose.rotation = rotation;
    c.seucm.push_back(model);
    c.camerasModel.push_back(std::make_shared<Seucm>(model));
    return c;
}

// Left camera first, then right. Most values differ between the two, so a swap of the cameras or
// of two neighbouring fields shows up. The exact-text test spells these numbers out, so a change
// here must be repeated there.
std::vector<CalibrationEx> twoUcm() {
    return {ucmCamera({-0.05, 0.001, 0.0}, {640, 400, 280.5, 281.25, 320.75, 200.125, 0.75}),
            ucmCamera({0.06, 0.0, 0.0}, {640, 400, 279.0, 280.0, 319.5, 201.0, 0.5})};
}

// Values that need all 17 digits, or an exponent, to come back.
std::vector<CalibrationEx> fourSeucm() {
    std::vector<CalibrationEx> list;
    for (int i = 0; i < 4; ++i) {
        // Gives each camera its own angle for a rotation about z: 0.333… for the first and 3.333…
        // for the last. Together with the terms in i below, such as fx from 560.1 to 563.1, this
        // makes the four cameras distinguishable.
        const double k = 1.0 / 3.0 + i;
        list.push_back(seucmCamera({0.1 * (i + 1), -2.5e-7, 1.0 / 7.0},
                                   {std::cos(k), -std::sin(k), 0.0, std::sin(k), std::cos(k), 0.0, 0.0, 0.0, 1.0},
                                   {1280, 800, 560.1 + i, 560.7, 640.3, 400.9, 1.0000001, 0.99 + i, 0.6180339887498949,
                                    1e-12}));
    }
    return list;
}

// Google Test builds a new fixture object for each test, so each test starts with an empty folder
// of its own and no calibration file left by another.
class FisheyeFile : public FisheyeFixture {
protected:
    ScratchFolder folder;
    // Ends with a separator, which is required: the folder text is put in front of the file name
    // as it stands, with nothing inserted between them.
    std::string dir() const { return folder.path(""); }
    std::string file() const { return dir() + "fisheye_calib.json"; }

    // A device object whose file operations use the test folder.
    std::shared_ptr<DeviceImpl> device() {
        // Only the first call in a test brings the driver up; later calls reach the same driver.
        // Tests that go through cameras() with a folder of their own therefore call device() once
        // beforehand.
        if (!driver) {
            bringUpWith({});
        }
        auto object = driver->deviceImpl();
        object->calibrationFolder = dir();
        return object;
    }
};

TEST_F(FisheyeFile, TwoUcmCamerasGiveTheExactCompactText) {
    ASSERT_TRUE(device()->writeFisheyeCalibrationToFile(twoUcm(), 0.000125));
    // Fixes key order, the absence of white space and the number format. Widths and heights are
    // integers, while other whole values keep a fraction, so a focal length of 279 must appear as
    // 279.0.
    std::string expected = "{\"timestampoffset\":0.000125,"
                           "\"leftucmw\":640,\"leftucmh\":400,\"leftucmfx\":280.5,\"leftucmfy\":281.25,"
                           "\"leftucmu0\":320.75,\"leftucmv0\":200.125,\"leftucmxi\":0.75,"
                           "\"lefttranslation\":[-0.05,0.001,0.0],"
                           "\"leftrotation\":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],"
                           "\"rightucmw\":640,\"rightucmh\":400,\"rightucmfx\":279.0,\"rightucmfy\":280.0,"
                           "\"rightucmu0\":319.5,\"rightucmv0\":201.0,\"rightucmxi\":0.5,"
                           "\"righttranslation\":[0.06,0.0,0.0],"
                           "\"rightrotation\":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0]";
    // With two cameras the keys of the second pair are still written, with zero models and empty
    // pose arrays. The read below must take these as absent cameras and return two, not four.
    for (const char* prefix : {"left2", "right2"}) {
        const std::string p = prefix;
        expected += ",\"" + p + "ucmw\":0,\"" + p + "ucmh\":0,\"" + p + "ucmfx\":0.0,\"" + p + "ucmfy\":0.0,\"" + p +
                    "ucmu0\":0.0,\"" + p + "ucmv0\":0.0,\"" + p + "ucmxi\":0.0,\"" + p + "translation\":[],\"" + p +
                    "rotation\":[]";
    }
    expected += "}";
    EXPECT_EQ(readText(file()), expected);

    std::vector<CalibrationEx> back;
    // Starts at a value other than the one written, so a reader that left the offset alone would
    // be noticed.
    double offset = 1.0;
    ASSERT_TRUE(device()->getFisheyeCalibrationFromFile(back, offset));
    expectSameCalibrations(back, twoUcm());
    EXPECT_EQ(offset, 0.000125);
}

TEST_F(FisheyeFile, RoundTripsAreBitExactInAnIndependentParse) {
    const struct {
        std::vector<CalibrationEx> list;
        double offset;
        // The middle part of a model key: prefix, model and key together give, for example,
        // left2seucmeu.
        const char* model;
        // Must stay in the same order as the values arrays further down, since the two are matched
        // by index.
        std::vector<const char*> keys;
    } cases[] = {
        {twoUcm(), -1.0 / 3.0 * 1e-3, "ucm", {"w", "h", "fx", "fy", "u0", "v0", "xi"}},
        {fourSeucm(), 0.0123456789012345, "seucm",
         {"w", "h", "fx", "fy", "u0", "v0", "eu", "ev", "alpha", "beta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(device()->writeFisheyeCalibrationToFile(c.list, c.offset));
        std::vector<CalibrationEx> back;
        double offset = 0.0;
        ASSERT_TRUE(device()->getFisheyeCalibrationFromFile(back, offset));
        expectSameCalibrations(back, c.list);
        // Comparing bit patterns is stricter than comparing doubles: it also tells -0.0 from 0.0.
        EXPECT_EQ(std::bit_cast<uint64_t>(offset), std::bit_cast<uint64_t>(c.offset));

        rapidjson::Document document;
        const std::string text = readText(file());
        // RapidJSON's default number parsing may be off in the last digits. Without the
        // full-precision flag the bit comparisons could fail although the file is right.
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
        ASSERT_TRUE(document.IsObject());
        auto same = [&](const std::string& key, double value) {
            // Checked first because RapidJSON's operator[] asserts on an absent key. A failed
            // ASSERT returns from this lambda only, so the remaining keys are still compared.
            ASSERT_TRUE(document.HasMember(key.c_str())) << key;
            EXPECT_EQ(std::bit_cast<uint64_t>(document[key.c_str()].GetDouble()), std::bit_cast<uint64_t>(value))
                << key;
        };
        same("timestampoffset", c.offset);
        // The position in the list decides the prefix: index 0 is left, 1 right, 2 left2 and 3
        // right2.
        const char* prefixes[] = {"left", "right", "left2", "right2"};
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            const std::string p = prefixes[i];
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(std::bit_cast<uint64_t>(document[(p + "translation").c_str()][k].GetDouble()),
                          std::bit_cast<uint64_t>(c.list[i].pose.translation[k]));
            }
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(std::bit_cast<uint64_t>(document[(p + "rotation").c_str()][k].GetDouble()),
                          std::bit_cast<uint64_t>(c.list[i].pose.rotation[k]));
            }
            // GetDouble also accepts integers, so the value comparisons cannot see a change of
            // number type; these two lines do.
            EXPECT_TRUE(document[(p + c.model + "w").c_str()].IsInt());
            EXPECT_TRUE(document[(p + c.model + "fx").c_str()].IsDouble());
            if (!c.list[i].seucm.empty()) {
                const auto& m = c.list[i].seucm.front();
                // Width and height are converted to double, which holds them exactly, so that one
                // helper can compare all the fields.
                const double values[] = {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.eu, m.ev, m.alpha, m.beta};
                for (std::size_t k = 0; k < c.keys.size(); ++k) {
                    same(p + c.model + c.keys[k], values[k]);
                }
            } else {
                const auto& m = c.list[i].ucm.front();
                const double values[] = {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.xi};
                for (std::size_t k = 0; k < c.keys.size(); ++k) {
                    same(p + c.model + c.keys[k], values[k]);
                }
            }
        }
    }
}

// ---- reading ---------------------------------------------------------------------------------

const char* kLeftRight = "\"leftrotation\":[1,0,0,0,1,0,0,0,1],\"lefttranslation\":[-0.05,0,0],"
                         "\"rightrotation\":[1,0,0,0,1,0,0,0,1],\"righttranslation\":[0.05,0,0]";

// One file text and what the reader must make of it. A row with result true needs at least as many
// ucmWidths as cameras, because the test indexes them without a bounds check.
struct ReaderRow {
    const char* name;
    std::string text;
    bool result;
    std::size_t cameras;       // the list's size afterwards; the caller passes two cameras
    double offset;             // the caller passes 9.0
    std::vector<int> ucmWidths;  // per camera, 0 for none
    // Null when the row makes no demand on the log. The pointer does not own its text, which must
    // live until the test has run.
    const char* logLine;
};

std::vector<ReaderRow> readerRows() {
    const std::string lr = kLeftRight;
    // Begins with a comma so that it can follow the pose keys directly.
    const std::string ucmLeft = ",\"leftucmw\":640,\"leftucmh\":400,\"leftucmfx\":1,\"leftucmfy\":1.5,"
                                "\"leftucmu0\":320,\"leftucmv0\":200,\"leftucmxi\":0.5";
    // The width is inserted as raw JSON, so a row can pass 640.5, a quoted "640", 70000 or -1.
    auto ucmWith = [&](const std::string& width) {
        return ",\"leftucmw\":" + width + ",\"leftucmh\":400,\"leftucmfx\":1,\"leftucmfy\":1.5,"
               "\"leftucmu0\":320,\"leftucmv0\":200,\"leftucmxi\":0.5";
    };
    const char* missing = "Fisheye Calibration does not has correct rotation or translation data!";
    // A bad model value costs only that model: the camera keeps its pose, the read succeeds and
    // the list still has two cameras.
    const char* widthRefused = "Fisheye calibration model of left skipped: leftucmw is not an integer in 0..65535";
    // About 10^5 levels of nesting, which once overflowed the stack of the recursive parse.
    static const std::string deepText(100000, '[');
    // Static because the row keeps only a pointer into this string, and the tests read it long
    // after this function has returned.
    static const std::string deepLog = "JSON is not an object. JSON string:\n" + deepText;
    // Failures come in two kinds. Text that is refused as a document leaves the caller's two
    // cameras, while an object with a missing, short or non-numeric left or right pose empties the
    // list; the offset stays 9.0 in both. An incomplete or empty second pair is no failure and
    // gives two cameras. In NestingOf65Levels the outer object counts as one level and the 64
    // arrays as the rest.
    return {
        {"EmptyLeft2Arrays",
         "{" + lr + ",\"left2rotation\":[],\"right2rotation\":[],\"left2translation\":[],\"right2translation\":[]}",
         true, 2, 9.0, {0, 0}, nullptr},
        {"Left2TranslationMissing",
         "{" + lr + ",\"left2rotation\":[1,0,0,0,1,0,0,0,1],\"right2rotation\":[1,0,0,0,1,0,0,0,1],"
                    "\"right2translation\":[0,0,0]}",
         true, 2, 9.0, {0, 0}, nullptr},
        {"FourCameras",
         "{" + lr + ",\"left2rotation\":[1,0,0,0,1,0,0,0,1],\"right2rotation\":[1,0,0,0,1,0,0,0,1],"
                    "\"left2translation\":[0,0.1,0],\"right2translation\":[0,-0.1,0],\"timestampoffset\":-0.002}",
         true, 4, -0.002, {0, 0, 0, 0}, nullptr},
        {"UcmModelAndOffset", "{" + lr + ucmLeft + ",\"timestampoffset\":0.004}", true, 2, 0.004, {640, 0}, nullptr},
        {"FractionalWidthSkipsTheModel", "{" + lr + ucmWith("640.5") + "}", true, 2, 9.0, {0, 0}, widthRefused},
        {"TextWidthSkipsTheModel", "{" + lr + ucmWith("\"640\"") + "}", true, 2, 9.0, {0, 0}, widthRefused},
        {"WidthOutOfRangeSkipsTheModel", "{" + lr + ucmWith("70000") + "}", true, 2, 9.0, {0, 0}, widthRefused},
        {"NegativeWidthSkipsTheModel", "{" + lr + ucmWith("-1") + "}", true, 2, 9.0, {0, 0}, widthRefused},
        {"TextFocalLengthSkipsTheModel",
         "{" + lr + ",\"leftucmw\":640,\"leftucmh\":400,\"leftucmfx\":\"1\",\"leftucmfy\":1.5,"
                    "\"leftucmu0\":320,\"leftucmv0\":200,\"leftucmxi\":0.5}",
         true, 2, 9.0, {0, 0}, "Fisheye calibration model of left skipped: leftucmfx is not a number"},
        // Zero written with many digits or with an exponent reads as zero.
        {"ZeroOffsetWithExponent", "{" + lr + ",\"timestampoffset\":0.00000e-070}", true, 2, 0.0, {0, 0}, nullptr},
        {"ZeroOffsetOf21Digits", "{" + lr + ",\"timestampoffset\":0.00000000000000000000}", true, 2, 0.0, {0, 0},
         nullptr},
        {"DeepNesting", deepText, false, 2, 9.0, {}, deepLog.c_str()},
        {"NestingOf65Levels", "{" + lr + ",\"x\":" + std::string(64, '[') + std::string(64, ']') + "}", false, 2, 9.0,
         {}, nullptr},
        {"NotAnObject", "[1,2]", false, 2, 9.0, {}, "JSON is not an object. JSON string:\n[1,2]"},
        {"Unparsable", "{\"leftrotation\":", false, 2, 9.0, {}, "JSON is not an object. JSON string:\n{\"leftrotation\":"},
        {"MissingRightTranslation",
         "{\"leftrotation\":[1,0,0,0,1,0,0,0,1],\"lefttranslation\":[0,0,0],\"rightrotation\":[1,0,0,0,1,0,0,0,1]}",
         false, 0, 9.0, {}, missing},
        {"ShortTranslation",
         "{\"leftrotation\":[1,0,0,0,1,0,0,0,1],\"lefttranslation\":[0,0],\"rightrotation\":[1,0,0,0,1,0,0,0,1],"
         "\"righttranslation\":[0,0,0]}",
         false, 0, 9.0, {}, missing},
        {"ShortRotation",
         "{\"leftrotation\":[1,0,0,0,1,0,0,0],\"lefttranslation\":[0,0,0],\"rightrotation\":[1,0,0,0,1,0,0,0,1],"
         "\"righttranslation\":[0,0,0]}",
         false, 0, 9.0, {}, missing},
        {"TextInARotation",
         "{\"leftrotation\":[1,0,0,0,1,0,0,0,\"1\"],\"lefttranslation\":[0,0,0],"
         "\"rightrotation\":[1,0,0,0,1,0,0,0,1],\"righttranslation\":[0,0,0]}",
         false, 0, 9.0, {}, missing},
    };
}

class FisheyeFileReader : public FisheyeFile, public ::testing::WithParamInterface<ReaderRow> {};

TEST_P(FisheyeFileReader, ReadsOrRefuses) {
    const ReaderRow& row = GetParam();
    folder.write("fisheye_calib.json", row.text);
    // The list starts with two cameras that have UCM models and the offset with 9.0. That lets a
    // row tell an untouched list (2) from a cleared one (0), and a replaced list by its widths:
    // the old cameras would show 640, not 0.
    std::vector<CalibrationEx> list = twoUcm();
    double offset = 9.0;
    EXPECT_EQ(device()->getFisheyeCalibrationFromFile(list, offset), row.result);
    EXPECT_EQ(list.size(), row.cameras);
    EXPECT_EQ(offset, row.offset);
    // After a refused read only the list's size is checked, since those rows give no widths.
    if (row.result) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].ucm.empty() ? 0 : list[i].ucm.front().w, row.ucmWidths[i]) << i;
            // Holds because no row contains SEUCM keys; a row with them would need a different
            // count here.
            EXPECT_EQ(list[i].camerasModel.size(), list[i].ucm.size());
        }
    }
    if (row.logLine) {
        EXPECT_TRUE(logs->contains(spdlog::level::err, row.logLine)) << row.logLine;
    }
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(File, FisheyeFileReader, ::testing::ValuesIn(readerRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The arrays are longer than needed, with 10 rotation and 5 translation values, and the surplus
// must be ignored. The SEUCM keys stand before the UCM keys in the text, so the order of the
// models cannot come from the file. Widths 640 and 320 tell the two apart.
TEST_F(FisheyeFile, ReaderTakesTheFirstValuesAndListsUcmBeforeSeucm) {
    const std::string seucm = ",\"leftseucmw\":640,\"leftseucmh\":400,\"leftseucmfx\":1,\"leftseucmfy\":1,"
                              "\"leftseucmu0\":1,\"leftseucmv0\":1,\"leftseucmeu\":1,\"leftseucmev\":1,"
                              "\"leftseucmalpha\":0.5,\"leftseucmbeta\":1";
    const std::string ucm = ",\"leftucmw\":320,\"leftucmh\":200,\"leftucmfx\":1,\"leftucmfy\":1,"
                            "\"leftucmu0\":1,\"leftucmv0\":1,\"leftucmxi\":0.5";
    folder.write("fisheye_calib.json",
                 "{\"leftrotation\":[1,0,0,0,1,0,0,0,1,7],\"lefttranslation\":[1,2,3,4,5],"
                 "\"rightrotation\":[1,0,0,0,1,0,0,0,1],\"righttranslation\":[0,0,0]" +
                     seucm + ucm + "}");
    std::vector<CalibrationEx> list;
    double offset = 0.0;
    ASSERT_TRUE(device()->getFisheyeCalibrationFromFile(list, offset));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].pose.translation, (std::array<double, 3>{1, 2, 3}));
    // Fatal on purpose: the next lines index both entries.
    ASSERT_EQ(list[0].camerasModel.size(), 2u);
    EXPECT_EQ(list[0].camerasModel[0]->width(), 320) << "the UCM model comes first";
    EXPECT_EQ(list[0].camerasModel[1]->width(), 640);
}

// Nothing has been written to this test's new folder, so the open fails, and both output arguments
// must keep the caller's values.
TEST_F(FisheyeFile, AMissingFileLeavesListAndOffset) {
    std::vector<CalibrationEx> list = twoUcm();
    double offset = 0.5;
    EXPECT_FALSE(device()->getFisheyeCalibrationFromFile(list, offset));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(offset, 0.5);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "fisheye calibration file open failed"));
}

TEST_F(FisheyeFile, TheFolderTextIsJoinedAsGiven) {
    device();
    // Has no trailing separator, and no folder of that name is created. The text joins to
    // subfisheye_calib.json directly in the scratch folder; a writer that inserted a separator
    // would fail to open its file.
    const std::string bare = folder.path("sub");
    ASSERT_TRUE(cameras()->writeFisheyeCalibrationToFile(twoUcm(), 0.0, bare));
    EXPECT_FALSE(readText(bare + "fisheye_calib.json").empty());
}

// ---- refusals --------------------------------------------------------------------------------

TEST_F(FisheyeFile, RefusedListsLeaveTheOldFileByteIdentical) {
    // Differs from anything the writer produces, so even a partial or truncating write would show
    // in the comparison.
    const std::string old = "{\"old\":true}";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto pdcmOnly = calibrationsOf({pdcmFlash(), pdcmFlash(0.06f)});
    auto mixedKinds = twoUcm();
    // The left camera stays UCM and the right one becomes SEUCM. The file needs one model kind for
    // all its cameras, and the first camera sets it.
    mixedKinds[1] = fourSeucm()[1];
    auto nanTranslation = twoUcm();
    nanTranslation[1].pose.translation[2] = nan;
    auto nanModel = twoUcm();
    // The bad value is put in the typed ucm list, not in camerasModel, so the refusal depends on
    // the writer checking that list.
    nanModel[0].ucm.front().xi = nan;
    auto five = fourSeucm();
    // Copies the first camera, so that the count is the only thing wrong with this list.
    five.push_back(five.front());
    // Sizes the reader would skip: written before, the file read back without a model.
    auto wideModel = twoUcm();
    // One past the largest size allowed; the -1 below is one under the smallest. Both are put in a
    // later camera, so a check of the first camera alone would not pass.
    wideModel[1].ucm.front().w = 65536;
    auto negativeHeight = fourSeucm();
    negativeHeight[3].seucm.front().h = -1;
    // Each list has a single defect, so the expected message names the check that refused it.
    // Cameras are counted from 0 in these messages: a change at index 1 is reported as camera 1.
    const struct {
        const char* name;
        std::vector<CalibrationEx> list;
        double offset;
        const char* logLine;
    } rows[] = {
        {"empty", {}, 0.0, "Fisheye calibration size is 0"},
        {"one camera", {twoUcm()[0]}, 0.0, "Fisheye calibration not writable: 1 cameras, the file holds 2 to 4"},
        {"five cameras", five, 0.0, "Fisheye calibration not writable: 5 cameras, the file holds 2 to 4"},
        {"PDCM only", pdcmOnly, 0.0,
         "Fisheye calibration not writable: the first camera has neither a UCM nor a SEUCM model"},
        {"second camera of another kind", mixedKinds, 0.0,
         "Fisheye calibration not writable: camera 1 lacks the first camera's model kind"},
        {"NaN offset", twoUcm(), nan, "Fisheye calibration not writable: the time offset is not finite"},
        {"NaN translation", nanTranslation, 0.0,
         "Fisheye calibration not writable: camera 1 has a translation that is not finite"},
        {"NaN model value", nanModel, 0.0,
         "Fisheye calibration not writable: camera 0 has a model value that is not finite"},
        {"width beyond 65535", wideModel, 0.0,
         "Fisheye calibration not writable: camera 1 has a model width of 65536, outside 0..65535"},
        {"negative height", negativeHeight, 0.0,
         "Fisheye calibration not writable: camera 3 has a model height of -1, outside 0..65535"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The old text is put back for each row, so one row's result cannot hide another's. The
        // checks below are not fatal, and the remaining rows still run.
        folder.write("fisheye_calib.json", old);
        EXPECT_FALSE(device()->writeFisheyeCalibrationToFile(row.list, row.offset));
        EXPECT_EQ(readText(file()), old);
        EXPECT_TRUE(logs->contains(spdlog::level::err, row.logLine)) << row.logLine;
    }
}

TEST_F(FisheyeFile, AnUnwritableFolderFailsTheOpen) {
    device();
    // The parent folder is absent, and opening a file for writing does not create folders.
    EXPECT_FALSE(cameras()->writeFisheyeCalibrationToFile(twoUcm(), 0.0, "/nonexistent-fisheye-dir/"));
    // The writer's message begins with a capital F, while the reader's message for a missing file
    // begins with a small one.
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Fisheye calibration file open failed"));
}

// ---- the virtual device reads and writes the file in place of flash ----------------------------

TEST_F(FisheyeFile, TheVirtualDeviceLoadsAndWritesItsFile) {
    // Must be set before the virtual driver is created, so that its device picks up the scratch
    // folder. The default is put back right afterwards, because this folder is deleted at the end
    // of the test and later devices must not be given it.
    detail::setDefaultCalibrationFolder(dir());
    auto virtualDevice = virtualDriver()->deviceImpl();
    detail::setDefaultCalibrationFolder("/sdcard/");
    const auto fisheye = std::static_pointer_cast<FisheyeCamerasImpl>(virtualDevice->fisheyeCameras());
    // The folder holds no file yet, so the device starts without a calibration.
    EXPECT_TRUE(fisheye->calibrationEx().empty());

    ASSERT_TRUE(virtualDevice->writeFisheyeCalibration(fourSeucm(), 0.004));
    // A new object has none of the written data in memory, so what it returns must come from the
    // file.
    auto fresh = std::make_shared<FisheyeCamerasImpl>(virtualDevice->deviceDriver());
    std::vector<CalibrationEx> list;
    double offset = 0.0;
    ASSERT_TRUE(fresh->getFisheyeCalibrationFromFile(list, offset, dir()));
    expectSameCalibrations(list, fourSeucm());
    // The device object installed what it wrote.
    expectSameCalibrations(fisheye->calibrationEx(), fourSeucm());
    // The offset is given in seconds and kept in microseconds: 0.004 s becomes 4000.
    EXPECT_EQ(fisheye->imuFisheyeTimeShiftUs(), 4000);
    EXPECT_TRUE(fisheye->calibrationsPerResolution().empty());
}

}  // namespace
}  // namespace wq::test
