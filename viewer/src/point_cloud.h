// `PointCloud`: a point buffer for the 3-D scene: `size` vertices of three floats x, y, z
// (metres), 12 bytes each, filled by a producer and uploaded by `PointCloudGeometry`.
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <mutex>

class PointCloud : public QObject {
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QByteArray points READ points WRITE setPoints NOTIFY pointsChanged)

public:
    explicit PointCloud(QObject* parent = nullptr);

    int size() const;
    // A copy, taken under the points lock: the producer may be setting them on another thread.
    QByteArray points() const;

signals:
    // Emitted by the producer once points and size are set: the geometry uploads them.
    void update();
    void sizeChanged(int size);
    void pointsChanged(QByteArray points);

public slots:
    void setSize(int size);
    void setPoints(QByteArray points);

private:
    std::atomic<int> m_size{0};
    mutable std::mutex m_pointsLock;
    QByteArray m_points;
};
