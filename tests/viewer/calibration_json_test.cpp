/*
 * Compares the JSON made from camera calibrations with a document written by hand and parsed by
 * Qt, so that spacing and key order do not matter, and checks two inputs that must give an empty
 * array.
 */
#include "viewer/src/calibration_json.h"

#include "tests/viewer/device_fakes.h"

#include <wq/camera.h>

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

TEST(CalibrationJson, MatchesAHandWrittenDocument) {
    const char* expected = R"([{
        "translation": [0.05, -0.001, 0.002],
        "rotation": [0, -1, 0, 1, 0, 0, 0, 0, 1],
        "ucms": [{"w": 640, "h": 400, "fx": 280.5, "fy": 281.25, "u0": 320.5, "v0": 200.25, "xi": 1.75}],
        "pdcms": [{"w": 640, "h": 400, "fx": 300, "fy": 301, "u0": 319, "v0": 199,
                   "distor": [-0.25, 0.0625, 0.001, -0.002, 0.5]}]
    }, {"translation": [0, 0, 0], "rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1], "ucms": [], "pdcms": []}])";
    QJsonParseError error;
    const QJsonDocument reference = QJsonDocument::fromJson(expected, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // The second, default-built calibration must still give an entry: no translation, identity
    // rotation, and both lists present but empty.
    EXPECT_EQ(QJsonDocument(calibrationJson({viewer_test::knownCalibration(), wq::Calibration{}})), reference);
    EXPECT_TRUE(calibrationJson(std::vector<wq::Calibration>{}).isEmpty());
}

TEST(CalibrationJson, ACameraWithoutACalibrationListGivesAnEmptyArray) {
    // Overrides nothing, so the result rests on what the base class answers.
    struct NoCalibration : wq::Camera {};
    EXPECT_TRUE(calibrationJson(NoCalibration{}).isEmpty());
}

}  // namespace
