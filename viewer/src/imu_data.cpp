#include "viewer/src/imu_data.h"

#include "viewer/src/camera_device.h"
#include "viewer/src/imu_axis_data.h"

#include <wq/device.h>
#include <wq/imu_sensor.h>

#include <QTimer>

#include <stdexcept>

namespace {

// The device behind a model whose parent is a device object, when it offers the extended
// interface; null otherwise, so the settings stay local.
std::shared_ptr<wq::DeviceEx> deviceExOf(QObject* parent) {
    auto* camera = qobject_cast<CameraDevice*>(parent);
    if (!camera)
        return nullptr;
    return std::dynamic_pointer_cast<wq::DeviceEx>(camera->device());
}

}  // namespace

ImuData::ImuData(std::shared_ptr<wq::ImuSensor> imu, QObject* parent) : AbstractData(parent), imu_(std::move(imu)) {
    if (!imu_)
        throw std::runtime_error("Invalid IMU sensor");
    accel_ = new ImuAxisData(this);
    gyro_ = new ImuAxisData(this);
    magn_ = new ImuAxisData(this);
    target_ = std::make_shared<viewer::GuardedTarget<ImuData>>(this);
    callbackId_ = imu_->registerCallback([target = target_](const wq::Imu& sample) {
        target->with([&](ImuData& self) { self.onSample(sample); });
    });
    imu_->start();
    auto* display = new QTimer(this);
    display->setInterval(kDisplayIntervalMs);
    connect(display, &QTimer::timeout, this, &ImuData::publish);
    display->start();
}

ImuData::~ImuData() {
    if (imu_)
        imu_->unregisterCallback(callbackId_);
    if (target_)
        target_->clear();
}

void ImuData::onSample(const wq::Imu& sample) {
    tick();
    if (accel_->store(sample.accel[0], sample.accel[1], sample.accel[2])) accelPending_ = true;
    if (gyro_->store(sample.gyro[0], sample.gyro[1], sample.gyro[2])) gyroPending_ = true;
    if (magn_->store(sample.magn[0], sample.magn[1], sample.magn[2])) magnPending_ = true;
}

void ImuData::publish() {
    if (accelPending_.exchange(false)) accel_->announce();
    if (gyroPending_.exchange(false)) gyro_->announce();
    if (magnPending_.exchange(false)) magn_->announce();
}

// The samples flow whether or not the view shows them; turning the stream on only tells.
void ImuData::control(bool enable) {
    if (enable) notifySwitchedOn();
}

void ImuData::setMode(int mode) {
    mode_ = mode;
    emit modeChanged(mode_);
    if (auto device = deviceExOf(parent()))
        device->setImuMode(mode_);
}

void ImuData::setOffset(int offset) {
    if (offset == offset_)
        return;
    offset_ = offset;
    emit offsetChanged(offset_);
    if (auto device = deviceExOf(parent()))
        device->setImuOffset(offset_);
}
