// Camera-model adapters against the SDK's own projection functions and the SLAM library's
// models they wrap, and the text forms of transforms, intrinsic records and calibrations.
#include <wq/calibration.h>
#include <wq/projection.h>

#include "sdk/core/formatters.h"
#include "slam/cameras/camera_model.h"
#include "tests/sdk/camera_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <sstream>
#include <vector>

namespace {

// The first focal length has more digits than either text form prints: ten significant digits give
// 285.1234568 in a calibration, six give 285.123 for the record alone.
const wq::UnifiedCameraModel kUnified{640, 400, 285.1234567891, 284.7, 318.4, 201.2, 0.9};

const wq::SpecialUnifiedCameraModel kSpecial{640, 400, 280.0, 281.0, 320.5, 199.5, 322.0, 201.0, 0.6, 1.1};

// The fixed seed repeats the same points on every run. About one z in six falls below zero, so
// points behind the camera are offered too, and callers must expect refusals.
std::vector<std::array<double, 3>> randomPoints(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> z(-1.0, 5.0), lateral(-3.0, 3.0);
    std::vector<std::array<double, 3>> points;
    for (int i = 0; i < n; ++i) points.push_back({lateral(rng), lateral(rng), z(rng)});
    return points;
}

TEST(CameraModel, AdaptersBuildTheLibraryModelsFromTheRecords) {
    const wq::Ucm ucm(kUnified);
    const wq::Pdcm pdcm(wq::test::polynomialRecord());
    const wq::Seucm seucm(kSpecial);
    // An assertion that stops the test, since the lines below dereference all three models.
    ASSERT_TRUE(ucm.model && pdcm.model && seucm.model);
    EXPECT_EQ(ucm.model->type(), 1);
    EXPECT_EQ(pdcm.model->type(), 4);
    EXPECT_EQ(seucm.model->type(), 8);
    const auto values = [](const auto& model) {
        // The result is held in a local so that begin and end come from the same object even if
        // data() returns by value.
        const auto data = model->data();
        return std::vector<double>(data.begin(), data.end());
    };
    EXPECT_EQ(values(ucm.model), (std::vector<double>{640, 400, 285.1234567891, 284.7, 318.4, 201.2, 0.9}));
    // The order is size, focal lengths, centre, then distortion. The record has five coefficients
    // while the library model holds seven, so the last two stay 0.
    EXPECT_EQ(values(pdcm.model), (std::vector<double>{640, 480, 460.5, 458.2, 322.3, 241.7, -0.28, 0.07, 0.0012,
                                                        -0.0008, -0.009, 0, 0}));
    EXPECT_EQ(values(seucm.model),
              (std::vector<double>{640, 400, 280.0, 281.0, 320.5, 199.5, 322.0, 201.0, 0.6, 1.1}));
    EXPECT_EQ(ucm.width(), 640);
    EXPECT_EQ(ucm.height(), 400);
    EXPECT_EQ(pdcm.height(), 480);
    EXPECT_EQ(seucm.width(), 640);
    // The record is part of the adapter.
    EXPECT_EQ(ucm.xi, 0.9);
    EXPECT_EQ(pdcm.distor[4], -0.009);
    EXPECT_EQ(seucm.beta, 1.1);
}

TEST(CameraModel, PlainModelAndEmptyLibraryModelFail) {
    const auto plain = std::make_shared<wq::CameraModel>();
    EXPECT_EQ(plain->width(), 0);
    EXPECT_EQ(plain->height(), 0);
    double point[3] = {0, 0, 1}, pixel[2] = {1, 2}, ray[3];
    EXPECT_FALSE(plain->project(point, pixel));
    EXPECT_FALSE(plain->raytrace(pixel, ray));

    wq::Ucm ucm(kUnified);
    wq::Pdcm pdcm(wq::test::polynomialRecord());
    wq::Seucm seucm(kSpecial);
    // Only the library model is dropped. The record part still says 640 × 400 or 640 × 480, so the
    // adapters must notice the null pointer themselves and return false.
    ucm.model.reset();
    pdcm.model.reset();
    seucm.model.reset();
    // The pixel (320, 200) lies inside all three images, so a refusal comes from the missing model
    // and not from the bounds check.
    pixel[0] = 320;
    pixel[1] = 200;
    // The element type is spelled out because the three addresses have different pointer types,
    // from which no common list type can be deduced.
    for (const wq::CameraModel* m : std::initializer_list<const wq::CameraModel*>{&ucm, &pdcm, &seucm}) {
        EXPECT_FALSE(m->project(point, pixel));
        EXPECT_FALSE(m->raytrace(pixel, ray));
    }
}

TEST(CameraModel, UcmAndPdcmAgreeWithTheDirectFunctions) {
    for (const double xi : {0.0, 0.5, 0.9, 1.5}) {
        auto record = kUnified;
        record.xi = xi;
        const auto ucm = std::make_shared<wq::Ucm>(record);
        int both = 0;
        for (const auto& p : randomPoints(2000, 5)) {
            std::array<double, 2> direct{}, adapted{};
            // The outcome is compared in one direction only: whatever the direct function accepts
            // the adapter must accept, but the adapter may accept more.
            const bool okDirect = wq::project(record, p, direct);
            const bool okAdapted = wq::project(std::shared_ptr<wq::CameraModel>(ucm), p, adapted);
            // Inside the sphere domain with pz ≥ 0.01 the two must both accept and agree.
            if (okDirect) {
                EXPECT_TRUE(okAdapted) << xi;
                // The tolerance grows with the coordinate, since projected values can be large: at
                // pixel 300 it is about 3e-7, near 0 it is 1e-9.
                EXPECT_NEAR(adapted[0], direct[0], 1e-9 * (1 + std::abs(direct[0]))) << xi;
                EXPECT_NEAR(adapted[1], direct[1], 1e-9 * (1 + std::abs(direct[1]))) << xi;
                ++both;
            }
        }
        // Without a minimum count the loop would pass even if every point were refused.
        EXPECT_GT(both, 500) << xi;
        // The grid has 14 rows (1 to 378) and 21 columns (1 to 621), which is 294 pixels for each
        // xi.
        for (double v = 1.0; v < record.h; v += 29.0) {
            for (double u = 1.0; u < record.w; u += 31.0) {
                std::array<double, 3> direct{}, adapted{};
                ASSERT_TRUE(wq::raytrace(record, {u, v}, direct));
                // The direct function can return true with a ray that is not finite. Such pixels
                // are skipped before the adapter is asked, as there is nothing to compare.
                if (!std::isfinite(direct[0])) continue;
                ASSERT_TRUE(wq::raytrace(std::shared_ptr<wq::CameraModel>(ucm), {u, v}, adapted)) << xi;
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(adapted[k], direct[k], 1e-12) << xi;
            }
        }
    }

    const auto record = wq::test::polynomialRecord();
    const auto pdcm = std::make_shared<wq::Pdcm>(record);
    int both = 0;
    for (const auto& p : randomPoints(2000, 6)) {
        std::array<double, 2> direct{}, adapted{};
        // The library tests the undistorted pixel against the image, the SDK the distorted one.
        if (!wq::project(record, p, direct) || !pdcm->project(p.data(), adapted.data())) continue;
        EXPECT_NEAR(adapted[0], direct[0], 1e-9 * (1 + std::abs(direct[0])));
        EXPECT_NEAR(adapted[1], direct[1], 1e-9 * (1 + std::abs(direct[1])));
        ++both;
    }
    // Only points accepted by both sides count here, so the minimum is lower than for the unified
    // model.
    EXPECT_GT(both, 100);
}

TEST(CameraModel, SeucmRoundTrips) {
    const auto seucm = std::make_shared<wq::Seucm>(kSpecial);
    int checked = 0;
    // The grid offers 24 × 34 = 816 pixels. Those without a ray are skipped, so the count at the
    // end demands that about half of them really made the round trip.
    for (double v = 0.5; v < kSpecial.h; v += 17.0) {
        for (double u = 0.5; u < kSpecial.w; u += 19.0) {
            const std::array<double, 2> pixel{u, v};
            std::array<double, 3> ray{};
            if (!wq::raytrace(std::shared_ptr<wq::CameraModel>(seucm), pixel, ray)) continue;
            std::array<double, 2> back{};
            // A pixel that has a ray must project back, so a refusal here is an error and not a
            // reason to skip.
            ASSERT_TRUE(wq::project(std::shared_ptr<wq::CameraModel>(seucm), ray, back)) << u << "," << v;
            EXPECT_NEAR(back[0], u, 1e-7);
            EXPECT_NEAR(back[1], v, 1e-7);
            ++checked;
        }
    }
    EXPECT_GT(checked, 400);
}

// A pixel outside the width × height image has no ray, whatever the model would answer there; the
// ray keeps what it held. The first and last columns of the middle row still trace.
TEST(CameraModel, RaytraceRefusesPixelsOutsideTheImage) {
    const std::vector<std::shared_ptr<wq::CameraModel>> models{std::make_shared<wq::Ucm>(kUnified),
                                                               std::make_shared<wq::Pdcm>(wq::test::polynomialRecord()),
                                                               std::make_shared<wq::Seucm>(kSpecial)};
    for (const auto& m : models) {
        const double w = m->width(), h = m->height();
        // The valid range is half-open: w and h themselves are refused, while w - 0.5 is accepted
        // further down. NaN compares false with everything, so a check written only as "less than
        // 0 or at least w" would let it through.
        for (const std::array<double, 2> pixel :
             {std::array<double, 2>{-0.5, 10}, {10, -0.5}, {w, 10}, {10, h}, {w + 1e6, h + 1e6}, {-1e300, 3},
              {std::nan(""), 5}, {5, std::nan("")}}) {
            // Recognisable starting values, so that a write to the ray before the refusal would
            // show.
            double ray[3] = {7, 8, 9};
            EXPECT_FALSE(m->raytrace(pixel.data(), ray)) << pixel[0] << "," << pixel[1];
            EXPECT_EQ(ray[0], 7);
            EXPECT_EQ(ray[2], 9);
        }
        for (const std::array<double, 2> pixel :
             {std::array<double, 2>{0, h / 2}, {w - 0.5, h / 2}, {w / 2, h / 2}}) {
            double ray[3] = {};
            EXPECT_TRUE(m->raytrace(pixel.data(), ray)) << pixel[0] << "," << pixel[1];
        }
    }
}

wq::Calibration calibration() {
    wq::Calibration c;
    // The translation comes first and the rotation follows row by row, although the text form
    // prints R before T. The first translation value has 13 decimals; at ten digits it prints as
    // 0.123456789, its trailing zero dropped.
    c.pose = wq::Transform({0.1234567890123, 0.0, -2.0}, {0, -1, 0, 1, 0, 0, 0, 0, 1});
    c.ucm = {kUnified};
    c.pdcm = {wq::test::polynomialRecord()};
    // The expected text has no section for this list; only the two record lists are printed.
    c.camerasModel = {std::make_shared<wq::Ucm>(kUnified)};
    return c;
}

constexpr const char* kCalibrationText =
    "R=[0 -1 0\n1 0 0\n0 0 1]\nT=[0.123456789 0 -2]\n"
    "UCM [640x400]\nFx,Fy = [285.1234568 284.7]\nCx,Cy = [318.4 201.2]\nXi    = 0.9\n"
    "PDCM [640x480]\nFx,Fy = [460.5 458.2]\nCx,Cy = [322.3 241.7]\nk1-5  = [-0.28 0.07 0.0012 -0.0008 -0.009]\n";

TEST(CameraModel, TextForms) {
    // Every value is a sum of a few powers of two, so the text is exact and does not depend on
    // rounding.
    const wq::Transform t({0.5, -1.25, 3.0}, {0.25, 0.5, 0.75, 1, 2, 3, -4, -5, -6.125});
    constexpr const char* kTransformText = "R=[0.25 0.5 0.75\n1 2 3\n-4 -5 -6.125]\nT=[0.5 -1.25 3]";
    std::ostringstream os;
    os << t;
    EXPECT_EQ(os.str(), kTransformText);
    EXPECT_EQ(fmt::format("{}", t), kTransformText);
    // A pose prints as its transform.
    wq::Pose pose;
    pose.translation = {1, 2, 3};
    std::ostringstream posed;
    posed << pose;
    EXPECT_EQ(posed.str(), "R=[1 0 0\n0 1 0\n0 0 1]\nT=[1 2 3]");

    std::ostringstream cal;
    cal << calibration();
    EXPECT_EQ(cal.str(), kCalibrationText);
    // Printing a calibration leaves the stream at precision 10. Emptying the text with str does
    // not reset that, so 1/3 then prints with ten digits.
    EXPECT_EQ(cal.precision(), 10);
    cal.str("");
    cal << 1.0 / 3.0;
    EXPECT_EQ(cal.str(), "0.3333333333");
    EXPECT_EQ(fmt::format("{}", calibration()), kCalibrationText);

    // A record on its own uses six significant digits and has no final newline, unlike the same
    // record inside a calibration.
    EXPECT_EQ(fmt::format("{}", kUnified),
              "[640x400]\nFx,Fy = [285.123 284.7]\nCx,Cy = [318.4 201.2]\nXi    = 0.9");
    EXPECT_EQ(fmt::format("{}", wq::test::polynomialRecord()),
              "[640x480]\nFx,Fy = [460.5 458.2]\nCx,Cy = [322.3 241.7]\nk1-5  = [-0.28 0.07 0.0012 -0.0008 -0.009]");
    std::ostringstream array;
    // The operator is called by its qualified name because argument-dependent lookup on a
    // std::array of doubles searches only namespace std.
    wq::operator<<(array, std::array<double, 5>{1, 2.5, 0, -3, 1e-7});
    EXPECT_EQ(array.str(), "[1 2.5 0 -3 1e-07]");

    wq::DeviceDescription d;
    d.fe_channel = "VSC";
    EXPECT_EQ(fmt::format("{}", d), "fe_channel:VSC, audio_channel:VSC\n");
}

TEST(CameraModel, PolynomialRecordIsValueInitialised) {
    // Built over garbage, so that an uninitialised field shows.
    alignas(wq::PolynomialDistortionCameraModel) unsigned char storage[sizeof(wq::PolynomialDistortionCameraModel)];
    std::memset(storage, 0xA5, sizeof storage);
    // There are no parentheses after the type, so this is default initialisation: a field without
    // an initialiser of its own would keep the 0xA5 bytes written above.
    const auto& m = *new (storage) wq::PolynomialDistortionCameraModel;
    EXPECT_EQ(m.w, 0);
    EXPECT_EQ(m.h, 0);
    EXPECT_EQ(m.fx, 0.0);
    EXPECT_EQ(m.v0, 0.0);
    for (const double k : m.distor) EXPECT_EQ(k, 0.0);
}

}  // namespace
