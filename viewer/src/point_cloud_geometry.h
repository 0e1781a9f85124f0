// `PointCloudGeometry`: the Qt 3D geometry of a `PointCloud`: one vertex buffer holding the
// cloud's points, read through the "vertexPosition" attribute.
#pragma once

#include "viewer/src/point_cloud.h"

#include <QPointer>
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
    Qt3DRender::QAttribute* m_positionAttribute = nullptr;
    QMetaObject::Connection m_updateConnection;
    int m_uploadedBytes = 0;
};
