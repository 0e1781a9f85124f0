// `PointCloudGeometry`: the Qt 3D geometry of a `PointCloud`: one vertex buffer holding the
// cloud's points, read through the "vertexPosition" attribute; changed ranges are sent alone.
#pragma once

#include "viewer/src/growing_vertex_buffer.h"
#include "viewer/src/point_cloud.h"

#include <QPointer>
#include <cstdint>
#include <Qt3DRender/QGeometry>

namespace Qt3DRender {
class QAttribute;
class QBuffer;
}  // namespace Qt3DRender

class PointCloudGeometry : public Qt3DRender::QGeometry {
    Q_OBJECT
    Q_PROPERTY(PointCloud* pointCloud READ pointCloud WRITE setPointCloud NOTIFY pointCloudChanged)

public:
    explicit PointCloudGeometry(Qt3DCore::QNode* parent = nullptr);

    PointCloud* pointCloud() const;
    // Vertices the position attribute draws (0 before the first upload).
    int vertexCount() const;
    // What the latest refresh sent to the vertex buffer.
    const GrowingVertexBuffer::Upload& lastUpload() const { return m_upload.lastUpload(); }

signals:
    void pointCloudChanged(PointCloud* pointCloud);

public slots:
    void setPointCloud(PointCloud* pointCloud);

private slots:
    void updateAttributes();

private:
    void refresh();

    QPointer<PointCloud> m_pointCloud;
    Qt3DRender::QBuffer* m_vertexBuffer = nullptr;
    GrowingVertexBuffer m_upload;
    std::uint64_t m_revision = PointCloud::kNoRevision;  // of the cloud's points uploaded
    Qt3DRender::QAttribute* m_positionAttribute = nullptr;
    QMetaObject::Connection m_updateConnection;
    int m_uploadedBytes = 0;
};
