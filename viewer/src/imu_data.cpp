#include "viewer/src/imu_data.h"

#include "viewer/src/camera_device.h"
#include "viewer/src/frame_pacer.h"
#include "viewer/src/imu_axis_data.h"

#include <wq/device.h>
#include <wq/imu_sensor.h>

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
    pacer_ = new viewer::FramePacer([this] { onFrame(); }, this);
    target_ = std::make_shared<viewer::GuardedTarget<ImuData>>(this);
    callbackId_ = imu_->registerCallback([target = target_](const wq::Imu& sample) {
        target->with([&](ImuData& self) { self.onSample(sample); });
    });
    imu_->start();
}

ImuData::~ImuData() {
    if (imu_)
        imu_->unregisterCallback(callbackId_);
    if (target_)
        target_->clear();
}

void ImuData::onSample(const wq::Imu& sample) {
    tick();
    const bool accel = accel_->store(sample.accel[0], sample.accel[1], sample.accel[2]);
    const bool gyro = gyro_->store(sample.gyro[0], sample.gyro[1], sample.gyro[2]);
    const bool magn = magn_->store(sample.magn[0], sample.magn[1], sample.magn[2]);
    if (accel) accelPending_ = true;
    if (gyro) gyroPending_ = true;
    if (magn) magnPending_ = true;
    // The flags are set before awake_ is read: a frame that cleared awake_ and then found no flag
    // set leaves this sample to wake the pacer.
    if ((accel || gyro || magn) && !awake_.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { if (shown_) pacer_->start(); }, Qt::QueuedConnection);
}

bool ImuData::anyPending() const {
    return accelPending_ || gyroPending_ || magnPending_;
}

bool ImuData::publish() {
    bool announced = false;
    if (accelPending_.exchange(false)) {
        accel_->announce();
        announced = true;
    }
    if (gyroPending_.exchange(false)) {
        gyro_->announce();
        announced = true;
    }
    if (magnPending_.exchange(false)) {
        magn_->announce();
        announced = true;
    }
    return announced;
}

void ImuData::onFrame() {
    if (publish())
        return;
    // A running pacer has the window render frame after frame: it sleeps while samples change
    // nothing (a still device, a stream that stopped).
    awake_ = false;
    if (anyPending()) {
        awake_ = true;
        return;
    }
    pacer_->stop();
}

// The samples flow whether or not the view shows them.
void ImuData::control(bool enable) {
    shown_ = enable;
    awake_ = true;
    if (enable) {
        pacer_->start();
        notifySwitchedOn();
    } else {
        pacer_->stop();
    }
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
