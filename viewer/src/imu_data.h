// `ImuData`: the viewer's model of a device's IMU stream: the latest accelerometer, gyroscope and
// magnetometer vectors (announced once per displayed frame while the view is on), the sample rate,
// and the IMU fusion mode and timestamp offset settings.
#pragma once

#include "viewer/src/abstract_data.h"
#include "viewer/src/guarded_target.h"
#include "viewer/src/imu_axis_data.h"

#include <atomic>
#include <memory>

namespace wq {
class ImuSensor;
struct Imu;
}  // namespace wq

namespace viewer {
class FramePacer;
}  // namespace viewer

class ImuData : public AbstractData {
    Q_OBJECT
    Q_PROPERTY(ImuAxisData* accel READ accel NOTIFY accelChanged)
    Q_PROPERTY(ImuAxisData* gyro READ gyro NOTIFY gyroChanged)
    Q_PROPERTY(ImuAxisData* magn READ magn NOTIFY magnChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int offset READ offset WRITE setOffset NOTIFY offsetChanged)

public:
    // Registers the sample callback and starts the stream, which then runs for the model's whole
    // life. Throws std::runtime_error("Invalid IMU sensor") for an empty pointer.
    ImuData(std::shared_ptr<wq::ImuSensor> imu, QObject* parent);
    ~ImuData() override;

    ImuAxisData* accel() const { return accel_; }
    ImuAxisData* gyro() const { return gyro_; }
    ImuAxisData* magn() const { return magn_; }
    int mode() const { return mode_; }
    int offset() const { return offset_; }

    // The stream runs whatever the view shows. The view switched on (true) has the vectors
    // announced once per displayed frame from then on; switched off, samples are stored and
    // announced no more.
    Q_INVOKABLE void control(bool enable);

    // Announces, on the GUI thread, each vector that samples changed since the last call, with the
    // latest sample; true when it announced one. While the view is on, the model calls it at the
    // start of every frame the window renders, so a 1 kHz IMU queues no signal per sample and the
    // gauges cost one update per frame shown.
    bool publish();

signals:
    void accelChanged(ImuAxisData* accel);
    void gyroChanged(ImuAxisData* gyro);
    void magnChanged(ImuAxisData* magn);
    void offsetChanged(int offset);
    void modeChanged(int mode);

public slots:
    // Sends only a changed offset (microseconds) to the device.
    void setOffset(int offset);
    // Sends the IMU fusion mode to the device even when it is unchanged.
    void setMode(int mode);

private:
    void onSample(const wq::Imu& sample);
    // Once per displayed frame while the pacer runs: publishes, or stops the pacer when no sample
    // changed a vector since the last frame.
    void onFrame();
    bool anyPending() const;

    std::shared_ptr<wq::ImuSensor> imu_;
    std::shared_ptr<viewer::GuardedTarget<ImuData>> target_;
    int callbackId_ = -1;
    ImuAxisData* accel_ = nullptr;
    ImuAxisData* gyro_ = nullptr;
    ImuAxisData* magn_ = nullptr;
    int offset_ = 0;
    int mode_ = 1;
    // Set on the IMU delivery thread by a sample that changed the vector, cleared by publish.
    std::atomic<bool> accelPending_{false};
    std::atomic<bool> gyroPending_{false};
    std::atomic<bool> magnPending_{false};
    viewer::FramePacer* pacer_ = nullptr;
    // GUI thread: the view is on (control).
    bool shown_ = false;
    // False only while the pacer was stopped for want of changes with the view on: the next
    // changing sample then posts one wake-up to the GUI thread. Set by that sample.
    std::atomic<bool> awake_{true};
};
