/*
 * Copies a trajectory's vertex array into one vertex buffer and draws the kept path by moving the
 * position attribute's byte offset and count, so dropped positions need no upload. The `update`
 * signal, like a newly set trajectory, leads to `refresh`, which writes either the whole array or
 * the appended vertices alone.
 */
#include "viewer/src/trajectory_geometry.h"

#include "viewer/src/vec3_attribute.h"

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

TrajectoryGeometry::TrajectoryGeometry(Qt3DCore::QNode* parent)
    : Qt3DRender::QGeometry(parent), m_vertexBuffer(new Qt3DRender::QBuffer(this)), m_upload(m_vertexBuffer) {
    m_positionAttribute =
        makeVec3Attribute(m_vertexBuffer, Qt3DRender::QAttribute::defaultPositionAttributeName(), this);
    m_positionAttribute->setCount(0);
    addAttribute(m_positionAttribute);
    setBoundingVolumePositionAttribute(m_positionAttribute);
}

Trajectory* TrajectoryGeometry::trajectory() const { return m_trajectory.data(); }

int TrajectoryGeometry::vertexCount() const { return static_cast<int>(m_positionAttribute->count()); }

QByteArray TrajectoryGeometry::drawnPath() const {
    return m_vertexBuffer->data().mid(static_cast<int>(m_positionAttribute->byteOffset()), vertexCount() * kVec3Bytes);
}

void TrajectoryGeometry::setTrajectory(Trajectory* trajectory) {
    if (trajectory == m_trajectory) return;
    if (m_updateConnection) disconnect(m_updateConnection);
    m_trajectory = trajectory;
    // Generations are counted per trajectory, so an equal number in the new one must not pass for
    // an array already uploaded.
    m_uploaded = false;
    if (trajectory) {
        m_updateConnection = connect(trajectory, &Trajectory::update, this, [this] { refresh(); });
        refresh();
    } else {
        m_positionAttribute->setCount(0);
    }
    emit trajectoryChanged(trajectory);
}

void TrajectoryGeometry::refresh() {
    // The QPointer turns null once the trajectory has been destroyed.
    if (!m_trajectory) return;
    const Trajectory& t = *m_trajectory;
    const int end = t.endVertex();
    if (!m_uploaded || t.generation() != m_generation || !m_upload.fits(end * kVec3Bytes)) {
        m_upload.setWithRoom(t.storage());
        m_uploaded = true;
        m_generation = t.generation();
    } else if (end > m_uploadedEnd) {
        // With 10 vertices uploaded and `end` at 12, this writes 24 bytes at offset 120.
        m_upload.write(m_uploadedEnd * kVec3Bytes, t.storage().mid(m_uploadedEnd * kVec3Bytes, (end - m_uploadedEnd) * kVec3Bytes));
    }
    m_uploadedEnd = end;
    m_positionAttribute->setByteOffset(static_cast<uint>(t.beginVertex() * kVec3Bytes));
    m_positionAttribute->setCount(static_cast<uint>(t.count()));
}
