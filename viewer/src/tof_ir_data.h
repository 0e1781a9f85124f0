// `TofIrData`: the model of the ToF camera's infrared image.
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

class TofIrData : public AbstractImageData {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(int manufacturer READ manufacturer WRITE setManufacturer NOTIFY manufacturerChanged)

public:
    explicit TofIrData(QObject* parent = nullptr);
    ~TofIrData() override;

    ImageData* image() const;
    int manufacturer() const;
    void setManufacturer(int manufacturer);

    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void setViewSize(int w, int h);

signals:
    void manufacturerChanged();
    void imageChanged(ImageData* image);

private:
    int m_manufacturer = 0;
};
