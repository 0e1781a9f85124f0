// The French, Chinese and Japanese catalogues hold an entry for every text of the user interface
// marked for translation: each qsTr literal of the program's QML files and each tr or translate
// literal of its classes, looked up in the compiled catalogues as the running program does.
#include "tests/viewer/viewer_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <set>
#include <utility>

namespace wq::test {
namespace {

using Entry = std::pair<QString, QString>;  // context, source text

// A string literal's text as the QML and C++ sources write it, escapes resolved.
QString unescaped(QString text) {
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return text;
}

// A literal, or in C++ adjacent literals that the compiler joins, as the first group.
const QRegularExpression kQsTr(QString::fromLatin1(R"re(qsTr\(\s*("(?:[^"\\]|\\.)*"))re"));
const QRegularExpression kTr(QString::fromLatin1(R"re(\btr\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re"));
const QRegularExpression kTranslate(QString::fromLatin1(
    R"re(translate\(\s*("(?:[^"\\]|\\.)*")\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re"));
const QRegularExpression kPiece(QString::fromLatin1(R"re("((?:[^"\\]|\\.)*)")re"));

// The text of one literal or of adjacent ones.
QString literalText(const QString& literals) {
    QString text;
    for (auto piece = kPiece.globalMatch(literals); piece.hasNext();) {
        text += unescaped(piece.next().captured(1));
    }
    return text;
}

std::set<Entry> qmlEntries() {
    std::set<Entry> entries;
    QDirIterator it(QStringLiteral(":/"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        const QString context = QFileInfo(path).completeBaseName();
        for (auto match = kQsTr.globalMatch(text); match.hasNext();) {
            entries.insert({context, literalText(match.next().captured(1))});
        }
    }
    return entries;
}

// "replay_source.cpp" holds the members of ReplaySource, whose tr() texts live in that context.
QString classOfFile(const QString& baseName) {
    QString name;
    for (const QString& part : baseName.split(QLatin1Char('_'))) {
        name += part.left(1).toUpper() + part.mid(1);
    }
    return name;
}

std::set<Entry> sourceEntries() {
    std::set<Entry> entries;
    QDirIterator it(QString::fromUtf8(WQ_VIEWER_SOURCE_DIR), {QStringLiteral("*.cpp")}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        const QString context = classOfFile(QFileInfo(path).completeBaseName());
        for (auto match = kTr.globalMatch(text); match.hasNext();) {
            entries.insert({context, literalText(match.next().captured(1))});
        }
        for (auto match = kTranslate.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            entries.insert({literalText(m.captured(1)), literalText(m.captured(2))});
        }
    }
    return entries;
}

using CataloguesTest = ViewerFixture;

TEST_F(CataloguesTest, EveryMarkedTextHasAnEntryInEachCatalogue) {
    startViewer();  // registers the program's resources
    const std::set<Entry> qml = qmlEntries();
    const std::set<Entry> classes = sourceEntries();
    // The scan sees the texts of the window and of the replay's messages.
    ASSERT_GT(qml.size(), 120u);
    ASSERT_TRUE(qml.count({QStringLiteral("SlamView"), QStringLiteral("Lost")}));
    ASSERT_TRUE(classes.count({QStringLiteral("main"), QStringLiteral("Show console")}));
    for (const char* language : {"fr_FR", "zh_CN", "ja_JP"}) {
        SCOPED_TRACE(language);
        QTranslator catalogue;
        ASSERT_TRUE(catalogue.load(QStringLiteral(":/viewer_%1.qm").arg(QLatin1String(language))));
        for (const std::set<Entry>* entries : {&qml, &classes}) {
            for (const auto& [context, source] : *entries) {
                EXPECT_FALSE(catalogue.translate(context.toUtf8().constData(), source.toUtf8().constData()).isEmpty())
                    << context.toStdString() << ": \"" << source.toStdString() << "\" has no entry";
            }
        }
    }
}

}  // namespace
}  // namespace wq::test
