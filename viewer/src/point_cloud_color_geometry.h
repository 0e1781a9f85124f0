// `PointCloudColorGeometry`: the Qt 3D geometry that draws a `PointCloudColor` as coloured points.
#pragma once

#include "viewer/src/point_cloud_color.h"

#include <Qt3DRender/QGeometry>

class PointCloudColorGeometry : public Qt3DRender::QGeometry {
    Q_OBJECT
    Q_PROPERTY(PointCloudColor* pointCloud READ pointCloud WRITE setPointCloud NOTIFY pointCloudChanged)

public:
    explicit PointCloudColorGeometry(Qt3DCore::QNode* parent = nullptr);
    ~PointCloudColorGeometry() override;

    PointCloudColor* pointCloud() const;

signals:
    void pointCloudChanged(PointCloudColor* pointCloud);

public slots:
    void setPointCloud(PointCloudColor* pointCloud);

private slots:
    void updateAttributes();

private:
    PointCloudColor* m_pointCloud = nullptr;
};
