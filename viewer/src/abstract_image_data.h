// `AbstractImageData`: the base of the image stream models: source size, the frame holder,
// snapshots of the last frame and video recording into AVI files.
#pragma once

#include "viewer/src/abstract_data.h"
#include "viewer/src/image_data.h"

#include <QImage>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace cv {
class VideoWriter;
}

class AbstractImageData : public AbstractData {
    Q_OBJECT
    Q_PROPERTY(int sourceWidth READ sourceWidth WRITE setSourceWidth NOTIFY sourceWidthChanged)
    Q_PROPERTY(int sourceHeight READ sourceHeight WRITE setSourceHeight NOTIFY sourceHeightChanged)
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)

public:
    // colour: whether video frames have three channels (BGR) rather than one.
    AbstractImageData(bool colour, QObject* parent);
    // A model of one-channel frames.
    explicit AbstractImageData(QObject* parent = nullptr);
    ~AbstractImageData() override;

    int sourceWidth() const;
    int sourceHeight() const;
    ImageData* image() const;

    // The latest frame as a self-contained image, for snapshots.
    virtual QImage toQImage() = 0;
    // The latest frame for the video writer: 8-bit, one channel or BGR by the colour flag.
    virtual cv::Mat toMat() = 0;

    // Frames per second written into the header of the next video file.
    void setVideoFrameRate(int framesPerSecond);
    int videoFrameRate() const;

    // Writes the latest frame to the open video; called by the subclasses after each frame while
    // recording. False when no video is open, the frame is empty or its size is not the video's.
    bool recordFrame();

signals:
    void recordingChanged(bool recording);
    void sourceWidthChanged(int sourceWidth);
    void sourceHeightChanged(int sourceHeight);
    void imageChanged(ImageData* image);

public slots:
    void setRecording(bool recording) override;
    void setSourceWidth(int sourceWidth);
    void setSourceHeight(int sourceHeight);
    virtual bool save(QString path);

private:
    std::atomic<int> m_sourceWidth{0};
    std::atomic<int> m_sourceHeight{0};
    ImageData* m_image = nullptr;
    const bool m_colour;
    std::atomic<int> m_videoFrameRate{100};
    // Guards m_videoWriter and m_videoSize: a frame is never written while the writer is
    // created or destroyed.
    std::mutex m_videoMutex;
    std::unique_ptr<cv::VideoWriter> m_videoWriter;
    cv::Size m_videoSize;
};
