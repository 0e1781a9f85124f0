// `MapData`: the SLAM map for the 3-D scene: its point cloud, keyframe poses and counts.
#pragma once

#include "viewer/src/point_cloud.h"

#include <QJsonArray>
#include <QObject>

class MapData : public QObject {
    Q_OBJECT
    Q_PROPERTY(PointCloud* pointCloud READ pointCloud NOTIFY pointCloudChanged)
    Q_PROPERTY(QJsonArray poses READ poses WRITE setPoses NOTIFY posesChanged)
    Q_PROPERTY(int pointCount READ pointCount NOTIFY pointCountChanged)
    Q_PROPERTY(int keyframeCount READ keyframeCount NOTIFY keyframeCountChanged)

public:
    explicit MapData(QObject* parent = nullptr);
    ~MapData() override;

    PointCloud* pointCloud() const;
    QJsonArray poses() const;
    int pointCount() const;
    int keyframeCount() const;

signals:
    void pointCloudChanged(PointCloud* pointCloud);
    void posesChanged(QJsonArray poses);
    void pointCountChanged(int pointCount);
    void keyframeCountChanged(int keyframeCount);

public slots:
    void setPoses(QJsonArray poses);
    void setPointCount(int pointCount);
    void setKeyframeCount(int keyframeCount);

private:
    PointCloud* m_pointCloud = nullptr;
    QJsonArray m_poses;
    int m_pointCount = 0;
    int m_keyframeCount = 0;
};
