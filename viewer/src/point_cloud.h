// `PointCloud`: a buffer of 3-D points (three floats each) for the map's point-cloud geometry.
#pragma once

#include <QByteArray>
#include <QObject>

class PointCloud : public QObject {
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QByteArray points READ points WRITE setPoints NOTIFY pointsChanged)

public:
    explicit PointCloud(QObject* parent = nullptr);
    ~PointCloud() override;

    int size() const;
    QByteArray points() const;

signals:
    void update();
    void sizeChanged(int size);
    void pointsChanged(QByteArray points);

public slots:
    void setSize(int size);
    void setPoints(QByteArray points);

private:
    int m_size = 0;
    QByteArray m_points;
};
