// The filter's services: the gravity rotation against a Gram-Schmidt construction with Eigen, and
// the calibration file name made from a device serial.
#include "sdk/sensors/imu3dof/services.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wq::imu3dof {
namespace {

// The y axis along the measured down direction, z the unit part of the body z axis normal to it,
// x completing a right-handed frame: the world axes in body coordinates, the rotation's rows.
Eigen::Matrix3d gramSchmidt(const Eigen::Vector3d& a, const Eigen::Vector3d& o) {
    Eigen::Matrix3d basis;
    basis.col(0) = -(a - o);
    basis.col(1) = Eigen::Vector3d::UnitZ();
    const Eigen::Vector3d y = basis.col(0).normalized();
    const Eigen::Vector3d z = (basis.col(1) - basis.col(1).dot(y) * y).normalized();
    Eigen::Matrix3d R;
    R.row(0) = y.cross(z).transpose();
    R.row(1) = y.transpose();
    R.row(2) = z.transpose();
    return R;
}

TEST(RotationFromGravity, MatchesGramSchmidtAndMapsDownToWorldDown) {
    EXPECT_EQ(rotation_from_gravity(Eigen::Vector3d(0, -9.80665, 0), Eigen::Vector3d::Zero()),
              Eigen::Matrix3d::Identity());
    std::srand(7);
    for (int i = 0; i < 50; ++i) {
        const Eigen::Vector3d a = 9.8 * Eigen::Vector3d::Random();
        const Eigen::Vector3d o = 0.3 * Eigen::Vector3d::Random();
        const Eigen::Matrix3d R = rotation_from_gravity(a, o);
        EXPECT_LT((R - gramSchmidt(a, o)).cwiseAbs().maxCoeff(), 1e-12);
        EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
        EXPECT_LT((R * -(a - o).normalized() - Eigen::Vector3d::UnitY()).norm(), 1e-12);
        const Eigen::Vector3d bodyZ = R * Eigen::Vector3d::UnitZ();
        EXPECT_NEAR(bodyZ.x(), 0.0, 1e-12);  // the world z axis is the horizontal part of the body's
        EXPECT_GE(bodyZ.z(), 0.0);
    }
}

// Rows that cannot be normalised stay as they are: zero input, and gravity along the body z axis.
TEST(RotationFromGravity, DegenerateInputs) {
    Eigen::Matrix3d zero = Eigen::Matrix3d::Zero();
    zero(2, 2) = 1;  // n = 0, u = e_z
    EXPECT_EQ(rotation_from_gravity(Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(0.1, 0.2, 0.3)), zero);
    Eigen::Matrix3d alongZ = Eigen::Matrix3d::Zero();
    alongZ(1, 2) = 1;  // n = e_z, u = 0
    EXPECT_EQ(rotation_from_gravity(Eigen::Vector3d(0, 0, -9.8), Eigen::Vector3d::Zero()), alongZ);
}

TEST(ClampVector3, ClampsInPlaceAndKeepsNaN) {
    Eigen::Vector3d v(0.7, -2.0, std::nan(""));
    const Eigen::Vector3d r = clamp_vector3(v, 0.5);
    EXPECT_EQ(v.x(), 0.5);
    EXPECT_EQ(v.y(), -0.5);
    EXPECT_TRUE(std::isnan(v.z()));
    EXPECT_EQ(r.head<2>(), v.head<2>());
}

TEST(CalibrationFileId, PlainSerialsStayOthersAreMadePlain) {
    struct Case {
        std::string serial, id;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"SN-0001_a.b", "SN-0001_a.b", false},
        {"../x", ".._x", true},
        {"a/b\\c d", "a_b_c_d", true},
        {"", "virtual-sn", true},
        {".", "_", true},
        {"..", "__", true},
        {std::string("ab\0c", 4), "ab_c", true},
        {std::string(64, 'x'), std::string(64, 'x'), false},
        {std::string(70, 'x'), std::string(64, 'x'), true},
    };
    for (const Case& c : cases) {
        bool changed = !c.changed;
        EXPECT_EQ(calibrationFileId(c.serial, &changed), c.id) << c.serial;
        EXPECT_EQ(changed, c.changed) << c.serial;
        // Every result is a name the store accepts, inside the directory it is given.
        DynamicCalibrationStorage store(calibrationFileId(c.serial), "/tmp/dir");
        EXPECT_EQ(store.filePath(), "/tmp/dir/" + c.id + ".wqcd");
    }
}

}  // namespace
}  // namespace wq::imu3dof
