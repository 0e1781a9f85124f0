// PlanesData and its JSON form: palette entries by identifier, deliveries from a SLAM thread and
// the clears the stream refuses or throws on.
#include "viewer/src/planes_data.h"

#include "tests/support/fake_slam.h"
#include "tests/viewer/event_loop.h"
#include "tests/viewer/qt_messages.h"

#include <wq/slam.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace {

using viewer::test::FakeSlam;

wq::Plane plane(const std::string& id) {
    wq::Plane p;
    p.id = id;
    p.points = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {1.0, 0.0, 1.25}};
    return p;
}

std::shared_ptr<const std::vector<wq::Plane>> planes(std::vector<wq::Plane> list) {
    return std::make_shared<const std::vector<wq::Plane>>(std::move(list));
}


TEST(PlanesToJson, IdentifiersPickThePaletteEntry) {
    // Entry 3 is (0, 130, 200), entry 14 (128, 0, 0), entry 0 (230, 25, 75).
    struct Case {
        const char* id;
        const char* color;
    };
    const std::vector<Case> cases = {
        {"3", "#0082c8"}, {"21", "#0082c8"}, {"x", "#e6194b"}, {"-4", "#800000"}, {"", "#e6194b"}, {"17", "#ffd7b4"},
    };
    for (const Case& c : cases) {
        const QJsonArray json = planesToJson({plane(c.id)});
        ASSERT_EQ(json.size(), 1);
        const QJsonObject o = json.at(0).toObject();
        EXPECT_EQ(o.value("color").toString().toStdString(), c.color) << "id " << c.id;
        EXPECT_EQ(o.value("name").toString().toStdString(), c.id);
    }
}

TEST(PlanesToJson, PointsAreTheBorderPolygonInOrder) {
    const QJsonArray json = planesToJson({plane("1"), plane("2")});
    ASSERT_EQ(json.size(), 2);
    EXPECT_EQ(json.at(1).toObject().value("name").toString(), "2");
    const QJsonArray points = json.at(0).toObject().value("points").toArray();
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points.at(2).toArray(), (QJsonArray{1.0, 0.0, 1.25}));
}

class PlanesDataTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSlam> fake = std::make_shared<FakeSlam>();
    std::unique_ptr<PlanesData> model = std::make_unique<PlanesData>(fake);
};

TEST_F(PlanesDataTest, PlanesFromASlamThreadReachTheirArray) {
    QSignalSpy tof(model.get(), &PlanesData::tofPlanesChanged);
    QSignalSpy stereo(model.get(), &PlanesData::stereoPlanesChanged);
    std::thread([this] { fake->emitTofPlanes(planes({plane("3"), plane("5")})); }).join();
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return tof.count() == 1; }, 3000));
    EXPECT_EQ(model->tofPlanes().size(), 2);
    EXPECT_EQ(stereo.count(), 0);

    std::thread([this] { fake->emitStereoPlanes(planes({plane("4")})); }).join();
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return stereo.count() == 1; }, 3000));
    EXPECT_EQ(model->stereoPlanes().at(0).toObject().value("name").toString(), "4");

    fake->emitStereoPlanes(nullptr);
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return stereo.count() == 2; }, 3000));
    EXPECT_TRUE(model->stereoPlanes().isEmpty());
}

TEST_F(PlanesDataTest, ClearsKeepThePlanesUnlessTheStreamAccepts) {
    fake->emitTofPlanes(planes({plane("3")}));
    fake->emitStereoPlanes(planes({plane("4")}));
    QCoreApplication::processEvents();

    fake->clearResult = false;
    EXPECT_FALSE(model->clearTofPlanes());
    EXPECT_FALSE(model->clearStereoPlanes());
    EXPECT_EQ(model->tofPlanes().size(), 1);
    EXPECT_EQ(model->stereoPlanes().size(), 1);

    fake->clearResult = true;
    fake->throwOnReset = true;
    {
        wq::test::ScopedExpectedWarning warning("clear not implemented");
        EXPECT_FALSE(model->clearTofPlanes());
        EXPECT_EQ(warning.seen(), 1);
    }
    EXPECT_EQ(model->tofPlanes().size(), 1);

    fake->throwOnReset = false;
    QSignalSpy tof(model.get(), &PlanesData::tofPlanesChanged);
    EXPECT_TRUE(model->clearTofPlanes());
    EXPECT_TRUE(model->tofPlanes().isEmpty());
    EXPECT_EQ(tof.count(), 1);
    EXPECT_EQ(model->stereoPlanes().size(), 1);
}

TEST_F(PlanesDataTest, RegistersBothAndReleasesThemWithAStop) {
    model.reset();
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"registerStereoPlanesCallback", "registerTofPlanesCallback",
                                                       "unregisterStereoPlanesCallback 0",
                                                       "unregisterTofPlanesCallback 0", "stop"}));
    try {
        PlanesData none(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid Slam");
    }
}

}  // namespace
