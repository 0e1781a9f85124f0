/*
 * Drives an AbstractData model by hand and checks the frame rates it reports and the bytes it
 * writes to its text file. LineModel supplies the header and opens the two tick methods to the
 * tests, and contents() reads the file back as raw bytes for exact comparison. The rate test stops
 * the model's own timer and fires its timeout itself, so it need not wait for real seconds.
 */
#include "viewer/src/abstract_data.h"

#include "tests/viewer/qt_messages.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class LineModel : public AbstractData {
public:
    QString header;
    QString recordHeader() const override { return header; }
    using AbstractData::tick;
    using AbstractData::tick2;
};

// The marker text keeps a file that cannot be opened apart from an empty one, which would give an
// empty array.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

TEST(AbstractData, FrameRatesShowTheLastSecondAndFallToZeroOnce) {
    LineModel model;
    auto* timer = model.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    // With the real timer running, a timeout could fall between the ticks and split the 30 into
    // two periods.
    timer->stop();
    QSignalSpy rate(&model, &AbstractData::dataFrameRateChanged);
    QSignalSpy rate2(&model, &AbstractData::dataFrameRate2Changed);
    for (int i = 0; i < 30; ++i)
        model.tick();
    for (int i = 0; i < 12; ++i)
        model.tick2();
    QMetaObject::invokeMethod(timer, "timeout");
    ASSERT_EQ(rate.count(), 1);
    EXPECT_DOUBLE_EQ(rate.at(0).at(0).toDouble(), 30.0);
    EXPECT_DOUBLE_EQ(model.dataFrameRate(), 30.0);
    EXPECT_DOUBLE_EQ(model.dataFrameRate2(), 12.0);
    // Nothing ticked since the last timeout, so 30 falls to 0 and signals a second time; the two
    // timeouts after that leave 0 at 0 and stay silent.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(rate.count(), 2);
    EXPECT_DOUBLE_EQ(model.dataFrameRate(), 0.0);
    QMetaObject::invokeMethod(timer, "timeout");
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(rate.count(), 2);
    EXPECT_EQ(rate2.count(), 2);
}

TEST(AbstractData, TextRecordingWritesTheHeaderThenTheLinesAsGiven) {
    QTemporaryDir dir;
    const QString path = dir.filePath("poses.csv");
    LineModel model;
    model.header = "time,x,y,z";
    model.setRecordPath(path);
    QSignalSpy recording(&model, &AbstractData::recordingChanged);
    model.setRecording(true);
    // Switching to the state already held must neither signal again nor write a second header.
    model.setRecording(true);
    EXPECT_EQ(recording.count(), 1);
    // Text passes through unaltered: the \r\n keeps both characters, the accented letter becomes
    // its two UTF-8 bytes, and nothing is added after the line without an end or for the empty
    // one.
    const QString lines[] = {"1.5,0,0,0\n", "2,caf\u00e9,\t,\r\n", "no line end", ""};
    for (const QString& line : lines)
        model.write(line);
    model.setRecording(false);
    model.write("after\n");
    EXPECT_EQ(contents(path), QByteArray("time,x,y,z\n1.5,0,0,0\n2,caf\xc3\xa9,\t,\r\nno line end"));

    // A new recording truncates the file; no header, no header line.
    model.header.clear();
    model.setRecording(true);
    model.write("x");
    model.setRecording(false);
    EXPECT_EQ(contents(path), QByteArray("x"));
}

TEST(AbstractData, RecordingWithoutAUsableFileWritesNothing) {
    wq::test::takeQtMessages();
    LineModel model;
    model.setRecording(true);
    // recording() gives the state asked for, not whether a file is open.
    EXPECT_TRUE(model.recording());
    // A debug line: a warning would fail the test.
    EXPECT_TRUE(wq::test::sawQtMessage("Set file path before recoring"));
    model.write("dropped\n");
    model.setRecording(false);
    EXPECT_FALSE(model.recording());

    QTemporaryDir dir;
    const QString path = dir.filePath("missing/poses.csv");
    model.setRecordPath(path);
    // Stands before the switch because the warning is issued inside setRecording(true): opening a
    // file for writing does not create its missing folder.
    wq::test::ScopedExpectedWarning failed("Failed to open file: " + path);
    model.setRecording(true);
    EXPECT_TRUE(model.recording());
    EXPECT_EQ(failed.seen(), 1);
    model.write("dropped\n");
    EXPECT_FALSE(QFile::exists(path));
    model.setRecording(false);
}
