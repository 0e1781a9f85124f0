// `PointCloudColor`: a coloured point buffer for the 3-D scene: `size` vertices of three floats
// x, y, z (metres) and, in a second array of the same layout, their red, green, blue in 0 to 1.
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <mutex>

class PointCloudColor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QByteArray points READ points WRITE setPoints NOTIFY pointsChanged)
    Q_PROPERTY(QByteArray colors READ colors WRITE setColors NOTIFY colorsChanged)

public:
    explicit PointCloudColor(QObject* parent = nullptr);

    int size() const;
    // Copies, each taken under its array's lock.
    QByteArray points() const;
    QByteArray colors() const;

signals:
    void update();
    void sizeChanged(int size);
    void pointsChanged(QByteArray points);
    void colorsChanged(QByteArray colors);

public slots:
    void setSize(int size);
    void setPoints(QByteArray points);
    // Stores and signals only colours that differ from the stored ones.
    void setColors(QByteArray colors);

private:
    std::atomic<int> m_size{0};
    // The two locks are never held together, and no signal is emitted under either.
    mutable std::mutex m_pointsLock;
    QByteArray m_points;
    mutable std::mutex m_colorsLock;
    QByteArray m_colors;
};
