// `Tof3dData`: the model of the coloured ToF 3-D view: the point cloud it draws, the pose source
// it is placed by (host SLAM or SLAM on the device), colouring and the maximal distance.
#pragma once

#include "viewer/src/point_cloud_color.h"

#include <QObject>

#include <memory>

namespace wq {
class ColorCamera;
class Slam;
class TofCamera;
}  // namespace wq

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

    // For instances QML creates to reach the enumeration: no streams.
    explicit Tof3dData(QObject* parent = nullptr);
    // Throws std::runtime_error("Invalid TofCamera") for an empty ToF camera; the other streams
    // may be empty.
    Tof3dData(std::shared_ptr<wq::TofCamera> tof, std::shared_ptr<wq::ColorCamera> color,
              std::shared_ptr<wq::Slam> slam, std::shared_ptr<wq::Slam> edge, QObject* parent = nullptr);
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
    std::shared_ptr<wq::TofCamera> m_tof;
    std::shared_ptr<wq::ColorCamera> m_color;
    std::shared_ptr<wq::Slam> m_slam;
    std::shared_ptr<wq::Slam> m_edge;
    bool m_colorize = false;
    PointCloudColor* m_pointCloud = nullptr;
    Source m_source = SLAM;
    double m_distance = 4.5;
    bool m_rgbAvailable = false;
};
