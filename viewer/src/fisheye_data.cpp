/*
 * Feeds fisheye frames into the shared ImageData holder and hands out independent copies of the
 * latest one. Each setImage() updates the source size, stores the frame and then gives the
 * recorder its turn. The readers take one snapshot through frame(), so size and pixels belong
 * together.
 */
#include "viewer/src/fisheye_data.h"

#include "viewer/src/image_data.h"

namespace {

// The product is formed in 64 bits, so large sizes cannot overflow. A 640 x 400 image needs at
// least 256000 bytes; a longer buffer is accepted.
bool holdsWholeImage(const ImageData::Frame& frame) {
    return frame.data && frame.width > 0 && frame.height > 0 &&
           static_cast<long long>(frame.dataSize) >= static_cast<long long>(frame.width) * frame.height;
}

}  // namespace

FisheyeData::FisheyeData(QObject* parent) : AbstractImageData(false, parent) { setVideoFrameRate(100); }

FisheyeData::~FisheyeData() = default;

// Keypoints from an earlier call stay in place; the overload with points replaces them together
// with the frame.
void FisheyeData::setImage(int width, int height, std::shared_ptr<const unsigned char> data, int size) {
    tick();
    setSourceWidth(width);
    setSourceHeight(height);
    image()->set(width, height, std::move(data), size);
    afterFrame();
}

void FisheyeData::setImage(int width, int height, std::shared_ptr<const unsigned char> data, int size,
                           QVector<QPoint> points) {
    tick();
    setSourceWidth(width);
    setSourceHeight(height);
    image()->set(width, height, std::move(data), size, std::move(points));
    afterFrame();
}

void FisheyeData::afterFrame() {
    if (recording()) {
        recordFrame();
    }
}

void FisheyeData::setPoints(QVector<QPoint> points) { image()->setPoints(std::move(points)); }

void FisheyeData::setViewSize(int w, int h) { image()->setViewerSize(w, h); }

QImage FisheyeData::toQImage() {
    const ImageData::Frame frame = image()->frame();
    if (!holdsWholeImage(frame)) {
        return {};
    }
    // Rows of exactly width bytes; copy() detaches the image from the shared buffer.
    return QImage(frame.data.get(), frame.width, frame.height, frame.width, QImage::Format_Grayscale8).copy();
}

// cv::Mat takes a writable pointer, hence the const_cast; the pixels are only read for the clone.
cv::Mat FisheyeData::toMat() {
    const ImageData::Frame frame = image()->frame();
    if (!holdsWholeImage(frame)) {
        return {};
    }
    // The header points into the shared buffer, which clone() copies.
    return cv::Mat(frame.height, frame.width, CV_8UC1, const_cast<unsigned char*>(frame.data.get())).clone();
}
