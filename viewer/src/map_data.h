// `MapData`: the points of the SLAM map of a device's main SLAM stream as a `PointCloud` for the
// 3-D scene, with the point count and the (never filled) keyframe poses.
#pragma once

#include "viewer/src/point_cloud.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>

#include <memory>

namespace wq {
class Slam;
struct SlamMap;
}  // namespace wq

class MapData : public QObject {
    Q_OBJECT
    Q_PROPERTY(PointCloud* pointCloud READ pointCloud NOTIFY pointCloudChanged)
    Q_PROPERTY(QJsonArray poses READ poses WRITE setPoses NOTIFY posesChanged)
    Q_PROPERTY(int pointCount READ pointCount NOTIFY pointCountChanged)
    Q_PROPERTY(int keyframeCount READ keyframeCount NOTIFY keyframeCountChanged)

public:
    // Throws std::runtime_error("Invalid Slam") for an empty stream.
    MapData(std::shared_ptr<wq::Slam> slam, QObject* parent = nullptr);
    ~MapData() override;

    PointCloud* pointCloud() const;
    QJsonArray poses() const;
    int pointCount() const;
    int keyframeCount() const;

    // The map's points as the point buffer holds them: x, y, z of each as floats.
    static QByteArray pointBuffer(const wq::SlamMap& map);
    // Changed vertices [first, end) of a merge; empty when first == end.
    struct ChangedRange {
        int first = 0;
        int end = 0;
    };
    // Turns `floats`, a point buffer, into the buffer of `map` in place and returns the range of
    // vertices whose bytes changed (all past the old end when the map grew).
    static ChangedRange mergePoints(QByteArray& floats, const wq::SlamMap& map);
    // The map handler, on the delivering thread: converts the map and hands it to the GUI thread.
    void onMap(std::shared_ptr<const wq::SlamMap> map);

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
    struct Shared;

    void applyPending();

    std::shared_ptr<wq::Slam> m_slam;
    int m_mapCallbackId = -1;
    PointCloud* m_pointCloud = nullptr;
    std::shared_ptr<const wq::SlamMap> m_lastMap;  // GUI thread's copy of the latest map
    QJsonArray m_poses;
    int m_pointCount = 0;
    int m_keyframeCount = 0;
    std::shared_ptr<Shared> m_shared;
};
