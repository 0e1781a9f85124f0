#include "viewer/src/fisheye_data.h"

#include "viewer/src/image_data.h"

FisheyeData::FisheyeData(QObject* parent) : AbstractImageData(parent) {}

FisheyeData::~FisheyeData() = default;

void FisheyeData::keep(int width, int height, const std::shared_ptr<const unsigned char>& data, int size) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    frame_ = {width, height, data, size};
}

FisheyeData::Frame FisheyeData::latest() const {
    std::lock_guard<std::mutex> lock(frameMutex_);
    return frame_;
}

void FisheyeData::setImage(int width, int height, std::shared_ptr<const unsigned char> data, int size) {
    tick();
    setSourceWidth(width);
    setSourceHeight(height);
    keep(width, height, data, size);
    image()->set(width, height, std::move(data), size);
}

void FisheyeData::setImage(int width, int height, std::shared_ptr<const unsigned char> data, int size,
                           QVector<QPoint> points) {
    tick();
    setSourceWidth(width);
    setSourceHeight(height);
    keep(width, height, data, size);
    image()->set(width, height, std::move(data), size, std::move(points));
}

void FisheyeData::setPoints(QVector<QPoint> points) { image()->setPoints(std::move(points)); }

void FisheyeData::setViewSize(int w, int h) { image()->setViewerSize(w, h); }

QImage FisheyeData::toQImage() {
    const Frame frame = latest();
    if (!frame.data || frame.width <= 0 || frame.height <= 0 ||
        static_cast<long long>(frame.size) < static_cast<long long>(frame.width) * frame.height)
        return {};
    // Rows of exactly width bytes; copy() detaches the image from the shared buffer.
    return QImage(frame.data.get(), frame.width, frame.height, frame.width, QImage::Format_Grayscale8).copy();
}
