// `ImageData`: the guarded frame holder a stream model writes on an SDK thread and an
// `ImagePainter` draws on the GUI thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QVector>

#include <memory>

class ImageData : public QObject {
    Q_OBJECT
    Q_PROPERTY(int width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY heightChanged)
    Q_PROPERTY(QVector<QPoint> points READ points WRITE setPoints NOTIFY pointsChanged)

public:
    enum Type { Gray = 0, Color = 1, YUYV = 2, YUV420p = 3, JPEG = 4, Float = 5, Short = 6, IR = 7 };
    Q_ENUM(Type)

    explicit ImageData(QObject* parent = nullptr);
    ~ImageData() override;

    int width() const;
    void setWidth(int width);
    int height() const;
    void setHeight(int height);
    QVector<QPoint> points() const;

signals:
    void widthChanged(int width);
    void heightChanged(int height);
    void update();
    void pointsChanged(QVector<QPoint> points);

public slots:
    void set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize);
    void set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize, QVector<QPoint> points);
    void setPoints(QVector<QPoint> points);
    void setViewerSize(int w, int h);

private:
    int m_width = 0;
    int m_height = 0;
    QVector<QPoint> m_points;
};
