// Start-up: the main page after the opening animation with no device.
#include "tests/viewer/viewer_fixture.h"

#include <QQmlProperty>

namespace wq::test {
namespace {

using StartUpTest = ViewerFixture;

TEST_F(StartUpTest, WithoutDeviceTheMainPageFollowsTheAnimation) {
    startViewer();
    // The animation item goes once the main page exists.
    ASSERT_TRUE(waitFor([this] { return findObject("mainPage") && !findObject("startAnimation"); }, 5000));

    QObject* selector = findObject("deviceSelector");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(QQmlProperty::read(selector, "displayText").toString(), "Add Source");
    EXPECT_EQ(QQmlProperty::read(selector, "count").toInt(), 0);
    EXPECT_FALSE(QQmlProperty::read(findObject("menuButton"), "enabled").toBool());
    EXPECT_FALSE(QQmlProperty::read(findObject("infoButton"), "enabled").toBool());
    EXPECT_EQ(QQmlProperty::read(findObject("swipeView"), "count").toInt(), 0);
    EXPECT_TRUE(QQmlProperty::read(findObject("replayButton"), "visible").toBool());
}

}  // namespace
}  // namespace wq::test
