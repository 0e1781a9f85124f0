#include "viewer/src/point_cloud_geometry.h"

PointCloudGeometry::PointCloudGeometry(Qt3DCore::QNode* parent) : Qt3DRender::QGeometry(parent) {}
PointCloudGeometry::~PointCloudGeometry() = default;

PointCloud* PointCloudGeometry::pointCloud() const { return m_pointCloud; }
void PointCloudGeometry::setPointCloud(PointCloud*) {}
void PointCloudGeometry::updateAttributes() {}
