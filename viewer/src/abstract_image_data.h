// `AbstractImageData`: the base of the image stream models: source size, the frame holder, and
// snapshots of the last frame.
#pragma once

#include "viewer/src/abstract_data.h"
#include "viewer/src/image_data.h"

class AbstractImageData : public AbstractData {
    Q_OBJECT
    Q_PROPERTY(int sourceWidth READ sourceWidth WRITE setSourceWidth NOTIFY sourceWidthChanged)
    Q_PROPERTY(int sourceHeight READ sourceHeight WRITE setSourceHeight NOTIFY sourceHeightChanged)
    Q_PROPERTY(ImageData* image READ image NOTIFY imageChanged)

public:
    explicit AbstractImageData(QObject* parent = nullptr);
    ~AbstractImageData() override;

    int sourceWidth() const;
    int sourceHeight() const;
    ImageData* image() const;

signals:
    void recordingChanged(bool recording);
    void sourceWidthChanged(int sourceWidth);
    void sourceHeightChanged(int sourceHeight);
    void imageChanged(ImageData* image);

public slots:
    void setRecording(bool recording);
    void setSourceWidth(int sourceWidth);
    void setSourceHeight(int sourceHeight);
    bool save(QString path);

private:
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    ImageData* m_image = nullptr;
};
