// IMU calibration models: the correction formulas against a direct Eigen evaluation, the worked
// examples, pass-through of the other sample members, erase operations, the offset model's
// accessors, and the quaternion conversions of the extended model.
#include "imu_calib_test_support.h"

#include "slam/calibration/imu_calibration_ext.h"
#include "slam/calibration/imu_calibration_offset.h"
#include "slam/calibration/imu_calibration_tarvo.h"
#include "slam/core/array.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

namespace {

using namespace imu_calib_test;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// Loads a model from hand-written bytes. If they are refused, the test is marked as failed here
// and the caller goes on with the model as the failed load left it.
template <typename Model>
std::shared_ptr<Model> model_from(const Bytes& bytes) {
    auto model = std::make_shared<Model>();
    EXPECT_TRUE(model->init_from_buffer(bytes));
    return model;
}

// Writes through Eigen maps straight into the arrays of the sample, so no copy back is needed. The
// acceleration is in g. Members that are not set here keep the defaults of the sample type.
fq::Imu sample(const Vector3d& a, const Vector3d& w) {
    fq::Imu imu;
    Eigen::Map<Vector3d>(imu.accel) = a;
    Eigen::Map<Vector3d>(imu.gyro) = w;
    return imu;
}

Vector3d accel_of(const fq::Imu& imu) { return Eigen::Map<const Vector3d>(imu.accel); }
Vector3d gyro_of(const fq::Imu& imu) { return Eigen::Map<const Vector3d>(imu.gyro); }

// Unpacks a lower triangular matrix stored row by row in six floats: p[0] is the first row, p[1]
// and p[2] the second, p[3] to p[5] the third. {1, 0, 1, 0, 0, 1} gives the identity.
Matrix3d lower(const float* p) {
    Matrix3d m;
    m << p[0], 0, 0, p[1], p[2], 0, p[3], p[4], p[5];
    return m;
}

// The rotation of (x, y, z, w) without normalisation, written out.
Matrix3d rotation_of(double x, double y, double z, double w) {
    Matrix3d R;
    R << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),    //
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
    return R;
}

// Reference corrections: each model's formula evaluated with Eigen on the hand-written values.
struct Reference {
    std::shared_ptr<fq::ImuCalibration> model;
    std::function<void(const Vector3d& a, const Vector3d& w, Vector3d& a_out, Vector3d& w_out)>
        correct;
};

std::vector<Reference> references() {
    // The lambdas capture these values by copy, because they are called after this function has
    // returned.
    const OffsetValues o;
    const ExtValues e;
    const TarvoValues t;
    return {
        {model_from<fq::ImuCalibrationOffset>(o.bytes()),
         [o](const Vector3d& a, const Vector3d& w, Vector3d& ao, Vector3d& wo) {
             // The bias is removed before the matrix is applied, for both sensors. The floats are
             // widened first, so the whole evaluation runs in double.
             ao = o.MA.cast<double>() * (a - o.ba.cast<double>());
             wo = o.MG.cast<double>() * (w - o.bg.cast<double>());
         }},
        {model_from<fq::ImuCalibrationExt>(e.bytes()),
         [e](const Vector3d& a, const Vector3d& w, Vector3d& ao, Vector3d& wo) {
             const Matrix3d Rw = rotation_of(e.q[0], e.q[1], e.q[2], e.q[3]);
             // The raw Aw is per m/s², while ao is in g. Multiplying by kG lets the two be
             // combined directly.
             const Matrix3d Aw_per_g = e.Aw.cast<double>() * kG;
             // The raw bias is in m/s² and the sample in g, hence the division.
             ao = lower(e.DaL) * (a - e.ba.cast<double>() / kG);
             // The acceleration term uses the corrected ao and not the measured a, so the line
             // above has to come first. The rotation Rw is applied last, after bias, acceleration
             // term and DwL.
             wo = Rw * lower(e.DwL) * (w - Aw_per_g * ao - e.bg.cast<double>());
         }},
        {model_from<fq::ImuCalibrationTarvo>(t.bytes()),
         [t](const Vector3d& a, const Vector3d& w, Vector3d& ao, Vector3d& wo) {
             // This model holds its bias in m/s²: the sample is scaled from g to m/s², corrected
             // and scaled back. For the defaults that scaling can leave a rounding error, which
             // the worked examples allow for.
             ao = t.A_1 * (kG * a - t.ba) / kG;
             wo = t.Rbg * t.G_1 * (w - t.bg);
         }},
    };
}

// The reference formulas run on the hand-written values and never read the models, so a wrong
// offset, unit or matrix order in a model shows as a difference. The fixed seed repeats the same
// 50 sample pairs for each model on every run.
TEST(ImuCalibModels, CorrectionsMatchDirectEigenFormulas) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    const auto random3 = [&] { return Vector3d(u(rng), u(rng), u(rng)); };
    for (const Reference& ref : references()) {
        for (int i = 0; i < 50; ++i) {
            const Vector3d a = random3(), w = random3();
            Vector3d a_expected, w_expected;
            ref.correct(a, w, a_expected, w_expected);
            const fq::Imu out = ref.model->apply_calibration(sample(a, w));
            EXPECT_LT((accel_of(out) - a_expected).norm(), 1e-12) << ref.model;
            EXPECT_LT((gyro_of(out) - w_expected).norm(), 1e-12) << ref.model;
        }
    }
}

TEST(ImuCalibModels, EveryOtherSampleMemberPassesThrough) {
    fq::Imu in = sample({0.1, -0.2, 1.0}, {0.01, 0.02, -0.03});
    in.flags[0] = true;
    in.flags[2] = true;
    in.magneto[0] = 11;
    in.magneto[1] = -22;
    in.magneto[2] = 33;
    in.temperature = 301.5;
    in.timestamp = 1234.5678;
    // Needs more than 32 bits, so a narrowing copy of the id would be noticed. The values above
    // are all distinct, so swapped members would be noticed too.
    in.id = 987654321012;
    for (const Reference& ref : references()) {
        const fq::Imu out = ref.model->apply_calibration(in);
        // Proves that a correction took place; otherwise a model that returned its input unchanged
        // would pass all the checks below.
        EXPECT_NE(accel_of(out), accel_of(in));
        EXPECT_EQ(std::memcmp(out.flags, in.flags, sizeof in.flags), 0);
        EXPECT_EQ(Eigen::Map<const Vector3d>(out.magneto), Eigen::Map<const Vector3d>(in.magneto));
        EXPECT_EQ(out.temperature, in.temperature);
        EXPECT_EQ(out.timestamp, in.timestamp);
        EXPECT_EQ(out.id, in.id);
    }
}

std::shared_ptr<fq::ImuCalibration> ext_from(const fq::ImuCalibrationExt::RawStructure& r) {
    auto model = std::make_shared<fq::ImuCalibrationExt>();
    model->init(r);
    return model;
}

// A raw structure that corrects nothing. The ones at places 0, 2 and 5 are the diagonal of the
// packed triangles, and Rw is stored as x, y, z, w, so its last element is the real part. Callers
// change single fields and rely on all the others being neutral.
fq::ImuCalibrationExt::RawStructure identity_raw() {
    fq::ImuCalibrationExt::RawStructure r;
    r.DaL = {1, 0, 1, 0, 0, 1};
    r.DwL = {1, 0, 1, 0, 0, 1};
    r.Rw[3] = 1;
    return r;
}

TEST(ImuCalibModels, WorkedExamples) {
    OffsetValues ma_example;
    // For the sample (1, 2, 3) this gives 1 + 0.1 · 2 = 1.2, then 0.5 · 1 + 2 = 2.5, then 3. A
    // matrix read by columns would give (2, 2.1, 3), so the example also fixes the storage order.
    ma_example.MA << 1, 0.1f, 0, 0.5f, 1, 0, 0, 0, 1;
    ma_example.ba.setZero();
    ma_example.bg.setZero();
    ma_example.MG.setIdentity();

    auto ext_bias = identity_raw();
    // One g written in m/s². The float is off by less than 5e-7 from the decimal value, which
    // leaves less than 1e-7 after the division by kG; that is the tolerance of the case.
    ext_bias.accel_bias[0] = 9.80665f;
    // With no other correction, 1 g along z takes 9.80665 from the z rate, which starts at zero.
    auto ext_aw = identity_raw();
    ext_aw.Aw[0] = ext_aw.Aw[4] = ext_aw.Aw[8] = 1;  // identity per m/s²

    TarvoValues tarvo_bias;
    tarvo_bias.A_1.setIdentity();
    tarvo_bias.G_1.setIdentity();
    tarvo_bias.Rbg.setIdentity();
    // This model takes its bias as doubles, so the case can ask for 1e-12 where the float bias of
    // the extended model needs 1e-7.
    tarvo_bias.ba = {0, 0, 9.80665};
    tarvo_bias.bg.setZero();

    // Erases the model that the pointer refers to and hands the same object back, so it can be
    // used inside the table below.
    auto erased = [](std::shared_ptr<fq::ImuCalibration> m) {
        m->erase_all();
        return m;
    };
    // Erasing the rotation and the bias one after the other must correct samples just as little as
    // erase_all does.
    auto offset_erased_by_parts = model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes());
    offset_erased_by_parts->erase_rotation();
    offset_erased_by_parts->erase_bias();

    const Vector3d a0(0.3, -0.7, 1.1), w0(0.02, -0.5, 0.125);
    // The tolerance belongs to the case: 0 asks for the exact input back, 1e-15 leaves room for
    // the scaling by kG and back, and 1e-7 covers examples held as floats.
    struct Case {
        const char* name;
        std::shared_ptr<fq::ImuCalibration> model;
        Vector3d a, w, a_expected, w_expected;
        double tolerance;
    };
    const Case cases[] = {
        {"offset MA example", model_from<fq::ImuCalibrationOffset>(ma_example.bytes()),
         {1, 2, 3}, w0, {1.2, 2.5, 3}, w0, 1e-7},
        {"ext bias 1 g along x", ext_from(ext_bias), {1, 0, 0}, w0, {0, 0, 0}, w0, 1e-7},
        {"ext Aw identity per m/s²", ext_from(ext_aw), {0, 0, 1}, {0, 0, 0}, {0, 0, 1},
         {0, 0, -9.80665}, 1e-12},
        {"tarvo bias 1 g along z", model_from<fq::ImuCalibrationTarvo>(tarvo_bias.bytes()),
         {0, 0, 1}, w0, {0, 0, 0}, w0, 1e-12},
        {"offset default", std::make_shared<fq::ImuCalibrationOffset>(), a0, w0, a0, w0, 0},
        {"ext default", std::make_shared<fq::ImuCalibrationExt>(), a0, w0, a0, w0, 0},
        {"tarvo default", std::make_shared<fq::ImuCalibrationTarvo>(), a0, w0, a0, w0, 1e-15},
        {"offset erase_all",
         erased(model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes())), a0, w0, a0, w0,
         0},
        {"offset erase_rotation and erase_bias", offset_erased_by_parts, a0, w0, a0, w0, 0},
        {"ext erase_all", erased(model_from<fq::ImuCalibrationExt>(ExtValues().bytes())), a0, w0,
         a0, w0, 0},
        {"tarvo erase_all", erased(model_from<fq::ImuCalibrationTarvo>(TarvoValues().bytes())),
         a0, w0, a0, w0, 1e-15},
    };
    for (const Case& c : cases) {
        const fq::Imu out = c.model->apply_calibration(sample(c.a, c.w));
        // Less or equal and not less, because a case with tolerance 0 has to pass when the
        // difference is exactly 0.
        EXPECT_LE((accel_of(out) - c.a_expected).norm(), c.tolerance) << c.name;
        EXPECT_LE((gyro_of(out) - c.w_expected).norm(), c.tolerance) << c.name;
    }
}

TEST(ImuCalibModels, NonFiniteValuesPassThroughTheFormulas) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Reference& ref : references()) {
        const fq::Imu out = ref.model->apply_calibration(sample({nan, 0, 0}, {0, 0, inf}));
        // The acceleration result must contain a NaN. For the rate it is enough that it is not
        // finite, because infinity times a zero matrix element gives NaN instead of infinity.
        EXPECT_TRUE(accel_of(out).hasNaN());
        EXPECT_FALSE(gyro_of(out).allFinite());
    }
}

TEST(ImuCalibModels, UnsupportedErasesLogAndChangeNothing) {
    // The offset model is left out because it supports both operations. These two offer erase_all
    // only, and must answer the others with one error line and unchanged bytes.
    const std::shared_ptr<fq::ImuCalibration> models[] = {
        model_from<fq::ImuCalibrationExt>(ExtValues().bytes()),
        model_from<fq::ImuCalibrationTarvo>(TarvoValues().bytes())};
    for (const auto& model : models) {
        const Bytes before = model->buffer();
        EXPECT_EQ(logged_by(fq::log::ERROR, [&] { model->erase_bias(); }),
                  std::vector<std::string>{
                      "ERROR:  erase bias not supported by this ImuCalibration type"});
        EXPECT_EQ(logged_by(fq::log::ERROR, [&] { model->erase_rotation(); }),
                  std::vector<std::string>{
                      "ERROR:  erase rotation not supported by this ImuCalibration type"});
        EXPECT_EQ(model->buffer(), before);
    }
}

TEST(ImuCalibModels, OffsetEraseAllKeepsGainsAndTemperature) {
    auto model = model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes());
    // Unlike the partial erases of the other models, this call is supported and logs nothing, not
    // even at DEBUG level.
    EXPECT_TRUE(logged_by(fq::log::DEBUG, [&] { model->erase_all(); }).empty());
    // Starts from a default model, whose matrices are the identity and whose biases are zero, and
    // adds back just what must survive: the two gains and the temperature, which one call sets in
    // both blocks.
    fq::ImuCalibrationOffset expected;
    expected.accel_gain() = 4096;
    expected.gyro_gain() = 16.375f;
    expected.temperature(25.5);
    EXPECT_TRUE(*model == expected);
}

TEST(ImuCalibModels, OffsetAccessors) {
    fq::ImuCalibrationOffset m;
    // Three, four and zero give a norm of exactly 5, so that check can ask for equality. The
    // gyroscope values give the square root of 0.01 + 0.04 + 0.09 = 0.14, which is rounded, hence
    // the looser float comparison there.
    const double accel[3] = {3, 4, 0};
    const double gyro[3] = {0.1, -0.2, 0.3};
    m.accel_offset(accel);
    m.gyro_offset(gyro);
    EXPECT_EQ(m.accel_norm(), 5.0f);
    EXPECT_FLOAT_EQ(m.gyro_norm(), std::sqrt(0.14f));
    EXPECT_EQ(m.accel_x(), 3.0f);
    EXPECT_EQ(m.accel_y(), 4.0f);
    EXPECT_EQ(m.gyro_y(), -0.2f);
    EXPECT_EQ(m.gyro_z(), 0.3f);
    // The accessor of a non-const model returns a reference that can be assigned. as_const below
    // selects the const overload, which must read the same field.
    m.gyro_x() = 7.5f;
    EXPECT_EQ(std::as_const(m).gyro_x(), 7.5f);

    m.temperature(25.5);
    EXPECT_EQ(m.temperature(), 25.5f);
    const Bytes b = m.buffer();
    // Each block has 14 floats, or 56 bytes. The temperature follows 9 matrix elements and 3 bias
    // values, at byte 48 of the first block and at 56 + 48 = 104 in the buffer, and one call must
    // write both.
    ByteWriter expected_temperature(4);
    expected_temperature.f32(0, 25.5f);
    EXPECT_EQ(Bytes(b.begin() + 48, b.begin() + 52), expected_temperature.bytes());
    EXPECT_EQ(Bytes(b.begin() + 104, b.begin() + 108), expected_temperature.bytes());
    // The bias written through the accessors sits at its buffer offsets.
    ByteWriter expected_bias(12);
    // Only x and y are written. The remaining four bytes must be zero, which is how the bias z = 0
    // is stored.
    expected_bias.f32(0, 3);
    expected_bias.f32(4, 4);
    EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 48), expected_bias.bytes());
}

TEST(ImuCalibModels, OffsetEqualityComparesEveryFloat) {
    const auto base = model_from<fq::ImuCalibrationOffset>(OffsetValues().bytes());
    // The models are copied by value, so changing a copy leaves the base as the fixture gave it.
    fq::ImuCalibrationOffset same = *base;
    EXPECT_TRUE(same == *base);
    fq::ImuCalibrationOffset gyro_gain = *base;
    gyro_gain.gyro_gain() += 1;
    EXPECT_FALSE(gyro_gain == *base);
    // The gyroscope-block temperature only differs through the buffer.
    OffsetValues other_temperature;
    other_temperature.gyro_temperature = 30;
    EXPECT_FALSE(*model_from<fq::ImuCalibrationOffset>(other_temperature.bytes()) == *base);
    fq::ImuCalibrationOffset with_nan = *base;
    with_nan.accel_z() = std::numeric_limits<float>::quiet_NaN();
    // A NaN is not equal to itself, so the comparison has to go by float value; comparing the
    // bytes would call the object equal to itself.
    EXPECT_FALSE(with_nan == with_nan);
}

TEST(ImuCalibModels, ArrayCastConvertsEachElement) {
    // 0.1 has no exact double or float form and must round to the float 0.1f. 1e40 lies above the
    // largest float, about 3.4e38, and must become infinity.
    const fq::Array<double, 6> d{{1.0, 0.1, -2.5, 1e40, 3.0, 0.0}};
    const fq::Array<float, 6> f = d.cast<float>();
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.1f);
    EXPECT_EQ(f[2], -2.5f);
    EXPECT_EQ(f[3], std::numeric_limits<float>::infinity());
    EXPECT_EQ(f.size(), 6u);
}

// The rotation Rw is seen through the gyroscope correction with every other field neutral:
// the corrected unit vectors are its columns.
Matrix3d observed_Rw(const fq::ImuCalibration& model) {
    Matrix3d R;
    // A matrix times the unit vector c gives its column c. The zero acceleration keeps the Aw term
    // out of the rate.
    for (int c = 0; c < 3; ++c)
        R.col(c) = gyro_of(model.apply_calibration(sample(Vector3d::Zero(), Vector3d::Unit(c))));
    return R;
}

TEST(ImuCalibModels, QuaternionToRotationIsNotNormalised) {
    // The first quaternion has the squared norm 5.3125, so its first element is 1 - 2 · (1 +
    // 0.0625) = -1.125, where a normalised one would give 0.6. The zero quaternion gives the
    // identity and would divide by zero if normalised. All the values are binary fractions, exact
    // in float, which is why the limits can be 1e-15.
    const double q[][4] = {{0.5, -1.0, 0.25, 2.0}, {0.125, -0.25, 0.375, 0.5}, {0, 0, 0, 0}};
    for (const auto& v : q) {
        auto r = identity_raw();
        for (int i = 0; i < 4; ++i) r.Rw[i] = float(v[i]);
        const auto model = ext_from(r);
        // Eigen's toRotationMatrix applies the same products without normalising.
        const Matrix3d eigen = Eigen::Quaterniond(v[3], v[0], v[1], v[2]).toRotationMatrix();
        EXPECT_LT((observed_Rw(*model) - rotation_of(v[0], v[1], v[2], v[3])).norm(), 1e-15);
        EXPECT_LT((observed_Rw(*model) - eigen).norm(), 1e-15);
    }
}

TEST(ImuCalibModels, RawStructureQuaternionIsEigensConversion) {
    std::mt19937 rng(11);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<Eigen::Vector4f> qs;  // x y z w
    // Drawn in float and normalised in float, so the norms are 1 only to rounding, like those of
    // quaternions stored in a calibration.
    for (int i = 0; i < 200; ++i) qs.push_back(Eigen::Vector4f(n(rng), n(rng), n(rng), n(rng)).normalized());
    // With w = 0 and unit norm the trace is 3 - 4 = -1, and Eigen then derives the quaternion from
    // the largest diagonal element instead of from the trace. Random quaternions seldom come this
    // close to a half turn.
    qs.push_back({0.70710677f, 0.70710677f, 0.0f, 0.0f});  // half turn: negative trace
    qs.push_back({0.0f, 0.0f, 1.0f, 0.0f});
    // Its matrix is the identity, so the conversion returns w = +1: the sign given to init is
    // lost.
    qs.push_back({0.0f, 0.0f, 0.0f, -1.0f});
    for (const Eigen::Vector4f& q : qs) {
        auto r = identity_raw();
        for (int i = 0; i < 4; ++i) r.Rw[i] = q[i];
        fq::ImuCalibrationExt model;
        model.init(r);
        const Matrix3d R = rotation_of(q[0], q[1], q[2], q[3]);
        // The reference stays in double and is narrowed to float only in the comparisons. They ask
        // for equality, so the model has to reproduce the same last bit, sign included.
        const Eigen::Quaterniond expected(R);
        const auto out = model.raw_structure();
        EXPECT_EQ(out.Rw[0], float(expected.x()));
        EXPECT_EQ(out.Rw[1], float(expected.y()));
        EXPECT_EQ(out.Rw[2], float(expected.z()));
        EXPECT_EQ(out.Rw[3], float(expected.w()));
        // Either q or -q, to float rounding.
        const Eigen::Vector4f back(out.Rw[0], out.Rw[1], out.Rw[2], out.Rw[3]);
        EXPECT_LT(std::min((back - q).norm(), (back + q).norm()), 1e-6f);
    }
}

TEST(ImuCalibModels, ExtInitAndRawStructureExchangeUnits) {
    auto r = identity_raw();
    // The nine elements are stored by columns: index 1 is the second element of the first column,
    // so the acceleration along x acts on the rate around y.
    r.Aw[1] = 0.5f;  // row 1, column 0, per m/s²
    r.accel_bias[2] = 9.80665f;
    r.gyro_bias[0] = 0.25f;
    r.t_offset_s = -0.004f;
    r.version = 1;
    fq::ImuCalibrationExt model;
    // init returns the model itself, which is copied here. Equal buffers below show that the
    // returned object is the initialised one.
    const fq::ImuCalibrationExt copy = model.init(r);
    const auto out = model.raw_structure();
    EXPECT_EQ(Bytes(model.buffer()), Bytes(copy.buffer()));
    EXPECT_EQ(out.version, 1u);
    EXPECT_EQ(out.DaL, r.DaL);
    EXPECT_EQ(out.DwL, r.DwL);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.Rw[i], r.Rw[i]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.Aw[i], r.Aw[i]);
    for (int i = 0; i < 3; ++i) {
        // The bias is divided by kG on the way in and multiplied on the way out. Equality means
        // that this value comes back to the very same float.
        EXPECT_EQ(out.accel_bias[i], r.accel_bias[i]);
        EXPECT_EQ(out.gyro_bias[i], r.gyro_bias[i]);
    }
    EXPECT_EQ(out.t_offset_s, r.t_offset_s);
    // The held bias is in g: a sample of 1 g along z is corrected to zero there.
    EXPECT_NEAR(model.apply_calibration(sample({0, 0, 1}, {0, 0, 0})).accel[2], 0.0, 1e-7);
    // The held Aw is per g: a'x = 1 g removes 0.5 · 9.80665 from wy.
    EXPECT_NEAR(model.apply_calibration(sample({1, 0, 1}, {0, 0, 0})).gyro[1], -0.5 * kG, 1e-6);

    // The version always comes from the model.
    r.version = 9;
    model.init(r);
    EXPECT_EQ(model.raw_structure().version, 1u);
}

TEST(ImuCalibModels, PrintingAnEmptyPointerWritesNothing) {
    std::ostringstream os;
    // The bar marks the end of the output. An address or a text printed for the empty pointer
    // would stand before it.
    os << std::shared_ptr<fq::ImuCalibration>() << "|";
    EXPECT_EQ(os.str(), "|");
    std::ostringstream offset;
    offset << fq::ImuCalibrationOffset();
    // Finding the text at position 0 makes this a prefix test. The bare zeros also show that the
    // operator leaves the stream in default notation, as fixed notation would print 0.000000.
    EXPECT_EQ(offset.str().rfind("AccelBias=        0 0 0\n", 0), 0u);
}

}  // namespace
