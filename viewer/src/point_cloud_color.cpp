/*
 * Keeps positions and colours under separate locks and the size in an atomic, each set on its own.
 * A reader can therefore find the three out of step while a producer is between setters.
 */
#include "viewer/src/point_cloud_color.h"

PointCloudColor::PointCloudColor(QObject* parent) : QObject(parent) {}

int PointCloudColor::size() const { return m_size.load(); }

QByteArray PointCloudColor::points() const {
    std::lock_guard<std::mutex> lock(m_pointsLock);
    return m_points;
}

QByteArray PointCloudColor::colors() const {
    std::lock_guard<std::mutex> lock(m_colorsLock);
    return m_colors;
}

void PointCloudColor::setSize(int size) {
    if (m_size.exchange(size) == size) return;
    emit sizeChanged(size);
}

void PointCloudColor::setPoints(QByteArray points) {
    {
        std::lock_guard<std::mutex> lock(m_pointsLock);
        m_points = points;
    }
    emit pointsChanged(points);
}

void PointCloudColor::setColors(QByteArray colors) {
    {
        std::lock_guard<std::mutex> lock(m_colorsLock);
        // Compared and stored under one lock; `setPoints`, by contrast, signals even equal bytes.
        if (m_colors == colors) return;
        m_colors = colors;
    }
    emit colorsChanged(colors);
}
