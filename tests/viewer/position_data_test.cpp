// Position values for QML: one component compared fuzzily (1 in 100000), the whole vector exactly;
// a change signals the vector and then each component.
#include "viewer/src/position_data.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace wq::test {
namespace {

TEST(PositionDataTest, SetSignalsAllFourOnlyOnAChange) {
    PositionData position;
    QSignalSpy vector(&position, &PositionData::vectorChanged);
    QSignalSpy x(&position, &PositionData::xChanged);
    QSignalSpy y(&position, &PositionData::yChanged);
    QSignalSpy z(&position, &PositionData::zChanged);
    // A new position already equals the origin, so this call changes nothing and must stay silent.
    position.set(0, 0, 0);
    EXPECT_EQ(vector.count() + x.count() + y.count() + z.count(), 0);
    position.set(1, 0, 0);
    EXPECT_EQ(vector.count(), 1);
    EXPECT_EQ(x.count(), 1);
    // y and z stay 0 yet still signal: one change of the vector announces all three components.
    EXPECT_EQ(y.count(), 1);
    EXPECT_EQ(z.count(), 1);
    EXPECT_EQ(vector.takeFirst().at(0).value<QVector3D>(), QVector3D(1, 0, 0));
}

TEST(PositionDataTest, ComponentSettersIgnoreChangesBelowOneIn100000) {
    struct Row {
        double value;
        bool taken;
    };
    // Against 1.0, 1.000005 is off by half the tolerance and ignored, 1.0001 by ten times and
    // taken; 0.99999 pins the edge, where a difference of about 0.00001 already counts.
    const Row rows[] = {{1.000005, false}, {1.0001, true}, {0.99999, true}, {1.0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        PositionData position;
        position.set(1.0, 2.0, 3.0);
        QSignalSpy x(&position, &PositionData::xChanged);
        position.setX(row.value);
        EXPECT_EQ(x.count(), row.taken ? 1 : 0);
        // An exact comparison holds because the expected value is narrowed to float too.
        EXPECT_EQ(position.x(), row.taken ? static_cast<float>(row.value) : 1.0f);
        EXPECT_EQ(position.y(), 2.0f);
    }
}

}  // namespace
}  // namespace wq::test
