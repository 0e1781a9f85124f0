/*
 * Records synthetic grey frames through an AbstractImageData model and reads the videos and
 * snapshots back. numberedFrame() makes a picture that can be computed again from its number,
 * NumberedFrames hands whatever lies in `current` to the model, and readVideo() decodes a finished
 * file to grey. Path and source size must be set before recording is switched on, and recording is
 * switched off before a file is read. One test also calls recordFrame() on a second thread while
 * the main one switches.
 */
#include "viewer/src/abstract_image_data.h"

#include "tests/viewer/qt_messages.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Grey frames that differ from one number to the next: a ramp with a bright square moving on.
cv::Mat numberedFrame(int n, cv::Size size) {
    cv::Mat frame(size, CV_8UC1);
    // At n = 0 the pixel x = 30, y = 20 gets 10 + 10 = 20. The remainder keeps the ramp at 199 or
    // below, so the square at 250 stands out everywhere.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            frame.at<uchar>(y, x) = static_cast<uchar>((x / 3 + y / 2 + n) % 200);
    // The square moves 9 pixels per number and wraps before it would cross the right edge: at
    // width 64 the range is 24, so n = 3 puts it at 27 % 24 = 3. The width must exceed 40, or the
    // remainder has no valid divisor.
    cv::rectangle(frame, cv::Rect((n * 9) % (size.width - 40), size.height / 3, 40, 40), cv::Scalar(250),
                  cv::FILLED);
    return frame;
}

class NumberedFrames : public AbstractImageData {
public:
    NumberedFrames() : AbstractImageData(false, nullptr) {}

    cv::Mat toMat() override { return current; }
    QImage toQImage() override {
        if (current.empty())
            return {};
        // The QImage built here only borrows the pixels of `current`; copy() gives the result its
        // own, so it survives a change of frame. The step is passed because rows may be longer
        // than their visible pixels.
        return QImage(current.data, current.cols, current.rows, static_cast<int>(current.step),
                      QImage::Format_Grayscale8)
            .copy();
    }

    cv::Mat current;
};

struct ReadBack {
    bool opened = false;
    std::vector<cv::Mat> frames;  // grey
};

ReadBack readVideo(const QString& path) {
    ReadBack result;
    cv::VideoCapture capture(path.toStdString(), cv::CAP_FFMPEG);
    result.opened = capture.isOpened();
    cv::Mat frame;
    while (capture.read(frame)) {
        // A new Mat for each frame: copies of a Mat share pixels, so one reused outside the loop
        // would leave every entry of the vector showing the last picture.
        cv::Mat grey;
        // The capture delivers three-channel BGR even where the source was grey.
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        result.frames.push_back(grey);
    }
    return result;
}

}  // namespace

TEST(AbstractImageData, RecordedFramesReadBackThroughOpenCv) {
    QTemporaryDir dir;
    const QString path = dir.filePath("left.avi");
    NumberedFrames model;
    EXPECT_FALSE(model.recordFrame());
    model.setSourceWidth(640);
    model.setSourceHeight(400);
    model.setRecordPath(path);
    QSignalSpy recording(&model, &AbstractImageData::recordingChanged);
    model.setRecording(true);
    ASSERT_EQ(recording.count(), 1);
    for (int n = 0; n < 50; ++n) {
        model.current = numberedFrame(n, cv::Size(640, 400));
        ASSERT_TRUE(model.recordFrame()) << n;
    }
    model.setRecording(false);
    EXPECT_FALSE(model.recordFrame());

    const ReadBack video = readVideo(path);
    ASSERT_TRUE(video.opened);
    ASSERT_EQ(video.frames.size(), 50u);
    for (int n = 0; n < 50; ++n) {
        ASSERT_EQ(video.frames[n].size(), cv::Size(640, 400));
        // Compression may alter pixels, so likeness is measured instead of equality. 30 dB means a
        // mean squared error of 65, about 8 grey levels. As frame n is compared with picture n, a
        // lost or reordered frame shows up too.
        EXPECT_GE(cv::PSNR(video.frames[n], numberedFrame(n, cv::Size(640, 400))), 30.0) << n;
    }
}

TEST(AbstractImageData, FramesOfAnotherSizeAreSkipped) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rgb.avi");
    NumberedFrames model;
    model.setSourceWidth(320);
    model.setSourceHeight(200);
    model.setRecordPath(path);
    model.setRecording(true);
    int written = 0;
    for (int n = 0; n < 30; ++n) {
        // Frames 0 to 9 and 20 to 29 have the source size, 10 to 19 do not, so `written` ends at
        // 20. The last ten show that a refused frame does not end the recording.
        const bool small = n < 10 || n >= 20;
        model.current = numberedFrame(n, small ? cv::Size(320, 200) : cv::Size(640, 400));
        const bool recorded = model.recordFrame();
        EXPECT_EQ(recorded, small) << n;
        written += recorded;
    }
    // An empty picture is refused while recording is still on.
    model.current = cv::Mat();
    EXPECT_FALSE(model.recordFrame());
    model.setRecording(false);
    const ReadBack video = readVideo(path);
    ASSERT_TRUE(video.opened);
    EXPECT_EQ(static_cast<int>(video.frames.size()), written);
}

TEST(AbstractImageData, VideoWithoutPathOrSizeOpensNothing) {
    wq::test::takeQtMessages();
    NumberedFrames model;
    model.current = numberedFrame(0, cv::Size(64, 40));
    model.setRecording(true);
    // Debug lines: a warning would fail the test.
    EXPECT_TRUE(wq::test::sawQtMessage("Invalid video path"));
    EXPECT_TRUE(model.recording());
    EXPECT_FALSE(model.recordFrame());
    model.setRecording(false);

    QTemporaryDir dir;
    const QString path = dir.filePath("early.avi");
    model.setRecordPath(path);
    wq::test::ScopedExpectedWarning cannotOpen("Cannot open video file: " + path);
    model.setRecording(true);
    // A path alone is not enough: without a source size the attempt leaves both this debug line
    // and the warning expected above.
    EXPECT_TRUE(wq::test::sawQtMessage("Invalid image size 0 0"));
    EXPECT_EQ(cannotOpen.seen(), 1);
    EXPECT_TRUE(model.recording());
    EXPECT_FALSE(model.recordFrame());
    // Ignored while recording stays on, also after the failed open.
    model.setSourceWidth(64);
    model.setSourceHeight(40);
    model.setRecording(true);
    EXPECT_FALSE(model.recordFrame());
    // Only going off and on again tries to open the file anew, now with 64 × 40, which is also the
    // size of `current`.
    model.setRecording(false);
    model.setRecording(true);
    EXPECT_TRUE(model.recordFrame());
    model.setRecording(false);
}

TEST(AbstractImageData, SnapshotsSaveTheLatestFrame) {
    QTemporaryDir dir;
    NumberedFrames model;
    EXPECT_FALSE(model.save(dir.filePath("none.png")));
    model.current = numberedFrame(3, cv::Size(64, 40));
    const QString path = dir.filePath("left.png");
    ASSERT_TRUE(model.save(path));
    const QImage saved(path);
    // PNG loses nothing, so the pictures must be equal. The loaded one is converted first, since a
    // different pixel format alone would make the comparison fail.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_Grayscale8), model.toQImage());
}

// Frames arrive on a delivering thread while the GUI thread switches the video on and off.
TEST(AbstractImageData, SwitchingWhileFramesArriveClosesEveryFileReadable) {
    QTemporaryDir dir;
    NumberedFrames model;
    // Set before the producer starts and left alone afterwards, so the producer can read it
    // without a lock.
    model.current = numberedFrame(1, cv::Size(64, 40));
    model.setSourceWidth(64);
    model.setSourceHeight(40);
    std::atomic<bool> stop{false};
    std::atomic<int> recorded{0};
    std::thread producer([&] {
        while (!stop) {
            recorded += model.recordFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr int kSwitches = 200;
    for (int i = 0; i < kSwitches; ++i) {
        model.setRecordPath(dir.filePath(QString("%1.avi").arg(i)));
        model.setRecording(true);
        // Let at least one frame in, so that each file holds a picture. The first frame counted
        // from here may be one the producer began before the switch (into the last file); the
        // second began after the first was counted, so after the switch.
        const int before = recorded;
        // The wait is bounded at 2000 sleeps of a millisecond each; if frames stay away, the loop
        // goes on and the file's frame count below fails.
        for (int wait = 0; wait < 2000 && recorded < before + 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        model.setRecording(false);
    }
    stop = true;
    // Joined before the locals it captured by reference go away. No ASSERT may stand between start
    // and join: its early return would destroy a running std::thread, which terminates the
    // program.
    producer.join();
    for (int i = 0; i < kSwitches; ++i) {
        const ReadBack video = readVideo(dir.filePath(QString("%1.avi").arg(i)));
        EXPECT_TRUE(video.opened) << i;
        EXPECT_GE(video.frames.size(), 1u) << i;
    }
}
