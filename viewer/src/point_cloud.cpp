#include "viewer/src/point_cloud.h"

PointCloud::PointCloud(QObject* parent) : QObject(parent) {}
PointCloud::~PointCloud() = default;

int PointCloud::size() const { return m_size; }
QByteArray PointCloud::points() const { return m_points; }
void PointCloud::setSize(int) {}
void PointCloud::setPoints(QByteArray) {}
