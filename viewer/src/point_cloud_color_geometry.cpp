#include "viewer/src/point_cloud_color_geometry.h"

PointCloudColorGeometry::PointCloudColorGeometry(Qt3DCore::QNode* parent) : Qt3DRender::QGeometry(parent) {}
PointCloudColorGeometry::~PointCloudColorGeometry() = default;

PointCloudColor* PointCloudColorGeometry::pointCloud() const { return m_pointCloud; }
void PointCloudColorGeometry::setPointCloud(PointCloudColor*) {}
void PointCloudColorGeometry::updateAttributes() {}
