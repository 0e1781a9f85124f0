// `FisheyeData`: the image model of one fisheye camera: its latest 8-bit grey image with the
// keypoints drawn over it, for the painter, snapshots and video recording.
#pragma once

#include "viewer/src/abstract_image_data.h"

#include <QImage>
#include <QPoint>
#include <QVector>

#include <memory>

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

    // Self-contained copies of the latest image; null / empty before the first one and for a
    // buffer shorter than width × height.
    QImage toQImage() override;
    cv::Mat toMat() override;

private:
    void afterFrame();
};
