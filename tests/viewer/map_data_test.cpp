// MapData on a fake SLAM stream: map points converted into the point buffer, counts, what empty
// maps do, and deliveries that change part of the map reaching the drawn buffer as ranges.
#include "viewer/src/map_data.h"

#include "tests/support/fake_slam.h"
#include "tests/viewer/event_loop.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/point_cloud_geometry.h"

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

#include <wq/slam.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using viewer::test::FakeSlam;

// The fixed seed gives the same points on every call, so a longer map starts with exactly the
// points of a shorter one: randomMap(7) begins with those of randomMap(5). Tests that use it can
// only tell such maps apart by their point count. Only vertices are filled in.
std::shared_ptr<const wq::SlamMap> randomMap(int n) {
    auto map = std::make_shared<wq::SlamMap>();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    for (int i = 0; i < n; ++i) map->vertices.push_back({u(random), u(random), u(random)});
    return map;
}


// The fake must be declared before the model, as members are initialised in declaration order and
// the model's initialiser takes the fake. The model sits in a unique_ptr so that a test can
// destroy it early while the fake is still there to be asked what it was called with.
class MapDataTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSlam> fake = std::make_shared<FakeSlam>();
    std::unique_ptr<MapData> model = std::make_unique<MapData>(fake);
};

TEST_F(MapDataTest, MapPointsBecomeTheFloatBuffer) {
    const auto map = randomMap(100000);
    QSignalSpy update(model->pointCloud(), &PointCloud::update);
    QSignalSpy count(model.get(), &MapData::pointCountChanged);
    // The map is delivered from a second thread that has ended before the event loop runs, so the
    // update is waited for on the test's thread rather than expected when emitMap returns.
    std::thread([&] { fake->emitMap(map); }).join();
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return update.count() == 1; }, 5000));

    // Three floats per point in x, y, z order, each cast from its double: 100000 points make
    // 300000 floats, or 1200000 bytes.
    std::vector<float> expected;
    for (const auto& v : map->vertices)
        for (double c : v) expected.push_back(static_cast<float>(c));
    const QByteArray points = model->pointCloud()->points();
    // Has to stop the test on a mismatch, since the memcmp below reads points.size() bytes from
    // both buffers.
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

    // Created after the first map was taken, so it counts only what the null and the empty map
    // cause.
    QSignalSpy update(model->pointCloud(), &PointCloud::update);
    fake->emitMap(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(update.count(), 0);
    EXPECT_EQ(model->pointCount(), 10);

    // Unlike the null pointer above, a map without vertices is a real delivery: it is announced
    // once and brings the 10 points down to 0.
    fake->emitMap(std::make_shared<wq::SlamMap>());
    QCoreApplication::processEvents();
    EXPECT_EQ(update.count(), 1);
    EXPECT_EQ(model->pointCount(), 0);
    EXPECT_EQ(model->pointCloud()->size(), 0);
    EXPECT_TRUE(model->pointCloud()->points().isEmpty());
}

TEST_F(MapDataTest, MapsArrivingFasterThanTheGuiTakesThemLeaveTheLatest) {
    for (int n : {5, 6, 7}) fake->emitMap(randomMap(n));
    // A spy made after the three deliveries still sees an update, because the cloud is changed in
    // the event loop and not inside emitMap. The single count shows that the maps of 5 and 6
    // points were never announced on their own.
    QSignalSpy update(model->pointCloud(), &PointCloud::update);
    QCoreApplication::processEvents();
    EXPECT_EQ(update.count(), 1);
    EXPECT_EQ(model->pointCount(), 7);
}

// Maps that grow, change a few points, shrink, replace every point, empty and grow again, once
// two at a time before the GUI thread takes them: after each, the cloud's points and the bytes
// the geometry draws are those of a buffer built from scratch from the latest map, and what was
// sent to the vertex buffer is the changed range alone (nothing when the map only shrank).
TEST_F(MapDataTest, PartlyChangedMapsReachTheDrawnBufferAsTheirChangedRange) {
    // One geometry stays attached through all the steps, so each step starts from the buffer the
    // previous one left behind.
    PointCloudGeometry geometry;
    geometry.setPointCloud(model->pointCloud());

    using Edit = std::function<void(std::vector<std::array<double, 3>>&)>;
    struct Step {
        std::string what;
        std::vector<Edit> maps;  // delivered in this order before the GUI thread runs
        // The latest upload, unchanged by a step that sends nothing: the vertex buffer set whole,
        // or the range sent.
        bool whole;
        // Both are counted in vertices, not bytes, and are not compared when whole is true.
        int offsetVertex;
        int vertices;
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    // The count is captured by value because the returned Edit runs long after this call has
    // ended. The random numbers are likewise drawn when the edit runs, not when the table is
    // built.
    auto append = [&](int n) {
        return Edit([&, n](std::vector<std::array<double, 3>>& v) {
            for (int i = 0; i < n; ++i) v.push_back({u(random), u(random), u(random)});
        });
    };
    // Shifts y by 0.25, enough to change the stored float. Every index must exist in the vector at
    // the moment the edit runs.
    auto move = [&](std::vector<int> indices) {
        return Edit([&, indices](std::vector<std::array<double, 3>>& v) {
            for (int i : indices) v[static_cast<std::size_t>(i)][1] += 0.25;
        });
    };
    auto truncate = [](int n) { return Edit([n](std::vector<std::array<double, 3>>& v) { v.resize(static_cast<std::size_t>(n)); }); };
    auto replaceAll = [&] {
        return Edit([&](std::vector<std::array<double, 3>>& v) {
            for (auto& p : v) p = {u(random), u(random), u(random)};
        });
    };
    const Edit same = [](std::vector<std::array<double, 3>>&) {};
    // The order matters, as each step edits the vertices left by the one before: 1000, 1050, 1050,
    // 1050, 600, 600, 0, 300, 310, 100, 120 and 4120 points. Moving points 10 and 20 gives one
    // range from 10 to 20, hence 11 vertices. Appending 20 to 100 points and moving point 50 gives
    // 50 to 119, hence 70.
    const std::vector<Step> steps = {
        {"first map", {append(1000)}, true, 0, 0},
        {"50 points appended", {append(50)}, false, 1000, 50},
        {"points 10 and 20 moved", {move({10, 20})}, false, 10, 11},
        {"the same map again", {same}, false, 10, 11},
        {"shrunk to 600: nothing sent", {truncate(600)}, false, 10, 11},
        {"every point replaced: set whole", {replaceAll()}, true, 0, 0},
        {"emptied", {truncate(0)}, true, 0, 0},
        {"300 new points: all of them", {append(300)}, true, 0, 0},
        {"two maps at once: 10 appended, then point 5 moved", {append(10), move({5})}, true, 0, 0},
        {"shrunk to 100 after point 200 moved, in one hand-over", {move({200}), truncate(100)}, true, 0, 0},
        {"then 20 appended and point 50 moved", {append(20), move({50})}, false, 50, 70},
        {"grown past the room", {append(4000)}, true, 0, 0},
    };

    std::vector<std::array<double, 3>> vertices;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const Edit& edit : step.maps) {
            edit(vertices);
            auto map = std::make_shared<wq::SlamMap>();
            // Each map gets its own copy, so a later edit in the same step cannot alter a map
            // already delivered.
            map->vertices = vertices;
            std::thread([&] { fake->emitMap(map); }).join();
        }
        // Runs once per step, after all its maps, so that a step with two maps has them both
        // waiting.
        QCoreApplication::processEvents();

        wq::SlamMap latest;
        latest.vertices = vertices;
        const QByteArray scratch = MapData::pointBuffer(latest);
        const int n = static_cast<int>(vertices.size());
        EXPECT_EQ(model->pointCount(), n);
        EXPECT_EQ(model->pointCloud()->size(), n);
        EXPECT_TRUE(model->pointCloud()->points() == scratch);
        ASSERT_EQ(geometry.vertexCount(), n);
        // A vertex is three 4-byte floats, 12 bytes. The buffer may be longer than the points in
        // use, as after the shrink to 600 that sends nothing, so only the first n * 12 bytes are
        // compared, here 7200. A buffer that is too short fails the comparison, since left() then
        // returns just what there is.
        const QByteArray drawn = geometry.attributes().at(0)->buffer()->data().left(n * 12);
        EXPECT_TRUE(drawn == scratch) << "the geometry draws other bytes";
        const auto& upload = geometry.lastUpload();
        EXPECT_EQ(upload.whole, step.whole);
        if (!step.whole) {
            EXPECT_EQ(upload.offsetBytes, step.offsetVertex * 12);
            EXPECT_EQ(upload.bytes, step.vertices * 12);
        }
    }
}

// The merge on its own: the changed range and the bytes, against a conversion from scratch.
TEST(MapDataMerge, ReturnsTheRangeWhoseBytesChanged) {
    // The expected range is half open, from first up to but not including end, in point indices of
    // the new map. An empty range is written as 0, 0.
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> before, after;
        int first, end;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // What counts is the stored float bytes, not equality of values: NaN differs from itself yet
    // is unchanged here, while 0 and -0 are equal yet count as a change. Points cut off by
    // shrinking are not part of the range, so it never reaches past the new size.
    const std::vector<Case> cases = {
        {"unchanged", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}, 0, 0},
        {"below float precision", {{1, 2, 3}}, {{1 + 1e-12, 2, 3}}, 0, 0},
        {"last moved", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 7}}, 1, 2},
        {"grown", {{1, 2, 3}}, {{1, 2, 3}, {0, 0, 0}, {7, 8, 9}}, 1, 3},
        {"shrunk", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}}, 0, 0},
        {"shrunk and first moved", {{1, 2, 3}, {4, 5, 6}}, {{0, 2, 3}}, 0, 1},
        {"from empty", {}, {{1, 2, 3}}, 0, 1},
        {"to empty", {{1, 2, 3}}, {}, 0, 0},
        {"NaN stays NaN", {{nan, 0, 0}}, {{nan, 0, 0}}, 0, 0},
        {"zero becomes minus zero", {{0, 0, 0}}, {{-0.0, 0, 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wq::SlamMap before, after;
        before.vertices = c.before;
        after.vertices = c.after;
        QByteArray floats = MapData::pointBuffer(before);
        // The merge works in place: floats goes in holding the old map and must come out identical
        // to a fresh conversion of the new one.
        const MapData::ChangedRange range = MapData::mergePoints(floats, after);
        EXPECT_TRUE(floats == MapData::pointBuffer(after));
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.end, c.end);
    }

    // Maps larger than the blocks compared at once, changed at block edges and far apart.
    for (const std::vector<int>& changed : std::vector<std::vector<int>>{{1023}, {1024}, {2047, 2048}, {0, 2999}, {1500}}) {
        SCOPED_TRACE(::testing::Message() << "changed " << changed.front() << " .. " << changed.back());
        wq::SlamMap before, after;
        for (int i = 0; i < 3000; ++i) before.vertices.push_back({0.001 * i, 1.0, 2.0});
        after = before;
        // Flips z from 2 to -2 in the chosen points alone; x and y stay as they were.
        for (int i : changed) after.vertices[static_cast<std::size_t>(i)][2] = -2.0;
        QByteArray floats = MapData::pointBuffer(before);
        const MapData::ChangedRange range = MapData::mergePoints(floats, after);
        EXPECT_TRUE(floats == MapData::pointBuffer(after));
        // One range covers everything from the first to the last changed point, including
        // unchanged ones between them: {2047, 2048} gives 2047 to 2049, and {0, 2999} gives 0 to
        // 3000 though just two points differ.
        EXPECT_EQ(range.first, changed.front());
        EXPECT_EQ(range.end, changed.back() + 1);
    }
}

TEST_F(MapDataTest, RegistersOnceAndUnregistersOnDestruction) {
    // Destroying the model while the fake lives on lets the call log show exactly one registration
    // followed by one unregistration.
    model.reset();
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"registerMapCallback", "unregisterMapCallback 0"}));
    fake->emitMap(randomMap(3));  // nothing left to reach
    try {
        // A null stream must make the constructor throw, so the FAIL after it is reached only if
        // no exception came.
        MapData none(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid Slam");
    }
}

}  // namespace
