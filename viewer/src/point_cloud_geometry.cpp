#include "viewer/src/point_cloud_geometry.h"

#include "viewer/src/point_cloud.h"
#include "viewer/src/vec3_attribute.h"

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

PointCloudGeometry::PointCloudGeometry(Qt3DCore::QNode* parent)
    : Qt3DRender::QGeometry(parent), m_vertexBuffer(new Qt3DRender::QBuffer(this)) {
    // The attributes exist from the start, so that a geometry without a cloud is an empty one
    // rather than one without a position attribute.
    updateAttributes();
}

PointCloud* PointCloudGeometry::pointCloud() const { return m_pointCloud.data(); }

int PointCloudGeometry::vertexCount() const {
    return m_positionAttribute ? static_cast<int>(m_positionAttribute->count()) : 0;
}

void PointCloudGeometry::setPointCloud(PointCloud* pointCloud) {
    if (pointCloud == m_pointCloud) return;
    if (m_updateConnection) disconnect(m_updateConnection);
    m_pointCloud = pointCloud;
    if (pointCloud) {
        // Queued when the producer signals from another thread; the upload stays on ours.
        m_updateConnection = connect(pointCloud, &PointCloud::update, this, [this] { refresh(); });
        refresh();
    }
    emit pointCloudChanged(pointCloud);
}

void PointCloudGeometry::refresh() {
    if (m_pointCloud) {
        const QByteArray points = m_pointCloud->points();
        m_uploadedBytes = points.size();
        m_vertexBuffer->setData(points);
    }
    updateAttributes();
}

void PointCloudGeometry::updateAttributes() {
    if (!m_positionAttribute) {
        m_positionAttribute =
            makeVec3Attribute(m_vertexBuffer, Qt3DRender::QAttribute::defaultPositionAttributeName(), this);
        addAttribute(m_positionAttribute);
        setBoundingVolumePositionAttribute(m_positionAttribute);
    }
    const int count = m_pointCloud ? clampedVertexCount(m_pointCloud->size(), m_uploadedBytes) : 0;
    m_positionAttribute->setCount(static_cast<uint>(count));
}
