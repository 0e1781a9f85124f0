// MapData on a fake SLAM stream: map points converted into the point buffer, counts, and what
// empty maps do.
#include "viewer/src/map_data.h"

#include "tests/support/fake_slam.h"
#include "tests/viewer/event_loop.h"
#include "viewer/src/point_cloud.h"

#include <wq/slam.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using viewer::test::FakeSlam;

std::shared_ptr<const wq::SlamMap> randomMap(int n) {
    auto map = std::make_shared<wq::SlamMap>();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    for (int i = 0; i < n; ++i) map->vertices.push_back({u(random), u(random), u(random)});
    return map;
}


class MapDataTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSlam> fake = std::make_shared<FakeSlam>();
    std::unique_ptr<MapData> model = std::make_unique<MapData>(fake);
};

TEST_F(MapDataTest, MapPointsBecomeTheFloatBuffer) {
    const auto map = randomMap(100000);
    QSignalSpy update(model->pointCloud(), &PointCloud::update);
    QSignalSpy count(model.get(), &MapData::pointCountChanged);
    std::thread([&] { fake->emitMap(map); }).join();
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return update.count() == 1; }, 5000));

    std::vector<float> expected;
    for (const auto& v : map->vertices)
        for (double c : v) expected.push_back(static_cast<float>(c));
    const QByteArray points = model->pointCloud()->points();
    ASSERT_EQ(points.size(), static_cast<int>(expected.size() * sizeof(float)));
    EXPECT_EQ(std::memcmp(points.constData(), expected.data(), points.size()), 0);
    EXPECT_EQ(model->pointCloud()->size(), 100000);
    EXPECT_EQ(model->pointCount(), 100000);
    EXPECT_EQ(count.count(), 1);
    EXPECT_TRUE(model->poses().isEmpty());
    EXPECT_EQ(model->keyframeCount(), 0);
}

TEST_F(MapDataTest, EmptyMapEmptiesTheBufferAndNoMapChangesNothing) {
    fake->emitMap(randomMap(10));
    QCoreApplication::processEvents();
    ASSERT_EQ(model->pointCount(), 10);

    QSignalSpy update(model->pointCloud(), &PointCloud::update);
    fake->emitMap(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(update.count(), 0);
    EXPECT_EQ(model->pointCount(), 10);

    fake->emitMap(std::make_shared<wq::SlamMap>());
    QCoreApplication::processEvents();
    EXPECT_EQ(update.count(), 1);
    EXPECT_EQ(model->pointCount(), 0);
    EXPECT_EQ(model->pointCloud()->size(), 0);
    EXPECT_TRUE(model->pointCloud()->points().isEmpty());
}

TEST_F(MapDataTest, MapsArrivingFasterThanTheGuiTakesThemLeaveTheLatest) {
    for (int n : {5, 6, 7}) fake->emitMap(randomMap(n));
    QSignalSpy update(model->pointCloud(), &PointCloud::update);
    QCoreApplication::processEvents();
    EXPECT_EQ(update.count(), 1);
    EXPECT_EQ(model->pointCount(), 7);
}

TEST_F(MapDataTest, RegistersOnceAndUnregistersOnDestruction) {
    model.reset();
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"registerMapCallback", "unregisterMapCallback 0"}));
    fake->emitMap(randomMap(3));  // nothing left to reach
    try {
        MapData none(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid Slam");
    }
}

}  // namespace
