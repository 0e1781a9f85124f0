// The table of camera model cases that every generic test runs over, and the helpers to build a
// model of a case in each precision and variant.
#pragma once

#include "slam/cameras/camera_model.h"
#include "reference_models.h"

#include <gtest/gtest.h>
#include <unsupported/Eigen/AutoDiff>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace camtest {

// Derivatives with respect to (δt of the body, δθ of the body, X): the pose and point Jacobians
// in one evaluation.
using AD = Eigen::AutoDiffScalar<Eigen::Matrix<double, 9, 1>>;
using RefProjection = Vec2<AD> (*)(std::span<const double> values, const Vec3<AD>& Pc);
using RefRaytrace = Eigen::Vector3d (*)(std::span<const double> values, const Eigen::Vector2d& px);

struct ModelCase {
    std::string name;
    std::uint8_t code = 0;
    std::vector<double> values;  // exactly 6 + N
    bool has_derivatives = true;
    // Grid points up to this angle from the optical axis (rad) lie inside the model's domain and,
    // for models that test it, project inside the image.
    double max_angle = 0.5;
    // A point straight behind the camera and what the checking variant makes of it.
    Eigen::Vector3d behind{0.05, 0.05, -1.0};
    bool flag1_accepts_behind = false;
    // A point the checking variant rejects, and how rejection shows in the outputs.
    Eigen::Vector3d rejected{0.05, 0.05, -1.0};
    bool nan_on_reject = true;           // project_ writes NaN when it returns false
    bool seq_reject_marks_v = true;      // projectSeq sets v of a rejected point to NaN too
    bool flag0_rejects_nan_point = true;  // project_ of Flag 0 returns false for a NaN coordinate
    bool flag1_rejects_nan_point = true;  // the same for Flag 1
    // Angle accuracy (rad) of an iterative raytrace_; 0 for the closed forms, whose round trips are
    // checked to rounding.
    double raytrace_accuracy = 0;
    // project_ maps points within 1e-7 of the optical axis to the principal point: central
    // differences on the axis straddle that step, so they are not taken there.
    bool snaps_on_axis = false;
    RefProjection ref_project = nullptr;
    RefRaytrace ref_raytrace = nullptr;   // closed-form lifting, where the model has one
    // typeid of the model class, [0] float / [1] double, then Flag 0 / 1.
    std::array<std::array<const std::type_info*, 2>, 2> class_of{};
};

template <template <typename, int> class Model>
ModelCase with_classes(ModelCase c) {
    c.class_of = {{{&typeid(Model<float, 0>), &typeid(Model<float, 1>)},
                   {&typeid(Model<double, 0>), &typeid(Model<double, 1>)}}};
    return c;
}

const std::vector<ModelCase>& model_cases();

template <typename T>
std::vector<T> values_as(const std::vector<double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

template <typename T, int Flag>
std::shared_ptr<fq::CameraModel_<T>> make_model(const ModelCase& c) {
    const std::vector<T> v = values_as<T>(c.values);
    return fq::createCameraModel_<T, Flag>(c.code, std::span<const T>(v));
}

// Runs f.template operator()<T, Flag>() for float/double × Flag 0/1.
template <typename F>
void for_each_variant(F&& f) {
    f.template operator()<float, 0>();
    f.template operator()<float, 1>();
    f.template operator()<double, 0>();
    f.template operator()<double, 1>();
}

// Points on rings of incidence angle up to max_angle, at three depths.
std::vector<Eigen::Vector3d> grid_points(double max_angle);
// Pixels on a 7 x 5 grid over the central 80 % of the image.
std::vector<Eigen::Vector2d> grid_pixels(const ModelCase& c);

// Both NaN, or equal within tol.
bool same_value(double a, double b, double tol);

std::string case_name(const ModelCase& c);

// A test run once per row of model_cases().
class ModelCaseTest : public ::testing::TestWithParam<std::size_t> {
protected:
    const ModelCase& model_case() const { return model_cases()[GetParam()]; }
};

#define CAMTEST_INSTANTIATE_FOR_ALL_MODELS(Fixture)                                              \
    INSTANTIATE_TEST_SUITE_P(AllModels, Fixture, ::testing::Range<std::size_t>(0, camtest::model_cases().size()), \
                             [](const ::testing::TestParamInfo<std::size_t>& info) {               \
                                 return camtest::case_name(camtest::model_cases()[info.param]);    \
                             })

}  // namespace camtest
