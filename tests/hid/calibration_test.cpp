// The calibration records: float images and conversions, fixed-point decoders, byte-for-byte
// equality and the printers' exact texts.
#include "transport/hid/include/calibration.h"
#include "transport/hid/include/hid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

namespace wq::test {
namespace {

using namespace FqSlam;

// Prints a value through its stream operator. Each call uses a new stream, so numbers appear in
// the default format of six significant digits and no formatting carries over from one check to
// the next.
template <typename T>
std::string text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The rotation is left at its default, which the expected text shows as the identity.
transform sampleTransform() {
    transform t;
    t.translation[0] = 1, t.translation[1] = 2, t.translation[2] = 3;
    return t;
}

pdm samplePdm() {
    pdm p;
    p.fx = 500, p.fy = 501.5, p.u0 = 320, p.v0 = 240;
    p.k[0] = 0.1, p.k[1] = -0.2, p.k[2] = 0.3, p.k[3] = 0, p.k[4] = 5e-05;
    p.width = 640, p.height = 480;
    return p;
}

unified sampleUnified() {
    unified u;
    // The fractions of the size tell truncation from rounding: 640.9 is printed as 640, not 641.
    u.fx = 280, u.fy = 281, u.u0 = 320.5, u.v0 = 200, u.xi = 0.75, u.width = 640.9, u.height = 400.2;
    return u;
}

// No newline ends these three texts; the printers of compound records put their own separators
// between them.
constexpr const char* kTransformText = " R     = [1, 0, 0]\n"
                                       "         [0, 1, 0]\n"
                                       "         [0, 0, 1]\n"
                                       " T     = [1, 2, 3]";
constexpr const char* kPdmText = " Fx,Fy = [500,501.5]\n"
                                 " Cx,Cy = [320,240]\n"
                                 " k1-5  = [0.1,-0.2,0.3,0,5e-05]\n"
                                 " Size  = [640,480]";
constexpr const char* kUnifiedText = " Fx,Fy = [280,281]\n"
                                     " Cx,Cy = [320.5,200]\n"
                                     " Xi    = [0.75]\n"
                                     " Size  = [640,400]";

TEST(CalibrationPrinters, TextsAsTabled) {
    const std::string t = kTransformText;
    const std::string p = kPdmText;
    const std::string u = kUnifiedText;
    const pdm_calibration camera{sampleTransform(), samplePdm()};
    const unified_calibration fisheye{sampleTransform(), sampleUnified()};
    imu_bias bias;
    // Each value is its index plus one, so the printed numbers tell which entries are used: 0 to 2
    // for the gyroscope and 14 to 16 for the accelerometer.
    for (int i = 0; i < 17; ++i) bias.values[i] = i + 1;

    EXPECT_EQ(text(sampleTransform()), t);
    EXPECT_EQ(text(samplePdm()), p);
    EXPECT_EQ(text(sampleUnified()), u);
    EXPECT_EQ(text(camera), t + "\n" + p);
    EXPECT_EQ(text(fisheye), t + "\n" + u);
    // This printer numbers its parts and ends with a newline; the stereo fisheyes below have
    // neither headings nor a final newline.
    EXPECT_EQ(text(stereo_pdm_calibration{{camera, camera}}),
              "[Calibration 1]\n" + t + "\n" + p + "\n[Calibration 2]\n" + t + "\n" + p + "\n");
    EXPECT_EQ(text(rgb_calibration{sampleTransform(), samplePdm(), samplePdm(), samplePdm()}),
              t + "\n [1920x1080]\n" + p + "\n [1280x720]\n" + p + "\n [640x480]\n" + p);
    EXPECT_EQ(text(stereo_fisheyes{{fisheye, fisheye}}), t + "\n" + u + "\n" + t + "\n" + u);
    EXPECT_EQ(text(quaternion{0.5, -0.25, 0, 1}), "Q(x,y,z,w)=0.5 -0.25 0 1");
    EXPECT_EQ(text(bias), "GyroOffset  : 1 2 3\nAccelOffset : 15 16 17\n");
}

TEST(CalibrationPrinters, StereoPdmImageContinuesTheFirstElementsLastLine) {
    stereo_pdm_calibration_f image;
    for (auto& element : image.calibrations) {
        double_to_float(element.extrinsic, sampleTransform());
        double_to_float(element.intrinsic, samplePdm());
    }
    // Makes the second element differ, so that printing the first one twice would be caught.
    image.calibrations[1].extrinsic.translation[2] = -4;
    // Six significant digits hide the float rounding, so 0.1f prints as 0.1 and the text of the
    // double record can be reused.
    const std::string element1 = " PDM 1 / 2\n"
                                 " R     = [1, 0, 0]\n"
                                 "         [0, 1, 0]\n"
                                 "         [0, 0, 1]\n"
                                 " T     = [1, 2, 3]" +
                                 std::string(kPdmText);
    const std::string element2 = " PDM 2 / 2\n"
                                 " R     = [1, 0, 0]\n"
                                 "         [0, 1, 0]\n"
                                 "         [0, 0, 1]\n"
                                 " T     = [1, 2, -4]" +
                                 std::string(kPdmText);
    // Within an element, too, the intrinsic text follows the translation's closing bracket without
    // a line break.
    EXPECT_EQ(text(image), element1 + element2);
}

TEST(CalibrationPrinters, NumbersFollowTheStreamsFormatting) {
    std::ostringstream out;
    // Precision and notation set by the caller reach the floating-point fields: 320.5 becomes
    // 320.50.
    out << std::fixed << std::setprecision(2) << sampleUnified();
    // The size stays an int.
    EXPECT_EQ(out.str(), " Fx,Fy = [280.00,281.00]\n Cx,Cy = [320.50,200.00]\n Xi    = [0.75]\n Size  = [640,400]");

    unified huge = sampleUnified();
    // 1e12 is beyond a 32-bit int and NaN has no integer value at all; converting either to int is
    // undefined in C++, so such sizes are printed as floating point.
    huge.width = 1e12;
    huge.height = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(text(huge).substr(text(huge).rfind('\n') + 1), " Size  = [1e+12,nan]") << "no int overflow";
}

TEST(CalibrationPrinters, HardwareModelNames) {
    const char* names[] = {"FQSLAM80",   "FQSLAMTOF80", "FQSLAM45",   "GRAYFINCH", "TORMA45A32", "TORMA80A42",
                           "TORMA80A32", "TORMA80A22",  "TORMA80A12", "V1_0_9",    "V1_0_10",    "KelPlus"};
    // The table is indexed by enumerator value, so its order has to follow the enum's.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(text(static_cast<HID::Hardware>(i)), names[i]);
    }
    // One past the last model and one before the first: values without a name print nothing.
    EXPECT_EQ(text(static_cast<HID::Hardware>(12)), "");
    EXPECT_EQ(text(static_cast<HID::Hardware>(-1)), "");
}

TEST(CalibrationRecords, DefaultsAreIdentityAndZero) {
    const stereo_fisheyes fisheyes;
    const stereo_pdm_calibration pdms;
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(text(fisheyes.calibrations[c].extrinsic),
                  " R     = [1, 0, 0]\n         [0, 1, 0]\n         [0, 0, 1]\n T     = [0, 0, 0]");
        EXPECT_EQ(fisheyes.calibrations[c].intrinsic.xi, 0);
        // Entry 8 is the last diagonal element of the row-major rotation, hence 1.
        EXPECT_EQ(pdms.calibrations[c].extrinsic.rotation[8], 1);
        EXPECT_EQ(pdms.calibrations[c].intrinsic.height, 0);
    }
    EXPECT_EQ(rgb_calibration{}.intrinsic480.fx, 0);
}

TEST(CalibrationRecords, EqualityComparesBitPatterns) {
    stereo_fisheyes a;
    stereo_fisheyes b;
    EXPECT_TRUE(a == b);
    // Negative zero equals zero numerically but differs in the sign bit, so the records differ
    // until both hold it.
    b.calibrations[1].extrinsic.translation[0] = -0.0;
    EXPECT_FALSE(a == b);
    a.calibrations[1].extrinsic.translation[0] = -0.0;
    EXPECT_TRUE(a == b);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    pdm_calibration p;
    p.intrinsic.k[4] = nan;
    pdm_calibration q = p;
    // A numeric comparison would say false here, as NaN never equals itself; the copied bits are
    // the same.
    EXPECT_TRUE(p == q) << "the same NaN";
    // Negation flips only the sign bit of the NaN.
    q.intrinsic.k[4] = -nan;
    EXPECT_FALSE(p == q);

    rgb_calibration r{sampleTransform(), samplePdm(), samplePdm(), samplePdm()};
    rgb_calibration s = r;
    EXPECT_TRUE(r == s);
    // The smallest possible change, in the last field, shows that the comparison reaches the end
    // of the record and allows no tolerance.
    s.intrinsic480.height = std::nextafter(480.0, 481.0);  // the last double of the record
    EXPECT_FALSE(r == s);
}

TEST(CalibrationConversions, FloatImagesInFieldOrder) {
    transform t = sampleTransform();
    // 0.1 has no exact binary form, so the trip through float gives back the double value of 0.1f,
    // not 0.1.
    t.rotation[1] = 0.1;
    // This image stores the translation before the rotation, transform_f the other way round; the
    // conversions must fill both by field.
    stereo_pdm_calibration_f::transform_tr_f tr;
    double_to_float(tr, t);
    EXPECT_EQ(tr.translation[0], 1.0f);
    EXPECT_EQ(tr.translation[1], 2.0f);
    EXPECT_EQ(tr.translation[2], 3.0f);
    EXPECT_EQ(tr.rotation[0], 1.0f);
    EXPECT_EQ(tr.rotation[1], 0.1f);
    transform back;
    float_to_double(back, tr);
    EXPECT_EQ(back.rotation[1], static_cast<double>(0.1f));
    EXPECT_EQ(back.translation[2], 3.0);

    transform_f f;
    double_to_float(f, t);
    EXPECT_EQ(f.rotation[1], 0.1f);
    EXPECT_EQ(f.translation[0], 1.0f);
    float_to_double(back, f);
    EXPECT_EQ(back.translation[0], 1.0);

    pdm p = samplePdm();
    pdm_f pf;
    double_to_float(pf, p);
    EXPECT_EQ(pf.fy, 501.5f);
    EXPECT_EQ(pf.k[4], 5e-05f);
    EXPECT_EQ(pf.height, 480.0f);
    pdm pb;
    float_to_double(pb, pf);
    EXPECT_EQ(pb.k[0], static_cast<double>(0.1f));
    EXPECT_EQ(pb.u0, 320.0);
}

TEST(CalibrationConversions, OutOfRangeValuesBecomeInfinities) {
    // Floats next to the maximum lie 2^104 apart. Adding 2^102 is a quarter step and rounds back
    // to the maximum; adding 2^103 is exactly half a step, and the tie goes up to infinity.
    const double max = std::numeric_limits<float>::max();
    struct Case {
        double in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1e39, inf},
        {-1e39, -inf},
        {max, std::numeric_limits<float>::max()},
        {max + std::ldexp(1.0, 102), std::numeric_limits<float>::max()},  // rounds down
        {max + std::ldexp(1.0, 103), inf},                               // the tie goes to infinity
        {std::numeric_limits<double>::infinity(), inf},
        {1e-50, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        pdm p;
        p.fx = c.in;
        pdm_f f;
        double_to_float(f, p);
        EXPECT_EQ(f.fx, c.out);
    }
    // Tested apart from the table because a NaN result would fail the equality check used there.
    pdm p;
    p.fy = std::numeric_limits<double>::quiet_NaN();
    pdm_f f;
    double_to_float(f, p);
    EXPECT_TRUE(std::isnan(f.fy));
}

// The result is (value - 0.5) / 2^N, so zero does not map to zero: with N = 7 it gives -0.5 / 128
// = -0.00390625.
TEST(CalibrationFixedPoint, CentredOnHalfAStep) {
    EXPECT_EQ(qToDouble<14>(16384), 16383.5 / 16384);
    EXPECT_NE(qToDouble<14>(16384), 1.0);
    EXPECT_EQ(qToDouble<14>(0), -0.5 / 16384);
    EXPECT_EQ(qToDouble<14>(-16384), -16384.5 / 16384);
    EXPECT_EQ(qToFloat<7>(0), -0.00390625f);
    EXPECT_EQ(qToFloat<7>(128), 127.5f / 128);
    // The half step is subtracted from the lowest 16-bit value without wrapping: -32768.5 / 128 =
    // -256.00390625.
    EXPECT_EQ(qToFloat<7>(-32768), -32768.5f / 128);
}

}  // namespace
}  // namespace wq::test
