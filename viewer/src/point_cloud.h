// `PointCloud`: a point buffer for the 3-D scene: `size` vertices of three floats x, y, z
// (metres), 12 bytes each, filled by a producer and uploaded by `PointCloudGeometry`.
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

class PointCloud : public QObject {
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QByteArray points READ points WRITE setPoints NOTIFY pointsChanged)

public:
    // A revision no consumer has seen: what changed since it is everything.
    static constexpr std::uint64_t kNoRevision = ~std::uint64_t{0};

    // What changed in the points since a consumer's revision, taken under one lock so that the
    // bytes and the revision agree.
    struct Delta {
        std::uint64_t revision = 0;  // the revision the consumer has seen after applying this
        bool whole = false;          // `bytes` are all the points
        int firstVertex = 0;         // else `bytes` are the vertices from here on that changed
        QByteArray bytes;
        int totalBytes = 0;          // bytes the points hold now
        bool byRanges = false;       // the latest change wrote a range: more are likely to follow
    };

    explicit PointCloud(QObject* parent = nullptr);

    int size() const;
    // A copy, taken under the points lock: the producer may be setting them on another thread.
    QByteArray points() const;

    // Resizes the points to `size` vertices and writes `vertices` (a whole number of them) from
    // vertex `firstVertex` on; the vertices before and between keep their bytes, new ones past the
    // old end that `vertices` does not cover are zero. Sets `size` too. Returns false, changing
    // nothing, when the range does not fit in `size` vertices.
    bool updatePoints(int firstVertex, const QByteArray& vertices, int size);
    // The change since `revision` (`kNoRevision`, or one older than the changes kept: everything).
    Delta deltaSince(std::uint64_t revision) const;

signals:
    // Emitted by the producer once points and size are set: the geometry uploads them.
    void update();
    void sizeChanged(int size);
    void pointsChanged(QByteArray points);

public slots:
    void setSize(int size);
    void setPoints(QByteArray points);

private:
    // One change of the points: the vertices from `firstVertex` to `endVertex` (whole: all).
    struct Change {
        std::uint64_t revision;
        bool whole;
        int firstVertex;
        int endVertex;
    };

    void recordLocked(const Change& change);

    std::atomic<int> m_size{0};
    mutable std::mutex m_pointsLock;
    QByteArray m_points;
    std::uint64_t m_revision = 0;
    std::deque<Change> m_changes;  // the latest changes, oldest first
};
