/*
 * Draws an ImageData frame with its points and detections into a Qt Quick item. The source's
 * update signal reaches updateAll(), and the window's sync signal reaches claimNewFrame(); both
 * ask for a repaint when an undrawn frame exists, and two generation counters shared by them and
 * paint() prevent double work. paint() takes one frame, checks its length, turns it into a QImage
 * and has it scaled and mirrored into the item. The Placement this yields is the scale and offset
 * by which the overlays, given in frame pixels, are put over the picture.
 */
#include "viewer/src/image_painter.h"

#include "viewer/src/colour_tables.h"
#include "viewer/src/depth_colouring.h"
#include "viewer/src/depth_probe.h"
#include "viewer/src/image_data.h"
#include "viewer/src/image_scaling.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonValue>
#include <QPainter>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtMath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Keypoint pairs joined by a limb, coloured by their second keypoint.
// clang-format off
constexpr std::array<std::pair<int, int>, 17> kLimbs = {{
    {1, 2}, {1, 5}, {2, 3}, {3, 4}, {5, 6}, {6, 7}, {1, 8}, {8, 9}, {9, 10},
    {1, 11}, {11, 12}, {12, 13}, {1, 0}, {0, 14}, {14, 16}, {0, 15}, {15, 17},
}};
// clang-format on
constexpr int kBodyKeypoints = 18;

QColor paletteColour(int k) {
    const viewer::Rgb c = viewer::keypointPalette[static_cast<std::size_t>(k)];
    return QColor(c.r, c.g, c.b);
}

// The square cap also shapes drawPoints(): a single point comes out as a square as wide as the
// pen.
QPen overlayPen(const QColor& colour, double width) {
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Blackens the area except the whole pixels that the opaque picture drawn next covers.
void fillOutside(QPainter* painter, const QRectF& area, const QRectF& picture) {
    // Rounded inward, so a pixel the picture covers only in part is blackened first. A picture
    // from 10.5 to 110.5 gives 11 to 110, and the bands reach up to 11 and start again at 110.
    const QRectF inner(QPointF(std::ceil(picture.left()), std::ceil(picture.top())),
                       QPointF(std::floor(picture.right()), std::floor(picture.bottom())));
    // A picture without one whole pixel inside it leaves nothing to spare, and the bands below
    // would overlap or turn inside out.
    if (inner.width() <= 0 || inner.height() <= 0) {
        painter->fillRect(area, Qt::black);
        return;
    }
    // The top and bottom bands take the full width and the side bands only the height between
    // them, so corners are filled once.
    const QRectF bands[] = {
        QRectF(area.topLeft(), QPointF(area.right(), inner.top())),
        QRectF(QPointF(area.left(), inner.bottom()), area.bottomRight()),
        QRectF(QPointF(area.left(), inner.top()), inner.bottomLeft()),
        QRectF(inner.topRight(), QPointF(area.right(), inner.bottom())),
    };
    for (const QRectF& band : bands) {
        // A picture that touches or passes an edge of the area gives that band a zero or negative
        // size.
        if (band.width() > 0 && band.height() > 0)
            painter->fillRect(band, Qt::black);
    }
}

// Samples of a 16- or 32-bit frame, copied when the producer's buffer is not aligned for them.
template <typename T>
const T* alignedSamples(const unsigned char* data, std::size_t count, std::vector<T>& copy) {
    // Reading T through a misaligned pointer is undefined behaviour. The result points into either
    // `data` or `copy`, so the caller must keep both alive while it reads.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0)
        return reinterpret_cast<const T*>(data);
    copy.resize(count);
    std::memcpy(copy.data(), data, count * sizeof(T));
    return copy.data();
}

// Decodes a JPEG frame, unless its header declares a picture larger than the frame's size: the
// decoder would allocate what the header asks for.
QImage decodeJpeg(const unsigned char* data, int size, int maxWidth, int maxHeight) {
    // Wraps the frame's bytes without copying them. They are needed only until read() returns, as
    // the decoded picture has pixels of its own.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPG");
    if (!reader.canRead()) {
        return {};
    }
    // Taken from the header, before any pixels are decoded. A picture smaller than the frame is
    // accepted; a header that gives no valid size is refused.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > maxWidth || declared.height() > maxHeight) {
        return {};
    }
    return reader.read();
}

// The frame as a picture; a null image when its format gives none. Grey and RGB pictures lie
// over the frame's buffer, which `frame` keeps alive while the picture is drawn.
QImage framePicture(const ImageData::Frame& frame, viewer::DepthRange range, int colorIndex) {
    // Nothing below checks the buffer's length: the caller must first have compared it with
    // requiredFrameBytes(), as paint() does.
    const int w = frame.width;
    const int h = frame.height;
    const unsigned char* data = frame.data.get();
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    switch (frame.type) {
        case ImageData::Gray:
            // The row length is passed because the frame's rows are packed, while QImage otherwise
            // expects rows padded to four bytes. An RGB row of 641 pixels has 1923 bytes here, not
            // 1924.
            return QImage(data, w, h, w, QImage::Format_Grayscale8);
        case ImageData::Color:
            return QImage(data, w, h, 3 * w, QImage::Format_RGB888);
        case ImageData::YUYV:
        case ImageData::YUV420p: {
            // Converted straight into the picture's rows; BGRA byte order is RGB32 in memory.
            QImage picture(w, h, QImage::Format_RGB32);
            if (picture.isNull())
                return {};
            // `out` lies over the picture's own rows. Its size and type must match what cvtColor
            // produces, or OpenCV would allocate another buffer and leave the picture unfilled.
            // I420 input is passed as one channel of h * 3 / 2 rows, 720 for a height of 480,
            // since the two colour planes follow the grey one.
            cv::Mat out(h, w, CV_8UC4, picture.bits(), static_cast<std::size_t>(picture.bytesPerLine()));
            if (frame.type == ImageData::YUYV)
                cv::cvtColor(cv::Mat(h, w, CV_8UC2, const_cast<unsigned char*>(data)), out,
                             cv::COLOR_YUV2BGRA_YUY2);
            else
                cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, const_cast<unsigned char*>(data)), out,
                             cv::COLOR_YUV2BGRA_I420);
            return picture;
        }
        case ImageData::JPEG:
            return decodeJpeg(data, frame.dataSize, w, h);
        case ImageData::IR: {
            std::vector<std::uint16_t> copy;
            const std::uint16_t* samples = alignedSamples(data, pixels, copy);
            QImage picture(w, h, QImage::Format_RGB32);
            if (picture.isNull())
                return {};
            // The low byte of each sample becomes the grey level: 0x0123 gives 0x23, stored as
            // 0xff232323.
            for (int y = 0; y < h; ++y) {
                const std::uint16_t* in = samples + static_cast<std::size_t>(y) * w;
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < w; ++x)
                    row[x] = 0xff000000u | ((in[x] & 0xffu) * 0x010101u);
            }
            return picture;
        }
        case ImageData::Float: {
            std::vector<float> copy;
            return viewer::colourizeDepth(alignedSamples(data, pixels, copy), w, h, range, colorIndex);
        }
        case ImageData::Short: {
            std::vector<std::uint16_t> copy;
            return viewer::colourizeDepth(alignedSamples(data, pixels, copy), w, h, range, colorIndex);
        }
    }
    // Reached by a type outside the eight formats, which requiredFrameBytes() lets through;
    // paint() then shows black.
    return {};
}

}  // namespace

qint64 requiredFrameBytes(int type, int width, int height) {
    if (width <= 0 || height <= 0)
        return -1;
    // Widened before the multiplication: 50000 x 50000 is 2.5 billion pixels, more than an int
    // holds.
    const qint64 pixels = static_cast<qint64>(width) * height;
    switch (type) {
        case ImageData::Gray:
            return pixels;
        case ImageData::Color:
            return 3 * pixels;
        case ImageData::YUYV:
            // Two neighbouring pixels share one four-byte group, so a row needs whole pairs. A
            // 640x480 frame takes 614400 bytes as YUYV and 460800 as I420.
            return width % 2 == 0 ? 2 * pixels : -1;
        case ImageData::YUV420p:
            return width % 2 == 0 && height % 2 == 0 ? pixels * 3 / 2 : -1;
        case ImageData::JPEG:
            return 1;
        case ImageData::Float:
            return 4 * pixels;
        case ImageData::Short:
        case ImageData::IR:
            return 2 * pixels;
        // Zero, unlike -1, passes the check in paint(), so the frame's type and size are still
        // published before framePicture() returns a null image.
        default:
            return 0;
    }
}

// The confidence keeps two significant digits, so 0.876 reads 0.88. JSON fields that are absent
// count as an empty string or 0.
QString detectionLabel(const QJsonObject& box, DepthProbe* probe) {
    QString label = box.value("type").toString() +
                    " confidence: " + QString::number(box.value("confidence").toDouble(), 'g', 2);
    if (probe) {
        const double x = box.value("x").toDouble();
        const double y = box.value("y").toDouble();
        // The query point must be set before queryDepth() is called. Fractions are cut off: x 100
        // and width 51 give column 125. The point stays where the label leaves it.
        probe->setQueryX(static_cast<int>(x + box.value("width").toDouble() / 2));
        probe->setQueryY(static_cast<int>(y + box.value("height").toDouble() / 2));
        label += " depth: " + QString::number(probe->queryDepth());
    }
    return label;
}

ImagePainter::ImagePainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The signal typeChanged names the enum without its class, so it is registered under that
    // short name for queued connections.
    qRegisterMetaType<ImagePainter::ImageType>("ImageType");
    m_secondTimer = new QTimer(this);
    // publishFps() reports the bare count as a rate, which holds only while this interval is one
    // second.
    m_secondTimer->setInterval(1000);
    connect(m_secondTimer, &QTimer::timeout, this, &ImagePainter::publishFps);
    m_secondTimer->start();
    setAntialiasing(false);
    // A promise that paint() covers the whole item. Any new path through it must blacken what its
    // picture leaves open, or stale pixels may show.
    setOpaquePainting(true);
    setMipmap(true);
    connect(this, &QQuickItem::windowChanged, this, &ImagePainter::watchWindow);
    // An item made with a parent item already shown joins its window before this connection.
    watchWindow(window());
}

ImagePainter::~ImagePainter() = default;

// Emits each second even if the number is the same; 30 notifications since the last tick give 30.
void ImagePainter::publishFps() {
    m_fps = m_frameCounter;
    emit fpsChanged(m_fps);
    m_frameCounter = 0;
}

// paint() gets here too, through setType() and the size setters, so a frame of a new size or
// format causes one more paint. That one finds the values unchanged and asks for nothing.
void ImagePainter::requestRepaint() {
    // The scene graph may paint on its render thread; a repaint is asked for on the item's own.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
}

void ImagePainter::watchWindow(QQuickWindow* window) {
    // Dropping the old connection first keeps claimNewFrame() tied to one window, also when this
    // runs twice for the same one. The new connection is direct because a queued call would arrive
    // after the sync it is meant for.
    disconnect(m_syncConnection);
    m_syncConnection = {};
    if (window)
        m_syncConnection = connect(window, &QQuickWindow::beforeSynchronizing, this, &ImagePainter::claimNewFrame,
                                   Qt::DirectConnection);
}

bool ImagePainter::sourceHasUnclaimedFrame() const {
    auto* source = qobject_cast<ImageData*>(m_source);
    if (!source)
        return false;
    const std::uint64_t newest = source->generation();
    // Both counters count, since paint() may draw a newer frame than the one claimed. With 7
    // claimed and 8 drawn, generation 8 needs nothing and 9 does.
    return newest > m_claimedGeneration.load() && newest > m_drawnGeneration.load();
}

void ImagePainter::claimNewFrame() {
    // A hidden painter is not drawn by the sync, so it must not ask for one.
    if (!isVisible() || !sourceHasUnclaimedFrame())
        return;
    // Once per generation: asking from a sync makes the scene graph schedule one more.
    m_claimedGeneration = qobject_cast<ImageData*>(m_source)->generation();
    // Called directly, not through requestRepaint(): from the render thread that would queue the
    // call until after this sync. Touching the item here relies on the GUI thread being blocked.
    update();
}

void ImagePainter::paint(QPainter* painter) {
    // Device pixels become the painter's logical units: 1600x1200 at a ratio of 2 is an area of
    // 800x600.
    const QSizeF target = QSizeF(painter->device()->width(), painter->device()->height()) /
                          painter->device()->devicePixelRatioF();
    const QRectF area(QPointF(0, 0), target);
    painter->setPen(Qt::black);
    painter->setBrush(Qt::black);

    auto* source = qobject_cast<ImageData*>(m_source);
    if (!source) {
        painter->fillRect(area, Qt::black);
        return;
    }
    // This copy serves the whole paint, so size, format and bytes belong together, and it must
    // outlive the drawing of a picture that lies over its buffer.
    const ImageData::Frame frame = source->frame();
    // Whatever this frame shows, black included, is what the screen gets for its generation.
    source->markPainted(frame.generation);
    m_drawnGeneration = frame.generation;
    const qint64 need = requiredFrameBytes(frame.type, frame.width, frame.height);
    // A 640x480 Color frame needs 921600 bytes: with fewer the item turns black, with more the
    // frame is drawn.
    if (!frame.data || frame.dataSize <= 0 || need < 0 || frame.dataSize < need) {
        painter->fillRect(area, Qt::black);
        // No frame to draw; a frame too short for its format shows like none, at scale 1.
        if (frame.data && frame.dataSize > 0)
            storeImageRation(1.0);
        // Detections still show on the black area, with frame pixels taken as item units from the
        // top left corner.
        drawObjects(painter, Placement{});
        return;
    }

    // These three come before the drawing because drawPicture() and mirrored() work from the
    // stored size. The cast requires ImageType to number the formats as ImageData does.
    setType(static_cast<ImageType>(frame.type));
    setSourceWidth(frame.width);
    setSourceHeight(frame.height);

    const QImage picture =
        framePicture(frame, viewer::DepthRange{m_minDistance, m_maxDistance}, m_colorIndex);
    Placement placement;
    if (picture.isNull())
        painter->fillRect(area, Qt::black);
    else
        placement = drawPicture(painter, picture, area);
    storeImageRation(placement.scale);
    if (m_showPoints) {
        const QVector<QPoint> points = source->points();
        if (!points.isEmpty())
            drawPoints(painter, points, placement);
    }
    drawObjects(painter, placement);
}

ImagePainter::Placement ImagePainter::drawPicture(QPainter* painter, const QImage& picture,
                                                  const QRectF& area) {
    const QSizeF target = area.size();
    QImage drawn;
    Placement placement;
    // At exactly the frame's size nothing is resampled and the scale stays 1; only a flip needs a
    // pass through scaledNearest().
    if (target.width() == m_sourceWidth && target.height() == m_sourceHeight) {
        placement.offset = QPointF((width() - picture.width()) / 2, (height() - picture.height()) / 2);
        drawn = m_horizontalFlip || m_verticalFlip
                    ? viewer::scaledNearest(picture, picture.size(), m_horizontalFlip, m_verticalFlip)
                    : picture;
    } else {
        // Fits the picture inside the item with its proportions kept. 1280x720 in 800x600 becomes
        // 800x450, with scale 0.625 and offset (0, 75).
        const QSize scaledSize = picture.size().scaled(target.toSize(), Qt::KeepAspectRatio);
        // Whole-number rounding can remove a side: 1000x1 fitted into 100x100 gives 100x0. The
        // width check guards the division below.
        if (scaledSize.isEmpty() || m_sourceWidth <= 0) {
            painter->fillRect(area, Qt::black);
            return Placement{};
        }
        placement.scale = static_cast<double>(scaledSize.width()) / m_sourceWidth;
        placement.offset = QPointF((width() - scaledSize.width()) / 2, (height() - scaledSize.height()) / 2);
        setTopLeftPoint(placement.offset);
        drawn = viewer::scaledNearest(picture, scaledSize, m_horizontalFlip, m_verticalFlip);
    }
    // Black must lie under a picture with transparency. An opaque one hides what is below it, so
    // only its surroundings are filled. scaledNearest() returns opaque pictures, so transparency
    // can come only from an unscaled, unflipped one.
    if (drawn.hasAlphaChannel())
        painter->fillRect(area, Qt::black);
    else
        fillOutside(painter, area, QRectF(placement.offset, QSizeF(drawn.size())));
    painter->drawImage(placement.offset, drawn);
    return placement;
}

void ImagePainter::storeImageRation(double ration) {
    // The stored value starts at 0, which no drawn frame yields, so the first scale is signalled.
    if (ration == m_imageRation)
        return;
    m_imageRation = ration;
    emit imageRationChanged(ration);
}

// Works in frame pixels, before the painter's scale and offset: in a frame 640 wide, a flipped x
// of 100 becomes 540.
QPointF ImagePainter::mirrored(QPointF p) const {
    return QPointF(m_horizontalFlip ? m_sourceWidth - p.x() : p.x(),
                   m_verticalFlip ? m_sourceHeight - p.y() : p.y());
}

void ImagePainter::drawPoints(QPainter* painter, const QVector<QPoint>& points, Placement placement) const {
    painter->save();
    // The offset is in item units, so it is applied before the scale. With scale 0.625 and offset
    // (0, 75), point (640, 360) lands on (400, 300). The pen scales as well.
    painter->translate(placement.offset);
    painter->scale(placement.scale, placement.scale);
    painter->setPen(overlayPen(Qt::green, 2));
    for (const QPoint& p : points)
        painter->drawPoint(mirrored(p));
    painter->restore();
}

DepthProbe* ImagePainter::runningProbe() const {
    // A ToF object that is set decides alone: while it is stopped the result is null, and the SGBM
    // one is not tried. Null makes the label omit its depth.
    if (m_tofData) {
        auto* tof = dynamic_cast<DepthProbe*>(m_tofData);
        return tof && tof->isRunning() ? tof : nullptr;
    }
    auto* sgbm = dynamic_cast<DepthProbe*>(m_sgbmData);
    return sgbm && sgbm->isRunning() ? sgbm : nullptr;
}

void ImagePainter::drawObjects(QPainter* painter, Placement placement) {
    if (m_objects.isEmpty() || !m_CNNRunning)
        return;
    // Divided by the scale the painter applies later, so the line stays one item unit wide at any
    // zoom.
    painter->setPen(overlayPen(Qt::yellow, 1 / placement.scale));
    painter->setBrush(Qt::transparent);
    for (const QJsonValue& value : std::as_const(m_objects)) {
        const QJsonObject object = value.toObject();
        // Saved per object because drawHuman() leaves its own pen and brush set, and the transform
        // must not add up from one object to the next.
        painter->save();
        painter->translate(placement.offset);
        painter->scale(placement.scale, placement.scale);
        // An object without a "shape" number reads as 0 and is drawn as a box; unknown shapes are
        // ignored.
        switch (object.value("shape").toInt()) {
            case 0:
                drawBox(painter, object, placement.scale);
                break;
            case 1:
                drawHuman(painter, object);
                break;
            default:
                break;
        }
        painter->restore();
    }
}

void ImagePainter::drawBox(QPainter* painter, const QJsonObject& box, double scale) {
    QRectF rect(box.value("x").toDouble(), box.value("y").toDouble(), box.value("width").toDouble(),
                box.value("height").toDouble());
    // The old right edge becomes the new left one: x 100 and width 50 in a frame 640 wide move to
    // 490. Moving the rectangle, not flipping the painter, keeps the text readable.
    if (m_horizontalFlip)
        rect.moveLeft(m_sourceWidth - rect.x() - rect.width());
    if (m_verticalFlip)
        rect.moveTop(m_sourceHeight - rect.y() - rect.height());
    painter->save();
    painter->setPen(overlayPen(Qt::yellow, 1 / scale));
    painter->setBrush(Qt::transparent);
    painter->drawRect(rect);
    // Enlarged by as much as the painter shrinks it: 12 points at scale 0.5 become 24 and show as
    // 12.
    QFont font = painter->font();
    font.setPointSizeF(font.pointSizeF() / scale);
    painter->setFont(font);
    // The label gets the box as reported, not the mirrored rectangle, so the probe is queried at
    // the unmirrored position.
    painter->drawText(rect, Qt::AlignCenter | Qt::TextWordWrap, detectionLabel(box, runningProbe()));
    painter->restore();
}

void ImagePainter::drawHuman(QPainter* painter, const QJsonObject& human) const {
    QVector<QPointF> keypoints;
    for (const QJsonValue& value : human.value("keypoints").toArray()) {
        const QJsonObject p = value.toObject();
        keypoints.append(QPointF(p.value("x").toDouble(), p.value("y").toDouble()));
    }
    painter->setPen(QPen(Qt::black, 1));
    // kLimbs indexes up to 17, so a list of any other length draws nothing.
    if (keypoints.size() != kBodyKeypoints)
        return;
    // A keypoint is absent only when both coordinates are -1.
    const auto missing = [](QPointF p) { return qFuzzyCompare(p.x(), -1.0) && qFuzzyCompare(p.y(), -1.0); };
    for (int k = 0; k < kBodyKeypoints; ++k) {
        if (missing(keypoints[k]))
            continue;
        painter->setBrush(paletteColour(k));
        painter->drawEllipse(mirrored(keypoints[k]), 4, 4);
    }
    // Drawn after the dots, so limbs cover them where they meet.
    for (const auto& [a, b] : kLimbs) {
        if (missing(keypoints[a]) || missing(keypoints[b]))
            continue;
        const QPointF pa = mirrored(keypoints[a]);
        const QPointF pb = mirrored(keypoints[b]);
        const QPointF middle = (pa + pb) / 2;
        const double length = std::hypot(pa.x() - pb.x(), pa.y() - pb.y());
        // Each limb is an ellipse turned about its middle. From (0, 0) to (30, 40) the middle is
        // (15, 20), the half axes are 25 and 4, and the angle of -126.87 degrees is cut to -126.
        // Swapping the ends gives the same line, as half a turn maps an ellipse onto itself.
        const double angle = qRadiansToDegrees(std::atan2(pa.y() - pb.y(), pa.x() - pb.x()));
        painter->setBrush(paletteColour(b));
        painter->save();
        painter->translate(middle);
        painter->rotate(static_cast<int>(angle));
        painter->drawEllipse(QPointF(0, 0), length / 2, 4);
        painter->restore();
    }
}

QObject* ImagePainter::source() const { return m_source; }
int ImagePainter::sourceWidth() const { return m_sourceWidth; }
int ImagePainter::sourceHeight() const { return m_sourceHeight; }
bool ImagePainter::horizontalFlip() const { return m_horizontalFlip; }
bool ImagePainter::verticalFlip() const { return m_verticalFlip; }
ImagePainter::ImageType ImagePainter::type() const { return m_type; }
QJsonArray ImagePainter::objects() const { return m_objects; }
double ImagePainter::fps() const { return m_fps; }
bool ImagePainter::showPoints() const { return m_showPoints; }
float ImagePainter::maxDistance() const { return m_maxDistance; }
float ImagePainter::minDistance() const { return m_minDistance; }
bool ImagePainter::colorize() const { return m_colorize; }
QPointF ImagePainter::topLeftPoint() const { return m_topLeftPoint; }
double ImagePainter::imageRation() const { return m_imageRation; }
int ImagePainter::colorIndex() const { return m_colorIndex; }
QObject* ImagePainter::tofData() const { return m_tofData; }
QObject* ImagePainter::sgbmData() const { return m_sgbmData; }
bool ImagePainter::CNNRunning() const { return m_CNNRunning; }

// This setter and the next three ask for no repaint; a new value shows in the next paint.
void ImagePainter::setColorIndex(int colorIndex) {
    if (colorIndex == m_colorIndex)
        return;
    m_colorIndex = colorIndex;
    emit colorIndexChanged();
}

// The painter does not own this object, which must stay alive while it is set because
// runningProbe() uses it.
void ImagePainter::setTofData(QObject* tofData) {
    if (tofData == m_tofData)
        return;
    m_tofData = tofData;
    emit tofDataChanged();
}

void ImagePainter::setSgbmData(QObject* sgbmData) {
    if (sgbmData == m_sgbmData)
        return;
    m_sgbmData = sgbmData;
    emit sgbmDataChanged();
}

void ImagePainter::setCNNRunning(bool running) {
    if (running == m_CNNRunning)
        return;
    m_CNNRunning = running;
    emit CNNRunningChanged();
}

void ImagePainter::updateAll() {
    // Counted before the early returns, so the rate covers notifications received while hidden and
    // frames a sync has already drawn.
    ++m_frameCounter;
    // The scene graph paints hidden items it is asked to update. Showing the painter syncs its
    // window, where claimNewFrame picks up the newest frame.
    if (!isVisible())
        return;
    // A frame a sync has drawn, or will draw, before its notification came needs no repaint.
    auto* source = qobject_cast<ImageData*>(m_source);
    if (source && !sourceHasUnclaimedFrame())
        return;
    // Claims the newest generation, not the one that sent the notification. With 5, 6 and 7 all
    // waiting, the first call claims 7 and the other two return above.
    if (source)
        m_claimedGeneration = source->generation();
    requestRepaint();
}

// Stores a visual property and repaints when it changes.
#define WQ_VISUAL_SETTER(Name, member, Type, signal) \
    void ImagePainter::Name(Type value) {            \
        if (value == member)                         \
            return;                                  \
        member = value;                              \
        emit signal(value);                          \
        requestRepaint();                            \
    }

// The signal is emitted before the repaint is requested, on the calling thread, which for the size
// and type setters can be the render thread.
WQ_VISUAL_SETTER(setSourceHeight, m_sourceHeight, int, sourceHeightChanged)
WQ_VISUAL_SETTER(setSourceWidth, m_sourceWidth, int, sourceWidthChanged)
WQ_VISUAL_SETTER(setType, m_type, ImageType, typeChanged)
WQ_VISUAL_SETTER(setObjects, m_objects, QJsonArray, objectsChanged)
WQ_VISUAL_SETTER(setHorizontalFlip, m_horizontalFlip, bool, horizontalFlipChanged)
WQ_VISUAL_SETTER(setVerticalFlip, m_verticalFlip, bool, verticalFlipChanged)
WQ_VISUAL_SETTER(setShowPoints, m_showPoints, bool, showPointsChanged)
WQ_VISUAL_SETTER(setColorize, m_colorize, bool, colorizeChanged)
#undef WQ_VISUAL_SETTER

void ImagePainter::setMaxDistance(float maxDistance) {
    // The comparison is relative, about one part in 100000: from 1.2, a change to 1.20001 is
    // ignored and 1.2001 is stored.
    if (qFuzzyCompare(maxDistance, m_maxDistance))
        return;
    m_maxDistance = maxDistance;
    emit maxDistanceChanged(maxDistance);
    requestRepaint();
}

void ImagePainter::setMinDistance(float minDistance) {
    // Against a stored 0 only another 0 compares equal, so a small step away from zero still
    // counts as a change.
    if (qFuzzyCompare(minDistance, m_minDistance))
        return;
    m_minDistance = minDistance;
    emit minDistanceChanged(minDistance);
    requestRepaint();
}

void ImagePainter::setSource(QObject* source) {
    if (source == m_source)
        return;
    if (auto* old = qobject_cast<ImageData*>(m_source))
        disconnect(old, &ImageData::update, this, &ImagePainter::updateAll);
    // Without the resets below, a new source at generation 3 would look already drawn after an old
    // one that had reached 500.
    m_source = source;
    // Generations are numbered per source.
    m_claimedGeneration = 0;
    m_drawnGeneration = 0;
    // Queued always: ImageData emits update with its frame lock held.
    if (auto* data = qobject_cast<ImageData*>(m_source))
        connect(data, &ImageData::update, this, &ImagePainter::updateAll, Qt::QueuedConnection);
    // A frame the new source already holds needs no notification: the next sync of a visible
    // painter claims it.
    emit sourceChanged(source);
}

// No repaint follows, since drawPicture() calls this while painting and places the picture by its
// own offset.
void ImagePainter::setTopLeftPoint(QPointF topLeftPoint) {
    if (qFuzzyCompare(topLeftPoint.x(), m_topLeftPoint.x()) &&
        qFuzzyCompare(topLeftPoint.y(), m_topLeftPoint.y()))
        return;
    m_topLeftPoint = topLeftPoint;
    emit topLeftPointChanged(topLeftPoint);
}
