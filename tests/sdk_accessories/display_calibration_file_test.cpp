// "display_calib.json" as text: the reader over a table of small files (missing keys, short and
// long arrays, elements and sizes of other types, every JSON number kind) and the template.
#include "sdk/sensors/display_calibration_file.h"

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wq::test {
namespace {

// Feeds small JSON texts to readDisplayCalibrationText and checks the two entries it produces, the
// left eye first. A table of ReadCase pairs each text with the models and pose values it must
// give, and expectModel compares the model list of one eye. The other tests check that a text
// without an object at its top level leaves the caller's list alone and is quoted in the log, and
// that the template string matches character for character. kLeftIntrinsics has no braces so that
// cases can join it with other keys, and kLeftModel holds the same numbers as a model.
const std::string kLeftIntrinsics =
    R"("leftpdmw": 1280, "leftpdmh": 720, "leftpdmfx": 500.5, "leftpdmfy": 501, "leftpdmu0": 640,
       "leftpdmv0": 360.25, "leftdistor0": 0.1, "leftdistor1": -0.05, "leftdistor2": 0, "leftdistor3": 0.002,
       "leftdistor4": -1e-3)";
const PolynomialDistortionCameraModel kLeftModel{1280, 720, 500.5, 501, 640, 360.25, {0.1, -0.05, 0, 0.002, -1e-3}};

// A case may stop after the models: the arrays left out are then zero, which is also what the
// reader must give for absent keys. There is no field for the right translation because no text in
// the table sets it, and the test expects zeros there in every case.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<PolynomialDistortionCameraModel> left, right;  // none: no model on that eye
    std::array<double, 3> leftTranslation{};
    std::array<double, 9> leftRotation{};
    std::array<double, 9> rightRotation{};
};

void expectModel(const std::vector<PolynomialDistortionCameraModel>& read,
                 const std::optional<PolynomialDistortionCameraModel>& expected) {
    // The size check comes first and leaves this function on a mismatch, so read[0] below exists
    // whenever a model is expected.
    ASSERT_EQ(read.size(), expected ? 1u : 0u);
    if (!expected) return;
    const PolynomialDistortionCameraModel& m = read[0];
    EXPECT_EQ(m.w, expected->w);
    EXPECT_EQ(m.h, expected->h);
    EXPECT_EQ((std::array<double, 4>{m.fx, m.fy, m.u0, m.v0}),
              (std::array<double, 4>{expected->fx, expected->fy, expected->u0, expected->v0}));
    EXPECT_EQ(m.distor, expected->distor);
}

TEST(DisplayCalibrationFile, TheReaderTakesWhatIsThereAndZeroForTheRest) {
    const std::string allRight =
        R"("rightpdmw": 64, "rightpdmh": 48, "rightpdmfx": 1, "rightpdmfy": 2, "rightpdmu0": 3, "rightpdmv0": 4,
           "rightdistor0": 5, "rightdistor1": 6, "rightdistor2": 7, "rightdistor3": 8, "rightdistor4": 9)";
    const PolynomialDistortionCameraModel rightModel{64, 48, 1, 2, 3, 4, {5, 6, 7, 8, 9}};
    std::string rightWithoutOne = allRight;
    // erase() with only a position cuts to the end of the string, which works because this key is
    // the last one. What remains ends in a comma and a space, and the two pop_back() calls take
    // both off so that the joined text is still valid JSON.
    rightWithoutOne.erase(rightWithoutOne.find(R"("rightdistor4": 9)"));
    rightWithoutOne.pop_back();  // the comma before it
    rightWithoutOne.pop_back();
    // A key that is present with a value of the wrong type only zeroes its own field, and the eye
    // keeps its model. A missing key, as in rightWithoutOne, costs the eye the whole model.
    PolynomialDistortionCameraModel oddSizes = rightModel;
    oddSizes.w = 1280;  // a number that is not an int, truncated
    oddSizes.h = 0;     // a string
    oddSizes.fx = 0;    // an array

    const ReadCase cases[] = {
        {"only the left intrinsics: one model, every pose value zero", "{" + kLeftIntrinsics + "}", kLeftModel,
         std::nullopt},
        {"both eyes", "{" + kLeftIntrinsics + "," + allRight + "}", kLeftModel, rightModel},
        {"a right eye without one key has no model", "{" + kLeftIntrinsics + "," + rightWithoutOne + "}", kLeftModel,
         std::nullopt},
        {"short arrays leave zeros, long ones are cut",
         R"({"lefttranslation": [1.5], "leftrotation": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
             "rightrotation": [0.5, -2]})",
         std::nullopt, std::nullopt, {1.5, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0.5, -2, 0, 0, 0, 0, 0, 0, 0}},
        {"elements that are not numbers count as zero",
         R"({"lefttranslation": [1, "x", 3], "leftrotation": [null, true, 3, {}, [], 6, 7, 8, 9]})", std::nullopt,
         std::nullopt, {1, 0, 3}, {0, 0, 3, 0, 0, 6, 7, 8, 9}},
        {"every kind of number",
         R"({"lefttranslation": [18446744073709551615, -9223372036854775808, 4294967295],
             "leftrotation": [-1, 2.5e-3, 1e300, 0, 0, 0, 0, 0, -0.0]})",
         std::nullopt, std::nullopt, {18446744073709551615.0, -9223372036854775808.0, 4294967295.0},
         {-1, 2.5e-3, 1e300, 0, 0, 0, 0, 0, -0.0}},
        {"translation that is no array, sizes of other types",
         R"({"lefttranslation": 7, "rightpdmw": 1280.75, "rightpdmh": "48", "rightpdmfx": [1], "rightpdmfy": 2,
             "rightpdmu0": 3, "rightpdmv0": 4, "rightdistor0": 5, "rightdistor1": 6, "rightdistor2": 7,
             "rightdistor3": 8, "rightdistor4": 9})",
         std::nullopt, oddSizes},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with one entry, so the size of two asserted below has to come from the
        // reader.
        std::vector<CalibrationEx> read{CalibrationEx{}};
        ASSERT_TRUE(detail::readDisplayCalibrationText(c.text, read));
        ASSERT_EQ(read.size(), 2u);
        expectModel(read[0].pdcm, c.left);
        expectModel(read[1].pdcm, c.right);
        EXPECT_EQ(read[0].pose.translation, c.leftTranslation);
        EXPECT_EQ(read[0].pose.rotation, c.leftRotation);  // zero, not identity, when absent
        EXPECT_EQ(read[1].pose.translation, (std::array<double, 3>{}));
        EXPECT_EQ(read[1].pose.rotation, c.rightRotation);
        // Reading text fills only the parameters in pdcm and the pose; it creates no projection
        // objects in camerasModel.
        EXPECT_TRUE(read[0].camerasModel.empty() && read[1].camerasModel.empty());
    }
}

TEST(DisplayCalibrationFile, TextThatIsNoObjectLeavesTheListAlone) {
    LogCapture logs{log::getLogger()};
    // Three entries with a marker in the last: clearing the list, or resizing it to the two eyes,
    // would change the size or lose the translation {4, 5, 6}.
    std::vector<CalibrationEx> list(3);
    list[2].pose.translation = {4, 5, 6};
    // Texts that do not parse (empty, cut off) and valid JSON of another kind (array, null,
    // number) must end in the same refusal and the same message.
    for (const std::string text : {"[1, 2]", "", "{\"leftpdmw\": ", "null", "12"}) {
        EXPECT_FALSE(detail::readDisplayCalibrationText(text, list)) << text;
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[2].pose.translation, (std::array<double, 3>{4, 5, 6}));
        EXPECT_TRUE(logs.contains(spdlog::level::err, "JSON is not an object. JSON string:\n" + text));
    }
}

TEST(DisplayCalibrationFile, TheTemplateHoldsTheKeysInOrderWithZeros) {
    // The comparison is on the whole string, so key order and number style both count: sizes are
    // integers (0), the other intrinsics floating-point (0.0), and the pose arrays start empty
    // rather than filled with zeros.
    EXPECT_EQ(detail::displayJsonTemplate(),
              "{\"leftpdmw\":0,\"leftpdmh\":0,\"leftpdmfx\":0.0,\"leftpdmfy\":0.0,\"leftpdmu0\":0.0,\"leftpdmv0\":0.0,"
              "\"leftdistor0\":0.0,\"leftdistor1\":0.0,\"leftdistor2\":0.0,\"leftdistor3\":0.0,\"leftdistor4\":0.0,"
              "\"lefttranslation\":[],\"leftrotation\":[],"
              "\"rightpdmw\":0,\"rightpdmh\":0,\"rightpdmfx\":0.0,\"rightpdmfy\":0.0,\"rightpdmu0\":0.0,"
              "\"rightpdmv0\":0.0,\"rightdistor0\":0.0,\"rightdistor1\":0.0,\"rightdistor2\":0.0,"
              "\"rightdistor3\":0.0,\"rightdistor4\":0.0,\"righttranslation\":[],\"rightrotation\":[]}");
}

}  // namespace
}  // namespace wq::test
