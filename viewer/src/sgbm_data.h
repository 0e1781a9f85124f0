// `SgbmData`: the model of the device's stereo (SGBM) depth: hole filling, colouring, depth
// readouts and the depth engine's settings.
#pragma once

#include "viewer/src/depth_box.h"
#include "viewer/src/depth_probe.h"
#include "viewer/src/image_data.h"

#include <wq/sgbm_camera.h>

#include <opencv2/core.hpp>

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QTimer;

// Threads: frames arrive on the SDK's SGBM stream thread; QML calls run on the GUI thread. The
// scalar settings and readouts both touch are atomics; the configuration record is copied under
// m_configMutex for each start and the averaging rectangle is read as one snapshot.
class SgbmData : public QObject, public DepthProbe {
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
    // Throws std::runtime_error("Invalid VSC") for an empty pointer.
    SgbmData(std::shared_ptr<wq::SgbmCamera> camera, QObject* parent = nullptr);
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

    // Snapshot of the current picture at its own size; false while stopped or without a picture.
    bool saveImage(const QString& path);
    // The configuration record the next start sends.
    wq::sgbm_config config() const;

    // DepthProbe: the depth in millimetres at the painter's query point of the last depth frame.
    bool isRunning() const override;
    void setQueryX(int x) override;
    void setQueryY(int y) override;
    int queryDepth() const override;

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
    // Stops the stream and starts it again with the current record.
    void reset();

private:
    template <typename Change>
    void restartWith(Change change);
    void startStream();
    void onFrame(const wq::SgbmImage& frame);
    void processDepth(const wq::SgbmImage& frame, int w, int h);
    void processDisparity(const wq::SgbmImage& frame, int w, int h);
    void publishRgb(const cv::Mat& rgb);
    void onSecond();

    ImageData* m_image = nullptr;
    std::shared_ptr<wq::SgbmCamera> m_camera;
    mutable std::mutex m_configMutex;
    wq::sgbm_config m_config;
    int m_sourceFlag = 0;
    int m_callbackId = -1;
    std::atomic<int> m_depth{0};
    std::atomic<int> m_x{-1}, m_y{-1};
    int m_zeroDepthCount = 0;  // stream thread only
    std::atomic<int> m_holeMin{200}, m_holeMax{10000};
    std::atomic<int> m_holeSize{0};
    std::atomic<bool> m_depthMode{true};
    std::atomic<int> m_frameRate{0};
    std::atomic<int> m_frameCount{0};
    std::atomic<bool> m_fillHoles{true};
    std::atomic<bool> m_averageOn{false};
    std::atomic<int> m_centerAvgPx{0};
    GuardedDepthBox m_rect;
    QTimer* m_secondTimer = nullptr;
    std::atomic<bool> m_pixelShow{false};
    int m_width = 640;
    int m_height = 400;
    int m_resolution = 0;
    std::atomic<bool> m_running{false};
    bool m_isEnable = true;
    int m_viewWidth = 640;
    int m_viewHeight = 400;
    std::atomic<int> m_queryX{0}, m_queryY{0};
    std::atomic<int> m_queryDepth{0};
    std::atomic<int> m_colorIndex{0};
};
