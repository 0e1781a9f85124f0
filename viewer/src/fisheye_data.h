// `FisheyeData`: the image model of one fisheye camera of a `StereoData`.
#pragma once

#include "viewer/src/abstract_image_data.h"

class FisheyeData : public AbstractImageData {
    Q_OBJECT

public:
    explicit FisheyeData(QObject* parent = nullptr);
    ~FisheyeData() override;
};
