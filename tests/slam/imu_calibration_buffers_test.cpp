// IMU calibration device buffers: byte-exact layouts of the three models against buffers
// written by hand, and the size dispatch of create_from_buffer with its logged lines.
#include "imu_calib_test_support.h"

#include "slam/calibration/imu_calibration_ext.h"
#include "slam/calibration/imu_calibration_offset.h"
#include "slam/calibration/imu_calibration_tarvo.h"
#include "slam/impl/log/couleur.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace imu_calib_test;
using Strings = std::vector<std::string>;

TEST(ImuCalibBuffers, OffsetFieldsSitAtTheirOffsets) {
    const OffsetValues v;
    fq::ImuCalibrationOffset model;
    ASSERT_TRUE(model.init_from_buffer(v.bytes()));
    // Writing the model back has to give the same bytes, so reader and writer are both held to the
    // hand-written layout.
    EXPECT_EQ(model.buffer(), v.bytes());
    EXPECT_EQ(model.accel_x(), v.ba[0]);
    EXPECT_EQ(model.accel_y(), v.ba[1]);
    EXPECT_EQ(model.accel_z(), v.ba[2]);
    EXPECT_EQ(model.gyro_x(), v.bg[0]);
    EXPECT_EQ(model.gyro_y(), v.bg[1]);
    EXPECT_EQ(model.gyro_z(), v.bg[2]);
    EXPECT_EQ(model.accel_gain(), v.accel_gain);
    EXPECT_EQ(model.gyro_gain(), v.gyro_gain);
    EXPECT_EQ(model.temperature(), v.accel_temperature);
    // The matrices: a sample of bias + unit vector gives the matrix column, exactly.
    for (int c = 0; c < 3; ++c) {
        fq::Imu imu;
        for (int i = 0; i < 3; ++i) {
            // The model subtracts the bias before multiplying, which leaves the unit vector. For c
            // = 1 the first accelerometer output is MA(0, 1) = 0.25.
            imu.accel[i] = double(v.ba[i]) + (i == c ? 1 : 0);
            imu.gyro[i] = double(v.bg[i]) + (i == c ? 1 : 0);
        }
        const fq::Imu out = model.apply_calibration(imu);
        for (int r = 0; r < 3; ++r) {
            // Exact comparison works because the test values are short binary fractions, which add
            // and subtract without rounding.
            EXPECT_EQ(out.accel[r], double(v.MA(r, c))) << r << c;
            EXPECT_EQ(out.gyro[r], double(v.MG(r, c))) << r << c;
        }
    }
}

TEST(ImuCalibBuffers, OffsetBuffersOfOtherSizesAreRefusedSilently) {
    // One byte either side of the 112-byte layout, an empty buffer, and 132, the size of the
    // extended model.
    for (std::size_t size : {0u, 111u, 113u, 132u}) {
        fq::ImuCalibrationOffset model;
        const Bytes before = model.buffer();
        // The empty capture shows that this model reports a wrong size only through its return
        // value.
        EXPECT_TRUE(logged_by(fq::log::DEBUG, [&] {
                        EXPECT_FALSE(model.init_from_buffer(Bytes(size, 1)));
                    }).empty());
        EXPECT_EQ(model.buffer(), before);
    }
}

TEST(ImuCalibBuffers, OffsetNearZeroDiagonalResetsTheModel) {
    // Either matrix alone triggers it; 1e-6 itself is accepted (the test is strict).
    OffsetValues zero_ma;
    zero_ma.MA.diagonal().setZero();
    OffsetValues small_mg;
    // Small entries of both signs, each below the limit in magnitude.
    small_mg.MG.diagonal() << 2e-7f, -2e-7f, 5e-7f;
    OffsetValues at_limit;
    // A single entry at the limit is enough although the other two are zero, so the diagonal is
    // not refused for one small entry.
    at_limit.MG.diagonal() << 1e-6f, 0, 0;
    for (const Bytes& bytes : {zero_ma.bytes(), small_mg.bytes()}) {
        fq::ImuCalibrationOffset model;
        // A non-default gain makes the reset visible; a model that merely kept its old state would
        // fail the comparison with a fresh one.
        model.accel_gain() = 3;
        EXPECT_EQ(logged_by(fq::log::ERROR,
                            [&] { EXPECT_FALSE(model.init_from_buffer(bytes)); }),
                  Strings{"ERROR: IMU buffer contains abnormal data"});
        EXPECT_TRUE(model == fq::ImuCalibrationOffset());
    }
    fq::ImuCalibrationOffset model;
    EXPECT_TRUE(model.init_from_buffer(at_limit.bytes()));
}

TEST(ImuCalibBuffers, ExtFieldsSitAtTheirOffsets) {
    const ExtValues v;
    fq::ImuCalibrationExt model;
    ASSERT_TRUE(model.init_from_buffer(v.bytes()));
    // The quaternion passes through a rotation on the way, so this also checks that it converts
    // back to the same floats.
    EXPECT_EQ(model.buffer(), v.bytes());
    const auto r = model.raw_structure();
    EXPECT_EQ(r.version, v.version);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.DaL[i], v.DaL[i]);
        EXPECT_EQ(r.DwL[i], v.DwL[i]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.Rw[i], v.q[i]);
    // The matrix is stored column by column: Aw(0, 1) is element 3, not element 1.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) EXPECT_EQ(r.Aw[3 * c + row], v.Aw(row, c));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.accel_bias[i], v.ba[i]);
        EXPECT_EQ(r.gyro_bias[i], v.bg[i]);
    }
    EXPECT_EQ(r.t_offset_s, v.t_offset_s);

    // The held values are in g: the accelerometer bias in m/s² over g is removed from a sample
    // in g, and Aw per m/s² times g multiplies the corrected sample in g.
    fq::Imu imu;
    for (int i = 0; i < 3; ++i) imu.accel[i] = double(v.ba[i]) / kG;
    imu.accel[0] += 1;  // a' = La·e_x = (a00, a10, a20)
    const fq::Imu out = model.apply_calibration(imu);
    // DaL packs the lower triangle row by row, so the first column sits at indices 0, 1 and 3:
    // 1.25, 0.125, -0.0625. Index 2 is the second diagonal entry.
    const Eigen::Vector3d a_expected(v.DaL[0], v.DaL[1], v.DaL[3]);
    // A tolerance is needed here because the division by kG rounds.
    EXPECT_LT((Eigen::Map<const Eigen::Vector3d>(out.accel) - a_expected).norm(), 1e-12);
}

TEST(ImuCalibBuffers, TarvoFieldsSitAtTheirOffsetsAndUnusedBytesAreZero) {
    const TarvoValues v;
    fq::ImuCalibrationTarvo model;
    // The padding and tail are filled on input, yet the dump below has to match the version with
    // zeros there, so those bytes are neither kept nor refused.
    ASSERT_TRUE(model.init_from_buffer(v.bytes(true)));
    EXPECT_EQ(model.buffer(), v.bytes(false));
    // The version sits on the dump's first line.
    std::ostringstream dump;
    model.disp(dump);
    // A result of 0 means that the text starts with this line; rfind with position 0 looks nowhere
    // else.
    EXPECT_EQ(dump.str().rfind("Tarvo 3\n", 0), 0u);
    // Bias in m/s² and matrices column by column: a = (ba + g·e_c)/g gives A_1·e_c.
    for (int c = 0; c < 3; ++c) {
        fq::Imu imu;
        for (int i = 0; i < 3; ++i) {
            imu.accel[i] = (v.ba[i] + (i == c ? kG : 0)) / kG;
            imu.gyro[i] = v.bg[i] + (i == c ? 1 : 0);
        }
        const fq::Imu out = model.apply_calibration(imu);
        // The gyro result is also turned by Rbg, which maps (x, y, z) to (-y, x, z). Column 0 of
        // G_1, (0.99, 0.025, 0.045), becomes (-0.025, 0.99, 0.045).
        const Eigen::Vector3d g_expected = v.Rbg * v.G_1.col(c);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(out.accel[r], v.A_1(r, c), 1e-14) << r << c;
            EXPECT_NEAR(out.gyro[r], g_expected[r], 1e-14) << r << c;
        }
    }
}

TEST(ImuCalibBuffers, TarvoWrongSizeIsLoggedAndRefused) {
    // Includes sizes one byte off the 280-byte layout and the extended model's 132.
    for (std::size_t size : {0u, 279u, 281u, 132u}) {
        fq::ImuCalibrationTarvo model;
        const Bytes before = model.buffer();
        EXPECT_EQ(logged_by(fq::log::ERROR,
                            [&] { EXPECT_FALSE(model.init_from_buffer(Bytes(size, 3))); }),
                  Strings{"ERROR: ImuCalibrationTarvo::init_from_buffer size mismtach: " +
                          std::to_string(size) + " 280"});
        // A refused size leaves the model as it was.
        EXPECT_EQ(model.buffer(), before);
    }
}

TEST(ImuCalibBuffers, CreateFromBufferDispatchesOnSize) {
    ExtValues version2;
    version2.version = 2;
    ExtValues negative_w;  // the same rotation, written back with a positive w
    // Negating all four components describes the same rotation, but not the same bytes.
    for (float& q : negative_w.q) q = -q;
    const std::string reset = couleur.reset();
    const auto not_supported = [](std::size_t n) {
        return "ERROR: ImuCalibration::from_buffer:buffer.size() " + std::to_string(n) +
               " not supported";
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* model;  // "" for an empty pointer
        Strings lines;
    };
    // A refusal inside a model logs its own line first, followed by the dispatcher's "not
    // supported" line. For version 2 the first byte is written back as 1 while the input has 2,
    // hence "1 2". The 280-byte device variant is refused here, although its model reads such a
    // buffer directly.
    const Case cases[] = {
        {"offset", OffsetValues().bytes(), "offset", {}},
        {"offset default", fq::ImuCalibrationOffset().buffer(), "offset", {}},
        {"extended", ExtValues().bytes(), "ext", {}},
        {"extended default", fq::ImuCalibrationExt().buffer(), "ext", {}},
        {"112 zeros", Bytes(112, 0), "",
         {"ERROR: IMU buffer contains abnormal data", not_supported(112)}},
        {"extended version 2", version2.bytes(), "",
         {"ERROR:  buf diff [0] : 1 2" + reset, not_supported(132)}},
        {"empty", Bytes(), "", {not_supported(0)}},
        {"111", Bytes(111, 1), "", {not_supported(111)}},
        {"113", Bytes(113, 1), "", {not_supported(113)}},
        {"131", Bytes(131, 1), "", {not_supported(131)}},
        {"133", Bytes(133, 1), "", {not_supported(133)}},
        {"device variant", TarvoValues().bytes(), "", {not_supported(280)}},
    };
    for (const Case& c : cases) {
        std::shared_ptr<fq::ImuCalibration> model;
        const Strings lines = logged_by(fq::log::DEBUG, [&] {
            model = fq::ImuCalibration::create_from_buffer(c.bytes);
        });
        EXPECT_EQ(lines, c.lines) << c.name;
        // The concrete type is found by casting; "?" would expose a model of some other kind.
        const std::string kind = !model ? ""
                                 : std::dynamic_pointer_cast<fq::ImuCalibrationOffset>(model)
                                     ? "offset"
                                 : std::dynamic_pointer_cast<fq::ImuCalibrationExt>(model) ? "ext"
                                                                                           : "?";
        EXPECT_EQ(kind, c.model) << c.name;
        if (model) {
            // An accepted model has to reproduce its input exactly, which is what the extended
            // model's byte check enforces.
            EXPECT_EQ(model->buffer(), c.bytes) << c.name;
        }
    }

    // A quaternion with a negative w converts back with the opposite sign: every byte that
    // differs gets its own line, and the buffer is refused.
    const Strings lines = logged_by(fq::log::ERROR, [&] {
        EXPECT_FALSE(fq::ImuCalibration::create_from_buffer(negative_w.bytes()));
    });
    // Each of the four quaternion floats differs at least in the byte with its sign, which gives
    // four lines, and the dispatcher adds the last.
    ASSERT_GE(lines.size(), 5u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("ERROR:  buf diff [", 0), 0u) << lines[i];
    EXPECT_EQ(lines.back(), not_supported(132));
}

TEST(ImuCalibBuffers, ExtRejectedBufferKeepsWhatInitLoaded) {
    ExtValues version2;
    version2.version = 2;
    fq::ImuCalibrationExt model;
    logged_by(fq::log::NONE, [&] { EXPECT_FALSE(model.init_from_buffer(version2.bytes())); });
    // The values from the refused buffer stay loaded, and the version is written back as 1. A
    // false return from this model therefore does not mean that its earlier state survived.
    EXPECT_EQ(model.buffer(), ExtValues().bytes());
}

// Device bytes are outside input: any bytes of any size give an empty pointer or a model that
// writes the same bytes back.
TEST(ImuCalibBuffers, AnyBytesGiveNothingOrAFaithfulModel) {
    // A fixed seed repeats the same buffers on every run.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(-128, 127);
    // The sizes with a matching model appear several times, so more rounds get past the size
    // check.
    const std::size_t sizes[] = {0, 1, 4, 111, 112, 112, 112, 113, 131, 132, 132, 133, 280, 300};
    std::size_t accepted = 0;
    logged_by(fq::log::NONE, [&] {
        for (int round = 0; round < 200; ++round) {
            for (std::size_t size : sizes) {
                Bytes bytes(size);
                for (auto& b : bytes) b = std::int8_t(byte(rng));
                // Purely random bytes would hardly ever start with the right version, so every
                // second round begins from a valid record.
                if (size == 132 && round % 2 == 0) {  // a plausible extended record
                    bytes = ExtValues().bytes();
                    // Adding 128 gives 0 to 255, and the remainder turns that into a valid index.
                    // At most one byte changes, so some of these records are still accepted.
                    bytes[std::size_t(byte(rng) + 128) % 132] = std::int8_t(byte(rng));
                }
                const auto model = fq::ImuCalibration::create_from_buffer(bytes);
                if (!model) continue;
                ++accepted;
                // Comparing bytes instead of floats also covers NaN patterns, which would not
                // compare equal to themselves.
                EXPECT_EQ(model->buffer(), bytes);
                // Only checks that the call completes with unusual values; its result is not
                // examined.
                model->apply_calibration(fq::Imu());
            }
        }
    });
    // Guards against an empty pass, in which every buffer is refused and the checks above never
    // run.
    EXPECT_GT(accepted, 0u);
}

}  // namespace
