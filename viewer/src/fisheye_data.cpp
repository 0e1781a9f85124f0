#include "viewer/src/fisheye_data.h"

FisheyeData::FisheyeData(QObject* parent) : AbstractImageData(parent) {}
FisheyeData::~FisheyeData() = default;
