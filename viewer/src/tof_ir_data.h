// `TofIrData`: the model of the ToF camera's infrared image.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

#include <wq/tof_camera.h>

#include <memory>

class CameraDevice;

class TofIrData : public AbstractImageData {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(int manufacturer READ manufacturer WRITE setManufacturer NOTIFY manufacturerChanged)

public:
    // The parent, when it is a CameraDevice, switches the IR image on at the device.
    TofIrData(std::shared_ptr<wq::TofCamera> tof, QObject* parent = nullptr);
    ~TofIrData() override;

    ImageData* image() const;
    // Always 0; writes are ignored.
    int manufacturer() const;
    void setManufacturer(int manufacturer);

    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void setViewSize(int w, int h);

    // The IR image as opaque grey through the hue ramp; IR frames are never recorded.
    QImage toQImage() override;
    cv::Mat toMat() override;
    // False for an empty image, else whether the file was written (the base's save slot).
    bool save(QString path) override;

signals:
    void manufacturerChanged();
    void imageChanged(ImageData* image);

private:
    void onFrame(const wq::DepthImage& frame);
    bool enableIr();

    std::shared_ptr<wq::TofCamera> m_tof;
    CameraDevice* m_device = nullptr;
    ImageData* m_image = nullptr;
    int m_callbackId = -1;
};
