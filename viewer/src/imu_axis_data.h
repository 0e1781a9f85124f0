// `ImuAxisData`: one three-component IMU vector (accelerometer, gyroscope or magnetometer) as a
// QML value object, written on the IMU delivery thread and read on the GUI thread.
#pragma once

#include <QObject>
#include <QVector3D>

#include <mutex>

class ImuAxisData : public QObject {
    Q_OBJECT
    Q_PROPERTY(double x READ x NOTIFY xChanged)
    Q_PROPERTY(double y READ y NOTIFY yChanged)
    Q_PROPERTY(double z READ z NOTIFY zChanged)
    Q_PROPERTY(QVector3D vector READ vector WRITE setVector NOTIFY vectorChanged)

public:
    explicit ImuAxisData(QObject* parent = nullptr);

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
    // Stores the three components as one sample; emits vectorChanged, xChanged, yChanged and
    // zChanged in this order, or nothing when the components are unchanged (exact compare).
    void set(double x, double y, double z);
    void setVector(QVector3D vector);

public:
    // Stores a sample as set() does but emits nothing; true when a component changed. The owner
    // announces the stored vector later (announce), at the display's pace rather than the
    // sensor's.
    bool store(double x, double y, double z);
    // Emits vectorChanged, xChanged, yChanged and zChanged with the stored vector.
    void announce();

private:
    // Stores one component (0 x, 1 y, 2 z) without comparison; the vector after the store.
    QVector3D storeComponent(int index, double value);

    // Components are single precision; the lock keeps a reader from mixing two samples.
    mutable std::mutex mutex_;
    QVector3D value_{0.f, 0.f, 0.f};
};
