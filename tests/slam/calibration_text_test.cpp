// Rig calibration text form, readable dump, paths and factories, setters, comparison, and the
// conversion to the legacy rig.
#include "calib_test_support.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/cameras/pinhole.h"
#include "slam/cameras/ucm.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <typeinfo>

namespace {

using namespace calib_test;

// Identity rotation, zero translation and simple numbers keep the expected texts readable. The
// values run width, height, fx, fy, cx, cy; setK's second argument is the type code, 0 for
// PINHOLE.
CalibrationXModel one_pinhole() {
    CalibrationXModel m(1);
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float T[3] = {0, 0, 0};
    const float K[6] = {640, 480, 400, 400, 320, 240};
    m.setR(0, R, 9);
    m.setT(0, T, 3);
    m.setK(0, 0, K, 6);
    return m;
}

std::string raw_text(const CalibrationXModel& m) {
    std::ostringstream os;
    m.output_raw(os);
    return os.str();
}

// The cameras argument sets how many cameras the model has before reading, so that a test can
// check that the count in the text replaces it.
CalibrationXModel from_text(const std::string& text, int cameras = 0) {
    CalibrationXModel m(cameras);
    std::istringstream is(text);
    m.input_raw(is);
    return m;
}

TEST(CalibText, OnePinholeGivesTheDocumentedText) {
    // The comparison is exact, so the space at the end of the T and model lines and the two empty
    // lines before the shift belong to the format.
    EXPECT_EQ(raw_text(one_pinhole()),
              "1\n"
              "R=\n"
              "  1 0 0\n"
              "  0 1 0\n"
              "  0 0 1\n"
              "T= 0 0 0 \n"
              "PINHOLE 640 480 400 400 320 240 \n"
              "\n"
              "\n"
              "IMU-Fisheye-shift-us 0\n");
}

TEST(CalibText, NumbersUseTenDigitsAndTheCallersFormatIsRestored) {
    CalibrationXModel m = one_pinhole();
    // The nearest float to this literal is about 400.1234436, which ten significant digits show in
    // full.
    m.K(0)[2] = 400.123456789f;
    m.set_imu_fisheye_shift_us(26);
    std::ostringstream os;
    // If these settings leaked into the writer, 640 would come out as 640.00 and the shift 26 as
    // 1a.
    os << std::fixed << std::hex << std::setprecision(2);
    m.output_raw(os);
    EXPECT_NE(os.str().find("PINHOLE 640 480 400.1234436 400 "), std::string::npos) << os.str();
    EXPECT_TRUE(os.str().ends_with("IMU-Fisheye-shift-us 26\n")) << os.str();
    // Clearing the text does not touch the stream's format flags, so the next output shows whether
    // the writer put fixed, hex and precision 2 back.
    os.str("");
    os << 1.5 << ' ' << 26;
    EXPECT_EQ(os.str(), "1.50 1a");
}

TEST(CalibText, EveryModelTypeRoundTrips) {
    for (int type = 0; type < 12; ++type) {
        SCOPED_TRACE(type);
        const CalibrationXModel m = rig_of(type, 2, -2500);
        // The target starts with five cameras and must end with two: the text reader sets the list
        // to the count it reads, unlike the binary load, which appends.
        CalibrationXModel back = from_text(raw_text(m), 5);
        expect_same_model(back, m);
    }
}

TEST(CalibText, HeaderIsNeitherWrittenNorRead) {
    CalibrationXModel m = rig_of(1, 1);
    // The header is 0 in the source while a new model has 1. Reading back 1 shows that the 0 did
    // not travel with the text.
    m.set_header(0);
    CalibrationXModel back(0);
    std::istringstream is(raw_text(m));
    back.input_raw(is);
    EXPECT_EQ(back.header(), 1);
}

TEST(CalibText, OlderModelWordsAndTheNineteenNumberForm) {
    const std::string rt = "R= 1 0 0 0 1 0 0 0 1 T= 0.5 0 0 ";
    struct Case {
        std::string model;
        int type;
        std::vector<float> values;
    };
    // In the 19-number form, numbers 17 and 18 are width and height and the last one picks the
    // model. With 0 the first five numbers follow the size and make type 1; with 1 the first
    // eleven do and make type 4, and numbers 12 to 16 are dropped.
    const std::vector<Case> cases = {
        {"UCM 640 480 300 301 320 240 0.5", 1, {640, 480, 300, 301, 320, 240, 0.5f}},
        {"UCMxi 640 480 300 301 320 240 0.5", 1, {640, 480, 300, 301, 320, 240, 0.5f}},
        {"400 400 320 240 0.5 0 0 0 0 0 0 0 0 0 0 0 640 480 0", 1, {640, 480, 400, 400, 320, 240, 0.5f}},
        {"400 400 320 240 0.5 0.25 0.125 -0.5 2 0 0 0 0 0 0 0 640 480 1",
         4,
         {640, 480, 400, 400, 320, 240, 0.5f, 0.25f, 0.125f, -0.5f, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The model text stands where a model name is expected, so the reader must decide from its
        // first word whether a name or a bare number begins there.
        const CalibrationXModel m = from_text("1\n" + rt + c.model + "\nIMU-Fisheye-shift-us 12\n");
        ASSERT_EQ(m.num_cameras(), 1u);
        EXPECT_EQ(int(m.camera(0).type), c.type);
        EXPECT_EQ(m.camera(0).k, c.values);
        EXPECT_EQ(m.camera(0).T[0], 0.5f);
        EXPECT_EQ(m.imu_fisheye_shift_us(), 12);
    }
}

TEST(CalibText, BadModelTextsAreRefused) {
    const std::string rt = "1\nR= 1 0 0 0 1 0 0 0 1 T= 0 0 0 ";
    EXPECT_EQ(error_of([&] { from_text(rt + "FISHEYE 1 2 3"); }),
              "cannot parse model format in load from text cameraxmodel");
    // A word that only starts like a number is no number: 400x must not be read as 400 with the
    // rest ignored.
    EXPECT_EQ(error_of([&] { from_text(rt + "400x 400 320"); }),
              "cannot parse model format in load from text cameraxmodel");
    // A first number the stream could not read back once written: infinite, not a number, or
    // beyond the float range (the fuzzed text of a rig that wrote "inf" and read back zeros).
    for (const char* first : {"inf", "-INF", "nan", "1e39"}) {
        EXPECT_EQ(error_of([&] { from_text(rt + first + " 400 320 240 0.5 0 0 0 0 0 0 0 0 0 0 0 640 480 1"); }),
                  "cannot parse model format in load from text cameraxmodel")
            << first;
    }
    // The stream fails inside the 19 numbers, at the second and at the last one.
    EXPECT_EQ(error_of([&] { from_text(rt + "400 oops"); }),
              "unexpected model format in load from text cameraxmodel");
    // This list has 18 numbers; only the final one, which selects the model, is missing.
    EXPECT_EQ(error_of([&] { from_text(rt + "400 400 320 240 0.5 0 0 0 0 0 0 0 0 0 0 0 640 480"); }),
              "unexpected model format in load from text cameraxmodel");
}

TEST(CalibText, MissingShiftLineKeepsTheShift) {
    const std::string text = "1\nR= 1 0 0 0 1 0 0 0 1 T= 0 0 0 PINHOLE 640 480 400 400 320 240\n";
    EXPECT_EQ(from_text(text).imu_fisheye_shift_us(), 0);
    CalibrationXModel m(0);
    // A value other than the default 0 is needed here, since the check above could not tell a kept
    // shift from one reset to 0.
    m.set_imu_fisheye_shift_us(-40);
    std::istringstream is(text);
    m.input_raw(is);
    EXPECT_EQ(m.imu_fisheye_shift_us(), -40);
    EXPECT_EQ(m.camera(0).k[5], 240.0f);
}

TEST(CalibText, TextEndingEarlyLeavesUnreadValuesAlone) {
    // The rig already holds a type 0 camera, so its list has the right length for the new text and
    // the old values stay in place behind the two that are read.
    CalibrationXModel m = rig_of(0, 1, 3);
    const std::vector<float> before = m.camera(0).k;
    std::istringstream is("1\nR= 1 0 0 0 1 0 0 0 1 T= 0 0 0 PINHOLE 1024 768");
    m.input_raw(is);
    EXPECT_EQ(m.camera(0).k[0], 1024.0f);
    EXPECT_EQ(m.camera(0).k[1], 768.0f);
    EXPECT_EQ(std::vector<float>(m.camera(0).k.begin() + 2, m.camera(0).k.end()),
              std::vector<float>(before.begin() + 2, before.end()));
    EXPECT_EQ(m.imu_fisheye_shift_us(), 3);
}

TEST(CalibText, CameraCountsOutsideZeroToSixteenChangeNothing) {
    // The count must be checked before the list is resized. Otherwise -1 or two billion would
    // reach the allocation, and 17 would change the model before the refusal.
    for (const char* text : {"-1\n", "17\n", "2000000000\n"}) {
        SCOPED_TRACE(text);
        CalibrationXModel m = rig_of(1, 2, 9);
        const CalibrationXModel before = m;
        std::istringstream is(text);
        EXPECT_THROW(m.input_raw(is), std::length_error);
        expect_same_model(m, before);
    }
    // 16 is the largest count accepted, so the limit is inclusive.
    EXPECT_EQ(from_text(raw_text(rig_of(0, 16))).num_cameras(), 16u);
}

TEST(CalibText, RawRecordPrintsTranslationRotationAndModelValuesPerCamera) {
    CalibrationRawUCM raw;
    for (int c = 0; c < 2; ++c) {
        // Each number shows where it came from: camera 1 has rotation entries 10 to 18 and
        // translation 0.5, 1, 1.5, so swapped cameras or fields would show in the text.
        for (int k = 0; k < 9; ++k) raw.cam[c].R[k] = float(10 * c + k);
        for (int k = 0; k < 3; ++k) raw.cam[c].T[k] = 0.5f * float(k + c);
        raw.cam[c].fx = 280.25f + float(c);
        raw.cam[c].fy = 281;
        raw.cam[c].u0 = 320;
        raw.cam[c].v0 = 240;
        raw.cam[c].xi = 0.625f;
        raw.cam[c].width = 640;
        raw.cam[c].height = 480;
    }
    raw.imu_fisheye_shift_us = 99;  // not printed
    std::ostringstream out;
    out << raw;
    EXPECT_EQ(out.str(),
              "0 0.5 1 \n0 1 2 3 4 5 6 7 8 \n280.25 281 320 240 0.625 640 480 \n"
              "0.5 1 1.5 \n10 11 12 13 14 15 16 17 18 \n281.25 281 320 240 0.625 640 480 \n");
}

TEST(CalibText, StreamOperators) {
    std::ostringstream os;
    // A null pointer is printed as a note and not dereferenced.
    os << std::shared_ptr<CalibrationXModel>();
    EXPECT_EQ(os.str(), " Null calib");
    const auto m = std::make_shared<CalibrationXModel>(rig_of(8, 2, 4));
    os.str("");
    os << m;
    EXPECT_EQ(os.str(), raw_text(*m));

    // Reading fills the model behind the pointer, so the pointer itself can be const but has to
    // point to a model.
    const auto back = std::make_shared<CalibrationXModel>(0);
    std::istringstream is(os.str());
    is >> back;
    expect_same_model(*back, *m);

    // A failed stream only logs.
    std::istringstream failed("x");
    int ignored = 0;
    // Extracting an integer from "x" sets the fail bit, which leaves the stream in the failed
    // state the operator has to notice before it reads.
    failed >> ignored;
    const auto untouched = std::make_shared<CalibrationXModel>(rig_of(0, 1, 1));
    const auto lines = misc_test::logged_by(fq::log::ERROR, [&] { failed >> untouched; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR:  Cannot load calib from txt stream ");
    expect_same_model(*untouched, rig_of(0, 1, 1));
}

TEST(CalibDump, TwoCameraRig) {
    CalibrationXModel m(2);
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float T[3] = {0.5f, -1, 2};
    const float K0[6] = {640, 480, 400, 400, 320, 240};
    const float K1[7] = {640.75f, 480, 300, 301, 320, 240, 0.875f};
    m.setR(0, R, 9);
    m.setT(0, T, 3);
    // A count of -1 means the number of values the type requires, here six; the second camera
    // passes its seven explicitly. Its translation is never set and prints as zeros.
    m.setK(0, 0, K0, -1);
    m.setR(1, R, 9);
    m.setK(1, 1, K1, 7);
    m.set_imu_fisheye_shift_us(-2500);
    std::ostringstream os;
    m.output_nice(os);
    // Dist lists what follows the first six values, so it is empty for PINHOLE. The width 640.75
    // prints as 640, cut and not rounded, and the Delay line ends without a newline.
    EXPECT_EQ(os.str(),
              "   Camera 0/2, model:PINHOLE\n"
              "   R     = [1, 0, 0]\n"
              "           [0, 1, 0]\n"
              "           [0, 0, 1]\n"
              "   T     = [0.5, -1, 2]\n"
              "   Fx,Fy = [400,400]\n"
              "   Cx,Cy = [320,240]\n"
              "   Dist  = []\n"
              "   Size  = [640,480]  \n"
              "   Camera 1/2, model:UCMXI\n"
              "   R     = [1, 0, 0]\n"
              "           [0, 1, 0]\n"
              "           [0, 0, 1]\n"
              "   T     = [0, 0, 0]\n"
              "   Fx,Fy = [300,301]\n"
              "   Cx,Cy = [320,240]\n"
              "   Dist  = [0.875]\n"
              "   Size  = [640,480]  \n"
              "   Delay = [-2500]");

    // A camera without values is out of range, and nothing is written.
    CalibrationXModel empty(1);
    std::ostringstream none;
    // The exception has to come before the first character is written, so that a caller's stream
    // does not end up with half a camera.
    EXPECT_THROW(empty.output_nice(none), std::out_of_range);
    EXPECT_EQ(none.str(), "");
    // A size no int can hold prints as it is.
    CalibrationXModel huge = one_pinhole();
    // Converting 1e10 or NaN to int is undefined behaviour in C++, so the dump has to test the
    // range before it drops the fraction.
    huge.width() = 1e10f;
    huge.height() = NAN;
    std::ostringstream big;
    huge.output_nice(big);
    EXPECT_NE(big.str().find("   Size  = [1e+10,nan]  \n"), std::string::npos) << big.str();
}

TEST(CalibFiles, PathsAndExtensions) {
    misc_test::TempDir dir;
    const CalibrationXModel m = rig_of(9, 2, -2500);
    ASSERT_TRUE(m.output_raw(dir / "c.txt"));
    expect_same_model(*make_calibration(dir / "c.txt"), m);
    ASSERT_TRUE(m.save_binary(dir / "c.bin"));
    expect_same_model(*make_calibration(dir / "c.bin"), m);
    ASSERT_TRUE(m.output_nice(dir / "nice.txt"));
    std::ostringstream nice;
    m.output_nice(nice);
    // The path overload must write the same text as the stream overload.
    EXPECT_EQ(misc_test::read_file(dir / "nice.txt"), nice.str());

    // A raw record in a .bin file.
    const Bytes raw = raw_record({raw_cam(0), raw_cam(1)}, 6);
    std::ofstream(dir / "raw.bin", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), 180);
    EXPECT_EQ(make_calibration(dir / "raw.bin")->num_cameras(), 2u);

    // No c.json was ever written, yet the error names the extension: it is checked before the file
    // is opened.
    EXPECT_EQ(error_of([&] { make_calibration(dir / "c.json"); }), "Bad extension " + (dir / "c.json"));
    EXPECT_EQ(error_of([&] { make_calibration(dir / "missing.txt"); }), (dir / "missing.txt") + " cannot be loaded");
    EXPECT_EQ(error_of([&] { CalibrationXModel(dir / "missing.txt"); }), (dir / "missing.txt") + " cannot be loaded");

    std::string error;
    // For a .bin path the factory replaces the cause with its own text. The cause is found only in
    // the log, one line ahead of the final error.
    const auto lines = misc_test::logged_by(fq::log::ERROR, [&] {
        error = error_of([&] { make_calibration(dir / "missing.bin"); });
    });
    EXPECT_EQ(error, "Error while loading calibration from " + (dir / "missing.bin"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR: Load calibration: cannot open file" + (dir / "missing.bin"));
    EXPECT_EQ(lines[1], "ERROR: Error while loading calibration from " + (dir / "missing.bin"));

    // An empty .bin file is a buffer of unrecognised size.
    std::ofstream(dir / "empty.bin").close();
    // A refused size is also noted on standard output, so that is captured here as well as the log
    // being silenced.
    misc_test::StreamCapture out(std::cout);
    misc_test::LogLevels quiet(fq::log::NONE, fq::log::NONE);
    EXPECT_EQ(error_of([&] { make_calibration(dir / "empty.bin"); }),
              "Error while loading calibration from " + (dir / "empty.bin"));
    // Saving reports a path that cannot be opened through its return value, while loading throws.
    EXPECT_FALSE(m.save_binary(dir / "no/such/dir.bin"));
    EXPECT_FALSE(m.output_raw(dir / "no/such/dir.txt"));
}

TEST(CalibFactories, CopyChecksTheWidth) {
    CalibrationXModel m = one_pinhole();
    EXPECT_EQ(make_calibration(m)->width(), 640.0f);
    // NaN compares false with every bound, so a check that only looks for too small or too large
    // would let it pass. The width has to be shown to lie inside the range.
    for (float w : {2000.0f, 1.0f, NAN}) {
        SCOPED_TRACE(w);
        m.width() = w;
        misc_test::StreamCapture out(std::cout);
        const std::string error = error_of([&] { make_calibration(m); });
        // The error text begins with the source location of the check, so only its ending and part
        // of the path are compared.
        EXPECT_TRUE(error.ends_with(": Binary conversion failed")) << error;
        EXPECT_NE(error.find("slam/calibration/calibration"), std::string::npos) << error;
        std::ostringstream nice;
        m.output_nice(nice);
        EXPECT_EQ(out.text(), nice.str() + "\n");
    }
    // Without a camera there is no width to check, so the lookup itself throws and the conversion
    // error is not reached.
    EXPECT_THROW(make_calibration(CalibrationXModel(0)), std::out_of_range);
}

TEST(CalibFactories, RawRecordNotesAnUnusualResolution) {
    CalibrationRawUCM raw;
    // The temporary byte vector is gone after this statement. The record can be used further down
    // because its fields hold the values themselves.
    ASSERT_TRUE(raw.from_bytes(raw_record({raw_cam(0), raw_cam(1)}, 3).data(), 180));
    {
        // The inner block ends this capture before the second one starts, so the note expected
        // below cannot mix with the silent 640 by 480 case.
        misc_test::StreamCapture out(std::cout);
        const auto m = make_calibration(raw);
        EXPECT_EQ(m->num_cameras(), 2u);
        EXPECT_EQ(out.text(), "");
    }
    raw.cam[0].width = 1024;
    raw.cam[0].height = 768;
    misc_test::StreamCapture out(std::cout);
    // An unusual resolution is only noted; the calibration is still made and keeps it.
    EXPECT_EQ(make_calibration(raw)->width(), 1024.0f);
    EXPECT_EQ(out.text(), " Calibration resolution 1024 768\n");
}

TEST(CalibSetters, CountsAndBounds) {
    CalibrationXModel m(1);
    const float v[26] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Type 6 takes ten values, so nine are refused, and the check comes before the camera is
    // touched: its list is still empty afterwards.
    EXPECT_EQ(error_of([&] { m.setK(0, 6, v, 9); }),
              "CalibrationXModel::SetK:if(nb_float=!get_supported_model_size[type]), nb_float=9");
    EXPECT_TRUE(m.camera(0).k.empty());
    m.setK(0, 6, v, -1);
    EXPECT_EQ(m.camera(0).k, std::vector<float>(v, v + 10));
    EXPECT_EQ(int(m.camera(0).type), 6);
    EXPECT_EQ(error_of([&] { m.setK(0, 12, v, -1); }), "not supported camera model type size");
    EXPECT_THROW(m.setK(1, 0, v, 6), std::out_of_range);

    // setR copies at most nine values, so a count of 20 cannot write past the array. A smaller
    // count replaces just the leading entries, and a negative one copies nothing.
    m.setR(0, v, 20);
    EXPECT_EQ(m.camera(0).R, (std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    m.setR(0, v + 10, 2);
    EXPECT_EQ(m.camera(0).R, (std::array<float, 9>{11, 12, 3, 4, 5, 6, 7, 8, 9}));
    m.setR(0, v + 5, -3);
    EXPECT_EQ(m.camera(0).R[0], 11.0f);
    // setT clips in the same way: five are offered from v + 4, and 5, 6, 7 are taken.
    m.setT(0, v + 4, 5);
    EXPECT_EQ(m.camera(0).T, (std::array<float, 3>{5, 6, 7}));
    m.setT(0, v, -1);
    EXPECT_EQ(m.camera(0).T[0], 5.0f);
    EXPECT_THROW(m.setR(3, v, 9), std::out_of_range);

    // A default camera has zero rotation and translation, type 0 and no values.
    const CalibrationXModel::Cam cam;
    EXPECT_EQ(cam.R, (std::array<float, 9>{}));
    EXPECT_EQ(cam.T, (std::array<float, 3>{}));
    EXPECT_EQ(int(cam.type), 0);
    CalibrationXModel::Cam resized;
    resized.k = {1, 2, 3};
    // Setting the type resizes the list to that type's count: the three existing values stay in
    // front and four zeros are added.
    resized.set(1);
    EXPECT_EQ(resized.k, (std::vector<float>{1, 2, 3, 0, 0, 0, 0}));

    EXPECT_THROW(CalibrationXModel(0).width(), std::out_of_range);
    // Here the camera exists but its value list is empty, and width and height are read from that
    // list.
    EXPECT_THROW(CalibrationXModel(1).height(), std::out_of_range);
    EXPECT_THROW(CalibrationXModel(-1), std::length_error);
    EXPECT_THROW(CalibrationXModel(1).K(1), std::out_of_range);
    EXPECT_EQ(CalibrationXModel(2).R(1).size(), 9u);
    EXPECT_EQ(CalibrationXModel(2).T(1).size(), 3u);
}

TEST(CalibCompare, RotationTranslationAndShift) {
    const CalibrationXModel a = rig_of(1, 2, 5);
    EXPECT_FALSE(a == nullptr);
    EXPECT_TRUE(a == &a);
    struct Case {
        const char* what;
        float dR, dT;
        int shift;
        bool equal;
    };
    // The tolerance lies between 5e-5 and 2e-4 for rotation and translation, while the shift must
    // match exactly. The NaN case needs care, because a test for a difference above the tolerance
    // is false for NaN and would report the rigs as equal.
    for (const Case& c : {Case{"R by 2e-4", 2e-4f, 0, 5, false}, Case{"R by 5e-5", 5e-5f, 0, 5, true},
                          Case{"T by 2e-4", 0, 2e-4f, 5, false}, Case{"T by 5e-5", 0, 5e-5f, 5, true},
                          Case{"shift", 0, 0, 6, false}, Case{"NaN", NAN, 0, 5, false}}) {
        SCOPED_TRACE(c.what);
        CalibrationXModel b = a;
        b.R(1)[4] += c.dR;
        b.T(1)[2] += c.dT;
        b.set_imu_fisheye_shift_us(c.shift);
        EXPECT_EQ(a == &b, c.equal);
    }
    // Types and values are not compared; a camera this model lacks makes them different.
    CalibrationXModel other_values = a;
    other_values.K(0)[2] = 1;
    EXPECT_TRUE(a == &other_values);
    const CalibrationXModel three = rig_of(1, 3, 5);
    // The comparison walks the cameras of the right-hand model, so it is not symmetric: a has no
    // third camera to match, while three has both of a's and its extra one is not looked at.
    EXPECT_FALSE(a == &three);
    EXPECT_TRUE(three == &a);
}

TEST(CalibRig, ExtrinsicIntrinsicAndLegacyRig) {
    CalibrationXModel m = rig_of(1, 2, -2500);
    // Rotation rounded to three decimals: not exactly orthonormal.
    const Eigen::Matrix3d exact = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    float rounded[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rounded[3 * r + c] = float(std::round(exact(r, c) * 1000) / 1000);
    // Rounding shifts an entry by up to 5e-4. extrinsic must return these values unchanged, row by
    // row, whereas the conversion to the legacy rig below has to make the rotation orthonormal
    // again.
    m.setR(1, rounded, 9);

    const fq::Transform_<double> e = m.extrinsic(1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(e.R(r, c), double(rounded[3 * r + c]));
    EXPECT_EQ(e.t, Eigen::Vector3d(m.camera(1).T[0], m.camera(1).T[1], m.camera(1).T[2]));
    EXPECT_THROW(m.extrinsic(2), std::out_of_range);

    const UCM ucm = m.intrinsic(0);
    ASSERT_TRUE(ucm.model_d() && ucm.model_f());
    // typeid of the dereferenced pointer gives the class of the object itself, so this checks
    // which model was built and not just the pointer's declared type.
    EXPECT_EQ(typeid(*ucm.model_d()), typeid(fq::UCM_<double, 1>));
    EXPECT_EQ(typeid(*ucm.model_f()), typeid(fq::UCM_<float, 1>));
    EXPECT_EQ(int(ucm.type()), 1);
    for (std::size_t j = 0; j < 7; ++j) {
        // Every float is exactly representable as a double, so exact equality is right here.
        EXPECT_EQ(ucm.model_d()->data()[j], double(m.camera(0).k[j]));
        EXPECT_EQ(ucm.model_f()->data()[j], m.camera(0).k[j]);
    }
    EXPECT_THROW(m.intrinsic(2), std::out_of_range);
    // A camera without values gives a record without models.
    EXPECT_FALSE(CalibrationXModel(1).intrinsic(0).model_d());

    const auto shared = std::make_shared<CalibrationXModel>(m);
    const MultiCameras rig = convert_calibration(shared);
    EXPECT_EQ(rig.time_shift_us, -2500);
    ASSERT_EQ(rig.cameras.size(), 2u);
    // Room for four cameras is reserved even though this rig has two.
    EXPECT_GE(rig.cameras.capacity(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Camera& cam = rig.cameras[i];
        EXPECT_LT((cam.R * cam.R.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12) << i;
        // The corrected rotation must also stay close to the stored one; being orthonormal alone
        // would accept an unrelated rotation.
        EXPECT_LT((cam.R - m.extrinsic(i).R).cwiseAbs().maxCoeff(), 2e-3) << i;
        EXPECT_EQ(cam.t, m.extrinsic(i).t);
        ASSERT_TRUE(cam.ucm.model_d());
        // Index 2 is fx, because width and height come first in the value list.
        EXPECT_EQ(cam.ucm.model_d()->fx(), double(m.camera(i).k[2]));
    }

    // The rig is emptied first; an empty calibration gives an empty rig with its shift.
    MultiCameras reused = rig;
    CalibrationXModel empty(0);
    empty.set_imu_fisheye_shift_us(44);
    device_calibration_to_multi_camera(empty, reused);
    EXPECT_TRUE(reused.cameras.empty());
    EXPECT_EQ(reused.time_shift_us, 44);
}

TEST(CalibModel, CloneIsDeep) {
    const CalibrationXModel m = rig_of(6, 2, 1);
    const std::shared_ptr<CalibrationXModel> c = m.clone();
    expect_same_model(*c, m);
    // Writing through the clone must not reach the source. A copy sharing its camera list would
    // show the 1 in m as well.
    c->K(0)[0] = 1;
    EXPECT_EQ(m.camera(0).k[0], model_values(6)[0]);
}

}  // namespace
