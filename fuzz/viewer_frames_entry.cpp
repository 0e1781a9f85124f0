// Stream-view frames of any format and size through the viewer's image painter: the input's first
// byte is the format (modulo 8), the next four the width and the height (12-bit,
// little-endian), the sixth the colour index; the rest is the frame, in a buffer of exactly its
// length, painted with a keypoint and a detection box into a small item.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "viewer/src/image_data.h"
#include "viewer/src/image_painter.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

#include <cstring>
#include <memory>

namespace wq::fuzz {
namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void prepare() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "viewer_frames";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    qInstallMessageHandler(dropMessage);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 6;
    if (size < kHeader) {
        return;
    }
    ImageData image;
    image.setType(static_cast<ImageData::Type>(data[0] % 8));
    const int width = (data[1] | data[2] << 8) & 0xfff;
    const int height = (data[3] | data[4] << 8) & 0xfff;
    const std::size_t frameBytes = size - kHeader;
    // Exactly the frame's bytes, so that a read past them is a heap overflow.
    std::shared_ptr<unsigned char> frame(new unsigned char[frameBytes],
                                         std::default_delete<unsigned char[]>());
    std::memcpy(frame.get(), data + kHeader, frameBytes);
    image.set(width, height, frame, static_cast<int>(frameBytes), {QPoint(width / 2, height / 2)});

    ImagePainter painter;
    painter.setSource(&image);
    painter.setColorIndex(data[5] % 24);
    painter.setHorizontalFlip(data[5] & 0x40);
    painter.setVerticalFlip(data[5] & 0x80);
    painter.setCNNRunning(true);
    painter.setObjects(QJsonArray{
        QJsonObject{{"shape", 0}, {"x", 1}, {"y", 1}, {"width", width / 2}, {"height", height / 2}}});
    painter.setSize(QSizeF(48, 32));
    QImage target(48, 32, QImage::Format_RGB32);
    QPainter p(&target);
    painter.paint(&p);
}

}  // namespace wq::fuzz
