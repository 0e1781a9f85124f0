// IMU calibration files: golden text dumps, round trips through ".txt" and ".bin", the model
// choice of create_from_file with its logged lines, truncated and unwritable files, and
// save_txt_binary.
#include "imu_calib_test_support.h"

#include "slam/calibration/imu_calibration_ext.h"
#include "slam/calibration/imu_calibration_offset.h"
#include "slam/calibration/imu_calibration_tarvo.h"
#include "slam/impl/log/couleur.h"
#include "tests/support/no_new_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace imu_calib_test;
using misc_test::read_file;
using misc_test::TempDir;
using Strings = std::vector<std::string>;

// The check is an EXPECT because a gtest ASSERT can only be used in a function that returns void.
// A failed load is therefore reported here, and the caller still gets a non-null model.
template <typename Model>
std::shared_ptr<Model> model_from(const Bytes& bytes) {
    auto model = std::make_shared<Model>();
    EXPECT_TRUE(model->init_from_buffer(bytes));
    return model;
}

// Pairs a model with the golden file its dump must equal. The file name also serves as the output
// name in the temporary directory and as the label of a failure.
struct Named {
    const char* fixture;
    std::shared_ptr<fq::ImuCalibration> model;
};

// The models are built anew on each call, so a test that changes one cannot affect another test.
std::vector<Named> fixture_models() {
    return {{"offset_dump.txt", model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes())},
            {"ext_dump.txt", model_from<fq::ImuCalibrationExt>(ExtValues().bytes())},
            {"tarvo_dump.txt", model_from<fq::ImuCalibrationTarvo>(TarvoValues().bytes())}};
}

// The notation is set here, on a new stream, because disp takes the precision from its caller. Ten
// decimals in fixed notation is also the form of the "_raw.txt" file that save_txt_binary writes.
std::string dump_of(const fq::ImuCalibration& model) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(10);
    model.disp(os);
    return os.str();
}

// An empty pointer gives "", the same mark that the case table of CreateFromFileChoosesTheModel
// uses for a refused file, so one comparison covers both outcomes. "?" matches no expected kind,
// so an unexpected model type fails the test.
std::string kind_of(const std::shared_ptr<fq::ImuCalibration>& model) {
    if (!model) return "";
    if (std::dynamic_pointer_cast<fq::ImuCalibrationOffset>(model)) return "offset";
    if (std::dynamic_pointer_cast<fq::ImuCalibrationExt>(model)) return "ext";
    if (std::dynamic_pointer_cast<fq::ImuCalibrationTarvo>(model)) return "tarvo";
    return "?";
}

bool has_error(const Strings& lines) {
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test: "ERROR:" further inside a message does not count.
    for (const std::string& l : lines)
        if (l.rfind("ERROR:", 0) == 0) return true;
    return false;
}

// The files are compared as whole strings, so a change of padding, of a label or of the last
// decimal fails here. The same golden files feed the loading tests below, which look for labels
// such as "rate(Hz)=" and "Temperature=" in them.
TEST(ImuCalibFiles, TextDumpsMatchTheGoldenFiles) {
    TempDir dir;
    for (const Named& n : fixture_models()) {
        const std::string path = dir / n.fixture;
        EXPECT_TRUE(n.model->export_to_file(path)) << n.fixture;
        EXPECT_EQ(read_file(path), read_file(fixture(n.fixture))) << n.fixture;
    }
}

TEST(ImuCalibFiles, DeviceVariantDumpLeavesFixedNotationOnTheStream) {
    std::ostringstream os;
    fq::ImuCalibrationTarvo().disp(os);
    os << 0.5;
    // A stream at its default precision of 6 prints 0.5 as "0.500000" in fixed notation, which is
    // 8 characters, and as "0.5" in default notation. The last 8 characters therefore show which
    // one the dump left behind.
    EXPECT_EQ(os.str().substr(os.str().size() - 8), "0.500000");
    std::ostringstream other;
    fq::ImuCalibrationOffset().disp(other);
    // The offset dump must leave the flags alone: its caller chooses the notation, and
    // save_txt_binary depends on that to write two different texts from one model.
    EXPECT_FALSE(other.flags() & std::ios::fixed);
}

TEST(ImuCalibFiles, ExportThenCreateFromFileGivesTheSameModel) {
    TempDir dir;
    for (const Named& n : fixture_models()) {
        for (const char* ext : {".txt", ".bin"}) {
            // The suffix is added to the full fixture name, giving names such as
            // "offset_dump.txt.bin". Only the last extension may decide the format.
            const std::string path = dir / (std::string(n.fixture) + ext);
            ASSERT_TRUE(n.model->export_to_file(path)) << path;
            std::shared_ptr<fq::ImuCalibration> back;
            // Successful loads do log DEBUG lines, so the threshold is WARNING: what is captured
            // here would be a real complaint.
            const Strings lines = logged_by(fq::log::WARNING, [&] {
                back = fq::ImuCalibration::create_from_file(path);
            });
            // An ASSERT, because the checks below dereference the pointer.
            ASSERT_TRUE(back) << path;
            EXPECT_TRUE(lines.empty()) << path;
            EXPECT_EQ(kind_of(back), kind_of(n.model)) << path;
            EXPECT_EQ(dump_of(*back), dump_of(*n.model)) << path;
            // Equal dumps could still hide floats that differ beyond the tenth decimal. Comparing
            // the buffers shows that the text form loses no bit of these values.
            EXPECT_EQ(back->buffer(), n.model->buffer()) << path;
        }
    }
    // The ".bin" file holds the buffer byte for byte.
    const auto offset = model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes());
    // Calls to_binary directly, without the choice by extension that export_to_file makes, and
    // compares with the hand-written bytes instead of the model's own buffer.
    ASSERT_TRUE(offset->to_binary(dir / "o.bin"));
    const std::string bytes = read_file(dir / "o.bin");
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), OffsetValues().bytes());
}

TEST(ImuCalibFiles, CreateFromFileChoosesTheModel) {
    TempDir dir;
    const std::string ext_text = read_file(fixture("ext_dump.txt"));
    const std::string offset_text = read_file(fixture("offset_dump.txt"));
    std::string crlf;
    // Each "\n" becomes "\r\n", so every value at the end of a line is followed by a carriage
    // return that the reader must take as white space.
    for (char c : ext_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Buffer order: MA, accelerometer bias, temperature, gain, MG, gyroscope bias, ...
    const std::string plain =
        "1.0 0 0 0 1 0 0 0 1  0 0 0  7 2\n1 0 0 0 1 0 0 0 1  0 0 0  7 3\n 99 extra words\n";

    write_bytes(dir / "o.bin", OffsetValues().bytes());
    write_bytes(dir / "e.bin", ExtValues().bytes());
    // The argument true asks for the device variant with its padding and tail. It must load as the
    // same model as the plain bytes, which is checked after the loop.
    write_bytes(dir / "t.bin", TarvoValues().bytes(true));
    // A binary file is recognized by its size alone, and 100 bytes fit none of the three models.
    // The empty file below is the other end of the same rule.
    write_bytes(dir / "odd.bin", Bytes(100, 1));
    write_bytes(dir / "empty.bin", Bytes());
    write_text(dir / "version.txt", ext_text);
    // Starts the text at the rate label and so drops the version line; the extended model must
    // still be recognized. If the fixture lost that label, find would give npos and substr would
    // throw.
    write_text(dir / "rate.txt", ext_text.substr(ext_text.find("rate(Hz)=")));
    write_text(dir / "crlf.txt", crlf);
    write_text(dir / "tarvo.txt", read_file(fixture("tarvo_dump.txt")));
    write_text(dir / "labelled.txt", offset_text);
    write_text(dir / "plain.txt", plain);
    // This file and the next hold text that loads under the name "labelled.txt", so only the
    // extension can be the cause of their refusal. The comparison is case sensitive: ".TXT" is not
    // ".txt".
    write_text(dir / "calib.csv", offset_text);
    write_text(dir / "calib.TXT", offset_text);
    // The path exists but is a directory, and it must be reported in the same words as a missing
    // file.
    std::filesystem::create_directory(dir / "folder.bin");

    // Text loads log their choice in red and binary loads log it without colour. The level prefix
    // stays outside the colour codes.
    const auto red = [](const char* text) { return "DEBUG: " + couleur.RED(text); };
    // An empty kind means that the file must be refused. Only the first logged line is given,
    // since a successful load may log more after it.
    struct Case {
        std::string file;
        const char* kind;
        std::string first_line;
    };
    const Case cases[] = {
        {"o.bin", "offset", "DEBUG: bin to ImuCalibrationOffset"},
        {"e.bin", "ext", "DEBUG: bin to ImuCalibrationExt"},
        {"t.bin", "tarvo", "DEBUG: bin to ImuCalibrationTarvo"},
        {"odd.bin", "", "ERROR: ImuCalibration::create_from_file: unrecognized binary file size: 100"},
        {"empty.bin", "", "ERROR: ImuCalibration::create_from_file: unrecognized binary file size: 0"},
        {"version.txt", "ext", red("txt to ImuCalibrationExt")},
        {"rate.txt", "ext", red("txt to ImuCalibrationExt")},
        {"crlf.txt", "ext", red("txt to ImuCalibrationExt")},
        {"tarvo.txt", "tarvo", red("txt to ImuCalibrationTarvo")},
        {"labelled.txt", "offset", red("txt to ImuCalibrationOffset")},
        {"plain.txt", "offset", red("txt to ImuCalibrationOffset")},
        {"calib.csv", "",
         "ERROR: extension \".csv\" of \"" + (dir / "calib.csv") + "\" not recognized"},
        {"calib.TXT", "",
         "ERROR: extension \".TXT\" of \"" + (dir / "calib.TXT") + "\" not recognized"},
        {"missing.txt", "", "ERROR: ImuCalib file \"" + (dir / "missing.txt") + "\" doesn't exist"},
        {"folder.bin", "", "ERROR: ImuCalib file \"" + (dir / "folder.bin") + "\" doesn't exist"},
    };
    for (const Case& c : cases) {
        std::shared_ptr<fq::ImuCalibration> model;
        const Strings lines = logged_by(fq::log::DEBUG, [&] {
            model = fq::ImuCalibration::create_from_file(dir / c.file);
        });
        EXPECT_EQ(kind_of(model), c.kind) << c.file;
        // An ASSERT, because lines[0] on an empty vector would be undefined behaviour.
        ASSERT_FALSE(lines.empty()) << c.file;
        EXPECT_EQ(lines[0], c.first_line) << c.file;
        // Tests the first character of the kind, which is the terminating zero for a refused file.
        // A load may log several lines but no error; a refusal logs its one error and nothing
        // else.
        if (*c.kind) {
            EXPECT_FALSE(has_error(lines)) << c.file;
        } else {
            EXPECT_EQ(lines.size(), 1u) << c.file;
        }
    }

    // What was loaded: the device-variant padding and tail are dropped, the plain form is read
    // in buffer order, the CRLF file gives the same model as the LF one.
    EXPECT_EQ(fq::ImuCalibration::create_from_file(dir / "t.bin")->buffer(), TarvoValues().bytes());
    // Both rows have 14 numbers: 9 for the matrix, 3 for the bias, then temperature and gain. The
    // words after the 28th number must not disturb the load.
    const auto plain_model = fq::ImuCalibration::create_from_file(dir / "plain.txt");
    const auto plain_buffer = plain_model->buffer();
    fq::ImuCalibrationOffset plain_expected;
    // One call sets the temperature of both blocks, which matches the 7 in each row. The identity
    // matrices and zero biases of the text are the defaults of the model, so only the gains remain
    // to be set.
    plain_expected.temperature(7);
    plain_expected.accel_gain() = 2;
    plain_expected.gyro_gain() = 3;
    EXPECT_EQ(plain_buffer, plain_expected.buffer());
    EXPECT_EQ(dump_of(*fq::ImuCalibration::create_from_file(dir / "crlf.txt")),
              dump_of(*fq::ImuCalibration::create_from_file(dir / "version.txt")));
}

// Each text form cut short (and one with a word where a number belongs) is refused.
TEST(ImuCalibFiles, TruncatedTextFilesGiveAnEmptyPointer) {
    TempDir dir;
    const std::string ext_text = read_file(fixture("ext_dump.txt"));
    const std::string offset_text = read_file(fixture("offset_dump.txt"));
    const std::string tarvo_text = read_file(fixture("tarvo_dump.txt"));
    const std::string rate_text = ext_text.substr(ext_text.find("rate(Hz)="));
    std::string plain27;
    // One number short of the 28 that the plain form needs.
    for (int i = 0; i < 27; ++i) plain27 += "1 ";
    std::string bad_number = offset_text;
    // The fixture holds the accelerometer gain 4096 with ten decimals, which makes 4 + 1 + 10 = 15
    // characters. A word in their place stops the number reader in the middle of a file that is
    // otherwise complete.
    bad_number.replace(bad_number.find("4096.0000000000"), 15, "many");

    // "Temperature=" has 12 characters, so the first cut keeps the label and two characters after
    // it. The other cuts fall before a label, inside the last line or right after the version
    // line, so each text form fails at a different depth of its reader.
    const std::pair<const char*, std::string> files[] = {
        {"offset_cut.txt", offset_text.substr(0, offset_text.find("Temperature=") + 14)},
        {"offset_plain27.txt", plain27},
        {"offset_word.txt", bad_number},
        {"ext_cut.txt", ext_text.substr(0, ext_text.size() - 14)},
        {"ext_no_bias.txt", ext_text.substr(0, ext_text.find("#bax"))},
        {"rate_cut.txt", rate_text.substr(0, rate_text.find("Aw="))},
        {"tarvo_cut.txt", tarvo_text.substr(0, tarvo_text.find("GyroBias="))},
        {"tarvo_version_only.txt", "Tarvo 2\n"},
    };
    for (const auto& [name, text] : files) {
        const std::string path = dir / name;
        write_text(path, text);
        std::shared_ptr<fq::ImuCalibration> model;
        // The comparison below is with the whole list, so a refused text must give exactly one
        // error line, and that line must name the path.
        const Strings lines = logged_by(fq::log::ERROR, [&] {
            model = fq::ImuCalibration::create_from_file(path);
        });
        EXPECT_FALSE(model) << name;
        EXPECT_EQ(lines, Strings{"ERROR: ImuCalibration::create_from_file: cannot load \"" +
                                 path + "\""})
            << name;
    }
}

TEST(ImuCalibFiles, FailedTextReadsKeepWhatWasRead) {
    TempDir dir;
    // Plain form with 27 numbers: the first 27 fields are loaded, the gyroscope gain is not.
    std::string plain27;
    // Each number is its own position in the file, so a loaded value tells which place it was read
    // from. Position 10 is the accelerometer bias x (after 9 matrix elements), 14 its gain, 26 the
    // gyroscope bias z.
    for (int i = 0; i < 27; ++i) plain27 += std::to_string(i + 1) + " ";
    write_text(dir / "p.txt", plain27);
    fq::ImuCalibrationOffset offset;
    // A value that the file does not contain and that is not a default. If it is still there
    // afterwards, the missing 28th number was not replaced by anything.
    offset.gyro_gain() = -4;
    EXPECT_FALSE(offset.from_txt(dir / "p.txt"));
    EXPECT_EQ(offset.accel_x(), 10.0f);
    EXPECT_EQ(offset.accel_gain(), 14.0f);
    EXPECT_EQ(offset.gyro_z(), 26.0f);
    EXPECT_EQ(offset.gyro_gain(), -4.0f);

    // Extended form without its bias line: the fields before it are loaded, the biases are
    // erased.
    const std::string ext_text = read_file(fixture("ext_dump.txt"));
    write_text(dir / "e.txt", ext_text.substr(0, ext_text.find("#bax")));
    fq::ImuCalibrationExt ext;
    EXPECT_FALSE(ext.from_txt(dir / "e.txt"));
    const auto got = ext.raw_structure();
    // The expected state is the full fixture model with only its two biases set to zero, so every
    // field before the bias line must have arrived.
    auto expected = model_from<fq::ImuCalibrationExt>(ExtValues().bytes())->raw_structure();
    for (int i = 0; i < 3; ++i) expected.accel_bias[i] = expected.gyro_bias[i] = 0;
    // Both structures pass through init, so they undergo the same conversions and can be compared
    // as whole buffers.
    EXPECT_EQ(fq::ImuCalibrationExt().init(got).buffer(), fq::ImuCalibrationExt().init(expected).buffer());
}

TEST(ImuCalibFiles, ExtTextVersionAndFirstWord) {
    TempDir dir;
    const std::string ext_text = read_file(fixture("ext_dump.txt"));
    std::string v2 = ext_text;
    // The search text is the padding, the digit 1 and the line end, 6 characters in all. The
    // replacement has the same length, so nothing but the version digit changes.
    v2.replace(v2.find("    1\n"), 6, "    2\n");
    write_text(dir / "v2.txt", v2);
    write_text(dir / "rate.txt", ext_text.substr(ext_text.find("rate(Hz)=")));
    // The first word here is "ImuCalibVersion" without the equals sign. The rest of the file is
    // valid, so the first word alone causes the refusal.
    write_text(dir / "wrong.txt", "ImuCalibVersion 1\n" + ext_text.substr(ext_text.find("rate")));

    fq::ImuCalibrationExt model;
    // A version other than the model's own is refused, as binary files refuse it: the binary form
    // saved from such a model would not load back.
    EXPECT_EQ(logged_by(fq::log::ERROR, [&] { EXPECT_FALSE(model.from_txt(dir / "v2.txt")); }),
              Strings{"ERROR: Cannot load file " + (dir / "v2.txt") + ": version 2 is not 1"});
    // The refused file must not leave its version 2 in the model.
    EXPECT_EQ(model.raw_structure().version, 1u);
    EXPECT_FALSE(fq::ImuCalibration::create_from_file(dir / "v2.txt"));
    // Without a version line the model keeps its own; the dump always writes 1.
    EXPECT_TRUE(model.from_txt(dir / "rate.txt"));
    EXPECT_EQ(model.raw_structure().version, 1u);
    // The loaded text had no version line, yet the dump equals the complete fixture, version line
    // included.
    EXPECT_EQ(dump_of(model), ext_text);

    EXPECT_EQ(logged_by(fq::log::ERROR, [&] { EXPECT_FALSE(model.from_txt(dir / "wrong.txt")); }),
              Strings{"ERROR: Cannot load file " + (dir / "wrong.txt")});
    // The word must match as a whole, equals sign included. "ImuCalibVersion=1" is refused, so the
    // number has to be separated from its label by white space.
    EXPECT_TRUE(fq::ImuCalibrationExt::first_word("ImuCalibVersion="));
    EXPECT_TRUE(fq::ImuCalibrationExt::first_word("rate(Hz)="));
    EXPECT_FALSE(fq::ImuCalibrationExt::first_word("rate(Hz)"));
    EXPECT_FALSE(fq::ImuCalibrationExt::first_word("ImuCalibVersion=1"));

    fq::ImuCalibrationTarvo tarvo;
    // Text of another model is refused without a line even at DEBUG level, unlike the refusals of
    // the extended model above.
    EXPECT_TRUE(logged_by(fq::log::DEBUG, [&] {
                    EXPECT_FALSE(tarvo.from_txt(dir / "rate.txt"));
                }).empty());
}

TEST(ImuCalibFiles, BinaryFilesOfTheWrongSizeAreRefusedSilently) {
    TempDir dir;
    // The offset buffer has 28 floats, or 112 bytes, so this file is a single byte short.
    write_bytes(dir / "short.bin", Bytes(111, 1));
    write_bytes(dir / "ext.bin", ExtValues().bytes());
    fq::ImuCalibrationOffset offset;
    fq::ImuCalibrationExt ext;
    // At DEBUG level even an informative line would be captured. The same two models are used for
    // all the attempts, so the state checks afterwards cover every one of them.
    const Strings lines = logged_by(fq::log::DEBUG, [&] {
        EXPECT_FALSE(offset.from_binary(dir / "short.bin"));
        EXPECT_FALSE(offset.from_binary(dir / "ext.bin"));
        EXPECT_FALSE(offset.from_binary(dir / "missing.bin"));
        EXPECT_FALSE(ext.from_binary(dir / "short.bin"));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(offset == fq::ImuCalibrationOffset());
    EXPECT_EQ(ext.buffer(), fq::ImuCalibrationExt().buffer());
    // The object that has just refused a file must still accept a valid one.
    EXPECT_TRUE(ext.from_binary(dir / "ext.bin"));
    EXPECT_EQ(ext.buffer(), ExtValues().bytes());
}

// An extended-model file is read under the rule of device bytes: content that would be saved
// differently (a quaternion of another norm or sign, a foreign version) is refused, so what loads
// saves as the same file.
TEST(ImuCalibFiles, ExtBinaryFilesThatWouldSaveDifferentlyAreRefused) {
    ExtValues longer;  // norm above 1
    longer.q[0] = 0.5f;
    ExtValues negative_w;
    // q and -q describe the same rotation, and the matrix that the model computes with cannot tell
    // them apart. The sign could therefore not be restored on saving, and the saved bytes would
    // differ from the loaded ones.
    for (float& q : negative_w.q) q = -q;
    ExtValues version2;
    version2.version = 2;
    TempDir dir;
    // std::pair deduces const char* for each name whatever its length, so the three elements share
    // one type, as a braced list in a range for requires.
    for (const auto& [name, values] : {std::pair{"norm_above_one", longer}, std::pair{"negative_w", negative_w},
                                       std::pair{"version2", version2}}) {
        const std::string path = dir / (std::string(name) + ".bin");
        write_bytes(path, values.bytes());
        fq::ImuCalibrationExt ext;
        // Declared as an object, so it keeps the old bytes even if the load changes the model.
        const fq::ImuCalibrationBuffer before = ext.buffer();
        std::shared_ptr<fq::ImuCalibration> created;
        // The wording of the refusals is not under test here, so the captured lines are dropped.
        logged_by(fq::log::NONE, [&] {
            EXPECT_FALSE(ext.from_binary(path)) << name;
            created = fq::ImuCalibration::create_from_file(path);
        });
        EXPECT_FALSE(created) << name;
        EXPECT_EQ(ext.buffer(), before) << name;  // a refused file changes nothing
    }
    // The counterpart of the loop: the unchanged fixture loads, and what it saves equals the file
    // byte for byte.
    write_bytes(dir / "ext.bin", ExtValues().bytes());
    const auto created = fq::ImuCalibration::create_from_file(dir / "ext.bin");
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->export_to_file(dir / "saved.bin"));
    EXPECT_EQ(read_file(dir / "saved.bin"), read_file(dir / "ext.bin"));
}

// An extended-model text file holds its quaternion to 10 decimals. A misalignment rotation (a
// few degrees) loads, moved by an ulp of its float quaternion at most, and saves a binary file
// that loads back to the same bytes (many float quaternions do not give themselves back once
// read as a matrix). Any rotation either loads that way or is refused: none loads that its
// binary form would not reproduce. A quaternion that is not a unit one is refused. And a binary
// file that loads saves a text file that loads back to the same bytes.
TEST(ImuCalibFiles, ExtTextFilesLoadAsWhatTheirBinaryFormReproduces) {
    TempDir dir;
    write_bytes(dir / "ext.bin", ExtValues().bytes());
    const auto model = fq::ImuCalibration::create_from_file(dir / "ext.bin");
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->export_to_file(dir / "ext.txt"));
    const auto from_text = fq::ImuCalibration::create_from_file(dir / "ext.txt");
    ASSERT_TRUE(from_text);
    EXPECT_EQ(from_text->buffer(), model->buffer());
    const std::string text = read_file(dir / "ext.txt");
    // The positions at and end enclose the quaternion line without its line feed. load replaces
    // this span only, so every other field keeps the value of the fixture.
    const std::size_t at = text.find("Rw(qx,qy,qz,qw)=");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = text.find('\n', at);
    const std::string path = dir / "q.txt";
    // Writes the quaternion with the ten decimals of a real dump and loads the result. Each call
    // overwrites the same file, so the outcome belongs to the latest quaternion. The error lines
    // are handed out only if a target is given.
    auto load = [&](const Eigen::Vector4d& q, Strings* errors) {
        std::ostringstream line;
        line << std::fixed << std::setprecision(10) << "Rw(qx,qy,qz,qw)=    " << q[0] << ' ' << q[1] << ' ' << q[2]
             << ' ' << q[3];
        const std::string file = text.substr(0, at) + line.str() + text.substr(end);
        write_bytes(path, Bytes(file.begin(), file.end()));
        std::shared_ptr<fq::ImuCalibration> loaded;
        const Strings lines = logged_by(fq::log::ERROR, [&] { loaded = fq::ImuCalibration::create_from_file(path); });
        if (errors) *errors = lines;
        return loaded;
    };
    // The lambda returns nothing, which the ASSERT macros need. A failed one leaves only the
    // lambda, and the loop goes on with the next quaternion.
    auto check_round_trip = [&](const std::shared_ptr<fq::ImuCalibration>& loaded, const Eigen::Vector4d& q) {
        ASSERT_TRUE(loaded->export_to_file(dir / "q.bin"));
        std::shared_ptr<fq::ImuCalibration> back;
        logged_by(fq::log::NONE, [&] { back = fq::ImuCalibration::create_from_file(dir / "q.bin"); });
        ASSERT_TRUE(back) << "quaternion " << q.transpose();
        EXPECT_EQ(back->buffer(), loaded->buffer());
        const auto ext = std::dynamic_pointer_cast<fq::ImuCalibrationExt>(loaded);
        ASSERT_TRUE(ext);
        const fq::ImuCalibrationExt::RawStructure raw = ext->raw_structure();
        const Eigen::Vector4d got(raw.Rw[0], raw.Rw[1], raw.Rw[2], raw.Rw[3]);
        // The nearer of q and -q counts, because both are the same rotation. The limit 1e-6 lies a
        // little above float rounding near 1, which is about 1e-7.
        EXPECT_LT(std::min((got - q).norm(), (got + q).norm()), 1e-6) << q.transpose();
    };
    auto has_line = [](const Strings& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // A fixed seed repeats the same quaternions on each run, so the index given by SCOPED_TRACE
    // leads back to the failing one.
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // For a small rotation the vector part is about half the angle. A component of 0.03 next
        // to w = 1 therefore means about 0.06 rad, or 3.4 degrees, around that axis.
        const Eigen::Vector4d small =
            Eigen::Vector4d(0.03 * normal(rng), 0.03 * normal(rng), 0.03 * normal(rng), 1.0).normalized();
        const auto loaded = load(small, nullptr);
        ASSERT_TRUE(loaded);
        check_round_trip(loaded, small);

        // Four independent normal values, normalised, are spread evenly over all rotations, so
        // large angles and w near zero occur as well. Turning the sign below keeps the rotation
        // and makes w non-negative.
        Eigen::Vector4d any = Eigen::Vector4d(normal(rng), normal(rng), normal(rng), normal(rng)).normalized();
        if (any[3] < 0) any = -any;
        Strings errors;
        // Both outcomes are allowed, but each has its condition: a loaded model must survive its
        // binary form, and a refusal must give the quaternion as its reason.
        if (const auto kept = load(any, &errors)) {
            check_round_trip(kept, any);
        } else {
            EXPECT_TRUE(has_line(errors, "the rotation has no quaternion that its binary form reproduces"));
        }
    }
    // The factor 1.00001 is the strict case: it is off by 1e-5, far more than the ten decimals or
    // the float rounding can explain, so it must be refused like the coarse factors.
    for (const double scale : {2.0, 0.5, 1.00001}) {
        Strings errors;
        EXPECT_FALSE(load(scale * Eigen::Vector4d(0.1, -0.2, 0.3, 0.9).normalized(), &errors)) << scale;
        EXPECT_TRUE(has_line(errors, "the rotation has no quaternion that its binary form reproduces")) << scale;
    }
}

// A valid calibration file that cannot be opened (no descriptor left, which holds for root too;
// unless root, no read permission) and a dangling link in its place are refused.
TEST(ImuCalibFiles, UnreadableBinaryFileIsRefused) {
    TempDir dir;
    const std::string path = dir / "locked.bin";
    const std::string dangling = dir / "dangling.bin";
    write_bytes(path, OffsetValues().bytes());
    // A symbolic link can be created without its target, and "gone.bin" is never written.
    std::filesystem::create_symlink(dir / "gone.bin", dangling);
    fq::ImuCalibrationOffset offset;
    EXPECT_FALSE(offset.from_binary(dangling));
    EXPECT_FALSE(fq::ImuCalibration::create_from_file(dangling));

    // Both start as true, so the checks fail unless the two calls really ran and reported a
    // refusal.
    bool loaded = true;
    bool created = true;
    {
        // No file can be opened while this object lives. The results are therefore kept in
        // variables and checked after the scope has ended.
        wq::test::NoNewFiles noFiles;
        loaded = offset.from_binary(path);
        created = fq::ImuCalibration::create_from_file(path) != nullptr;
    }
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(created);
    EXPECT_TRUE(offset.from_binary(path));  // the same file loads once it can be opened

    if (geteuid() != 0) {  // root reads files whatever their permissions
        std::filesystem::permissions(path, std::filesystem::perms::none);
        EXPECT_FALSE(offset.from_binary(path));
        EXPECT_FALSE(fq::ImuCalibration::create_from_file(path));
    }
}

TEST(ImuCalibFiles, ExportFailuresAreReported) {
    TempDir dir;
    // The extension is accepted, but a directory cannot be opened for writing, so the failure
    // comes one step later than for an unknown extension.
    std::filesystem::create_directory(dir / "folder.txt");
    const auto model = model_from<fq::ImuCalibrationExt>(ExtValues().bytes());
    struct Case {
        std::string path;
        std::string line;
    };
    // Two stages can fail: the choice by extension, which also refuses a name without one, and the
    // opening of the file. The directory "no" is never created, so both formats fail there for
    // want of a parent.
    const Case cases[] = {
        {dir / "calib.csv", "ERROR: to_file exension not recognized " + (dir / "calib.csv")},
        {dir / "calib", "ERROR: to_file exension not recognized " + (dir / "calib")},
        {dir / "no/calib.txt", "ERROR: to_file cannot write " + (dir / "no/calib.txt")},
        {dir / "no/calib.bin", "ERROR: to_file cannot write " + (dir / "no/calib.bin")},
        {dir / "folder.txt", "ERROR: to_file cannot write " + (dir / "folder.txt")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logged_by(fq::log::ERROR,
                            [&] { EXPECT_FALSE(model->export_to_file(c.path)) << c.path; }),
                  Strings{c.line});
    }
    // The extension has to be judged before a file is opened, or an empty file would remain here.
    EXPECT_FALSE(std::filesystem::exists(dir / "calib.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "calib"));
    EXPECT_EQ(logged_by(fq::log::ERROR, [&] { EXPECT_FALSE(model->to_binary(dir / "no/x.bin")); }),
              Strings{"ERROR: to_file cannot write " + (dir / "no/x.bin")});
}

TEST(ImuCalibFiles, SaveTxtBinaryWritesDumpRawDumpAndBuffer) {
    TempDir dir;
    const auto model = model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes());
    model->accel_gain() = 1.0f / 3.0f;  // shows the notation: 10 significant digits vs decimals
    fq::save_txt_binary(dir / "calib", model);
    // This stream has the precision 10 but no fixed flag, so the 10 counts significant digits; in
    // dump_of it counts decimals.
    std::ostringstream plain;
    plain << std::setprecision(10);
    model->disp(plain);
    EXPECT_EQ(read_file(dir / "calib.txt"), plain.str());
    // The float nearest to 1/3 is 0.33333334327, which gives 0.3333333433 both to ten significant
    // digits and to ten decimals. This line is therefore the same in both text files, while whole
    // numbers carry ten zeros only in the raw one.
    EXPECT_NE(read_file(dir / "calib.txt").find("AccelGain=        0.3333333433\n"), std::string::npos);
    EXPECT_EQ(read_file(dir / "calib_raw.txt"), dump_of(*model));
    EXPECT_NE(read_file(dir / "calib_raw.txt").find("AccelGain=        0.3333333433\n"),
              std::string::npos);
    const std::string bin = read_file(dir / "calib.bin");
    EXPECT_EQ(Bytes(bin.begin(), bin.end()), model->buffer());

    const std::string missing = dir / "no/calib";
    // The three files are written independently: a failure of the first does not stop the other
    // two, and each logs its own line in this order. The parentheses around the expected list keep
    // its commas from splitting the macro arguments.
    EXPECT_EQ(logged_by(fq::log::ERROR, [&] { fq::save_txt_binary(missing, model); }),
              (Strings{"ERROR: to_file cannot write " + missing + ".txt",
                       "ERROR: to_file cannot write " + missing + "_raw.txt",
                       "ERROR: to_file cannot write " + missing + ".bin"}));

    // An empty pointer is accepted and no text file is made for it.
    fq::save_txt_binary(dir / "none", nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
}

}  // namespace
