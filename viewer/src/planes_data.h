// `PlanesData`: the planes a device's main SLAM stream detects in ToF depth and from stereo, as
// JSON arrays of coloured polygons for the 3-D scene.
#pragma once

#include <QJsonArray>
#include <QObject>

#include <memory>
#include <vector>

namespace wq {
class Slam;
struct Plane;
}  // namespace wq

// One object per plane: "color" (the plane palette's entry for the identifier), "name" (the
// identifier) and "points" (the border polygon as [x, y, z] arrays).
QJsonArray planesToJson(const std::vector<wq::Plane>& planes);

class PlanesData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QJsonArray stereoPlanes READ stereoPlanes NOTIFY stereoPlanesChanged)
    Q_PROPERTY(QJsonArray tofPlanes READ tofPlanes NOTIFY tofPlanesChanged)

public:
    // Throws std::runtime_error("Invalid Slam") for an empty stream.
    PlanesData(std::shared_ptr<wq::Slam> slam, QObject* parent = nullptr);
    ~PlanesData() override;

    QJsonArray stereoPlanes() const;
    QJsonArray tofPlanes() const;

signals:
    void tofPlanesChanged(QJsonArray tofPlanes);
    void stereoPlanesChanged(QJsonArray stereoPlanes);

public slots:
    void setTofPlanes(QJsonArray tofPlanes);
    void setStereoPlanes(QJsonArray stereoPlanes);
    bool clearTofPlanes();
    bool clearStereoPlanes();

private:
    struct Shared;

    // The stream's clear; the array is emptied only when the stream accepts.
    bool clear(bool (wq::Slam::*streamClear)(), void (PlanesData::*setter)(QJsonArray));

    std::shared_ptr<wq::Slam> m_slam;
    int m_stereoPlanesCallbackId = -1;
    int m_tofPlanesCallbackId = -1;
    QJsonArray m_tofPlanes;
    QJsonArray m_stereoPlanes;
    std::shared_ptr<Shared> m_shared;
};
