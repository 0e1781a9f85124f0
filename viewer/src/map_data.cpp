#include "viewer/src/map_data.h"

#include "viewer/src/point_cloud.h"

#include <wq/slam.h>

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

// What the map handler shares with the model. The handler merges every map into `floats`, the
// point buffer of the latest map, and widens the pending range by the vertices that changed; the
// GUI thread takes that range alone, so a map that arrives before the previous one was applied
// adds its changes to the same hand-over.
struct MapData::Shared {
    std::mutex mutex;
    bool alive = true;
    MapData* model = nullptr;
    bool pending = false;
    std::shared_ptr<const wq::SlamMap> map;
    // Handed out whole only when every vertex changed; a merge into it copies it then.
    QByteArray floats;
    int pendingFirst = std::numeric_limits<int>::max();
    int pendingEnd = 0;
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

namespace {

// Vertices converted and compared at once: their floats (12 KiB) stay in the first-level cache.
constexpr int kMergeBlock = 1024;

void convert(const std::array<double, 3>* in, int n, float* out) {
    for (int i = 0; i < n; ++i) {
        out[3 * i] = static_cast<float>(in[i][0]);
        out[3 * i + 1] = static_cast<float>(in[i][1]);
        out[3 * i + 2] = static_cast<float>(in[i][2]);
    }
}

}  // namespace

// Block by block, the map's points are converted into a small buffer and compared with the
// stored block; only a block that differs is written, and only its first and last differing
// vertices are looked for. One pass over the map and the buffer, in loops free to vectorise.
MapData::ChangedRange MapData::mergePoints(QByteArray& floats, const wq::SlamMap& map) {
    const int n = static_cast<int>(map.vertices.size());
    const int old = floats.size() / 12;
    floats.resize(n * 12);
    auto* stored = reinterpret_cast<float*>(floats.data());
    const std::array<double, 3>* in = map.vertices.data();
    const int common = std::min(old, n);
    int first = common;
    int last = -1;
    float block[3 * kMergeBlock];
    for (int b = 0; b < common; b += kMergeBlock) {
        const int count = std::min(kMergeBlock, common - b);
        convert(in + b, count, block);
        float* target = stored + 3 * b;
        // Bytes, not values: a NaN that stays NaN is unchanged, a 0 that becomes -0 is a change.
        if (std::memcmp(block, target, static_cast<std::size_t>(12 * count)) == 0) continue;
        if (first == common) {
            int i = 0;
            while (std::memcmp(block + 3 * i, target + 3 * i, 12) == 0) ++i;
            first = b + i;
        }
        int i = count - 1;
        while (std::memcmp(block + 3 * i, target + 3 * i, 12) == 0) --i;
        last = b + i;
        std::memcpy(target, block, static_cast<std::size_t>(12 * count));
    }
    if (n > common) convert(in + common, n - common, stored + 3 * common);
    if (n > common) return ChangedRange{std::min(first, common), n};
    if (last < 0) return ChangedRange{};
    return ChangedRange{first, last + 1};
}

// Called with the shared mutex held.
void MapData::onMap(std::shared_ptr<const wq::SlamMap> map) {
    if (!map) return;
    if (map->vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 12)) {
        qWarning() << "Map of" << map->vertices.size() << "points dropped: too large for a point buffer";
        return;
    }
    const ChangedRange changed = mergePoints(m_shared->floats, *map);
    if (changed.first < changed.end) {
        m_shared->pendingFirst = std::min(m_shared->pendingFirst, changed.first);
        m_shared->pendingEnd = std::max(m_shared->pendingEnd, changed.end);
    }
    m_shared->map = std::move(map);
    if (m_shared->pending) return;
    m_shared->pending = true;
    QMetaObject::invokeMethod(this, [this] { applyPending(); }, Qt::QueuedConnection);
}

void MapData::applyPending() {
    QByteArray changed;
    int first = 0;
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->pending = false;
        m_lastMap = std::move(m_shared->map);
        n = m_shared->floats.size() / 12;
        // A map that shrank after a change was merged leaves part of the range past its end.
        const int end = std::min(m_shared->pendingEnd, n);
        first = std::min(m_shared->pendingFirst, end);
        changed = m_shared->floats.mid(first * 12, (end - first) * 12);
        m_shared->pendingFirst = std::numeric_limits<int>::max();
        m_shared->pendingEnd = 0;
    }
    if (!m_lastMap) return;
    setPointCount(n);
    m_pointCloud->updatePoints(first, changed, n);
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
