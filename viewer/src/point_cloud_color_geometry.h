// `PointCloudColorGeometry`: the Qt 3D geometry of a `PointCloudColor`: a position buffer read
// through "vertexPosition" and a colour buffer read through "vertexColor".
#pragma once

#include "viewer/src/point_cloud_color.h"

#include <QPointer>
#include <Qt3DRender/QGeometry>

namespace Qt3DRender {
class QAttribute;
class QBuffer;
}  // namespace Qt3DRender

class PointCloudColorGeometry : public Qt3DRender::QGeometry {
    Q_OBJECT
    Q_PROPERTY(PointCloudColor* pointCloud READ pointCloud WRITE setPointCloud NOTIFY pointCloudChanged)

public:
    explicit PointCloudColorGeometry(Qt3DCore::QNode* parent = nullptr);

    PointCloudColor* pointCloud() const;
    // Vertices both attributes draw (0 before the first upload).
    int vertexCount() const;

signals:
    void pointCloudChanged(PointCloudColor* pointCloud);

public slots:
    void setPointCloud(PointCloudColor* pointCloud);

private slots:
    void updateAttributes();

private:
    void refresh();

    QPointer<PointCloudColor> m_pointCloud;
    Qt3DRender::QBuffer* m_positionBuffer = nullptr;
    Qt3DRender::QBuffer* m_colorBuffer = nullptr;
    Qt3DRender::QAttribute* m_positionAttribute = nullptr;
    Qt3DRender::QAttribute* m_colorAttribute = nullptr;
    QMetaObject::Connection m_updateConnection;
    int m_positionBytes = 0;
    int m_colorBytes = 0;
};
