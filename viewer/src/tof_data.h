// `TofData`: the model of the device's ToF depth camera: depth image, distance range, ToF modes,
// depth readouts and point-cloud saving.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/depth_box.h"
#include "viewer/src/depth_probe.h"
#include "viewer/src/image_data.h"

#include <wq/tof_camera.h>

#include <QJsonArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// `mode`, `frequency`, `fps` and `resolution` are double properties over int accessors: QML
// reads the integer as a double, and a write is truncated toward zero before the setter runs.
//
// Threads: frames arrive on the SDK's ToF delivery thread; QML calls run on the GUI thread. The
// settings and readouts both touch are atomics, the average box is read as one snapshot, and the
// point-cloud request is handed over under m_pcdMutex.
class TofData : public AbstractImageData, public DepthProbe {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(int framerate READ framerate WRITE setFramerate NOTIFY framerateChanged)
    Q_PROPERTY(double maxDistance READ maxDistance WRITE setMaxDistance NOTIFY maxDistanceChanged)
    Q_PROPERTY(double minDistance READ minDistance WRITE setMinDistance NOTIFY minDistanceChanged)
    Q_PROPERTY(double mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(double frequency READ frequency WRITE setFrequency NOTIFY frequencyChanged)
    Q_PROPERTY(double fps READ fps WRITE setFps NOTIFY fpsChanged)
    Q_PROPERTY(double resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
    Q_PROPERTY(bool pixelShow READ pixelShow WRITE setPixelShow NOTIFY pixelShowChanged)
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(int centerAvgPx READ centerAvgPx NOTIFY centerAvgPxChanged)
    Q_PROPERTY(int manufacturer READ manufacturer WRITE setManufacturer NOTIFY manufacturerChanged)

public:
    // Throws std::runtime_error("Invalid TofCamera") for an empty pointer.
    TofData(std::shared_ptr<wq::TofCamera> tof, QObject* parent = nullptr);
    ~TofData() override;

    ImageData* image() const;
    int framerate() const;
    double maxDistance() const;
    double minDistance() const;
    bool pixelShow() const;
    void setPixelShow(bool pixelShow);
    int depth() const;
    int centerAvgPx() const;
    int manufacturer() const;
    void setManufacturer(int manufacturer);

    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE bool isEnable();
    Q_INVOKABLE bool setDistanceMode(int distanceMode);
    Q_INVOKABLE bool setLibWorkMode(int workMode);
    Q_INVOKABLE bool RefreshSonyTofSetting();
    Q_INVOKABLE void setX(int x);
    Q_INVOKABLE void setY(int y);
    Q_INVOKABLE void setViewSize(int w, int h);
    Q_INVOKABLE void setCenterAvgX(int x);
    Q_INVOKABLE void setCenterAvgY(int y);
    Q_INVOKABLE void setCenterAvgWidth(int centerAvgWidth);
    Q_INVOKABLE void setCenterAvgHeight(int centerAvgHeight);
    Q_INVOKABLE void setEnableCenterAvgPx(bool isCenterAvgPx);
    Q_INVOKABLE void setTofIrGamma(double gamma);

    // DepthProbe: the raw depth in millimetres at the painter's query point of the last frame.
    bool isRunning() const override;
    void setQueryX(int x) override;
    void setQueryY(int y) override;
    int queryDepth() const override;

    // The latest depth colourised between minDistance and maxDistance (BGR for the video, RGB for
    // snapshots); empty without a frame.
    QImage toQImage() override;
    cv::Mat toMat() override;
    // Written only while the stream runs; true when it runs and the file was written (the base's
    // save slot).
    bool save(QString path) override;
    QJsonArray calibrationJson() const;

signals:
    void imageChanged(ImageData* image);
    void framerateChanged(int framerate);
    void maxDistanceChanged(double distance);
    void minDistanceChanged(double distance);
    void modeChanged(int mode);
    void frequencyChanged(int frequency);
    void fpsChanged(int fps);
    void resolutionChanged(int resolution);
    void tofRunning(int v);
    void pixelShowChanged(bool isShow);
    void depthChanged(int depth);
    void centerAvgPxChanged(int centerAvgPx);
    void manufacturerChanged();

public slots:
    void setFramerate(int framerate);
    void setMaxDistance(double maxDistance);
    void setMinDistance(double minDistance);
    int mode();
    int frequency();
    int resolution();
    int fps();
    void setMode(int mode);
    void setFrequency(int frequency);
    void setResolution(int resolution);
    void setFps(int fps);
    bool startOrStop(bool isStart);
    // Writes the next depth frame as an ASCII PCD file at path.
    void savePcd(QString path);

private:
    void onFrame(const wq::DepthImage& frame);
    void writePendingPointCloud(const wq::DepthImage& frame);
    void readMillimetres(const unsigned char* bytes, int w, int h);
    void readMetres(const unsigned char* bytes, int w, int h);
    int registerFrames();
    void updateLibraryMode();

    std::shared_ptr<wq::TofCamera> m_tof;
    ImageData* m_image = nullptr;
    int m_callbackId = -1;
    int m_framerate = 30;
    std::atomic<double> m_maxDistance{1.0};
    std::atomic<double> m_minDistance{0.1};
    std::atomic<bool> m_running{false};
    bool m_isEnable = true;
    bool m_externallyStarted = false;
    int m_fps = 5;
    int m_resolution = 0;
    int m_libraryMode = 1;
    int m_frequency = 0;
    int m_mode = 0;
    std::atomic<bool> m_pixelShow{false};
    std::atomic<int> m_x{0}, m_y{0};
    std::atomic<int> m_depth{0};
    GuardedDepthBox m_box;
    std::atomic<int> m_centerAvgPx{0};
    std::atomic<bool> m_averageOn{false};
    int m_manufacturer = -1;
    std::mutex m_pcdMutex;
    QString m_pcdPath;
    bool m_pcdPending = false;
    std::atomic<int> m_queryX{0}, m_queryY{0};
    std::atomic<int> m_queryDepth{0};
};
