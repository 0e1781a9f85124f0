// Neural-network descriptor files: the JSON and keyword-text readers, the printed form, the folder
// of the file, and the source a descriptor selects as sent to the device.
#include "tests/support/cnn_tensors.h"
#include "tests/support/test_folder.h"
#include "tests/vsc/vsc_fixture.h"
#include "transport/vsc/src/cnn_descriptor.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace wq::test {
namespace {

using FqSlam::CNNModelDescriptor;
using FqSlam::VSC_Private;

// Feeds descriptor texts to the parser as files and compares each result with an expected record.
// The table rows carry the text, the expected members and the error lines; one parameterised test
// writes a row to a temporary folder, parses it with stderr captured and checks all three.
// Separate tests cover the folder cut, the printed form and damaged input. The last two go through
// a fixture engine, where storing a descriptor must also show up as a control transfer on the bus.
// Each capture is ended before the next begins, because GoogleTest allows one capture per stream
// at a time.
struct Expected {
    int version = -1;
    std::string type;
    std::vector<std::string> classes;
    double threshold = 0.5;
    bool flipStereo = true;
    bool flipRgb = false;
    bool flipTof = false;
    std::string model;
    std::string source;
    bool enable3d = false;
    std::vector<double> boxZ;
};

// Sets three members and leaves the others at their defaults, so make(0, "yolo", {"a"}) also
// expects threshold 0.5 and the stereo flip on.
Expected make(int version, std::string type, std::vector<std::string> classes) {
    Expected e;
    e.version = version;
    e.type = std::move(type);
    e.classes = std::move(classes);
    return e;
}

struct DescriptorRow {
    const char* name;
    // An owned string, as some rows build their text at run time, up to 200000 brackets long.
    std::string text;
    Expected expected;
    // Each entry is searched for as a part of the output. An empty list therefore demands nothing;
    // it does not claim that the parser stayed silent.
    std::vector<std::string> errors;  // lines expected on the error stream
};

// Compares the members that come from the file's content. The path members descriptor_file and
// descriptor_dir are left to the callers, since they depend on where the test wrote the file.
void expectDescriptor(const CNNModelDescriptor& d, const Expected& e) {
    EXPECT_EQ(d.version, e.version);
    EXPECT_EQ(d.type, e.type);
    EXPECT_EQ(d.classes, e.classes);
    // Exact comparison holds because the thresholds in the rows (0.25, 0.5, 1.0) have exact binary
    // forms.
    EXPECT_EQ(d.threshold, e.threshold);
    EXPECT_EQ(d.flip_stereo, e.flipStereo);
    EXPECT_EQ(d.flip_rgb, e.flipRgb);
    EXPECT_EQ(d.flip_tof, e.flipTof);
    EXPECT_EQ(d.model, e.model);
    EXPECT_EQ(d.source, e.source);
    EXPECT_EQ(d.enable_3dbbox, e.enable3d);
    EXPECT_EQ(d.prior_bbox_z, e.boxZ);
}

// Wraps the inner text in depth pairs of brackets: nested(2, "0") is [[0]]. Placed as a member
// value, depth 63 plus the enclosing object makes 64 levels.
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// Two outcomes must be kept apart when adding rows. A file that is refused expects {}, so version
// -1 and no type, while a file that is read without a usable version expects version 0 with its
// other members filled.
std::vector<DescriptorRow> descriptorRows() {
    // Version 0, not -1: this is the result of a descriptor that was read but gave no valid
    // version.
    const Expected yoloA = make(0, "yolo", {"a"});
    // Takes the record by value, so each row changes its own copy and yoloA stays as it is for the
    // rows after it.
    auto with = [](Expected e, auto change) {
        change(e);
        return e;
    };
    // Number forms matter: threshold 1 is refused and stays 0.5, while 1.0 and 25e-2 are taken.
    // Flags are on for true, "true", 2 and 1, but off for "True", "yes", 1.0 and 4294967296, which
    // is 2^32 and has 32 zero low bits. In the text format a bad threshold ends the reading: after
    // "Threshold = nan" the Class line is not taken, so version and type stay and the classes are
    // empty. A final "Version = 1x" leaves the type and class read before it.
    return {
        {"NoVersionTypeAndOneClass", R"({"type": "yolo", "classes": ["a"]})", yoloA,
         {"JSON as no valid member version", "JSON as no valid member threshold, default to 0.5"}},
        {"EmptyClassesFallsToTextThenDefault", R"({"type": "yolo", "classes": []})", {}, {}},
        {"IntegerThresholdRejected", R"({"version": 3, "type": "yolo", "threshold": 1, "classes": ["a"]})",
         with(yoloA, [](Expected& e) { e.version = 3; }), {"JSON as no valid member threshold, default to 0.5"}},
        {"FractionalThresholdTaken", R"({"version": 3, "type": "yolo", "threshold": 1.0, "classes": ["a"]})",
         with(yoloA, [](Expected& e) { e.version = 3; e.threshold = 1.0; }), {}},
        {"ExponentThresholdTaken", R"({"version": 3, "type": "yolo", "threshold": 25e-2, "classes": ["a"]})",
         with(yoloA, [](Expected& e) { e.version = 3; e.threshold = 0.25; }), {}},
        {"BooleanLikeFlags",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "CNN_input_flip_RGB": "true",
             "flip_tof": 2, "CNN_input_flip_stereo": false, "enable_3dbbox": 1})",
         with(yoloA, [](Expected& e) { e.version = 1; e.flipRgb = true; e.flipTof = true; e.flipStereo = false; e.enable3d = true; }), {}},
        {"BooleanLikeFalseForms",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "CNN_input_flip_RGB": "True",
             "flip_tof": 1.0, "flip_stereo": "yes", "enable_3dbbox": 4294967296})",
         with(yoloA, [](Expected& e) { e.version = 1; e.flipStereo = false; }), {}},
        {"FirstSpellingWins",
         R"({"version": 1, "type": "yolo", "model_type": "openpose", "threshold": 0.5, "classes": ["a"],
             "CNN_input_flip_RGB": true, "flip_rgb": false})",
         with(yoloA, [](Expected& e) { e.version = 1; e.flipRgb = true; }), {}},
        {"ModelTypeAlias", R"({"version": 2, "model_type": "openpose", "threshold": 0.5, "classes": ["p"]})",
         make(2, "openpose", {"p"}), {}},
        {"ModelSourceAndBoxDepths",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "model": "m1.blob m2.blob",
             "source": "RGB", "3dbbox_z": [0.5, 1.25e0]})",
         with(yoloA, [](Expected& e) { e.version = 1; e.model = "m1.blob m2.blob"; e.source = "RGB"; e.boxZ = {0.5, 1.25}; }), {}},
        {"WrongTypeMemberIsDefault", R"({"version": 1, "type": 7, "threshold": 0.5, "classes": ["a"]})", {},
         {"JSON as no valid member type"}},
        {"ClassesNotArrayIsDefault", R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": "a"})", {},
         {"JSON as no valid member classes"}},
        {"ClassNotStringIsDefault", R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a", 2]})", {},
         {"JSON classes value is not a string"}},
        {"BoxDepthIntegerIsDefault",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "3dbbox_z": [0.5, 1]})", {},
         {"JSON prior_bbox_z value is not a double"}},
        {"VersionStringFallsBackToZero", R"({"version": "1", "type": "yolo", "threshold": 0.5, "classes": ["a"]})",
         yoloA, {"JSON as no valid member version"}},
        {"VersionBeyondInt32", R"({"version": 4294967296, "type": "yolo", "threshold": 0.5, "classes": ["a"]})",
         yoloA, {"JSON as no valid member version"}},
        {"ModelNotStringStays", R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "model": 5})",
         with(yoloA, [](Expected& e) { e.version = 1; }), {}},
        {"NotAnObject", R"(["version", 1])", {}, {"JSON is not an object: "}},
        // 64 levels of nesting at most: the object and 63 arrays read, one more is refused.
        {"NestingOf64LevelsReads",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "extra": )" + nested(63, "0") + "}",
         with(yoloA, [](Expected& e) { e.version = 1; }), {}},
        {"NestingOf65LevelsIsRefused",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "extra": )" + nested(64, "0") + "}", {},
         {"JSON is not an object: "}},
        {"DeepNestingInsideObject",
         R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "extra": )" + nested(100000, "0") + "}",
         {}, {"JSON is not an object: "}},
        {"DeepNestingAsWholeText", nested(10000, ""), {}, {"JSON is not an object: "}},
        // The keyword-text format.
        {"TextClassesInBraces", "Model_type = yolo\nClass = {\"person\", \"car\"};\n",
         make(0, "yolo", {"person", "car"}), {}},
        {"TextClassWithSpaceLosesIt", "Model_type = yolo\nClass = {\"traffic light\", \"car\"};\nModel = m.blob\n",
         with(make(0, "yolo", {"trafficlight", "car"}), [](Expected& e) { e.model = "m.blob"; }), {}},
        {"TextAllKeywords",
         "Version = 4\nModel_type = openpose\nThreshold = 0.25\nModel = a.blob\nSource = tof\nunknown token\n"
         "Class = { a,b };\nClass = {c};\n",
         with(make(4, "openpose", {"a", "b", "c"}), [](Expected& e) { e.threshold = 0.25; e.model = "a.blob"; e.source = "tof"; }),
         {}},
        {"TextVersionBeyondInt32", "Version = 99999999999\nModel_type = yolo\nClass = {a};\n", {}, {}},
        {"TextVersionNotANumber", "Model_type = yolo\nClass = {a};\nVersion = 1x\n",
         make(0, "yolo", {"a"}), {}},
        {"TextThresholdNaN", "Version = 2\nModel_type = yolo\nThreshold = nan\nClass = {a};\n",
         make(2, "yolo", {}), {"Invalid Threshold 'nan'"}},
        {"TextThresholdOutOfRange", "Version = 2\nModel_type = yolo\nThreshold = 1e999\n",
         make(2, "yolo", {}), {"Invalid Threshold '1e999'"}},
        {"TextKeywordsAreCaseSensitive", "version = 2\nmodel_type = yolo\nClass = {a};\n", {}, {}},
        {"TextClassRunsToEnd", "Version = 1\nClass = {a, b", make(1, "", {"a", "b"}), {}},
    };
}

// Needs no members of its own; everything a case uses is in its row.
class CnnDescriptorRows : public ::testing::TestWithParam<DescriptorRow> {};

TEST_P(CnnDescriptorRows, ReadsAsExpected) {
    const DescriptorRow& row = GetParam();
    // Local to the test body, so each row writes into a folder object of its own.
    TestFolder folder;
    const std::string path = folder.write("descriptor.json", row.text);
    ::testing::internal::CaptureStderr();
    const CNNModelDescriptor descriptor = VSC_Private::parseCNNDescriptor(path);
    // The capture ends before the first check, so failing checks do not run with stderr still
    // redirected.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    expectDescriptor(descriptor, row.expected);
    EXPECT_EQ(descriptor.descriptor_file, path);
    // Expected for each row, including the refused ones: the parser names the file whatever its
    // content turns out to be.
    EXPECT_NE(errors.find("brelk blob descriptor : " + path + "\n"), std::string::npos);
    // Searching instead of comparing the whole output leaves the order of the lines and any
    // further text open.
    for (const std::string& line : row.errors) {
        EXPECT_NE(errors.find(line), std::string::npos) << "missing: " << line << "\nin: " << errors;
    }
}

// The row name becomes the last part of the test name, as in
// Files/CnnDescriptorRows.ReadsAsExpected/NotAnObject. GoogleTest requires these names to be
// unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, CnnDescriptorRows, ::testing::ValuesIn(descriptorRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CnnDescriptor, UnopenableFileIsDefault) {
    TestFolder folder;
    ::testing::internal::CaptureStderr();
    // The folder exists but nothing was written under this name, so opening is the step that
    // fails.
    const CNNModelDescriptor descriptor = VSC_Private::parseCNNDescriptor(folder.path("missing.json"));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The empty braces give a default Expected: version -1, threshold 0.5, stereo flip on and no
    // classes.
    expectDescriptor(descriptor, {});
    EXPECT_NE(errors.find("Failed to open: " + folder.path("missing.json")), std::string::npos);
}

// The folder is taken from the path text alone, so it must be right even for a file that cannot be
// opened.
TEST(CnnDescriptor, FolderIsCutAtTheLastSlashOfEitherKind) {
    // In the mixed row the forward slash comes last, so the cut falls there and the backslash
    // before it stays in the result. A name with no slash of either kind comes back whole.
    const std::pair<std::string, std::string> rows[] = {
        {"models/person/descriptor.json", "models/person"},
        {"C:\\models\\person\\descriptor.json", "C:\\models\\person"},
        {"models\\mixed/descriptor.json", "models\\mixed"},
        {"descriptor.json", "descriptor.json"},
    };
    for (const auto& [path, dir] : rows) {
        ::testing::internal::CaptureStderr();
        const CNNModelDescriptor descriptor = VSC_Private::parseCNNDescriptor(path);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(descriptor.descriptor_dir, dir) << path;
        EXPECT_EQ(descriptor.descriptor_file, path);
    }
}

// Members left unset here print their defaults, which is why flip_stereo appears as 1 and flip_tof
// as 0.
TEST(CnnDescriptor, PrintsItsGoldenForm) {
    CNNModelDescriptor descriptor;
    descriptor.version = 2;
    descriptor.type = "yolo";
    descriptor.model = "a.blob b.blob";
    descriptor.threshold = 0.25;
    descriptor.classes = {"person", "car"};
    descriptor.flip_rgb = true;
    std::ostringstream out;
    out << descriptor;
    // The whole text is compared, so a change of a space, a comma or the member order fails. The
    // source and the two 3D box members do not appear in the printed form.
    EXPECT_EQ(out.str(),
              "CNNModelDescriptor {\n"
              "  \"version\": 2,\n"
              "  \"type\": \"yolo\",\n"
              "  \"model\": \"a.blob b.blob\",\n"
              "  \"threshold\": 0.25,\n"
              "  \"classes\": [\"person\",\"car\"]\n"
              "  \"flip_stereo\": 1,\n"
              "  \"flip_rgb\": 1,\n"
              "  \"flip_tof\": 0,\n"
              "}");
}

// Outside input: every truncation of a valid file and random bytes read without fault.
TEST(CnnDescriptor, TruncatedAndRandomFilesNeverFault) {
    TestFolder folder;
    // Holds strings, numbers, arrays and a flag given as a string, so the cuts fall inside each of
    // these kinds.
    const std::string json =
        R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a", "b"], "flip_rgb": "true",)"
        R"( "3dbbox_z": [0.5, 1.5], "model": "m.blob", "source": "left"})";
    const std::string text = "Version = 4\nModel_type = yolo\nThreshold = 0.25\nClass = {\"a\", \"b\"};\nModel = m\n";
    // A fixed seed makes std::mt19937 give the same sequence on each run, so a failing file can be
    // produced again.
    std::mt19937 random(46);
    ::testing::internal::CaptureStderr();
    for (const std::string& whole : {json, text}) {
        // Both ends are included: n = 0 writes an empty file and n = whole.size() the complete
        // one.
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            const std::string path = folder.write("cut", whole.substr(0, n));
            const CNNModelDescriptor descriptor = VSC_Private::parseCNNDescriptor(path);
            // A cut may fall inside the threshold's own digits; whatever is left must still give a
            // finite number.
            EXPECT_TRUE(std::isfinite(descriptor.threshold));
        }
    }
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 399, and the empty case is why the first byte is guarded below.
        cnn::Bytes bytes(random() % 400);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        // Half of them start like a JSON object, so the parser goes deeper.
        if (i % 2 == 0 && !bytes.empty()) {
            bytes[0] = '{';
        }
        const CNNModelDescriptor descriptor = VSC_Private::parseCNNDescriptor(folder.write("random", bytes));
        EXPECT_TRUE(std::isfinite(descriptor.threshold));
    }
    ::testing::internal::GetCapturedStderr();
}

// Setting a descriptor stores it and sends its source as the neural-network source request.
TEST_F(VscFixture, CnnDescriptorSourceIsSentToTheDevice) {
    struct Row {
        // The spellings in the rows differ in case (left, Right, RGB, tof), and each is expected
        // to be recognised.
        std::string source;
        // The engine's source number before the call. For the known sources it differs from the
        // expected one, so a call that changed nothing would fail the row.
        int initial;
        uint8_t sent;
        FqSlam::SourceSize size;
        // True when the name is not recognised. The source then stays as it was: the depth row
        // starts at 1, sends 1 and keeps the size that belongs to 1.
        bool unknown;
    };
    const Row rows[] = {
        {"left", 3, 0, {640, 400}, false}, {"Right", 0, 1, {640, 400}, false}, {"RGB", 0, 2, {1920, 1080}, false},
        {"tof", 0, 3, {224, 172}, false},  {"depth", 1, 1, {640, 400}, true},
    };
    TestFolder folder;
    for (const Row& row : rows) {
        engine->m_cnn_source = row.initial;
        // Drops the transfers of the row before, so that the count of one below belongs to this
        // row alone.
        bus.clearControlTransfers();
        const std::string path = folder.write(
            "d.json", R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["a"], "source": ")" + row.source + "\"}");
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // Succeeds for the unknown source as well; that case is reported on stderr and does not
        // refuse the descriptor.
        EXPECT_TRUE(engine->setCNNDescriptor(path));
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const auto sent = bus.controlTransfers();
        // An ASSERT, because the lines below index the first element.
        ASSERT_EQ(sent.size(), 1u) << row.source;
        EXPECT_EQ(sent[0].requestType, 0x43);
        EXPECT_EQ(sent[0].request, 0x01);
        EXPECT_EQ(sent[0].value, 0x0200);
        EXPECT_EQ(sent[0].index, 9);
        // The source number is the first of eight data bytes and the rest are zero: "tof" sends 3
        // followed by seven zeros.
        EXPECT_EQ(sent[0].data, (Bytes{row.sent, 0, 0, 0, 0, 0, 0, 0})) << row.source;
        EXPECT_EQ(engine->m_cnn_source, row.sent);
        EXPECT_EQ(engine->cnnSourceSize(), row.size);
        // Compares found with expected, so a known source must not print the notice and an unknown
        // one must.
        EXPECT_EQ(errors.find("Unknown source: '" + row.source + "'") != std::string::npos, row.unknown) << errors;
        // No row names a model; the engine says so and still accepts the descriptor.
        EXPECT_NE(errors.find("No model in this description"), std::string::npos);
        EXPECT_NE(out.find("CNNModelDescriptor {"), std::string::npos);
        // The stored descriptor keeps the source as written, "depth" included, although the
        // engine's source number did not follow it.
        EXPECT_EQ(engine->cnnDescriptor()->source, row.source);
    }
}

TEST_F(VscFixture, CnnDescriptorThatFailsBothReadersKeepsThePreviousOne) {
    TestFolder folder;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Must succeed first, as the checks at the end need a previous descriptor to find. The missing
    // threshold does not stop it.
    ASSERT_TRUE(engine->setCNNDescriptor(folder.write("good.json", R"({"version": 5, "type": "yolo", "classes": ["a"]})")));
    // Clears what the good descriptor may have sent, so the final check sees only the refused
    // call.
    bus.clearControlTransfers();
    // Neither a JSON object nor any known keyword, so both readers give up.
    EXPECT_FALSE(engine->setCNNDescriptor(folder.write("bad.txt", "nothing to read here")));
    ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to parse CNN descriptor"), std::string::npos);
    // Version 5 and the type show that the engine replaces its descriptor only after a successful
    // read.
    EXPECT_EQ(engine->cnnDescriptor()->version, 5);
    EXPECT_EQ(engine->cnnDescriptor()->type, "yolo");
    // A refused file must not reach the device either, or the device and the stored descriptor
    // would disagree.
    EXPECT_TRUE(bus.controlTransfers().empty());
}

}  // namespace
}  // namespace wq::test
