/*
 * Extends the recording switch to video: setRecording opens or closes a writer, and recordFrame
 * feeds it the picture that toMat supplies. Both hold m_videoMutex, so the writer cannot be
 * released during a write. Source size and frame rate are read when recording starts and stay
 * fixed for that video, so they must be set beforehand.
 */
#include "viewer/src/abstract_image_data.h"

#include <QDebug>

#include <opencv2/videoio.hpp>

AbstractImageData::AbstractImageData(bool colour, QObject* parent)
    : AbstractData(parent), m_image(new ImageData(this)), m_colour(colour) {}

AbstractImageData::AbstractImageData(QObject* parent) : AbstractImageData(false, parent) {}

AbstractImageData::~AbstractImageData() {
    m_image->deleteLater();
    std::lock_guard lock(m_videoMutex);
    if (m_videoWriter) {
        m_videoWriter->release();
        m_videoWriter.reset();
    }
}

int AbstractImageData::sourceWidth() const { return m_sourceWidth; }
int AbstractImageData::sourceHeight() const { return m_sourceHeight; }
ImageData* AbstractImageData::image() const { return m_image; }

// Takes effect at the next start of a recording, since an open writer keeps its rate.
void AbstractImageData::setVideoFrameRate(int framesPerSecond) { m_videoFrameRate = framesPerSecond; }
int AbstractImageData::videoFrameRate() const { return m_videoFrameRate; }

// The exchange makes the test and the store one step, so repeating the same width emits nothing.
void AbstractImageData::setSourceWidth(int sourceWidth) {
    if (m_sourceWidth.exchange(sourceWidth) != sourceWidth)
        emit sourceWidthChanged(sourceWidth);
}

void AbstractImageData::setSourceHeight(int sourceHeight) {
    if (m_sourceHeight.exchange(sourceHeight) != sourceHeight)
        emit sourceHeightChanged(sourceHeight);
}

// Replaces the text-file handling of the base class and uses only its flag. The signal goes out
// before the lock, so a directly connected slot can call recordFrame without deadlock.
void AbstractImageData::setRecording(bool recording) {
    if (!storeRecording(recording))
        return;
    emit recordingChanged(recording);
    std::lock_guard lock(m_videoMutex);
    // Switching off closes an open video even when its path was cleared in the meantime.
    if (!recording && m_videoWriter) {
        m_videoWriter->release();
        m_videoWriter.reset();
    }
    if (recordPath().isEmpty()) {
        qDebug() << "Invalid video path";
        return;
    }
    if (!recording)
        return;
    const int width = m_sourceWidth;
    const int height = m_sourceHeight;
    if (width <= 0 || height <= 0)
        qDebug() << "Invalid image size" << width << height;
    const QByteArray path = recordPath().toLocal8Bit();
    // Opened in a local first: m_videoWriter is set only once the video is open, so recordFrame
    // needs no more than a null test.
    auto writer = std::make_unique<cv::VideoWriter>();
    try {
        writer->open(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', '2', '6', '4'),
                     m_videoFrameRate.load(), cv::Size(width, height), m_colour);
    } catch (const cv::Exception& e) {
        qDebug().noquote() << e.what();
    }
    if (!writer->isOpened()) {
        qWarning().noquote() << "Cannot open video file:" << recordPath();
        return;
    }
    m_videoWriter = std::move(writer);
    m_videoSize = cv::Size(width, height);
}

// Lock order: m_videoMutex, then whatever toMat takes (the frame lock of an ImageData).
bool AbstractImageData::recordFrame() {
    std::lock_guard lock(m_videoMutex);
    if (!m_videoWriter)
        return false;
    const cv::Mat frame = toMat();
    // A video started at 640x480 skips a 320x240 frame and returns false, as it does for a wrong
    // channel count: three are needed for colour, one otherwise.
    if (frame.empty() || frame.size() != m_videoSize || frame.channels() != (m_colour ? 3 : 1))
        return false;
    m_videoWriter->write(frame);
    return true;
}

// QImage picks the file format from the path's suffix and returns false when it cannot write.
bool AbstractImageData::save(QString path) { return toQImage().save(path); }
