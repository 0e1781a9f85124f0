/*
 * Keeps the settings of the coloured 3-D depth view, announces their changes to QML, and shares
 * ownership of the streams handed to it. Both constructors create the point cloud as a child
 * object, so pointCloud() has an object from the start.
 */
#include "viewer/src/tof3d_data.h"

#include "viewer/src/point_cloud_color.h"

#include <wq/color_camera.h>
#include <wq/slam.h>
#include <wq/tof_camera.h>

#include <QDebug>

#include <stdexcept>
#include <utility>

Tof3dData::Tof3dData(QObject* parent) : QObject(parent), m_pointCloud(new PointCloudColor(this)) {}

Tof3dData::Tof3dData(std::shared_ptr<wq::TofCamera> tof, std::shared_ptr<wq::ColorCamera> color,
                     std::shared_ptr<wq::Slam> slam, std::shared_ptr<wq::Slam> edge, QObject* parent)
    : QObject(parent),
      m_tof(std::move(tof)),
      m_color(std::move(color)),
      m_slam(std::move(slam)),
      m_edge(std::move(edge)),
      m_pointCloud(new PointCloudColor(this)) {
    // Tests the member, because the parameter is empty after the move. Colour and SLAM streams may
    // be missing; only the depth camera is required.
    if (!m_tof) throw std::runtime_error("Invalid TofCamera");
    // Without a colour camera this equals the initial false, so nothing is emitted.
    setRgbAvailable(m_color != nullptr);
    if (!m_slam) qDebug() << "No SLAM available";
    if (!m_edge) qDebug() << "No Edge available";
}

Tof3dData::~Tof3dData() { m_pointCloud->deleteLater(); }

bool Tof3dData::colorize() const { return m_colorize; }
PointCloudColor* Tof3dData::pointCloud() const { return m_pointCloud; }
Tof3dData::Source Tof3dData::source() const { return m_source; }
double Tof3dData::distance() const { return m_distance; }
bool Tof3dData::rgbAvailable() const { return m_rgbAvailable; }

void Tof3dData::control(bool enable) {
    qDebug() << (enable ? "Tof3dData::control start...................." : "Tof3dData::control stop....................");
}

void Tof3dData::setColorize(bool colorize) {
    if (colorize == m_colorize) return;
    m_colorize = colorize;
    emit colorizeChanged(m_colorize);
}

void Tof3dData::setSource(Source source) {
    if (source == m_source) return;
    m_source = source;
    emit sourceChanged(m_source);
}

void Tof3dData::setDistance(double distance) {
    m_distance = distance;
    // Emitted on every call, even for an unchanged distance, unlike the setters for colouring and
    // source.
    emit distanceChanged(m_distance);
}

void Tof3dData::setRgbAvailable(bool rgbAvailable) {
    if (rgbAvailable == m_rgbAvailable) return;
    m_rgbAvailable = rgbAvailable;
    emit rgbAvailableChanged(m_rgbAvailable);
}
