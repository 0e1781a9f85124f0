// `ImagePainter`: the painted Qt Quick item that draws an `ImageData` frame with its overlays.
#pragma once

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QQuickPaintedItem>

#include <atomic>
#include <cstdint>

class QQuickWindow;
class QTimer;
class DepthProbe;

class ImagePainter : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int sourceWidth READ sourceWidth WRITE setSourceWidth NOTIFY sourceWidthChanged)
    Q_PROPERTY(int sourceHeight READ sourceHeight WRITE setSourceHeight NOTIFY sourceHeightChanged)
    Q_PROPERTY(bool horizontalFlip READ horizontalFlip WRITE setHorizontalFlip NOTIFY horizontalFlipChanged)
    Q_PROPERTY(bool verticalFlip READ verticalFlip WRITE setVerticalFlip NOTIFY verticalFlipChanged)
    Q_PROPERTY(ImageType type READ type NOTIFY typeChanged)
    Q_PROPERTY(QJsonArray objects READ objects WRITE setObjects NOTIFY objectsChanged)
    Q_PROPERTY(double fps READ fps NOTIFY fpsChanged)
    Q_PROPERTY(bool showPoints READ showPoints WRITE setShowPoints NOTIFY showPointsChanged)
    Q_PROPERTY(float maxDistance READ maxDistance WRITE setMaxDistance NOTIFY maxDistanceChanged)
    Q_PROPERTY(float minDistance READ minDistance WRITE setMinDistance NOTIFY minDistanceChanged)
    Q_PROPERTY(bool colorize READ colorize WRITE setColorize NOTIFY colorizeChanged)
    Q_PROPERTY(QPointF topLeftPoint READ topLeftPoint WRITE setTopLeftPoint NOTIFY topLeftPointChanged)
    Q_PROPERTY(double imageRation READ imageRation NOTIFY imageRationChanged)
    Q_PROPERTY(int colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)
    Q_PROPERTY(QObject* tofData READ tofData WRITE setTofData NOTIFY tofDataChanged)
    Q_PROPERTY(QObject* sgbmData READ sgbmData WRITE setSgbmData NOTIFY sgbmDataChanged)
    Q_PROPERTY(bool CNNRunning READ CNNRunning WRITE setCNNRunning NOTIFY CNNRunningChanged)

public:
    enum ImageType { Gray = 0, Color = 1, YUYV = 2, YUV420p = 3, JPEG = 4, Float = 5, Short = 6, IR = 7 };
    Q_ENUM(ImageType)

    explicit ImagePainter(QQuickItem* parent = nullptr);
    ~ImagePainter() override;

    void paint(QPainter* painter) override;

    QObject* source() const;
    int sourceWidth() const;
    int sourceHeight() const;
    bool horizontalFlip() const;
    bool verticalFlip() const;
    ImageType type() const;
    QJsonArray objects() const;
    double fps() const;
    bool showPoints() const;
    float maxDistance() const;
    float minDistance() const;
    bool colorize() const;
    QPointF topLeftPoint() const;
    double imageRation() const;
    int colorIndex() const;
    void setColorIndex(int colorIndex);
    QObject* tofData() const;
    void setTofData(QObject* tofData);
    QObject* sgbmData() const;
    void setSgbmData(QObject* sgbmData);
    bool CNNRunning() const;
    void setCNNRunning(bool running);

signals:
    void typeChanged(ImageType type);
    void sourceHeightChanged(int sourceHeight);
    void sourceWidthChanged(int sourceWidth);
    void objectsChanged(QJsonArray objects);
    void horizontalFlipChanged(bool horizontalFlip);
    void verticalFlipChanged(bool verticalFlip);
    void sourceChanged(QObject* source);
    void fpsChanged(double fps);
    void showPointsChanged(bool showPoints);
    void maxDistanceChanged(float maxDistance);
    void minDistanceChanged(float minDistance);
    void colorizeChanged(bool colorize);
    void topLeftPointChanged(QPointF topLeftPoint);
    void imageRationChanged(double ration);
    void colorIndexChanged();
    void tofDataChanged();
    void sgbmDataChanged();
    void CNNRunningChanged();

public slots:
    void updateAll();
    void setSourceHeight(int sourceHeight);
    void setSourceWidth(int sourceWidth);
    void setType(ImageType type);
    void setObjects(QJsonArray objects);
    void setHorizontalFlip(bool horizontalFlip);
    void setVerticalFlip(bool verticalFlip);
    void setSource(QObject* source);
    void setShowPoints(bool showPoints);
    void setMaxDistance(float maxDistance);
    void setMinDistance(float minDistance);
    void setColorize(bool colorize);
    void setTopLeftPoint(QPointF topLeftPoint);

private:
    struct Placement {
        double scale = 1.0;
        QPointF offset;
    };
    void publishFps();
    void requestRepaint();
    void watchWindow(QQuickWindow* window);
    // Runs as the scene graph starts a sync, on its render thread while the GUI thread waits:
    // a frame stored since the last paint, whose notification the GUI thread has not handled
    // yet, is painted in this sync rather than in one the notification asks for later.
    void claimNewFrame();
    // Whether the source holds a frame newer than the last drawn or already asked for.
    bool sourceHasUnclaimedFrame() const;
    // Draws the picture, scaled and mirrored, and blackens the rest of the area.
    Placement drawPicture(QPainter* painter, const QImage& picture, const QRectF& area);
    void storeImageRation(double ration);
    void drawPoints(QPainter* painter, const QVector<QPoint>& points, Placement placement) const;
    void drawObjects(QPainter* painter, Placement placement);
    void drawBox(QPainter* painter, const QJsonObject& box, double scale);
    void drawHuman(QPainter* painter, const QJsonObject& human) const;
    DepthProbe* runningProbe() const;
    QPointF mirrored(QPointF p) const;

    QObject* m_source = nullptr;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    bool m_horizontalFlip = false;
    bool m_verticalFlip = false;
    ImageType m_type = Gray;
    QJsonArray m_objects;
    double m_fps = 0.0;
    bool m_showPoints = true;
    float m_maxDistance = 1.2f;
    float m_minDistance = 0.2f;
    bool m_colorize = true;
    QPointF m_topLeftPoint;
    double m_imageRation = 0.0;
    int m_colorIndex = 0;
    QObject* m_tofData = nullptr;
    QObject* m_sgbmData = nullptr;
    bool m_CNNRunning = false;
    int m_frameCounter = 0;
    QTimer* m_secondTimer = nullptr;
    // Frame generations of the source: the newest a repaint was asked for, and the one paint()
    // drew last. Written on the GUI thread and, during a sync, on the render thread.
    std::atomic<std::uint64_t> m_claimedGeneration{0};
    std::atomic<std::uint64_t> m_drawnGeneration{0};
    QMetaObject::Connection m_syncConnection;
};

// The label of a detection box: its class, confidence and, when a probe is given, the depth the
// probe measured at the box centre (the probe's query point is moved there first).
QString detectionLabel(const QJsonObject& box, DepthProbe* probe);

// Bytes a frame of this format and size needs, computed in 64 bits; -1 when a frame of that
// size cannot be drawn (a non-positive size, an odd width of YUYV, odd sides of I420). JPEG needs
// at least one byte; a type outside the eight formats needs none.
qint64 requiredFrameBytes(int type, int width, int height);
