/*
 * Derives a quaternion, Euler angles and a view direction from a rotation matrix and announces
 * each value that changed. Data flows one way, from setMatrix to the other setters; setting an
 * angle or the view vector directly does not alter the matrix.
 */
#include "viewer/src/orientation_data.h"

#include <QtGlobal>

OrientationData::OrientationData(QObject* parent) : QObject(parent) {}
OrientationData::~OrientationData() = default;

QMatrix3x3 OrientationData::matrix() const { return m_matrix; }
QQuaternion OrientationData::quaternion() const { return m_quaternion; }
QVector3D OrientationData::viewVector() const { return m_viewVector; }
double OrientationData::roll() const { return m_roll; }
double OrientationData::pitch() const { return m_pitch; }
double OrientationData::yaw() const { return m_yaw; }

void OrientationData::setViewVector(QVector3D viewVector) {
    if (viewVector.x() == m_viewVector.x() && viewVector.y() == m_viewVector.y() &&
        viewVector.z() == m_viewVector.z()) {
        return;
    }
    m_viewVector = viewVector;
    emit viewVectorChanged(m_viewVector);
}

// qFuzzyCompare on doubles: equal when the difference times 1e12 is at most the smaller magnitude.
void OrientationData::setRoll(double roll) {
    // The comparison is relative, so against a stored 0 every non-zero angle counts as a change,
    // however small.
    if (qFuzzyCompare(roll, m_roll)) {
        return;
    }
    m_roll = roll;
    emit rollChanged(m_roll);
}

void OrientationData::setPitch(double pitch) {
    if (qFuzzyCompare(pitch, m_pitch)) {
        return;
    }
    m_pitch = pitch;
    emit pitchChanged(m_pitch);
}

void OrientationData::setYaw(double yaw) {
    if (qFuzzyCompare(yaw, m_yaw)) {
        return;
    }
    m_yaw = yaw;
    emit yawChanged(m_yaw);
}

void OrientationData::setMatrix(QMatrix3x3 matrix) {
    if (matrix == m_matrix) {
        return;
    }
    m_matrix = matrix;
    // Emitted before the rest is derived: a directly connected slot still reads the previous
    // quaternion and angles here.
    emit matrixChanged(m_matrix);

    const QQuaternion q = QQuaternion::fromRotationMatrix(matrix);
    // An identical quaternion yields the same angles and view vector, so they are left alone.
    if (q.scalar() == m_quaternion.scalar() && q.x() == m_quaternion.x() && q.y() == m_quaternion.y() &&
        q.z() == m_quaternion.z()) {
        return;
    }
    m_quaternion = q;
    emit quaternionChanged(m_quaternion);

    // x: pitch about x, y: yaw about y, z: roll about z.
    const QVector3D euler = q.toEulerAngles();
    setRoll(euler.z());
    setPitch(euler.x());
    setYaw(euler.y());
    // The view direction is the rotated z axis; the identity rotation gives (0, 0, 1).
    setViewVector(q.rotatedVector(QVector3D(0.0f, 0.0f, 1.0f)));
}

// Point looked at from position: (1, 0, 0) with direction (0, 0, 1) gives (1, 0, 1).
QVector3D OrientationData::viewCenter(QVector3D position, QVector3D orientation) { return position + orientation; }
