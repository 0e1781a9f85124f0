// Typed camera rigs built from calibrations and legacy rigs, their text form, camera composition,
// the legacy rig's accessors and the transform conversions.
#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_system.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/cameras/ucm.h"
#include "slam/core/rotation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Types = fq::CameraModelTypeCodes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Prints through operator<< with the stream's default precision, which the golden strings below
// depend on.
template <typename T>
std::string text_of(const T& value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

// A UCM record carries one model per precision. Both are built from the same values, the float one
// after narrowing, so 0.9 is held as 0.9 and as 0.9f.
UCM make_ucm(UCM::Type type, const std::vector<double>& values) {
    const std::vector<float> valuesf(values.begin(), values.end());
    return UCM(fq::CameraModel_<double>::create(type, values), fq::CameraModel_<float>::create(type, valuesf), type);
}

// Turns by up to 3 rad about a random axis. The order in which the u(rng) arguments are evaluated
// is unspecified in C++, so one seed may give different rotations on different compilers; tests
// must not depend on particular values.
Eigen::Matrix3d random_rotation(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    return Eigen::AngleAxisd(3 * u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized()).toRotationMatrix();
}

// Three cameras of different models; rotations rounded to 3 decimals as a hand-written
// calibration file would hold them.
struct CalibrationCase {
    UCM::Type type;
    // Width, height, fx, fy, u0, v0, then the model's own parameters. They are kept as float, the
    // type setK takes, so that converting them to either precision is exact.
    std::vector<float> values;
};
const CalibrationCase kCameras[] = {
    {Types::UCMXI, {640, 480, 300, 301, 320, 240, 0.9f}},
    {Types::KBCM, {640, 480, 280, 281, 318, 242, 0.1f, -0.02f, 0.003f, -0.0004f}},
    {Types::PINHOLE, {1280, 720, 900, 901, 640, 360}},
};

// Rounding moves a rotation entry by up to 0.0005, which leaves the matrices visibly short of
// orthonormal and gives the rig builders something to repair.
std::shared_ptr<CalibrationXModel> make_calibration_of_three(std::mt19937& rng, std::int32_t shift_us) {
    auto calibration = std::make_shared<CalibrationXModel>(3);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    for (int i = 0; i < 3; ++i) {
        const Eigen::Matrix3d R = random_rotation(rng);
        float r[9], t[3];
        // k = 5 reads row 1, column 2. Copying R.data() instead would hand over the transpose,
        // since Eigen stores columns first.
        for (int k = 0; k < 9; ++k) r[k] = float(std::round(R(k / 3, k % 3) * 1000) / 1000);  // row by row
        for (float& v : t) v = float(u(rng));
        calibration->setR(std::size_t(i), r, 9);
        calibration->setT(std::size_t(i), t, 3);
        calibration->setK(std::size_t(i), kCameras[i].type, kCameras[i].values.data(),
                          int(kCameras[i].values.size()));
    }
    calibration->set_imu_fisheye_shift_us(shift_us);
    return calibration;
}

// The product with the transpose also equals the identity for a reflection; the determinant of +1
// rules that out.
template <typename T>
void expect_orthonormal(const Eigen::Matrix<T, 3, 3>& R, double tol) {
    EXPECT_LE((R * R.transpose() - Eigen::Matrix<T, 3, 3>::Identity()).cwiseAbs().maxCoeff(), tol);
    EXPECT_NEAR(R.determinant(), 1, tol);
}

// ---------------------------------------------------------------- builders

template <typename T>
class RigBuilders : public testing::Test {};
using Precisions = testing::Types<float, double>;
// Runs every builder test once for a float rig and once for a double rig.
TYPED_TEST_SUITE(RigBuilders, Precisions);

TYPED_TEST(RigBuilders, FromCalibrationKeepOrderShiftAndOrthonormaliseRotations) {
    using T = TypeParam;
    std::mt19937 rng(21);
    const auto calibration = make_calibration_of_three(rng, -2500);
    const fq::MultiCameras_<T> rig = create_camera_system<T>(calibration);
    ASSERT_EQ(rig.cameras.size(), 3u);
    EXPECT_EQ(rig.time_shift_us, -2500);
    // Input rounded to three decimals would miss both tolerances by far, so passing shows that the
    // rotations were re-orthonormalised, and in the double case that this was done in double.
    const double tol = std::is_same_v<T, float> ? 2e-6 : 1e-12;
    for (std::size_t i = 0; i < 3; ++i) {
        const fq::Camera_<T>& cam = rig.cameras[i];
        ASSERT_TRUE(cam.model);
        EXPECT_EQ(cam.model.use_count(), 1);  // held by the rig alone
        EXPECT_EQ(cam.model->type(), kCameras[i].type);
        const auto values = cam.model->data();
        ASSERT_EQ(values.size(), kCameras[i].values.size());
        // Exact equality holds because float to float changes nothing and float to double loses
        // nothing.
        for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k], T(kCameras[i].values[k]));
        expect_orthonormal<T>(cam.R, tol);
        const fq::Transform_<double> ext = calibration->extrinsic(i);
        EXPECT_LE((cam.R.template cast<double>() - ext.R).cwiseAbs().maxCoeff(), 3e-3);  // close to the rounded one
        // The translation is converted but otherwise untouched, unlike the rotation.
        EXPECT_EQ(cam.t, ext.t.cast<T>());
    }
    // Checking instances: a point far behind a unified camera is refused.
    T px[2];
    // With ξ = 0.9 the denominator ξ·‖P‖ + z is 0.9 − 1 = −0.1, which is not positive.
    const T behind[3] = {0, 0, -1};
    EXPECT_FALSE(rig.cameras[0].model->project(behind, px));
}

TYPED_TEST(RigBuilders, FromLegacyRigHoldPrivateClonesAndRoundBeforeOrthonormalising) {
    using T = TypeParam;
    std::mt19937 rng(22);
    const auto calibration = make_calibration_of_three(rng, -2500);
    MultiCameras legacy = convert_calibration(calibration);
    // Rotations that are not orthonormal, so the order of rounding and re-orthonormalisation shows.
    for (Camera& c : legacy.cameras) c.R += 1e-4 * Eigen::Matrix3d::Random();

    const fq::MultiCameras_<T> rig = create_camera_system<T>(legacy);
    ASSERT_EQ(rig.cameras.size(), legacy.size());
    EXPECT_EQ(rig.time_shift_us, -2500);
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        const Camera& lc = legacy.camera(i);
        const fq::Camera_<T>& cam = rig.cameras[i];
        // Repeats the expected order: convert to T first, then orthonormalise in T. Doing it the
        // other way round can change the last bits of a float rotation, which the exact comparison
        // below would catch.
        Eigen::Matrix<T, 3, 3> expected = lc.R.cast<T>();
        w::re_orthogonalize(expected);
        EXPECT_EQ(cam.R, expected);
        EXPECT_EQ(cam.t, lc.t.cast<T>());
        // A clone: same class and values, another object than the legacy record's.
        const auto& legacy_model = [&]() -> const void* {
            // The record's model of the same precision is the one that could have been shared by
            // mistake. Its address is returned as a plain pointer because the two branches have
            // different types.
            if constexpr (std::is_same_v<T, float>) return lc.ucm.model_f().get();
            else return lc.ucm.model_d().get();
        }();
        ASSERT_TRUE(cam.model);
        EXPECT_NE(static_cast<const void*>(cam.model.get()), legacy_model);
        EXPECT_EQ(cam.model->type(), lc.ucm.type());
        // A count of 1 means that neither the legacy record nor anything else co-owns the clone.
        EXPECT_EQ(cam.model.use_count(), 1);
    }
    // The double rig of a rounded calibration rotation is orthonormal to 1e-12.
    if constexpr (std::is_same_v<T, double>)
        for (const auto& cam : rig.cameras) expect_orthonormal<double>(cam.R, 1e-12);
}

TYPED_TEST(RigBuilders, EmptyInputsAndMissingModels) {
    using T = TypeParam;
    auto empty = std::make_shared<CalibrationXModel>(0);
    empty->set_imu_fisheye_shift_us(1234);
    const fq::MultiCameras_<T> rig = create_camera_system<T>(empty);
    EXPECT_TRUE(rig.cameras.empty());
    // The time shift belongs to the rig, so it is carried over even with no cameras.
    EXPECT_EQ(rig.time_shift_us, 1234);
    MultiCameras legacy;
    legacy.time_shift_us = -7;
    const fq::MultiCameras_<T> rig2 = create_camera_system<T>(legacy);
    EXPECT_TRUE(rig2.cameras.empty());
    EXPECT_EQ(rig2.time_shift_us, -7);

    // A null calibration is a caller's error with its own exception type, distinct from the
    // runtime_error for a camera without a model.
    EXPECT_THROW(create_camera_system<T>(std::shared_ptr<CalibrationXModel>()), std::invalid_argument);

    // Camera 1 has no values: the factory builds no model for it.
    auto partial = std::make_shared<CalibrationXModel>(2);
    partial->setK(0, Types::PINHOLE, kCameras[2].values.data(), 6);
    // Caught by hand rather than with EXPECT_THROW because the message is checked too: it has to
    // name the index of the camera at fault.
    try {
        create_camera_system<T>(partial);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "create_camera_system: camera 1 has no camera model");
    }
    // The legacy rig was empty until here, so the camera with the empty record has index 0.
    legacy.cameras.emplace_back(fq::Transform_<double>(), UCM());
    try {
        create_camera_system<T>(legacy);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "create_camera_system: camera 0 has no camera model");
    }
}

TEST(RigUcmToModel, ClonesTheModelOfTheRequestedPrecision) {
    // Values such as 1.1 and 0.9 differ between float and double, so each clone is compared with
    // the record's model of its own precision.
    const UCM ucm = make_ucm(Types::SEUCM, {640, 480, 300, 300, 320, 240, 1.1, 0.9, 0.6, 1.2});
    const auto d = UCM_2_CameraModel(ucm, FloatingType<double>());
    const auto f = UCM_2_CameraModel(ucm, FloatingType<float>());
    ASSERT_TRUE(d && f);
    EXPECT_NE(d.get(), ucm.model_d().get());
    EXPECT_NE(f.get(), ucm.model_f().get());
    EXPECT_EQ(d->type(), Types::SEUCM);
    EXPECT_TRUE(std::equal(d->data().begin(), d->data().end(), ucm.model_d()->data().begin()));
    EXPECT_TRUE(std::equal(f->data().begin(), f->data().end(), ucm.model_f()->data().begin()));
    EXPECT_EQ(ucm.model_d().use_count(), 1);  // the record's own model is not shared out

    // An empty record gives a null pointer and no exception; turning that into an error is left to
    // create_camera_system.
    EXPECT_FALSE(UCM_2_CameraModel(UCM(), FloatingType<double>()));
    EXPECT_FALSE(UCM_2_CameraModel(UCM(), FloatingType<float>()));
    // A record with only a double model.
    const UCM half(ucm.model_d(), nullptr, Types::SEUCM);
    // The two precisions are independent: a missing float model is not made up from the double
    // one.
    EXPECT_TRUE(UCM_2_CameraModel(half, FloatingType<double>()));
    EXPECT_FALSE(UCM_2_CameraModel(half, FloatingType<float>()));
}

// ---------------------------------------------------------------- printing

TEST(RigPrint, UnifiedModelDispAndXi) {
    const std::vector<double> v = {640, 480, 300, 300, 320, 240, 0.9};
    fq::UCM_<double, 1> m{std::span<const double>(v)};
    EXPECT_EQ(m.xi(), 0.9);
    std::ostringstream s;
    m.disp(s);
    EXPECT_EQ(s.str(), "w,h,fx,fy,u0,v0,xi= 640 480 300 300 320 240 0.9");
    // xi() returns a reference into the parameter array, where ξ is the seventh value, so writing
    // through it changes what data() shows.
    m.xi() = 0.5;
    EXPECT_EQ(m.data()[6], 0.5);
}

TEST(RigPrint, GoldenText) {
    fq::MultiCameras_<double> rig;
    // An empty rig prints nothing at all, not even a heading.
    EXPECT_EQ(text_of(rig), "");

    const std::vector<double> v = {640, 480, 300, 300, 320, 240, 0.9};
    rig.cameras.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)),
                             fq::CameraModel_<double>::create(Types::UCMXI, v));
    Eigen::Matrix3d R;
    R << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    rig.cameras.emplace_back(fq::Transform_<double>(R, Eigen::Vector3d(-0.5, 0, 0.25)), nullptr);
    // The single space before the first row belongs to the rig's text. The other padding is
    // Eigen's, which widens all columns to the widest entry: −1 makes them two characters wide,
    // −0.5 and 0.25 four. A camera without a model prints a marker instead of failing.
    EXPECT_EQ(text_of(rig),
              "R=\n 1 0 0\n0 1 0\n0 0 1\nT= 1 2 3\nw,h,fx,fy,u0,v0,xi= 640 480 300 300 320 240 0.9\n"
              "R=\n  0 -1  0\n 1  0  0\n 0  0  1\nT= -0.5    0 0.25\n Null model\n");

    // The float rig prints the same way; a pinhole model writes no text of its own.
    fq::MultiCameras_<float> rigf;
    const std::vector<float> p = {640, 480, 500, 500, 320, 240};
    rigf.cameras.emplace_back(fq::Transform_<float>(), fq::CameraModel_<float>::create(Types::PINHOLE, p));
    // The last line stays empty where the model's text would stand.
    EXPECT_EQ(text_of(rigf), "R=\n 1 0 0\n0 1 0\n0 0 1\nT= 0 0 0\n\n");
}

// ---------------------------------------------------------------- legacy rig

TEST(RigLegacy, ComposeCameraAndSize) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-1, 1);
    MultiCameras rig;
    const fq::Transform_<double> ext(random_rotation(rng), Eigen::Vector3d(0.05, -0.01, 0.02));
    rig.cameras.emplace_back(ext, make_ucm(Types::UCMXI, {640, 480, 300, 300, 320, 240, 0.9}));
    ASSERT_EQ(rig.size(), 1u);
    const Camera& cam = rig.camera(0);
    // camera() returns the stored element itself, not a copy, and checks its index: size() is
    // already out of range.
    EXPECT_EQ(&cam, &rig.cameras[0]);
    EXPECT_THROW(rig.camera(rig.size()), std::out_of_range);
    EXPECT_THROW(MultiCameras().camera(0), std::out_of_range);

    const CameraPose id = cam.compose(fq::Transform_<double>());
    // Composing with the identity must reproduce the extrinsic bit for bit, hence no tolerance.
    EXPECT_EQ(id.R, ext.R);
    EXPECT_EQ(id.t, ext.t);
    // The pose points at the camera's own record instead of copying it, so it must not be used
    // after the rig is destroyed or its camera vector reallocates.
    EXPECT_EQ(id.ucm, &cam.ucm);

    for (int i = 0; i < 10; ++i) {
        const fq::Transform_<double> body(random_rotation(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)));
        const CameraPose pose = cam.compose(body);
        // The depth lies between 1 and 3, in front of the camera.
        const Eigen::Vector3d pc(u(rng), u(rng), 2 + u(rng));
        EXPECT_NEAR((pose * pc - body * (ext * pc)).norm(), 0, 1e-12);  // camera → body → world
        EXPECT_EQ(pose.ucm, &cam.ucm);
    }
}

// ---------------------------------------------------------------- conversions and inequality

TEST(RigTransforms, InequalityComparesEveryValue) {
    std::mt19937 rng(24);
    const fq::Transform_<double> a(random_rotation(rng), Eigen::Vector3d(0.1, -2, 3));
    EXPECT_FALSE(a != a);
    EXPECT_FALSE(a != fq::Transform_<double>(a));
    for (int k = 0; k < 12; ++k) {
        fq::Transform_<double> b = a;
        // Indices 0 to 8 address the rotation and 9 to 11 the translation; k = 10 is t[1]. The
        // reference points into b, so the writes below change b in place.
        double& v = k < 9 ? b.R.data()[k] : b.t[k - 9];
        // The smallest possible change of one value. All entries are below 10, so the step toward
        // 10 does move each of them.
        v = std::nextafter(v, 10.0);
        EXPECT_TRUE(a != b) << k;
        EXPECT_TRUE(b != a) << k;
        v = kNaN;
        // NaN differs from itself, so a transform holding one is unequal even to itself.
        EXPECT_TRUE(b != b) << k;
    }
    // Signed zeros compare equal.
    fq::Transform_<double> z;
    z.t = Eigen::Vector3d(-0.0, 0.0, -0.0);
    EXPECT_FALSE(z != fq::Transform_<double>());
}

TEST(RigTransforms, PoseAndTransformConversions) {
    std::mt19937 rng(25);
    // The translation uses binary fractions that a float holds exactly, so it survives the round
    // trip through float. The rotation does not, which is why it is compared with the float copy.
    const w::PoseT pose(fq::Transform_<double>(random_rotation(rng), Eigen::Vector3d(1.5, -2.25, 3.125)), 42.0);
    const fq::Transform_<float> tf = pose_to_transform<float>(pose);
    EXPECT_EQ(tf.R, pose.R.cast<float>());
    EXPECT_EQ(tf.t, pose.t.cast<float>());
    const fq::Transform_<double> back = transform_to_pose(tf);
    EXPECT_EQ(back.R, tf.R.cast<double>());
    EXPECT_EQ(back.t, Eigen::Vector3d(1.5, -2.25, 3.125));
    // The cast to the base type selects the conversion from a transform, here with no change of
    // precision.
    const fq::Transform_<double> copy = transform_to_pose(static_cast<const fq::Transform_<double>&>(pose));
    EXPECT_FALSE(copy != pose);
}

}  // namespace
