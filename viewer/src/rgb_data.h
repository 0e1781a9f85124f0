// `RgbData`: the model of the device's colour camera (one or two images), with frame rate, mode
// and resolution controls.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

#include <wq/color_camera.h>

#include <memory>

class RgbData : public AbstractImageData {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(ImageData* image2 READ image2 WRITE setImage2 NOTIFY image2Changed)
    Q_PROPERTY(int framerate READ framerate WRITE setFramerate NOTIFY framerateChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
    Q_PROPERTY(bool isEnable READ isEnable NOTIFY isEnableChanged)
    Q_PROPERTY(bool isEnable2 READ isEnable2 WRITE setIsEnable2 NOTIFY isEnable2Changed)

public:
    // Throws std::runtime_error("Invalid ColorCamera") for an empty pointer.
    RgbData(std::shared_ptr<wq::ColorCamera> camera, QObject* parent = nullptr);
    ~RgbData() override;

    ImageData* image() const;
    ImageData* image2() const;
    void setImage2(ImageData* image2);
    int framerate() const;
    int mode() const;
    int resolution() const;
    bool isEnable() const;
    bool isEnable2() const;
    void setIsEnable2(bool isEnable2);

    Q_INVOKABLE void control(bool enable, int camIndex);
    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void setViewSize(int w, int h);
    Q_INVOKABLE void setView2Size(int w, int h);
    Q_INVOKABLE void setRGBMode(int mode);
    Q_INVOKABLE void setRGBDistance(int distance);

    // The first camera's latest frame as RGB (snapshots) or BGR (video); null or empty when there
    // is no frame, its bytes do not cover its codec, or it does not decode.
    QImage toQImage() override;
    cv::Mat toMat() override;
    QJsonArray calibrationJson() const;

signals:
    void imageChanged(ImageData* image);
    void framerateChanged(int framerate);
    void modeChanged(int mode);
    void resolutionChanged(int resolution);
    void isEnableChanged(bool isEnable);
    void rgbRunning(int v);
    void isEnable2Changed();
    void image2Changed();

public slots:
    void setFramerate(int framerate);
    void setMode(int mode);
    void setResolution(int resolution);
    bool isRunning();
    // Written only while the first camera runs; true when it runs and the file was written.
    bool save(QString path) override;
    bool startOrStop(bool isStart);

private:
    void onFrame(const wq::ColorImage& frame);
    void onFrame2(const wq::ColorImage& frame);
    int registerFirst();
    void setIsEnable(bool isEnable);

    std::shared_ptr<wq::ColorCamera> m_camera;
    ImageData* m_image = nullptr;
    ImageData* m_image2 = nullptr;
    int m_callbackId = -1;
    int m_callbackId2 = -1;
    int m_framerate = 30;
    int m_mode = 0;
    int m_resolution = 0;
    bool m_running = false;
    bool m_running2 = false;
    bool m_isEnable = true;
    bool m_isEnable2 = true;
    bool m_externallyStarted = false;
};
