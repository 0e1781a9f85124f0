// `TofData`: the model of the device's ToF depth camera: depth image, distance range, ToF modes,
// depth readouts and point-cloud saving.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

// `mode`, `frequency`, `fps` and `resolution` are double properties over int accessors: QML
// reads the integer as a double, and a write is truncated toward zero before the setter runs.
class TofData : public AbstractImageData {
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
    explicit TofData(QObject* parent = nullptr);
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
    void savePcd(QString path);

private:
    int m_framerate = 0;
    double m_maxDistance = 0.0;
    double m_minDistance = 0.0;
    int m_mode = 0;
    int m_frequency = 0;
    int m_fps = 0;
    int m_resolution = 0;
    bool m_pixelShow = false;
    int m_depth = 0;
    int m_centerAvgPx = 0;
    int m_manufacturer = 0;
};
