#include "viewer/src/map_data.h"

#include "viewer/src/point_cloud.h"

#include <wq/slam.h>

#include <QDebug>
#include <QMetaObject>

#include <cstddef>
#include <limits>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

// What the map handler shares with the model. Only the latest converted map waits for the GUI
// thread: a map that arrives before the previous one was applied replaces it.
struct MapData::Shared {
    std::mutex mutex;
    bool alive = true;
    MapData* model = nullptr;
    bool pending = false;
    std::shared_ptr<const wq::SlamMap> map;
    QByteArray points;
};

MapData::MapData(std::shared_ptr<wq::Slam> slam, QObject* parent)
    : QObject(parent), m_slam(std::move(slam)), m_pointCloud(new PointCloud(this)), m_shared(std::make_shared<Shared>()) {
    if (!m_slam) throw std::runtime_error("Invalid Slam");
    m_shared->model = this;
    auto shared = m_shared;
    m_mapCallbackId = m_slam->registerMapCallback([shared](std::shared_ptr<const wq::SlamMap> map) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->alive) shared->model->onMap(std::move(map));
    });
}

MapData::~MapData() {
    try {
        m_slam->unregisterMapCallback(m_mapCallbackId);
    } catch (const std::exception& e) {
        qDebug() << "unregisterMapCallback failed:" << e.what();
    }
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->alive = false;
        m_shared->model = nullptr;
    }
    m_pointCloud->deleteLater();
}

PointCloud* MapData::pointCloud() const { return m_pointCloud; }
QJsonArray MapData::poses() const { return m_poses; }
int MapData::pointCount() const { return m_pointCount; }
int MapData::keyframeCount() const { return m_keyframeCount; }

QByteArray MapData::pointBuffer(const wq::SlamMap& map) {
    const std::size_t n = map.vertices.size();
    QByteArray bytes(static_cast<int>(n * 3 * sizeof(float)), Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(bytes.data());
    for (const auto& v : map.vertices) {
        *out++ = static_cast<float>(v[0]);
        *out++ = static_cast<float>(v[1]);
        *out++ = static_cast<float>(v[2]);
    }
    return bytes;
}

// Called with the shared mutex held.
void MapData::onMap(std::shared_ptr<const wq::SlamMap> map) {
    if (!map) return;
    if (map->vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 12)) {
        qWarning() << "Map of" << map->vertices.size() << "points dropped: too large for a point buffer";
        return;
    }
    m_shared->points = pointBuffer(*map);
    m_shared->map = std::move(map);
    if (m_shared->pending) return;
    m_shared->pending = true;
    QMetaObject::invokeMethod(this, [this] { applyPending(); }, Qt::QueuedConnection);
}

void MapData::applyPending() {
    QByteArray points;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->pending = false;
        m_lastMap = std::move(m_shared->map);
        points = std::move(m_shared->points);
        m_shared->points = QByteArray();
    }
    if (!m_lastMap) return;
    const int n = static_cast<int>(m_lastMap->vertices.size());
    setPointCount(n);
    m_pointCloud->setPoints(points);
    m_pointCloud->setSize(n);
    emit m_pointCloud->update();
    setPoses(QJsonArray());
    setKeyframeCount(m_poses.size());
}

void MapData::setPoses(QJsonArray poses) {
    if (poses == m_poses) return;
    m_poses = poses;
    emit posesChanged(m_poses);
}

void MapData::setPointCount(int pointCount) {
    if (pointCount == m_pointCount) return;
    m_pointCount = pointCount;
    emit pointCountChanged(m_pointCount);
}

void MapData::setKeyframeCount(int keyframeCount) {
    if (keyframeCount == m_keyframeCount) return;
    m_keyframeCount = keyframeCount;
    emit keyframeCountChanged(m_keyframeCount);
}
