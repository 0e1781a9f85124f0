// `OrientationData`: a SLAM rotation for QML as matrix and quaternion, with Euler angles in degrees
// (yaw about y after pitch about x after roll about z) and the rotated z axis as view vector.
#pragma once

#include <QGenericMatrix>
#include <QObject>
#include <QQuaternion>
#include <QVector3D>


class OrientationData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QMatrix3x3 matrix READ matrix NOTIFY matrixChanged)
    Q_PROPERTY(QQuaternion quaternion READ quaternion NOTIFY quaternionChanged)
    Q_PROPERTY(QVector3D viewVector READ viewVector WRITE setViewVector NOTIFY viewVectorChanged)
    Q_PROPERTY(double roll READ roll WRITE setRoll NOTIFY rollChanged)
    Q_PROPERTY(double pitch READ pitch WRITE setPitch NOTIFY pitchChanged)
    Q_PROPERTY(double yaw READ yaw WRITE setYaw NOTIFY yawChanged)

public:
    explicit OrientationData(QObject* parent = nullptr);
    ~OrientationData() override;

    QMatrix3x3 matrix() const;
    QQuaternion quaternion() const;
    QVector3D viewVector() const;
    void setViewVector(QVector3D viewVector);
    double roll() const;
    void setRoll(double roll);
    double pitch() const;
    void setPitch(double pitch);
    double yaw() const;
    void setYaw(double yaw);

signals:
    void matrixChanged(QMatrix3x3 matrix);
    void quaternionChanged(QQuaternion quaternion);
    void viewVectorChanged(QVector3D viewVector);
    void rollChanged(double roll);
    void pitchChanged(double pitch);
    void yawChanged(double yaw);

public slots:
    void setMatrix(QMatrix3x3 matrix);
    QVector3D viewCenter(QVector3D position, QVector3D orientation);

private:
    QMatrix3x3 m_matrix;
    QQuaternion m_quaternion;
    QVector3D m_viewVector;
    double m_roll = 0.0;
    double m_pitch = 0.0;
    double m_yaw = 0.0;
};
