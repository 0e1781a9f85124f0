/*
 * Copies calibration structures field by field into JSON arrays, one object per calibration, with
 * the camera models of both kinds nested as arrays. The overload for a camera fetches its list
 * inside sdkCall and converts it with the overload for a vector.
 */
#include "viewer/src/calibration_json.h"

#include "viewer/src/sdk_call.h"

#include <wq/calibration.h>
#include <wq/camera.h>

#include <QJsonObject>


namespace {

// Takes a range whose elements convert to double, so translation, rotation and distortion
// coefficients share one path; the element order is kept.
template <typename Array>
QJsonArray numbers(const Array& values) {
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

}  // namespace

QJsonArray calibrationJson(const std::vector<wq::Calibration>& calibrations) {
    QJsonArray result;
    for (const wq::Calibration& calibration : calibrations) {
        QJsonArray ucms;
        for (const wq::UnifiedCameraModel& m : calibration.ucm) {
            ucms.append(QJsonObject{{"w", m.w}, {"h", m.h}, {"fx", m.fx}, {"fy", m.fy},
                                    {"u0", m.u0}, {"v0", m.v0}, {"xi", m.xi}});
        }
        QJsonArray pdcms;
        for (const wq::PolynomialDistortionCameraModel& m : calibration.pdcm) {
            pdcms.append(QJsonObject{{"w", m.w}, {"h", m.h}, {"fx", m.fx}, {"fy", m.fy}, {"u0", m.u0},
                                     {"v0", m.v0}, {"distor", numbers(m.distor)}});
        }
        // Both model keys are written even when a list is empty, so readers find an empty array,
        // not a missing key.
        result.append(QJsonObject{{"translation", numbers(calibration.pose.translation)},
                                  {"rotation", numbers(calibration.pose.rotation)},
                                  {"ucms", ucms},
                                  {"pdcms", pdcms}});
    }
    return result;
}

QJsonArray calibrationJson(const wq::Camera& camera) {
    return viewer::sdkCall("Camera::calibration", [&] { return calibrationJson(camera.calibration()); });
}
