// `FisheyeData`: the image model of one fisheye camera: its latest 8-bit grey image with the
// keypoints drawn over it, for the painter, snapshots and video recording.
#pragma once

#include "viewer/src/abstract_image_data.h"

#include <QImage>
#include <QPoint>
#include <QVector>

#include <memory>
#include <mutex>

class FisheyeData : public AbstractImageData {
    Q_OBJECT

public:
    explicit FisheyeData(QObject* parent = nullptr);
    ~FisheyeData() override;

    // Called on the delivering thread for each frame; `size` is the buffer's byte count.
    void setImage(int width, int height, std::shared_ptr<const unsigned char> data, int size);
    void setImage(int width, int height, std::shared_ptr<const unsigned char> data, int size,
                  QVector<QPoint> points);
    void setPoints(QVector<QPoint> points);
    void setViewSize(int w, int h);

    // A self-contained copy of the latest image; null before the first one, and for a buffer
    // shorter than width × height.
    QImage toQImage();

private:
    struct Frame {
        int width = 0;
        int height = 0;
        std::shared_ptr<const unsigned char> data;
        int size = 0;
    };

    void keep(int width, int height, const std::shared_ptr<const unsigned char>& data, int size);
    Frame latest() const;

    // The frame the image object holds, shared with it, for the copies.
    mutable std::mutex frameMutex_;
    Frame frame_;
};
