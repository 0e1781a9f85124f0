// Kind-17 payloads: the device's neural-network result tensors become detections for the object
// callbacks (box lists, grid detections with non-maximum suppression, human poses) and raw floats
// for the raw-result callbacks. Runs on the demultiplexer's thread; every decoder reads only inside
// its payload, and tensor values that are not finite or do not fit their integers are skipped.
#include "transport/vsc/src/cnn_results.h"
#include "transport/vsc/src/human_openpose.h"
#include "transport/vsc/src/vsc_private.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

namespace FqSlam {

namespace {

// Set after every decoded list: the empty-type notice is printed once per run of such payloads.
std::atomic<bool> g_cnn_notice{true};

constexpr int64_t kShortNoticePeriod_us = 1000000;

// A truncated corner that fits an int32, or nothing.
bool toCorner(double value, int32_t& corner) {
    const double truncated = std::trunc(value);
    if (!std::isfinite(truncated) || truncated < std::numeric_limits<int32_t>::min() ||
        truncated > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    corner = static_cast<int32_t>(truncated);
    return true;
}

bool unit(float v) { return v >= 0.0f && v <= 1.0f; }

const std::string* className(const CNNModelDescriptor& descriptor, int64_t id) {
    if (id < 0 || static_cast<uint64_t>(id) >= descriptor.classes.size()) {
        return nullptr;
    }
    return &descriptor.classes[static_cast<std::size_t>(id)];
}

}  // namespace

float halfAt(const uint8_t* halves, std::size_t index) {
    uint16_t bits;
    std::memcpy(&bits, halves + 2 * index, sizeof bits);
    return static_cast<float>(cv::float16_t::fromBits(bits));
}

void widenHalves(const uint8_t* halves, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = halfAt(halves, i);
    }
}

YoloParams::YoloParams(int side)
    : anchors(computeAnchors(side == 26 ? std::array<int, kYoloAnchors>{0, 1, 2} : std::array<int, kYoloAnchors>{3, 4, 5})) {}

std::array<std::pair<double, double>, kYoloAnchors> YoloParams::computeAnchors(
    const std::array<int, kYoloAnchors>& mask) {
    static constexpr std::pair<double, double> kAll[] = {{10, 14}, {23, 27}, {37, 58}, {81, 82}, {135, 169}, {344, 319}};
    std::array<std::pair<double, double>, kYoloAnchors> selected{};
    for (std::size_t i = 0; i < mask.size(); ++i) {
        selected[i] = kAll[mask[i]];
    }
    return selected;
}

void ParseYOLOV3Output(const uint8_t* values, int side, int resizedHeight, int resizedWidth, int sourceHeight,
                       int sourceWidth, double threshold, std::vector<DetectionObject>& detections) {
    const YoloParams params(side);
    auto v = [&](int k, int p, int r, int c) {
        return halfAt(values, static_cast<std::size_t>(((k * kYoloPlanes + p) * side + r) * side + c));
    };
    const double scaleX = static_cast<double>(sourceWidth) / resizedWidth;
    const double scaleY = static_cast<double>(sourceHeight) / resizedHeight;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            for (int k = 0; k < params.num; ++k) {
                const float s = v(k, 4, r, c);
                // Written as "kept when at least t", so that NaN never passes.
                if (!(s >= threshold)) {
                    continue;
                }
                const double x = (c + static_cast<double>(v(k, 0, r, c))) / side * resizedWidth;
                const double y = (r + static_cast<double>(v(k, 1, r, c))) / side * resizedHeight;
                const double w = std::exp(static_cast<double>(v(k, 2, r, c))) * params.anchors[k].first;
                const double h = std::exp(static_cast<double>(v(k, 3, r, c))) * params.anchors[k].second;
                DetectionObject box;
                if (!toCorner((x - w / 2) * scaleX, box.xmin) || !toCorner((y - h / 2) * scaleY, box.ymin) ||
                    !toCorner(box.xmin + w * scaleX, box.xmax) || !toCorner(box.ymin + h * scaleY, box.ymax)) {
                    continue;
                }
                for (int j = 0; j < params.classes; ++j) {
                    const float p = s * v(k, 5 + j, r, c);
                    if (!(p >= threshold) || !std::isfinite(p)) {
                        continue;
                    }
                    box.class_id = j;
                    box.confidence = p;
                    detections.push_back(box);
                }
            }
        }
    }
}

double IntersectionOverUnion(const DetectionObject& a, const DetectionObject& b) {
    const double overlapWidth = std::min<double>(a.xmax, b.xmax) - std::max<double>(a.xmin, b.xmin);
    const double overlapHeight = std::min<double>(a.ymax, b.ymax) - std::max<double>(a.ymin, b.ymin);
    const double overlap = overlapWidth < 0 || overlapHeight < 0 ? 0.0 : overlapWidth * overlapHeight;
    const double areaA = (static_cast<double>(a.xmax) - a.xmin) * (static_cast<double>(a.ymax) - a.ymin);
    const double areaB = (static_cast<double>(b.xmax) - b.xmin) * (static_cast<double>(b.ymax) - b.ymin);
    const double united = areaA + areaB - overlap;
    return united > 0 ? overlap / united : 0.0;
}

VSC_Private::CnnContext VSC_Private::cnnContext() const {
    return {cnnDescriptor(), m_cnn_source.load(), cnnSourceSize()};
}

bool VSC_Private::refuseShortCnnPayload(unsigned length, uint64_t needed) {
    if (length >= needed) {
        return false;
    }
    const int64_t now = m_clock.now_us();
    int64_t last = m_cnn_short_notice_us.load();
    if ((last == std::numeric_limits<int64_t>::min() || now - last >= kShortNoticePeriod_us) &&
        m_cnn_short_notice_us.compare_exchange_strong(last, now)) {
        std::cerr << "CNN result payload too short: " << length << " bytes, needs " << needed << std::endl;
    }
    return true;
}

std::vector<object> VSC_Private::parseCNN_TensorFlow(const CnnContext& context, const uint8_t* data, unsigned length,
                                                     uint32_t parameter) const {
    constexpr std::size_t kValues = kTensorFlowRecordBytes / 2;
    const int64_t records = parameter == 1400 ? 100 : static_cast<int64_t>(parameter);
    const int64_t present = static_cast<int64_t>(length / kTensorFlowRecordBytes);
    auto value = [&](int64_t record, std::size_t field) {
        return halfAt(data, static_cast<std::size_t>(record) * kValues + field);
    };
    std::vector<object> objects;
    if (records <= 1 || present == 0 || value(0, 0) == -1.0f) {
        return objects;
    }
    const CNNModelDescriptor& descriptor = *context.descriptor;
    const double W = context.size.width;
    const double H = context.size.height;
    for (int64_t r = 0; r < records - 1 && r < present; ++r) {
        const float id = value(r, 1);
        if (std::isfinite(id)) {
            const std::string* name = className(descriptor, static_cast<int64_t>(id));
            const float score = value(r, 2);
            const float xmin = value(r, 3);
            const float ymin = value(r, 4);
            const float xmax = value(r, 5);
            const float ymax = value(r, 6);
            if (name != nullptr && unit(score) && unit(xmin) && unit(ymin) && unit(xmax) && unit(ymax) &&
                score > 0.5f) {
                object o;
                o.shape = 0;
                o.typeID = static_cast<int32_t>(id);
                o.type = *name;
                o.confidence = score;
                o.x = W * xmin;
                o.y = H * ymin;
                o.width = (static_cast<double>(xmax) - xmin) * W;
                o.height = (static_cast<double>(ymax) - ymin) * H;
                objects.push_back(std::move(o));
            }
        }
        if (r + 1 < present && value(r + 1, 0) == -1.0f) {
            break;
        }
    }
    return objects;
}

std::vector<object> VSC_Private::parseCNN_Yolo(const CnnContext& context, const uint8_t* data, unsigned,
                                               uint32_t) const {
    const double threshold = context.descriptor->threshold;
    const int W = context.size.width;
    const int H = context.size.height;
    std::vector<DetectionObject> detections;
    ParseYOLOV3Output(data, 26, kYoloInputSize, kYoloInputSize, H, W, threshold, detections);
    ParseYOLOV3Output(data + kYoloGridBOffset, 13, kYoloInputSize, kYoloInputSize, H, W, threshold, detections);
    std::stable_sort(detections.begin(), detections.end(),
                     [](const DetectionObject& a, const DetectionObject& b) { return a.confidence > b.confidence; });
    // Suppressed detections stay in the list with confidence 0.
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (detections[i].confidence == 0) {
            continue;
        }
        for (std::size_t j = i + 1; j < detections.size(); ++j) {
            if (IntersectionOverUnion(detections[i], detections[j]) >= 0.5) {
                detections[j].confidence = 0;
            }
        }
    }
    std::vector<object> objects;
    objects.reserve(detections.size());
    for (const DetectionObject& d : detections) {
        object o;
        o.shape = 0;
        o.typeID = d.class_id;
        if (const std::string* name = className(*context.descriptor, d.class_id)) {
            o.type = *name;
        }
        o.confidence = d.confidence;
        o.x = std::min(d.xmin, d.xmax);
        o.y = std::min(d.ymin, d.ymax);
        o.width = std::abs(static_cast<double>(d.xmax) - d.xmin);
        o.height = std::abs(static_cast<double>(d.ymax) - d.ymin);
        objects.push_back(std::move(o));
    }
    return objects;
}

std::vector<object> VSC_Private::parseCNN_OpenPose(const CnnContext& context, const uint8_t* data, unsigned,
                                                   uint32_t) const {
    const human_openpose_z::Human_OpenposeZ decoder;
    const auto poses = decoder.postprocessCurr(data + human_openpose_z::kPafBlockBytes, data, context.size.width,
                                               context.size.height);
    std::vector<object> objects;
    for (const auto& pose : poses) {
        if (!std::isfinite(pose.score)) {
            continue;
        }
        object o;
        o.shape = 1;
        o.typeID = -1;
        o.confidence = pose.score;
        double left = std::numeric_limits<double>::infinity();
        double top = left;
        double right = -left;
        double bottom = -left;
        for (const cv::Point2f& p : pose.keypoints) {
            o.keypoints.push_back({p.x, p.y, -1.0});
            if (p == cv::Point2f(-1.0f, -1.0f)) {
                continue;
            }
            left = std::min<double>(left, p.x);
            right = std::max<double>(right, p.x);
            top = std::min<double>(top, p.y);
            bottom = std::max<double>(bottom, p.y);
        }
        if (left <= right) {
            o.x = left;
            o.y = top;
            o.width = right - left;
            o.height = bottom - top;
        }
        objects.push_back(std::move(o));
    }
    return objects;
}

std::vector<object> VSC_Private::parseCNN_HandSkeleton(const CnnContext&, const uint8_t*, unsigned, uint32_t) const {
    return {};
}

void VSC_Private::flipCNNResults(const CnnContext& context, std::vector<object>& objects) {
    const CNNModelDescriptor& descriptor = *context.descriptor;
    bool flip = false;
    switch (context.source) {
    case 0:
    case 1: flip = descriptor.flip_stereo; break;
    case 2: flip = descriptor.flip_rgb; break;
    case 3: flip = descriptor.flip_tof; break;
    default: break;
    }
    if (!flip) {
        return;
    }
    const double W = context.size.width;
    const double H = context.size.height;
    for (object& o : objects) {
        o.x = W - o.x - o.width;
        o.y = H - o.y - o.height;
        for (object_keypoint& k : o.keypoints) {
            if (k.x == -1 && k.y == -1) {
                continue;
            }
            k.x = W - k.x;
            k.y = H - k.y;
        }
    }
}

bool VSC_Private::parseCNN(const uint8_t* data, unsigned length, uint32_t parameter) {
    if (data == nullptr) {
        return false;
    }
    const CnnContext context = cnnContext();
    const std::string& type = context.descriptor->type;
    std::string normalised;
    for (const char c : type) {
        if (c != '_') {
            normalised += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    std::vector<object> objects;
    if (normalised == "tensorflow") {
        objects = parseCNN_TensorFlow(context, data, length, parameter);
    } else if (type == "yolo") {
        if (refuseShortCnnPayload(length, kYoloPayloadBytes)) {
            return false;
        }
        objects = parseCNN_Yolo(context, data, length, parameter);
    } else if (type == "openpose") {
        if (refuseShortCnnPayload(length, human_openpose_z::kPayloadBytes)) {
            return false;
        }
        objects = parseCNN_OpenPose(context, data, length, parameter);
    } else if (type == "handskele") {
        objects = parseCNN_HandSkeleton(context, data, length, parameter);
    } else if (type == "none") {
        return false;
    } else if (!normalised.empty()) {
        std::cerr << "Unsupported CNN descriptor type: " << type << std::endl;
        g_cnn_notice = true;
        return false;
    } else {
        if (g_cnn_notice.exchange(false)) {
            std::cerr << "Empty CNN descriptor type, set model description file with "
                         "FqSlam::VSC::setObjectDetectionDescriptor(const std::string &filepath)"
                      << std::endl;
        }
        return false;
    }
    g_cnn_notice = true;
    flipCNNResults(context, objects);
    if (!m_cnn_signal.empty()) {
        m_cnn_queue.push(std::move(objects));
    }
    return true;
}

bool VSC_Private::parseCNN_raw(const uint8_t* data, unsigned length, uint32_t parameter, double host_us,
                               uint64_t deviceTime) {
    if (data == nullptr || parameter == 0) {
        return false;
    }
    const uint64_t count = parameter / 2;
    if (refuseShortCnnPayload(length, 2 * count)) {
        return false;
    }
    auto wrapper = std::make_shared<cnn_raw_wrapper>();
    wrapper->data = std::shared_ptr<float>(new float[count], std::default_delete<float[]>());
    widenHalves(data, count, wrapper->data.get());
    wrapper->dataSize = static_cast<int32_t>(count);
    wrapper->hostTimestamp = host_us;
    wrapper->deviceTimestamp = deviceTime;
    if (!m_cnn_raw_signal.empty()) {
        m_cnn_raw_queue.push(std::move(wrapper));
    }
    return true;
}

}  // namespace FqSlam
