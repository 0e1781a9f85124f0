// `StereoData`: the model of the device's fisheye cameras: exposure, stream mode, frame rate and
// resolution controls and one `FisheyeData` per camera image.
#pragma once

#include <QObject>

class StereoData : public QObject {
    Q_OBJECT
    Q_PROPERTY(int gain READ gain WRITE setGain NOTIFY gainChanged)
    Q_PROPERTY(int brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(bool autoExposure READ autoExposure WRITE setAutoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int dataFrameRate READ dataFrameRate NOTIFY dataFrameRateChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)

public:
    enum Image { Left = 0, Right = 1, UpLeft = 0, UpRight = 1, BottomLeft = 2, BottomRight = 3 };
    Q_ENUM(Image)

    explicit StereoData(QObject* parent = nullptr);
    ~StereoData() override;

    int gain() const;
    int brightness() const;
    bool autoExposure() const;
    int mode() const;
    void setCount(int count);
    int width() const;
    int height() const;

    Q_INVOKABLE QObject* image(Image img);
    Q_INVOKABLE int dataFrameRate();
    Q_INVOKABLE bool setResolution(int resolutionMode);
    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void registerFisheyeCameras(bool enable);
    Q_INVOKABLE void setViewSize(int w, int h);

signals:
    void gainChanged(int gain);
    void brightnessChanged(int brightness);
    void autoExposureChanged(bool autoExposure);
    void modeChanged(int mode);
    int countChanged(int count);
    void dataFrameRateChanged(int frameRate);
    void widthChanged(int width);
    void heightChanged(int height);
    void resetSgbm();

public slots:
    void setGain(int gain);
    void setBrightness(int brightness);
    void setAutoExposure(bool autoExposure);
    void setFeFrameRate(float frameRate);
    void setMode(int mode);
    int count();
    void setFrameRate(int frameRate);

private:
    int m_gain = 0;
    int m_brightness = 0;
    bool m_autoExposure = false;
    int m_mode = 0;
    int m_count = 0;
    int m_dataFrameRate = 0;
    int m_width = 0;
    int m_height = 0;
};
