// `RgbData`: the model of the device's colour camera (one or two images), with frame rate, mode
// and resolution controls.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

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
    explicit RgbData(QObject* parent = nullptr);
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
    bool save(QString path);
    bool startOrStop(bool isStart);

private:
    ImageData* m_image2 = nullptr;
    int m_framerate = 0;
    int m_mode = 0;
    int m_resolution = 0;
    bool m_isEnable = false;
    bool m_isEnable2 = false;
};
