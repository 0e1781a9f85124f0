// `ImuData`: the model of the device's IMU stream: accelerometer, gyroscope and magnetometer
// values, IMU mode and time offset.
#pragma once

#include "viewer/src/abstract_data.h"
#include "viewer/src/imu_axis_data.h"

class ImuData : public AbstractData {
    Q_OBJECT
    Q_PROPERTY(ImuAxisData* accel READ accel NOTIFY accelChanged)
    Q_PROPERTY(ImuAxisData* gyro READ gyro NOTIFY gyroChanged)
    Q_PROPERTY(ImuAxisData* magn READ magn NOTIFY magnChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int offset READ offset WRITE setOffset NOTIFY offsetChanged)

public:
    explicit ImuData(QObject* parent = nullptr);
    ~ImuData() override;

    ImuAxisData* accel() const;
    ImuAxisData* gyro() const;
    ImuAxisData* magn() const;
    int mode() const;
    int offset() const;

    Q_INVOKABLE void control(bool enable);

signals:
    void accelChanged(ImuAxisData* accel);
    void gyroChanged(ImuAxisData* gyro);
    void magnChanged(ImuAxisData* magn);
    void offsetChanged(int offset);
    void modeChanged(int mode);

public slots:
    void setOffset(int offset);
    void setMode(int mode);

private:
    ImuAxisData* m_accel = nullptr;
    ImuAxisData* m_gyro = nullptr;
    ImuAxisData* m_magn = nullptr;
    int m_mode = 0;
    int m_offset = 0;
};
