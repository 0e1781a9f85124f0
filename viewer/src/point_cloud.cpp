#include "viewer/src/point_cloud.h"

#include <utility>

PointCloud::PointCloud(QObject* parent) : QObject(parent) {}

int PointCloud::size() const { return m_size.load(); }

QByteArray PointCloud::points() const {
    std::lock_guard<std::mutex> lock(m_pointsLock);
    return m_points;
}

void PointCloud::setSize(int size) {
    if (m_size.exchange(size) == size) return;
    emit sizeChanged(size);
}

void PointCloud::setPoints(QByteArray points) {
    {
        std::lock_guard<std::mutex> lock(m_pointsLock);
        m_points = points;
    }
    emit pointsChanged(points);
}
