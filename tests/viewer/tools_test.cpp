// The QML utilities against Eigen and the file system: a translation then a rotation as one
// matrix, points mapped through it, inverse quaternions, and the parts of file URLs.
#include "viewer/src/tools.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>
#include <string>

namespace wq::test {
namespace {

// Eigen works in doubles and the tools in floats, so each pose is computed twice, independently,
// and the results need only agree within a tolerance.
TEST(ToolsTest, ApplyAndMapVectorMatchAnIsometry) {
    Tools tools;
    // The fixed seed replays the same stream of draws on each run. Which draw becomes x, y or z is
    // left to the compiler, since argument evaluation order is unspecified; both sides use the
    // same values, so the check does not depend on it.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int k = 0; k < 50; ++k) {
        const Eigen::Vector3d t(unit(random), unit(random), unit(random));
        // Both quaternion constructors take w first. The length must be 1 for the quaternion to
        // stand for a pure rotation.
        const Eigen::Quaterniond q = Eigen::Quaterniond(unit(random), unit(random), unit(random), unit(random)).normalized();
        const Eigen::Vector3d p(unit(random) * 5, unit(random) * 5, unit(random) * 5);
        Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
        // Each call multiplies on the right, so the pose is T * R: a point is rotated first, then
        // moved by t. In the other order t itself would be rotated.
        pose.translate(t);
        pose.rotate(q);
        const QQuaternion qq(static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                             static_cast<float>(q.z()));
        const QMatrix4x4 m = tools.apply(QVector3D(t.x(), t.y(), t.z()), qq);
        const QVector3D mapped = tools.mapVector(m, QVector3D(p.x(), p.y(), p.z()));
        const Eigen::Vector3d expected = pose * p;
        EXPECT_LT((Eigen::Vector3d(mapped.x(), mapped.y(), mapped.z()) - expected).norm(), 1e-4) << k;

        const QVector3D rotated = tools.rotatedVector(tools.inverted(qq), QVector3D(p.x(), p.y(), p.z()));
        const Eigen::Vector3d back = q.inverse() * p;
        EXPECT_LT((Eigen::Vector3d(rotated.x(), rotated.y(), rotated.z()) - back).norm(), 1e-4) << k;
    }
}

TEST(ToolsTest, MapVectorDividesByW) {
    Tools tools;
    QMatrix4x4 m;
    // A new QMatrix4x4 is the identity, so only w changes: (2, 4, 6) maps to (2, 4, 6) with w = 2,
    // and the division gives (1, 2, 3).
    m(3, 3) = 2.0f;
    EXPECT_EQ(tools.mapVector(m, QVector3D(2, 4, 6)), QVector3D(1, 2, 3));
}

TEST(ToolsTest, FileUrlParts) {
    Tools tools;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space in both the folder and the file name shows up any part returned percent-encoded,
    // as "a%20b".
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a b")));
    const QString file = dir.path() + QStringLiteral("/a b/model file.json");
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QUrl url = QUrl::fromLocalFile(file);
    EXPECT_EQ(tools.filename(url), QStringLiteral("model file.json"));
    EXPECT_EQ(tools.filepath(url), file);
    EXPECT_EQ(tools.folder(url), dir.path() + QStringLiteral("/a b"));
    EXPECT_EQ(tools.folderUrl(url), QUrl::fromLocalFile(dir.path() + QStringLiteral("/a b")));
    EXPECT_TRUE(tools.fileExists(url));
    EXPECT_FALSE(tools.fileExists(QUrl::fromLocalFile(dir.path() + QStringLiteral("/a b/none.json"))));
}

// The documentation button's target in an installed tree, a system-wide index, a build tree
// inside its checkout, one outside it (the checkout given) and a folder with none: the first found
// in that order, or nothing (the button is then hidden).
TEST(ToolsTest, DocumentationUrlPicksTheFirstDocumentFound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    // An ASSERT in the lambda leaves only the lambda: the failure is recorded and the test carries
    // on with the next file.
    auto touch = [&](const QString& relative) {
        ASSERT_TRUE(root.mkpath(QFileInfo(root.filePath(relative)).path()));
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch(QStringLiteral("installed/bin/wqsdk-viewer"));
    touch(QStringLiteral("installed/share/doc/wqsdk/index.html"));
    // With both documents in one folder, the first row shows that index.html wins over README.md.
    touch(QStringLiteral("installed/share/doc/wqsdk/README.md"));
    touch(QStringLiteral("readme-only/bin/wqsdk-viewer"));
    touch(QStringLiteral("readme-only/share/doc/wqsdk/README.md"));
    touch(QStringLiteral("source/README.md"));
    touch(QStringLiteral("source/build/viewer/wqsdk-viewer"));
    touch(QStringLiteral("elsewhere/build/viewer/wqsdk-viewer"));
    touch(QStringLiteral("system/index.html"));
    touch(QStringLiteral("bare/deep/a/b/c/d/wqsdk-viewer"));
    const QString system = root.filePath(QStringLiteral("system/index.html"));
    // This path is never created, so rows using it behave as on a system without an index.
    const QString none = root.filePath(QStringLiteral("system/missing.html"));
    struct Row {
        const char* programDir;
        QString systemIndex;
        const char* sourceDir;  // relative to the folder, empty for none
        const char* expected;   // relative to the folder, empty for none
    };
    // The same program folder recurs with one input changed. For readme-only/bin the system index
    // wins while it exists; once it is missing, the README installed beside the program is taken,
    // even though a source folder is given.
    const Row rows[] = {
        {"installed/bin", system, "source", "installed/share/doc/wqsdk/index.html"},
        {"readme-only/bin", system, "", "system/index.html"},
        {"readme-only/bin", none, "source", "readme-only/share/doc/wqsdk/README.md"},
        {"source/build/viewer", none, "", "source/README.md"},
        {"elsewhere/build/viewer", none, "source", "source/README.md"},
        {"elsewhere/build/viewer", none, "", ""},
        {"bare/deep/a/b/c/d", none, "bare", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.programDir) + " from " + row.sourceDir);
        // An empty entry must become a null string, because root.filePath("") would name the
        // temporary folder itself.
        const QString source = *row.sourceDir == '\0' ? QString() : root.filePath(QLatin1String(row.sourceDir));
        const QUrl url = Tools::documentationUrl(root.filePath(QLatin1String(row.programDir)), row.systemIndex, source);
        if (*row.expected == '\0') {
            EXPECT_TRUE(url.isEmpty()) << url.toString().toStdString();
        } else {
            EXPECT_EQ(url, QUrl::fromLocalFile(QFileInfo(root.filePath(QLatin1String(row.expected))).absoluteFilePath()));
        }
    }
}

}  // namespace
}  // namespace wq::test
