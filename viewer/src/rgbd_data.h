// `RgbdData`: the model of the colour image registered on the ToF depth (RGB-D).
#pragma once

#include "viewer/src/abstract_image_data.h"
#include "viewer/src/image_data.h"

class RgbdData : public AbstractImageData {
    Q_OBJECT
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool enable READ enable NOTIFY enableChanged)

public:
    explicit RgbdData(QObject* parent = nullptr);
    ~RgbdData() override;

    ImageData* image() const;
    bool enable() const;

    Q_INVOKABLE bool control(bool isStart);
    Q_INVOKABLE void setViewSize(int w, int h);

signals:
    void TofControl(bool isStart);
    void imageChanged(ImageData* image);
    void RgbControl(bool isStart);
    void enableChanged(bool isEnable);

public slots:
    void reset();
    void setEnable(int v);

private:
    bool m_enable = false;
};
