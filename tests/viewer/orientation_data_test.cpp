// Rotation values for QML against Eigen: the Euler angles rebuild the rotation (yaw about y after
// pitch about x after roll about z), and the view vector is the rotated z axis.
#include "viewer/src/orientation_data.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <QSignalSpy>

#include <cmath>
#include <random>

namespace wq::test {
namespace {

QMatrix3x3 toQt(const Eigen::Matrix3d& r) {
    QMatrix3x3 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = static_cast<float>(r(i, j));
        }
    }
    return m;
}

Eigen::Matrix3d fromEuler(double rollDeg, double pitchDeg, double yawDeg) {
    const double d = M_PI / 180.0;
    return (Eigen::AngleAxisd(yawDeg * d, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(pitchDeg * d, Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(rollDeg * d, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

TEST(OrientationDataTest, EulerAnglesRebuildRandomRotations) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    for (int k = 0; k < 200; ++k) {
        const Eigen::Vector3d axis = Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized();
        const Eigen::Matrix3d r = Eigen::AngleAxisd(angle(random), axis).toRotationMatrix();
        OrientationData orientation;
        orientation.setMatrix(toQt(r));
        const Eigen::Matrix3d rebuilt = fromEuler(orientation.roll(), orientation.pitch(), orientation.yaw());
        EXPECT_LT((rebuilt - r).cwiseAbs().maxCoeff(), 1e-5) << "rotation " << k;
        const Eigen::Vector3d view = r * Eigen::Vector3d::UnitZ();
        const QVector3D v = orientation.viewVector();
        EXPECT_LT((Eigen::Vector3d(v.x(), v.y(), v.z()) - view).norm(), 1e-5);
    }
}

struct AxisCase {
    const char* name;
    Eigen::Vector3d axis;
    double roll, pitch, yaw;
    QVector3D view;
};

TEST(OrientationDataTest, QuarterTurnsAboutTheAxes) {
    const AxisCase cases[] = {
        {"about z", Eigen::Vector3d::UnitZ(), 90.0, 0.0, 0.0, QVector3D(0, 0, 1)},
        {"about y", Eigen::Vector3d::UnitY(), 0.0, 0.0, 90.0, QVector3D(1, 0, 0)},
    };
    for (const AxisCase& row : cases) {
        SCOPED_TRACE(row.name);
        OrientationData orientation;
        orientation.setMatrix(toQt(Eigen::AngleAxisd(M_PI / 2, row.axis).toRotationMatrix()));
        EXPECT_NEAR(orientation.roll(), row.roll, 1e-3);
        EXPECT_NEAR(orientation.pitch(), row.pitch, 1e-3);
        EXPECT_NEAR(orientation.yaw(), row.yaw, 1e-3);
        EXPECT_LT((orientation.viewVector() - row.view).length(), 1e-5f);
    }
}

TEST(OrientationDataTest, SameMatrixSignalsNothing) {
    OrientationData orientation;
    QSignalSpy matrix(&orientation, &OrientationData::matrixChanged);
    QSignalSpy roll(&orientation, &OrientationData::rollChanged);
    QSignalSpy view(&orientation, &OrientationData::viewVectorChanged);
    // The identity is the initial value: nothing changes.
    orientation.setMatrix(QMatrix3x3());
    EXPECT_EQ(matrix.count(), 0);
    const QMatrix3x3 turn = toQt(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix());
    orientation.setMatrix(turn);
    orientation.setMatrix(turn);
    EXPECT_EQ(matrix.count(), 1);
    EXPECT_EQ(roll.count(), 1);
    // A turn about z leaves the z axis where it is.
    EXPECT_EQ(view.count(), 1);
    EXPECT_EQ(orientation.viewCenter(QVector3D(1, 2, 3), QVector3D(0.5f, 0, -1)), QVector3D(1.5f, 2, 2));
}

}  // namespace
}  // namespace wq::test
