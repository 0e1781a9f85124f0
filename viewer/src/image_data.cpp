/*
 * Holds the latest frame under one mutex and its keypoints under another, and announces changes by
 * signals. Both set() overloads end in storeFrameLocked(), which replaces the buffer, raises the
 * generation and emits update(). Readers copy the state with frame(), and painters report back
 * through markPainted().
 */
#include "viewer/src/image_data.h"

ImageData::ImageData(QObject* parent) : QObject(parent) {}
ImageData::~ImageData() = default;

int ImageData::width() const { return m_width.load(); }

void ImageData::setWidth(int width) {
    {
        std::lock_guard lock(m_frameMutex);
        if (width == m_width)
            return;
        m_width = width;
    }
    // Emitted after unlocking, so that a directly connected receiver can call frame() without
    // deadlocking on the non-recursive mutex.
    emit widthChanged(width);
}

int ImageData::height() const { return m_height.load(); }

void ImageData::setHeight(int height) {
    {
        std::lock_guard lock(m_frameMutex);
        if (height == m_height)
            return;
        m_height = height;
    }
    emit heightChanged(height);
}

QVector<QPoint> ImageData::points() const {
    std::lock_guard lock(m_pointsMutex);
    return m_points;
}

// The copied pointer shares ownership, so the pixels outlive a later set() while the caller holds
// the snapshot.
ImageData::Frame ImageData::frame() const {
    std::lock_guard lock(m_frameMutex);
    return Frame{m_width.load(), m_height.load(), m_type, m_dataSize, m_data, m_generation.load()};
}

std::uint64_t ImageData::generation() const { return m_generation.load(); }

bool ImageData::markPainted(std::uint64_t generation) {
    std::uint64_t previous = m_paintedGeneration.load();
    while (generation > previous) {
        // A failed exchange reloads previous, and the loop ends once another painter has recorded
        // this frame or a newer one. After 5, marking 7 returns true, and a late 6 returns false
        // and is not counted.
        if (m_paintedGeneration.compare_exchange_weak(previous, generation)) {
            m_paintedFrames.fetch_add(1);
            return true;
        }
    }
    return false;
}

std::uint64_t ImageData::paintedGeneration() const { return m_paintedGeneration.load(); }
std::uint64_t ImageData::paintedFrames() const { return m_paintedFrames.load(); }

ImageData::Type ImageData::type() const {
    std::lock_guard lock(m_frameMutex);
    return m_type;
}

void ImageData::setType(Type type) {
    std::lock_guard lock(m_frameMutex);
    m_type = type;
}

int ImageData::viewWidth() const { return m_viewWidth; }
int ImageData::viewHeight() const { return m_viewHeight; }

void ImageData::set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize) {
    std::lock_guard lock(m_frameMutex);
    storeFrameLocked(width, height, std::move(data), dataSize, nullptr);
}

void ImageData::set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize,
                    QVector<QPoint> points) {
    std::lock_guard lock(m_frameMutex);
    storeFrameLocked(width, height, std::move(data), dataSize, &points);
}

void ImageData::storeFrameLocked(int width, int height, std::shared_ptr<const unsigned char> data,
                                 int dataSize, const QVector<QPoint>* points) {
    // The old buffer is let go before the size changes. The size signals below go out with the
    // frame lock held: a direct receiver may call width() and height(), but frame() would
    // deadlock.
    m_data.reset();
    m_dataSize = 0;
    if (width != m_width) {
        m_width = width;
        emit widthChanged(width);
    }
    if (height != m_height) {
        m_height = height;
        emit heightChanged(height);
    }
    // Null keeps the previous keypoints, whereas an empty vector clears them.
    if (points)
        setPoints(*points);
    m_data = std::move(data);
    m_dataSize = dataSize;
    m_generation.fetch_add(1);
    emit update();
}

// Equal points cause no signal. When called from storeFrameLocked(), pointsChanged goes out with
// the frame lock still held.
void ImageData::setPoints(QVector<QPoint> points) {
    {
        std::lock_guard lock(m_pointsMutex);
        if (points == m_points)
            return;
        m_points = points;
    }
    emit pointsChanged(points);
}

// A zero leaves that dimension at its previous value.
void ImageData::setViewerSize(int w, int h) {
    if (w != 0)
        m_viewWidth = w;
    if (h != 0)
        m_viewHeight = h;
}
