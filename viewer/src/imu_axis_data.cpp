/*
 * Keeps one three-component vector behind a mutex and announces its changes through Qt signals.
 * The slots store and emit in one call, while store and announce split the two, so one thread can
 * write samples and another can emit later at its own pace. Readers take the same lock for each
 * access, and signals are emitted after it is released.
 */
#include "viewer/src/imu_axis_data.h"

ImuAxisData::ImuAxisData(QObject* parent) : QObject(parent) {}

double ImuAxisData::x() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_.x();
}

double ImuAxisData::y() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_.y();
}

double ImuAxisData::z() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_.z();
}

QVector3D ImuAxisData::vector() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
}

// Returns the copy made under the same lock as the write, so a setter's two signals agree even if
// another thread stores in between.
QVector3D ImuAxisData::storeComponent(int index, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_[index] = static_cast<float>(value);
    return value_;
}

void ImuAxisData::setX(double x) {
    const QVector3D stored = storeComponent(0, x);
    emit xChanged(stored.x());
    emit vectorChanged(stored);
}

void ImuAxisData::setY(double y) {
    const QVector3D stored = storeComponent(1, y);
    emit yChanged(stored.y());
    emit vectorChanged(stored);
}

void ImuAxisData::setZ(double z) {
    const QVector3D stored = storeComponent(2, z);
    emit zChanged(stored.z());
    emit vectorChanged(stored);
}

void ImuAxisData::set(double x, double y, double z) {
    setVector(QVector3D(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

void ImuAxisData::setVector(QVector3D vector) {
    {
        // The lock ends before the signals: a directly connected slot that reads x() would
        // otherwise lock this non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(mutex_);
        // Exact comparison: QVector3D's operator== is fuzzy.
        if (value_.x() == vector.x() && value_.y() == vector.y() && value_.z() == vector.z())
            return;
        value_ = vector;
    }
    // Signals carry this sample even if another one is stored meanwhile.
    emit vectorChanged(vector);
    emit xChanged(vector.x());
    emit yChanged(vector.y());
    emit zChanged(vector.z());
}

// Compares after narrowing to float, so a difference lost in rounding counts as unchanged, while a
// NaN component always counts as changed.
bool ImuAxisData::store(double x, double y, double z) {
    const QVector3D vector(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    std::lock_guard<std::mutex> lock(mutex_);
    if (value_.x() == vector.x() && value_.y() == vector.y() && value_.z() == vector.z())
        return false;
    value_ = vector;
    return true;
}

void ImuAxisData::announce() {
    // One snapshot feeds all four signals; vector() takes the lock itself, so it must not be held
    // here.
    const QVector3D stored = vector();
    emit vectorChanged(stored);
    emit xChanged(stored.x());
    emit yChanged(stored.y());
    emit zChanged(stored.z());
}
