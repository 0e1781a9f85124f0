// The language switch: a catalogue replaces the texts on screen at once, English brings the source
// texts back, and the language chosen last is back after a restart.
#include "viewer/src/translate_controller.h"
#include "tests/viewer/viewer_fixture.h"

#include <QQmlProperty>

namespace wq::test {
namespace {

const QString kEmptyState = QStringLiteral("No device: plug one in, or replay a recording.");

class LanguageTest : public ViewerFixture {
protected:
    QString emptyStateText() const { return QQmlProperty::read(findObject("emptyStateText"), "text").toString(); }

    void waitForMainPage() {
        ASSERT_TRUE(waitFor([this] { return findObject("emptyStateText") != nullptr; }, 5000));
    }

    // The catalogue stays installed in the application: the program's later tests read English.
    void TearDown() override {
        ViewerFixture::TearDown();
        TranslateController::instance(nullptr)->loadLanguage(TranslateController::English);
    }
};

TEST_F(LanguageTest, CataloguesReplaceTheTextsAndEnglishRestoresThem) {
    startViewer();
    waitForMainPage();
    ASSERT_EQ(emptyStateText(), kEmptyState);
    TranslateController* controller = TranslateController::instance(viewer->engine());
    controller->loadLanguage(TranslateController::French);
    EXPECT_EQ(emptyStateText(), QString::fromUtf8("Aucun appareil : branchez-en un ou rejouez un enregistrement."));
    controller->loadLanguage(TranslateController::Japanese);
    EXPECT_EQ(emptyStateText(), QString::fromUtf8("デバイスがありません：接続するか、記録を再生してください。"));
    controller->loadLanguage(TranslateController::English);
    EXPECT_EQ(emptyStateText(), kEmptyState);
    controller->loadLanguage(static_cast<TranslateController::Language>(7));
    EXPECT_EQ(emptyStateText(), kEmptyState);
}

TEST_F(LanguageTest, StoredLanguageIsBackAfterARestart) {
    startViewer();
    waitForMainPage();
    ASSERT_TRUE(QQmlProperty::write(findObject("settings"), "currentLanguageIndex", 2));
    stopViewer();
    TranslateController::instance(nullptr)->loadLanguage(TranslateController::English);

    startViewer();
    waitForMainPage();
    EXPECT_EQ(emptyStateText(), QString::fromUtf8("デバイスがありません：接続するか、記録を再生してください。"));
}

}  // namespace
}  // namespace wq::test
