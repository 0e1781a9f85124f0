// `Tof3dData`: the ToF depth as a coloured point cloud placed by the host or the on-device SLAM
// pose.
#pragma once

#include "viewer/src/point_cloud_color.h"

#include <QObject>

class Tof3dData : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool colorize READ colorize WRITE setColorize NOTIFY colorizeChanged)
    Q_PROPERTY(PointCloudColor* pointCloud READ pointCloud NOTIFY pointCloudChanged)
    Q_PROPERTY(Source source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double distance READ distance WRITE setDistance NOTIFY distanceChanged)
    Q_PROPERTY(bool rgbAvailable READ rgbAvailable NOTIFY rgbAvailableChanged)

public:
    enum Source { SLAM = 0, EDGE = 1 };
    Q_ENUM(Source)

    explicit Tof3dData(QObject* parent = nullptr);
    ~Tof3dData() override;

    bool colorize() const;
    PointCloudColor* pointCloud() const;
    Source source() const;
    double distance() const;
    bool rgbAvailable() const;

    Q_INVOKABLE void control(bool enable);

signals:
    void colorizeChanged(bool colorize);
    void pointCloudChanged(PointCloudColor* pointCloud);
    void sourceChanged(Source source);
    void distanceChanged(double distance);
    void rgbAvailableChanged(bool rgbAvailable);

public slots:
    void setColorize(bool colorize);
    void setSource(Source source);
    void setDistance(double distance);
    void setRgbAvailable(bool rgbAvailable);

private:
    bool m_colorize = false;
    PointCloudColor* m_pointCloud = nullptr;
    Source m_source = SLAM;
    double m_distance = 0.0;
    bool m_rgbAvailable = false;
};
