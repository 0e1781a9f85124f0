// `PointCloudGeometry`: the Qt 3D geometry that draws a `PointCloud` as points.
#pragma once

#include "viewer/src/point_cloud.h"

#include <Qt3DRender/QGeometry>

class PointCloudGeometry : public Qt3DRender::QGeometry {
    Q_OBJECT
    Q_PROPERTY(PointCloud* pointCloud READ pointCloud WRITE setPointCloud NOTIFY pointCloudChanged)

public:
    explicit PointCloudGeometry(Qt3DCore::QNode* parent = nullptr);
    ~PointCloudGeometry() override;

    PointCloud* pointCloud() const;

signals:
    void pointCloudChanged(PointCloud* pointCloud);

public slots:
    void setPointCloud(PointCloud* pointCloud);

private slots:
    void updateAttributes();

private:
    PointCloud* m_pointCloud = nullptr;
};
