// The object detection streams: detections of the device's neural network and of the RKNN3588
// detector.
#pragma once

#include <wq/stream.h>

#include <vector>

namespace wq {

struct Object;
struct Det2dObject;

class ObjectDetector : public virtual Stream<const std::vector<Object>&> {
public:
    ~ObjectDetector() override = default;
};

class ObjectDetectorRKNN3588 : public virtual Stream<const std::vector<Det2dObject>&> {
public:
    ~ObjectDetectorRKNN3588() override = default;
};

}  // namespace wq
