#include "viewer/src/imu_axis_data.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>

namespace {

// Records the names of the signals of one axis object in emission order.
struct AxisSignals {
    explicit AxisSignals(ImuAxisData* axis) {
        QObject::connect(axis, &ImuAxisData::vectorChanged, [this](QVector3D) { names << "vector"; });
        QObject::connect(axis, &ImuAxisData::xChanged, [this](double) { names << "x"; });
        QObject::connect(axis, &ImuAxisData::yChanged, [this](double) { names << "y"; });
        QObject::connect(axis, &ImuAxisData::zChanged, [this](double) { names << "z"; });
    }
    QStringList names;
};

TEST(ImuAxisData, SetEmitsTheFourSignalsInOrderOnlyForAChangedSample) {
    ImuAxisData axis;
    AxisSignals spy(&axis);
    axis.set(1.0, 2.0, 3.0);
    EXPECT_EQ(spy.names, QStringList({"vector", "x", "y", "z"}));
    spy.names.clear();
    axis.set(1.0, 2.0, 3.0);
    EXPECT_TRUE(spy.names.isEmpty());
    // A change below float precision is no change: components are stored as float.
    axis.set(1.0 + 1e-12, 2.0, 3.0);
    EXPECT_TRUE(spy.names.isEmpty());
    axis.set(1.0, 2.0, 3.5);
    EXPECT_EQ(spy.names, QStringList({"vector", "x", "y", "z"}));
    EXPECT_DOUBLE_EQ(axis.z(), 3.5);
    EXPECT_EQ(axis.vector(), QVector3D(1.f, 2.f, 3.5f));
}

TEST(ImuAxisData, SingleComponentSettersEmitTheirSignalThenTheVector) {
    ImuAxisData axis;
    AxisSignals spy(&axis);
    axis.setY(4.0);
    axis.setY(4.0);  // no comparison: emits again
    EXPECT_EQ(spy.names, QStringList({"y", "vector", "y", "vector"}));
    EXPECT_EQ(axis.vector(), QVector3D(0.f, 4.f, 0.f));
}

TEST(ImuAxisData, AReaderNeverMixesTwoSamples) {
    ImuAxisData axis;
    std::atomic<bool> done{false};
    // Samples (k, -k, 2k) from the delivering thread; the GUI side reads whole vectors.
    std::thread writer([&] {
        for (int k = 1; k <= 20000; ++k)
            axis.set(k, -k, 2.0 * k);
        done = true;
    });
    int mixed = 0;
    while (!done) {
        const QVector3D v = axis.vector();
        if (v.y() != -v.x() || v.z() != 2 * v.x())
            ++mixed;
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(axis.vector(), QVector3D(20000.f, -20000.f, 40000.f));
}

}  // namespace
