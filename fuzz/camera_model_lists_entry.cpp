// Camera models from flat lists of values, as calibration records and files hand them to the SDK
// and the SLAM library: the first input byte is the model's type code, the rest the list (8-byte
// doubles). The list goes to the model factory in double and single precision, to the legacy
// record's list reader, and (its first values) to the SDK's three model adapters; every model made
// projects and traces a few points. A model's values make the same model again, and a legacy
// record's list reads back to the same list.
#include "fuzz/fuzz_entry.h"
#include "fuzz/slam_log.h"
#include "fuzz/fuzz_support.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_ucm.h"

#include <wq/camera_model.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace wq::fuzz {

namespace {

template <typename T>
bool sameValues(std::span<const T> a, std::span<const T> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](T x, T y) {
        return std::memcmp(&x, &y, sizeof(T)) == 0;
    });
}

template <typename T>
void exercise(const fq::CameraModel_<T>& model) {
    const T points[] = {0, 0, 1, T(0.5), T(-0.25), 1, -1, 2, T(0.1), 0, 0, -1, 3, 4, 0};
    T pixel[2];
    T ray[3];
    for (std::size_t i = 0; i + 3 <= std::size(points); i += 3) {
        model.project(points + i, pixel);
    }
    const T w = model.width();
    const T h = model.height();
    const T pixels[] = {0, 0, w / 2, h / 2, w - 1, h - 1, model.u0(), model.v0(), -5, T(1e6)};
    for (std::size_t i = 0; i + 2 <= std::size(pixels); i += 2) {
        model.raytrace(pixels + i, ray);
    }
    std::vector<T> projected(std::size(points) / 3 * 2);
    model.projectSeq(std::span<const T>(points), std::span<T>(projected));
    std::vector<T> traced(std::size(pixels) / 2 * 3);
    model.raytraceSeq(std::span<const T>(pixels), std::span<T>(traced));
}

template <typename T>
void factory(std::uint8_t type, const std::vector<double>& list) {
    const std::vector<T> values(list.begin(), list.end());
    const auto model = fq::CameraModel_<T>::create(static_cast<typename fq::CameraModel_<T>::Type>(type),
                                                  std::span<const T>(values));
    if (!model) {
        return;
    }
    exercise(*model);
    const std::span<const T> data = model->data();
    const auto again = fq::CameraModel_<T>::create(model->type(), data);
    if (!again || !sameValues(again->data(), data)) {
        finding("a camera model's values do not make the same model again");
    }
}

void legacyRecord(const std::vector<double>& list) {
    UCM record;
    try {
        record.import_var(list);
    } catch (const std::runtime_error&) {
        return;
    }
    std::vector<double> exported;
    try {
        exported = record.export_var();
    } catch (const std::runtime_error&) {
        return;  // an empty list changes nothing and leaves a record without a flat form
    }
    UCM again;
    try {
        again.import_var(exported);
    } catch (const std::runtime_error& e) {
        finding("a legacy camera record's list is refused by its reader");
    }
    if (!sameValues(std::span<const double>(again.export_var()), std::span<const double>(exported))) {
        finding("a legacy camera record's list does not read back to the same list");
    }
}

int toSize(double v) {
    return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0;
}

void adapters(const std::vector<double>& list) {
    std::vector<double> v = list;
    v.resize(std::max<std::size_t>(v.size(), 10), 0.0);
    const double point[3] = {v[2] * 1e-3, v[3] * 1e-3, 1.0};
    double pixel[2];
    double ray[3];
    const double centre[2] = {v[4], v[5]};
    const Ucm ucm(UnifiedCameraModel{toSize(v[0]), toSize(v[1]), v[2], v[3], v[4], v[5], v[6]});
    const Pdcm pdcm(PolynomialDistortionCameraModel{toSize(v[0]), toSize(v[1]), v[2], v[3], v[4], v[5],
                                                    {v[6], v[7], v[8], v[9], 0.0}});
    const Seucm seucm(SpecialUnifiedCameraModel{toSize(v[0]), toSize(v[1]), v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]});
    for (const CameraModel* model : {static_cast<const CameraModel*>(&ucm), static_cast<const CameraModel*>(&pdcm),
                                     static_cast<const CameraModel*>(&seucm)}) {
        model->project(point, pixel);
        model->raytrace(centre, ray);
    }
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::uint8_t type = data[0];
    std::vector<double> list((size - 1) / sizeof(double));
    if (!list.empty()) {
        std::memcpy(list.data(), data + 1, list.size() * sizeof(double));
    }
    factory<double>(type, list);
    factory<float>(type, list);
    legacyRecord(list);
    adapters(list);
}

}  // namespace wq::fuzz
