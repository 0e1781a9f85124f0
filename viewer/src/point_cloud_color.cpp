#include "viewer/src/point_cloud_color.h"

PointCloudColor::PointCloudColor(QObject* parent) : QObject(parent) {}
PointCloudColor::~PointCloudColor() = default;

int PointCloudColor::size() const { return m_size; }
QByteArray PointCloudColor::points() const { return m_points; }
QByteArray PointCloudColor::colors() const { return m_colors; }
void PointCloudColor::setSize(int) {}
void PointCloudColor::setPoints(QByteArray) {}
void PointCloudColor::setColors(QByteArray) {}
