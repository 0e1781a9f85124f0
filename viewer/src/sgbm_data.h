// `SgbmData`: the model of the device's stereo (SGBM) depth: hole filling, colouring, depth
// readouts and the depth engine's settings.
#pragma once

#include "viewer/src/image_data.h"

#include <QObject>
#include <QString>

class SgbmData : public QObject {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(int frameRate READ frameRate NOTIFY frameRateChanged)
    Q_PROPERTY(int centerAvgPx READ centerAvgPx NOTIFY centerAvgPxChanged)
    Q_PROPERTY(bool pixelShow READ pixelShow WRITE setPixelShow NOTIFY pixelShowChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)
    Q_PROPERTY(bool isEnable READ isEnable NOTIFY isEnableChanged)
    Q_PROPERTY(int viewWidth READ viewWidth NOTIFY viewWidthChanged)
    Q_PROPERTY(int viewHeight READ viewHeight NOTIFY viewHeightChanged)
    Q_PROPERTY(int resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
    Q_PROPERTY(int colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)

public:
    explicit SgbmData(QObject* parent = nullptr);
    ~SgbmData() override;

    ImageData* image() const;
    int depth() const;
    int frameRate() const;
    int centerAvgPx() const;
    bool pixelShow() const;
    void setPixelShow(bool pixelShow);
    int width() const;
    int height() const;
    bool isEnable() const;
    int viewWidth() const;
    int viewHeight() const;
    int resolution() const;
    void setResolution(int resolution);
    int colorIndex() const;
    void setColorIndex(int colorIndex);

    Q_INVOKABLE void setSource(QString string);
    Q_INVOKABLE void setEnableDewarp(bool enable);
    Q_INVOKABLE void setZoomFactor(float zoom_factor);
    Q_INVOKABLE void setBaseline(float baseline);
    Q_INVOKABLE void setFOV(float fov);
    Q_INVOKABLE void setMaxDisparity(uchar max_disparity);
    Q_INVOKABLE void setDepth(bool isDepth);
    Q_INVOKABLE void setMaxDistance(int maxDistance);
    Q_INVOKABLE void setMinDistance(int minDistance);
    Q_INVOKABLE void setEnableFillHoles(bool isFillHoles);
    Q_INVOKABLE void setEnableCenterAvgPx(bool isCenterAvgPx);
    Q_INVOKABLE void setX(int x);
    Q_INVOKABLE void setY(int y);
    Q_INVOKABLE void setHoleSize(int holeSize);
    Q_INVOKABLE void setHoleMin(int holeMin);
    Q_INVOKABLE void setHoleMax(int holeMax);
    Q_INVOKABLE void setCenterAvgWidth(int centerAvgWidth);
    Q_INVOKABLE void setCenterAvgHeight(int centerAvgHeight);
    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void setViewSize(int w, int h);
    Q_INVOKABLE void setCenterAvgX(int x);
    Q_INVOKABLE void setCenterAvgY(int y);
    Q_INVOKABLE bool setSgbmResolution(int resolution);

signals:
    void imageChanged(ImageData* image);
    void depthChanged(int depth);
    void xChanged(int x);
    void yChanged(int y);
    void holeSizeChanged(int holeSize);
    void holeMaxChanged(int holeMax);
    void holeMinChanged(int holeMin);
    void frameRateChanged(int frameRate);
    void maxDistanceChanged(int maxDistance);
    void minDistanceChanged(int minDistance);
    void centerAvgPxChanged(int centerAvgPx);
    void centerAvgWidthChanged(int centerAvgWidth);
    void centerAvgHeightChanged(int centerAvgHeight);
    void pixelShowChanged(bool isShow);
    void widthChanged(int width);
    void heightChanged(int height);
    void isEnableChanged(bool isEnable);
    void viewWidthChanged(int viewWidth);
    void viewHeightChanged(int viweHeight);
    void resolutionChanged();
    void colorIndexChanged();

public slots:
    void reset();

private:
    ImageData* m_image = nullptr;
    int m_depth = 0;
    int m_frameRate = 0;
    int m_centerAvgPx = 0;
    bool m_pixelShow = false;
    int m_width = 0;
    int m_height = 0;
    bool m_isEnable = false;
    int m_viewWidth = 0;
    int m_viewHeight = 0;
    int m_resolution = 0;
    int m_colorIndex = 0;
};
