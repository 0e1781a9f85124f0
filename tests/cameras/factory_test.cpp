// The factory over the model table: class, type code and values per code, precision and
// variant; short spans, unknown codes and codes without a model; one allocation per model.
#include "allocation_counter.h"
#include "model_cases.h"

#include "slam/cameras/pinhole.h"
#include "slam/cameras/ucm.h"
#include "slam/cameras/ucma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace camtest {
namespace {

// Goes through the public entry points, where the checking and non-checking variants are two
// separate functions. The code is cast without a test, so unknown codes reach the factory as they
// are.
template <typename T, int Flag>
std::shared_ptr<fq::CameraModel_<T>> make_through_entry_point(std::uint8_t code, std::span<const T> values) {
    const auto type = static_cast<fq::CameraModelTypeCodes::Type>(code);
    if constexpr (Flag == 1)
        return fq::CameraModel_<T>::create(type, values);
    else
        return fq::createCameraModelNoCheck(type, values);
}

using FactoryTest = ModelCaseTest;

TEST_P(FactoryTest, BuildsTheClassOfTheCodeWithExactlyItsValues) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const std::vector<T> values = values_as<T>(c.values);
        // The first index is 0 for float and 1 for double, the second is the variant flag.
        const std::type_info& expected_class = *c.class_of[std::is_same_v<T, double>][Flag];

        // Two surplus values follow the real ones. The factory has to ignore them: the size and
        // content checks below compare with the unpadded list, so a model that kept 99 or 98 would
        // fail.
        const std::vector<T> longer = [&] {
            std::vector<T> v = values;
            v.push_back(T(99));
            v.push_back(T(98));
            return v;
        }();
        for (const std::vector<T>* v : {&values, &longer}) {
            const auto model = make_through_entry_point<T, Flag>(c.code, std::span<const T>(*v));
            ASSERT_TRUE(model);
            EXPECT_EQ(typeid(*model), expected_class);
            EXPECT_EQ(model->type(), c.code);
            ASSERT_EQ(model->data().size(), values.size());
            EXPECT_TRUE(std::equal(values.begin(), values.end(), model->data().begin()));
            // The derivative interface is optional, and the table says which classes have it. The
            // cast has to give null for the others.
            EXPECT_EQ(bool(std::dynamic_pointer_cast<fq::CameraModelDerivatives<T>>(model)), c.has_derivatives);
        }

        // Tries each proper prefix, from the empty span up to one value short. A short span must
        // give an empty pointer, not a partly filled model.
        for (std::size_t n = 0; n < values.size(); ++n) {
            EXPECT_FALSE((make_through_entry_point<T, Flag>(c.code, std::span<const T>(values.data(), n)))) << n;
            EXPECT_FALSE((fq::createCameraModel_<T, Flag>(c.code, std::span<const T>(values.data(), n)))) << n;
        }

        // The value list is built before counting starts, so only the factory's own allocations
        // count. One allocation means the object and its reference count share a block, and a use
        // count of 1 means the factory keeps no second owner.
        start_counting_allocations();
        auto model = fq::createCameraModel_<T, Flag>(c.code, std::span<const T>(values));
        EXPECT_EQ(stop_counting_allocations(), 1);
        EXPECT_EQ(model.use_count(), 1);
    });
}

TEST_P(FactoryTest, CreateAndCreateCameraModelAreTheSameFunction) {
    const ModelCase& c = model_case();
    const auto a = fq::CameraModel_<double>::create(static_cast<fq::CameraModel_<double>::Type>(c.code), c.values);
    const auto b = fq::createCameraModel(c.code, c.values);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(typeid(*a), typeid(*b));
    // Index [1][1] is the checking double class, so both calls must default to the checking
    // variant.
    EXPECT_EQ(typeid(*a), *c.class_of[1][1]);
    EXPECT_TRUE(std::equal(a->data().begin(), a->data().end(), b->data().begin(), b->data().end()));
}

CAMTEST_INSTANTIATE_FOR_ALL_MODELS(FactoryTest);

// Codes that name no model, and codes whose model is not in this build (no row in the table).
TEST(Factory, CodesWithoutModelGiveAnEmptyPointer) {
    // The expected result comes from the case table itself, so a model added to or left out of the
    // table changes the expectation with it.
    std::set<int> built;
    for (const ModelCase& c : model_cases()) built.insert(c.code);
    // Forty values are meant to satisfy any model's length, so that an empty pointer comes from
    // the code and not from a short span.
    const std::vector<double> many(40, 1.0);
    for_each_variant([&]<typename T, int Flag>() {
        const std::vector<T> values = values_as<T>(many);
        for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100, 255}) {
            const bool expected = built.count(code) > 0;
            EXPECT_EQ(bool((fq::createCameraModel_<T, Flag>(std::uint8_t(code), std::span<const T>(values)))), expected)
                << code;
            EXPECT_EQ(bool((make_through_entry_point<T, Flag>(std::uint8_t(code), std::span<const T>(values)))),
                      expected)
                << code;
        }
    });
    // These two are expected to be empty whatever the table holds.
    EXPECT_FALSE(fq::createCameraModel(12, many));
    EXPECT_FALSE(fq::createCameraModel(255, many));
}

TEST(Factory, NonCheckingPinholeAcceptsAPixelOutsideTheImage) {
    const std::vector<double> values = {640, 480, 400, 400, 320, 240};
    const auto checking = fq::createCameraModel(fq::CameraModel_<double>::PINHOLE, values);
    const auto no_check = fq::createCameraModelNoCheck(fq::CameraModel_<double>::PINHOLE, values);
    const double P[3] = {1, 0, 1};
    double a[2], b[2];
    // The point lands at u = 400·1 + 320 = 720, beyond the width of 640. The checking pinhole
    // returns false but still writes the pixel, so both variants must report 720.
    EXPECT_FALSE(checking->project(P, a));
    EXPECT_TRUE(no_check->project(P, b));
    EXPECT_EQ(a[0], 720.0);
    EXPECT_EQ(b[0], 720.0);
    EXPECT_EQ(typeid(*no_check), typeid(fq::PinHole_<double, 0>));
}

// The span constructors copy what the span holds and leave the missing values NaN; the exactly
// sized vectors let a sanitizer build catch a read past the span.
TEST(Factory, SpanConstructorsNeverReadPastTheirSpan) {
    // Five values end at u0. The index 5 entry is therefore absent for both models, and so is ξ
    // for the unified model. Unlike the factory, which refuses short spans, the constructors build
    // the object anyway.
    const std::vector<double> five = {640, 480, 300, 310, 320};
    const fq::PinHole_<double, 1> pinhole{std::span<const double>(five)};
    const fq::UCM_<double, 0> ucm{std::span<const double>(five)};
    const std::vector<float> six = {640, 480, 300, 310, 320, 240};
    const fq::UCMA_<float, 1> ucma{std::span<const float>(six)};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(pinhole.data()[i], five[i]);
        EXPECT_EQ(ucm.data()[i], five[i]);
    }
    EXPECT_TRUE(std::isnan(pinhole.data()[5]));
    EXPECT_TRUE(std::isnan(ucm.data()[5]) && std::isnan(ucm.xi()));
    EXPECT_EQ(ucma.data()[5], 240.f);
    // Six values fill everything up to v0, so α is the one value left NaN.
    EXPECT_TRUE(std::isnan(ucma.alpha()));
}

}  // namespace
}  // namespace camtest
