/*
 * Holds a vertex array with a numbered log of its latest changes, so that a consumer can fetch
 * just what changed since the revision it has seen. `setPoints` logs a whole replacement and
 * `updatePoints` a vertex range; `deltaSince` merges the logged changes into one. Bytes, revision
 * and log change together under the points lock, while signals go out after its release, so a
 * directly connected slot may call back in. The size is a separate atomic that `setPoints` leaves
 * alone.
 */
#include "viewer/src/point_cloud.h"

#include "viewer/src/vec3_attribute.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {
// Changes kept for consumers that lag behind; one further back uploads everything.
constexpr std::size_t kChangesKept = 16;
}  // namespace

PointCloud::PointCloud(QObject* parent) : QObject(parent) {}

int PointCloud::size() const { return m_size.load(); }

QByteArray PointCloud::points() const {
    std::lock_guard<std::mutex> lock(m_pointsLock);
    return m_points;
}

void PointCloud::setSize(int size) {
    // The exchange compares and stores in one step, so two threads setting the same new size
    // signal it once.
    if (m_size.exchange(size) == size) return;
    emit sizeChanged(size);
}

void PointCloud::setPoints(QByteArray points) {
    {
        std::lock_guard<std::mutex> lock(m_pointsLock);
        m_points = points;
        recordLocked(Change{++m_revision, true, 0, 0});
    }
    emit pointsChanged(points);
}

bool PointCloud::updatePoints(int firstVertex, const QByteArray& vertices, int size) {
    // The limit on `size` keeps the later byte counts within int, and the range is summed in 64
    // bits for the same reason. Three vertices at vertex 8 do not fit in 10: 96 + 36 bytes exceed
    // 120.
    if (size < 0 || size > std::numeric_limits<int>::max() / kVec3Bytes || firstVertex < 0 ||
        vertices.size() % kVec3Bytes != 0 || qint64(firstVertex) * kVec3Bytes + vertices.size() > qint64(size) * kVec3Bytes) {
        qWarning() << "Point range of" << vertices.size() << "bytes at vertex" << firstVertex << "does not fit"
                   << size << "points";
        return false;
    }
    QByteArray points;
    {
        std::lock_guard<std::mutex> lock(m_pointsLock);
        const int oldBytes = m_points.size();
        const int newBytes = size * kVec3Bytes;
        if (firstVertex == 0 && vertices.size() == newBytes) {
            m_points = vertices;  // every vertex: shared, not copied
        } else {
            m_points.resize(newBytes);
            // `resize` leaves added bytes uninitialised. They are zeroed before the copy, which
            // may then overwrite part of them.
            if (newBytes > oldBytes) std::memset(m_points.data() + oldBytes, 0, static_cast<std::size_t>(newBytes - oldBytes));
            const int offset = firstVertex * kVec3Bytes;
            if (!vertices.isEmpty()) std::memcpy(m_points.data() + offset, vertices.constData(), static_cast<std::size_t>(vertices.size()));
        }
        // Vertices past the old end that no bytes covered still changed: from stale to zero.
        const int firstNew = std::min(oldBytes, newBytes) / kVec3Bytes;
        // Without vertices the range starts out empty (`size` to 0), so growth alone can widen it.
        // Growing from 4 to 10 vertices while writing two at vertex 7 records 4 to 10, not 7 to 9.
        int first = vertices.isEmpty() ? size : firstVertex;
        int end = vertices.isEmpty() ? 0 : firstVertex + vertices.size() / kVec3Bytes;
        if (newBytes > oldBytes) {
            first = std::min(first, firstNew);
            end = size;
        }
        // Merely shrinking records no change and keeps the revision; consumers learn of it from
        // `totalBytes`.
        if (first < end) recordLocked(Change{++m_revision, false, first, end});
        points = m_points;
    }
    setSize(size);
    emit pointsChanged(points);
    return true;
}

PointCloud::Delta PointCloud::deltaSince(std::uint64_t revision) const {
    std::lock_guard<std::mutex> lock(m_pointsLock);
    Delta delta;
    delta.revision = m_revision;
    delta.totalBytes = m_points.size();
    delta.byRanges = !m_changes.empty() && !m_changes.back().whole;
    if (revision == m_revision) return delta;
    // The log must reach back to the change right after `revision`. When it holds 5 to 20, a
    // consumer at 4 can be served by ranges, but one at 3 has missed change 4 and gets everything.
    const bool known = revision != kNoRevision && revision < m_revision && !m_changes.empty() &&
                       m_changes.front().revision <= revision + 1;
    int first = std::numeric_limits<int>::max();
    int end = 0;
    bool whole = !known;
    if (known) {
        for (const Change& c : m_changes) {
            if (c.revision <= revision) continue;
            if (c.whole) {
                whole = true;
                break;
            }
            first = std::min(first, c.firstVertex);
            end = std::max(end, c.endVertex);
        }
    }
    if (whole) {
        delta.whole = true;
        delta.bytes = m_points;
        return delta;
    }
    const int vertices = m_points.size() / kVec3Bytes;
    // A range logged before the points shrank may reach past their present end: 4 to 10 is cut to
    // 4 to 6 when 6 vertices remain.
    end = std::min(end, vertices);
    if (first < end) {
        delta.firstVertex = first;
        // One span covers all the changes, including untouched vertices between them: 0 to 2 and 8
        // to 10 are sent as 0 to 10.
        delta.bytes = m_points.mid(first * kVec3Bytes, (end - first) * kVec3Bytes);
    }
    return delta;
}

// The caller holds the points lock and passes a revision one above the last, so the log has no
// gaps.
void PointCloud::recordLocked(const Change& change) {
    m_changes.push_back(change);
    while (m_changes.size() > kChangesKept) m_changes.pop_front();
}
