// `TrajectoryGeometry`: the Qt 3D geometry of a `Trajectory`: one vertex buffer over its array,
// read through the "vertexPosition" attribute from where the path begins; appends are sent alone.
#pragma once

#include "viewer/src/growing_vertex_buffer.h"
#include "viewer/src/trajectory.h"

#include <QPointer>
#include <Qt3DRender/QGeometry>

#include <cstdint>

namespace Qt3DRender {
class QAttribute;
class QBuffer;
}  // namespace Qt3DRender

class TrajectoryGeometry : public Qt3DRender::QGeometry {
    Q_OBJECT
    Q_PROPERTY(Trajectory* trajectory READ trajectory WRITE setTrajectory NOTIFY trajectoryChanged)

public:
    explicit TrajectoryGeometry(Qt3DCore::QNode* parent = nullptr);

    Trajectory* trajectory() const;
    // Vertices the position attribute draws.
    int vertexCount() const;
    // The path as the attribute reads it from the buffer.
    QByteArray drawnPath() const;
    const GrowingVertexBuffer::Upload& lastUpload() const { return m_upload.lastUpload(); }

signals:
    void trajectoryChanged(Trajectory* trajectory);

public slots:
    void setTrajectory(Trajectory* trajectory);

private:
    void refresh();

    QPointer<Trajectory> m_trajectory;
    Qt3DRender::QBuffer* m_vertexBuffer = nullptr;
    GrowingVertexBuffer m_upload;
    Qt3DRender::QAttribute* m_positionAttribute = nullptr;
    QMetaObject::Connection m_updateConnection;
    bool m_uploaded = false;
    std::uint64_t m_generation = 0;  // of the array uploaded
    int m_uploadedEnd = 0;           // vertices of that array in the buffer
};
