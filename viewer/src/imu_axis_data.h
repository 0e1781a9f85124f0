// `ImuAxisData`: one three-axis IMU value (accelerometer, gyroscope or magnetometer) for QML.
#pragma once

#include <QObject>
#include <QVector3D>

class ImuAxisData : public QObject {
    Q_OBJECT
    Q_PROPERTY(double x READ x NOTIFY xChanged)
    Q_PROPERTY(double y READ y NOTIFY yChanged)
    Q_PROPERTY(double z READ z NOTIFY zChanged)
    Q_PROPERTY(QVector3D vector READ vector WRITE setVector NOTIFY vectorChanged)

public:
    explicit ImuAxisData(QObject* parent = nullptr);
    ~ImuAxisData() override;

    double x() const;
    double y() const;
    double z() const;
    QVector3D vector() const;

signals:
    void xChanged(double x);
    void yChanged(double y);
    void zChanged(double z);
    void vectorChanged(QVector3D vector);

public slots:
    void setX(double x);
    void setY(double y);
    void setZ(double z);
    void set(double x, double y, double z);
    void setVector(QVector3D vector);

private:
    QVector3D m_vector;
};
