// `RgbdData`: the model of the colour image registered on the ToF depth (RGB-D), and of whether
// both the colour and the ToF stream run.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

#include <wq/tof_camera.h>

#include <functional>
#include <memory>

class RgbdData : public AbstractImageData {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool enable READ enable NOTIFY enableChanged)

public:
    RgbdData(std::shared_ptr<wq::TofCamera> tof, QObject* parent = nullptr);
    ~RgbdData() override;

    ImageData* image() const;
    bool enable() const;

    Q_INVOKABLE bool control(bool isStart);
    Q_INVOKABLE void setViewSize(int w, int h);

    // RGB-D frames are neither saved nor recorded.
    QImage toQImage() override;
    cv::Mat toMat() override;

signals:
    void TofControl(bool isStart);
    void imageChanged(ImageData* image);
    void RgbControl(bool isStart);
    void enableChanged(bool isEnable);

public slots:
    void reset();
    // 0 / 1: the ToF stream started / stopped; 2 / 3: the colour stream started / stopped.
    void setEnable(int v);

private:
    void onFrame(const wq::DepthColorImage& frame);

    std::shared_ptr<wq::TofCamera> m_tof;
    std::function<void(const wq::DepthColorImage&)> m_handler;
    ImageData* m_image = nullptr;
    int m_callbackId = -1;
    bool m_enable = false;
    bool m_tofRunning = false;
    bool m_colorRunning = false;
};
