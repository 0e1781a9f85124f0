// The object detection streams: detections of the device's neural network (with 3-D boxes in the
// SLAM world when its descriptor asks for them) and its raw results, and the RKNN3588 detector.
#pragma once

#include <wq/stream.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace wq {

// One detection.
struct Object {
    struct keypoint {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
    };
    std::int32_t shape = 0;        // kind of detection; only 0 (a box) is lifted to 3-D
    std::int32_t classIndex = -1;  // indexes ObjectDescriptor::priorBboxZ
    std::string type;              // class label
    double x = 0.0;                // top-left corner of the box, pixels of the source image
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double confidence = 0.0;
    // The network's keypoints (pixel x, y and z = -1), then, when lifted, the eight box corners
    // in the world (metres): front and back of top-left, bottom-left, top-right, bottom-right.
    std::vector<keypoint> keypoints;
};

// The model descriptor loaded on the device.
struct ObjectDescriptor {
    std::string type;
    std::vector<std::string> classes;
    double threshold = 0.5;
    bool flipStereo = false;
    bool flipRgb = false;
    bool flipTof = false;
    bool enable3dBbox = false;
    std::vector<double> priorBboxZ;  // depth extent of a box per class, metres
};

// One raw result buffer of the network.
struct CnnRawWrapper {
    std::shared_ptr<const std::uint8_t> data;  // shared with the channel's buffer
    std::uint32_t dataSize = 0;                // bytes
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = 0;
};

// A detection of the RKNN3588 detector (nothing in the SDK produces one).
struct Det2dObject {
    std::int32_t classIndex = -1;
    double score = 0.0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

class ObjectDetector : public virtual Stream<const std::vector<Object>&> {
public:
    // Camera that feeds the network; passed to and from the device unchanged.
    enum Source : std::int32_t { None = 0, Left = 1, Right = 2, RGB = 3, TOF = 4, SGBM = 5 };

    ~ObjectDetector() override = default;

    virtual bool setDescriptor(const std::string& path) = 0;
    virtual bool setModel(const std::string& path) = 0;
    virtual bool setSource(const Source& source) = 0;
    virtual Source getSource() const = 0;
    virtual ObjectDescriptor getDescriptor() const = 0;
    virtual int registerCnnRawCallback(std::function<void(const std::shared_ptr<CnnRawWrapper>&)> callback) = 0;
    virtual bool unregisterCnnRawCallback(int id) = 0;
};

class ObjectDetectorRKNN3588 : public virtual Stream<const std::vector<Det2dObject>&> {
public:
    ~ObjectDetectorRKNN3588() override = default;

    virtual bool setModel(const std::string& path) = 0;
};

}  // namespace wq
