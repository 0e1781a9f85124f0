/*
 * Copies a coloured cloud's two arrays whole into two Qt 3D buffers and sets how many vertices are
 * drawn. The cloud's `update` signal leads to `refresh`, which uploads both arrays and then has
 * `updateAttributes` give both attributes one common count.
 */
#include "viewer/src/point_cloud_color_geometry.h"

#include "viewer/src/point_cloud_color.h"
#include "viewer/src/vec3_attribute.h"

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

#include <algorithm>

PointCloudColorGeometry::PointCloudColorGeometry(Qt3DCore::QNode* parent)
    : Qt3DRender::QGeometry(parent),
      m_positionBuffer(new Qt3DRender::QBuffer(this)),
      m_colorBuffer(new Qt3DRender::QBuffer(this)) {
    // The attributes exist from the start, so that a geometry without a cloud is an empty one
    // rather than one without a position attribute.
    updateAttributes();
}

PointCloudColor* PointCloudColorGeometry::pointCloud() const { return m_pointCloud.data(); }

int PointCloudColorGeometry::vertexCount() const {
    return m_positionAttribute ? static_cast<int>(m_positionAttribute->count()) : 0;
}

void PointCloudColorGeometry::setPointCloud(PointCloudColor* pointCloud) {
    if (pointCloud == m_pointCloud) return;
    // Otherwise the former cloud's updates would go on triggering uploads here.
    if (m_updateConnection) disconnect(m_updateConnection);
    m_pointCloud = pointCloud;
    if (pointCloud) {
        // With `this` as context, an update signalled from another thread is queued to the
        // geometry's own. The direct `refresh` after it picks up points the cloud already holds.
        m_updateConnection = connect(pointCloud, &PointCloudColor::update, this, [this] { refresh(); });
        refresh();
    }
    emit pointCloudChanged(pointCloud);
}

void PointCloudColorGeometry::refresh() {
    // A queued update can run after the cloud is deleted; the QPointer is then null and the count
    // drops to 0.
    if (m_pointCloud) {
        const QByteArray points = m_pointCloud->points();
        const QByteArray colors = m_pointCloud->colors();
        // Taken from the copies being uploaded, since the cloud may change again before the count
        // is computed.
        m_positionBytes = points.size();
        m_colorBytes = colors.size();
        m_positionBuffer->setData(points);
        m_colorBuffer->setData(colors);
    }
    updateAttributes();
}

void PointCloudColorGeometry::updateAttributes() {
    if (!m_positionAttribute) {
        m_positionAttribute =
            makeVec3Attribute(m_positionBuffer, Qt3DRender::QAttribute::defaultPositionAttributeName(), this);
        m_colorAttribute = makeVec3Attribute(m_colorBuffer, Qt3DRender::QAttribute::defaultColorAttributeName(), this);
        addAttribute(m_positionAttribute);
        addAttribute(m_colorAttribute);
        setBoundingVolumePositionAttribute(m_positionAttribute);
    }
    // Both attributes draw the same vertices, so neither may run past the shorter array.
    const int count = m_pointCloud ? std::min(clampedVertexCount(m_pointCloud->size(), m_positionBytes),
                                              clampedVertexCount(m_pointCloud->size(), m_colorBytes))
                                   : 0;
    // With positions for 100 vertices but colours for 50, both counts become 50.
    m_positionAttribute->setCount(static_cast<uint>(count));
    m_colorAttribute->setCount(static_cast<uint>(count));
}
