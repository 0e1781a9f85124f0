// `PointCloudColor`: a buffer of 3-D points with one colour each, for the ToF point-cloud geometry.
#pragma once

#include <QByteArray>
#include <QObject>

class PointCloudColor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QByteArray points READ points WRITE setPoints NOTIFY pointsChanged)
    Q_PROPERTY(QByteArray colors READ colors WRITE setColors NOTIFY colorsChanged)

public:
    explicit PointCloudColor(QObject* parent = nullptr);
    ~PointCloudColor() override;

    int size() const;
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
    void setColors(QByteArray colors);

private:
    int m_size = 0;
    QByteArray m_points;
    QByteArray m_colors;
};
