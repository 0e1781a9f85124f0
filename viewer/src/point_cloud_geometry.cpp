#include "viewer/src/point_cloud_geometry.h"

#include "viewer/src/point_cloud.h"
#include "viewer/src/vec3_attribute.h"

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

PointCloudGeometry::PointCloudGeometry(Qt3DCore::QNode* parent)
    : Qt3DRender::QGeometry(parent), m_vertexBuffer(new Qt3DRender::QBuffer(this)), m_upload(m_vertexBuffer) {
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
    m_revision = PointCloud::kNoRevision;
    if (pointCloud) {
        // Queued when the producer signals from another thread; the upload stays on ours.
        m_updateConnection = connect(pointCloud, &PointCloud::update, this, [this] { refresh(); });
        refresh();
    }
    emit pointCloudChanged(pointCloud);
}

// A cloud set whole is uploaded exactly as it is; a cloud changed by ranges gets room to grow,
// and its later ranges are written into the allocation while they fit.
void PointCloudGeometry::refresh() {
    if (m_pointCloud) {
        PointCloud::Delta delta = m_pointCloud->deltaSince(m_revision);
        if (delta.whole && !delta.byRanges) {
            m_upload.setExactly(delta.bytes);
        } else if (delta.whole) {
            m_upload.setWithRoom(delta.bytes);
        } else if (!delta.bytes.isEmpty()) {
            const bool everything = delta.firstVertex == 0 && delta.bytes.size() == delta.totalBytes;
            if (everything && m_upload.fits(delta.totalBytes)) {
                // The cloud's array itself, shared rather than copied into the buffer's as a
                // range written into it would be; the next growth makes room again.
                m_upload.setExactly(delta.bytes);
            } else if (m_upload.fits(delta.totalBytes)) {
                m_upload.write(delta.firstVertex * kVec3Bytes, delta.bytes);
            } else {
                // Everything, as the cloud holds it now: take it with the revision it belongs to.
                delta = m_pointCloud->deltaSince(PointCloud::kNoRevision);
                m_upload.setWithRoom(delta.bytes);
            }
        }
        m_revision = delta.revision;
        m_uploadedBytes = delta.totalBytes;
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
