/*
 * Feeds up to four per-camera image models from one fisheye stream and passes the view's settings
 * back to the device. Frame sets and keypoints arrive in callbacks that reach the model through a
 * shared guarded target, then end in `setImage` and `setPoints` of the matching `FisheyeData`.
 * Frame count, image count and size are atomics, because the delivering thread writes them while
 * the GUI thread reads them. A one-second timer turns the frame count into a rate. The target has
 * to exist before a callback is registered, since each callback captures its own reference to it.
 */
#include "viewer/src/stereo_data.h"

#include "viewer/src/calibration_json.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/fisheye_data.h"

#include <wq/device.h>
#include <wq/fisheye_cameras.h>

#include <QDebug>
#include <QTimer>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Upper bound for the image models, which have the keys 0 to 3; onKeyPoints<4> needs all four.
constexpr int kImageModels = 4;

// Empty when the parent is not a CameraDevice or its device is not the extended kind, so callers
// have to test the result.
std::shared_ptr<wq::DeviceEx> deviceExOf(QObject* parent) {
    auto* camera = qobject_cast<CameraDevice*>(parent);
    if (!camera)
        return nullptr;
    return std::dynamic_pointer_cast<wq::DeviceEx>(camera->device());
}

// A keypoint coordinate as a pixel index, truncated toward zero; false for a value no int holds
// (NaN, infinities, out of range), whose conversion would be undefined.
bool toPixel(float v, int& out) {
    // The largest int becomes 2147483648 as a float, one more than an int holds, so the upper test
    // has to be >= and not >. Fractions are cut: 12.9 gives 12 and -0.5 gives 0.
    if (!std::isfinite(v) || v <= static_cast<float>(std::numeric_limits<int>::min()) ||
        v >= static_cast<float>(std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Here images_ stays empty and both stream pointers are null, so imageAt() gives null for every
// index.
StereoData::StereoData(QObject* parent) : QObject(parent) {}

StereoData::StereoData(std::shared_ptr<wq::FisheyeCameras> stream, QObject* parent)
    : QObject(parent), stream_(std::move(stream)) {
    // The models are children of this object, so QObject deletes them, also when the check below
    // throws.
    for (int i = 0; i < kImageModels; ++i)
        images_[i] = new FisheyeData(this);
    if (!stream_)
        throw std::runtime_error("Invalid FisheyeCameras");
    // The device starts with keypoints only; `mode` keeps the selector's initial entry.
    sendFeMode(2);
    target_ = std::make_shared<viewer::GuardedTarget<StereoData>>(this);
    // Null for a stream that is not extended; keypoints, resolution and calibrations are then
    // unavailable, while images still work.
    streamEx_ = std::dynamic_pointer_cast<wq::FisheyeCamerasEx>(stream_);
    registerKeyPoints();
    registerImages();
    // The callbacks stay registered across this stop. The first control(true) finds their ids set
    // and does not register them twice.
    stream_->stop();
    rateTimer_ = new QTimer(this);
    // With a period of one second the number of counted sets is already the rate per second.
    rateTimer_->setInterval(1000);
    connect(rateTimer_, &QTimer::timeout, this, [this] { onRateTimer(); });
    rateTimer_->start();
}

StereoData::~StereoData() {
    // target_ is set only together with a stream, so this return also keeps the clear() below from
    // using a null pointer.
    if (!stream_)
        return;
    unregisterImages();
    unregisterKeyPoints();
    target_->clear();
}

void StereoData::registerImages() {
    // An id of -1 means not registered; the test keeps repeated calls from delivering each set
    // twice.
    if (imagesCallbackId_ == -1)
        imagesCallbackId_ = stream_->registerCallback([target = target_](const wq::FisheyeImages& images) {
            target->with([&](StereoData& self) { self.onImages(images); });
        });
}

void StereoData::unregisterImages() {
    if (imagesCallbackId_ != -1)
        stream_->unregisterCallback(imagesCallbackId_);
    imagesCallbackId_ = -1;
}

void StereoData::registerKeyPoints() {
    if (!streamEx_) {
        qCritical() << "No cam_ex";
        return;
    }
    if (keyPointsCallbackId_ == -1) {
        // Sets for two and for four cameras are separate types with separate ids. The explicit
        // std::function type states which of them a registration is for.
        keyPointsCallbackId_ = streamEx_->registerKeyPointsCallback(
            std::function<void(const wq::FisheyeKeyPoints<2, 32>&)>(
                [target = target_](const wq::FisheyeKeyPoints<2, 32>& k) {
                    target->with([&](StereoData& self) { self.onKeyPoints<2>(k); });
                }));
    }
    if (keyPoints4CallbackId_ == -1) {
        keyPoints4CallbackId_ = streamEx_->registerKeyPointsCallback(
            std::function<void(const wq::FisheyeKeyPoints<4, 32>&)>(
                [target = target_](const wq::FisheyeKeyPoints<4, 32>& k) {
                    target->with([&](StereoData& self) { self.onKeyPoints<4>(k); });
                }));
    }
}

void StereoData::unregisterKeyPoints() {
    if (streamEx_) {
        if (keyPointsCallbackId_ != -1)
            streamEx_->unregisterKeyPointsCallback(keyPointsCallbackId_);
        // The four-camera id belongs to its own unregister call and must not be mixed up with the
        // two-camera id.
        if (keyPoints4CallbackId_ != -1)
            streamEx_->unregisterKeyPoints4Callback(keyPoints4CallbackId_);
    }
    keyPointsCallbackId_ = -1;
    keyPoints4CallbackId_ = -1;
}

void StereoData::control(bool enable) {
    if (!stream_)
        return;
    if (enable) {
        qDebug() << "StereoData::control start....................";
        // Callbacks go in before the stream starts, so the first sets find a receiver; when
        // stopping they are removed before the stream halts.
        registerImages();
        registerKeyPoints();
        stream_->start();
        running_ = true;
        // Called last, so that a handler asking running() already gets true.
        if (switchedOn_) switchedOn_();
    } else {
        qDebug() << "StereoData::control stop....................";
        unregisterImages();
        unregisterKeyPoints();
        stream_->stop();
        running_ = false;
    }
}

// Adds or removes just the image callback and leaves the stream's state alone. While control(true)
// is in force, a request to remove it is ignored, because the running view needs the images.
void StereoData::registerFisheyeCameras(bool enable) {
    if (!stream_)
        return;
    if (enable)
        registerImages();
    else if (!running_)
        unregisterImages();
}

void StereoData::onImages(const wq::FisheyeImages& set) {
    // Counted before the empty check, so a set without images still adds to the frame rate.
    ++frameCount_;
    if (set.images.empty())
        return;
    const auto& first = set.images.front();
    const int w = static_cast<int>(std::min<std::size_t>(first.width, std::numeric_limits<int>::max()));
    const int h = static_cast<int>(std::min<std::size_t>(first.height, std::numeric_limits<int>::max()));
    // exchange() returns the old value, so the signal goes out only on a change. The first image's
    // size stands for the whole set.
    if (width_.exchange(w) != w)
        emit widthChanged(w);
    if (height_.exchange(h) != h)
        emit heightChanged(h);
    // Images after the fourth are not shown, yet setCount() below reports them: a set of six
    // updates four models and gives a count of 6.
    const std::size_t n = std::min<std::size_t>(set.images.size(), kImageModels);
    for (std::size_t i = 0; i < n; ++i) {
        const wq::GrayScaleImage& image = set.images[i];
        // The size handed on is width × height: an image whose byte count no int holds is dropped.
        if (image.height != 0 && image.width > static_cast<std::size_t>(std::numeric_limits<int>::max()) / image.height) {
            qDebug() << "Fisheye image too large:" << image.width << "x" << image.height;
            // Skips this image alone; the others keep their index and so their camera.
            continue;
        }
        const int iw = static_cast<int>(image.width);
        const int ih = static_cast<int>(image.height);
        // The keys 0 to 3 exist since construction and i stays below 4, so at() finds its model.
        images_.at(static_cast<int>(i))->setImage(iw, ih, image.data, iw * ih);
    }
    setCount(static_cast<int>(std::min<std::size_t>(set.images.size(), std::numeric_limits<int>::max())));
}

// Coordinates lie interleaved: keypoint k has x at 2k and y at 2k + 1.
template <int N>
void StereoData::onKeyPoints(const wq::FisheyeKeyPoints<N, 32>& keypoints) {
    for (int i = 0; i < N; ++i) {
        const auto& features = keypoints.descriptors[static_cast<std::size_t>(i)];
        QVector<QPoint> points;
        if (features.keypoints && features.size > 0) {
            // The reservation is capped at 65536 points, so a huge reported size does not allocate
            // everything up front; append() still grows past it.
            points.reserve(static_cast<int>(std::min<std::int64_t>(features.size, 1 << 16)));
            const float* xy = features.keypoints.get();
            for (std::int64_t k = 0; k < features.size; ++k) {
                int x = 0;
                int y = 0;
                // A point is dropped when either coordinate has no pixel index, so positions in
                // the list may differ from the keypoint numbers.
                if (toPixel(xy[2 * k], x) && toPixel(xy[2 * k + 1], y))
                    points.append(QPoint(x, y));
            }
        }
        // Also called with an empty list, which replaces the points of the previous set.
        images_.at(i)->setPoints(points);
    }
}

void StereoData::onRateTimer() {
    // Reading and clearing in one step loses no set that arrives in between: after 30 sets the
    // rate is 30 and counting resumes at 0.
    setFrameRate(frameCount_.exchange(0));
}

void StereoData::setFrameRate(int frameRate) {
    dataFrameRate_ = frameRate;
    emit dataFrameRateChanged(dataFrameRate_);
}

void StereoData::setCount(int count) {
    if (count_.exchange(count) != count)
        emit countChanged(count);
}

void StereoData::sendExposure() {
    // The first argument is 0 for automatic and 1 for manual exposure; gain and brightness go
    // along in both cases.
    if (stream_)
        stream_->setExposure(autoExposure_ ? 0 : 1, gain_, static_cast<float>(brightness_));
}

template <typename T, typename Signal>
void StereoData::setExposureValue(T& member, T value, Signal changed) {
    if (value == member)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value. An unchanged
    // value has returned above, which also ends binding loops.
    member = value;
    emit(this->*changed)(member);
    sendExposure();
}

void StereoData::setGain(int gain) { setExposureValue(gain_, gain, &StereoData::gainChanged); }

void StereoData::setBrightness(int brightness) {
    setExposureValue(brightness_, brightness, &StereoData::brightnessChanged);
}

void StereoData::setAutoExposure(bool autoExposure) {
    setExposureValue(autoExposure_, autoExposure, &StereoData::autoExposureChanged);
}

void StereoData::sendFeMode(int mode) {
    // The mode goes to the device, not the stream; without an extended device the call does
    // nothing.
    if (auto device = deviceExOf(parent()))
        device->setFeMode(static_cast<wq::StereoMode>(mode));
}

void StereoData::setMode(int mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    emit modeChanged(mode_);
    if (!stream_)
        return;
    sendFeMode(mode_);
    // Mode 0 replaces each picture by an empty one, so the last frame does not stay in the models.
    if (mode_ == 0) {
        for (auto& [index, image] : images_)
            image->setImage(0, 0, nullptr, 0, {});
    }
}

bool StereoData::setResolution(int resolutionMode) {
    // A stream that is not extended counts as a failure, like a refused mode.
    const bool ok = streamEx_ && streamEx_->setResolutionMode(static_cast<wq::FisheyeCamerasEx::ResolutionMode>(resolutionMode));
    if (!ok)
        qDebug() << "set stereo resolution failed";
    return ok;
}

void StereoData::setFeFrameRate(float frameRate) {
    if (stream_)
        stream_->setFramerate(frameRate);
}

FisheyeData* StereoData::imageAt(int index) const {
    // find() rather than operator[], which would insert a null model for an unknown index.
    const auto it = images_.find(index);
    return it == images_.end() ? nullptr : it->second;
}

QObject* StereoData::image(Image img) {
    return imageAt(static_cast<int>(img));
}

void StereoData::setViewSize(int w, int h) {
    for (auto& [index, image] : images_)
        image->setViewSize(w, h);
}

bool StereoData::saveImage(int index, const QString& path) {
    FisheyeData* image = imageAt(index);
    // Refused while the stream is switched off, even if a model exists for the index.
    return running_ && image && image->save(path);
}

bool StereoData::setImageRecordPath(int index, const QString& path) {
    FisheyeData* image = imageAt(index);
    if (!image)
        return false;
    image->setRecordPath(path);
    // True says only that the index has a model, not that the path can be written.
    return true;
}

bool StereoData::setImageRecording(int index, bool recording) {
    FisheyeData* image = imageAt(index);
    if (!image)
        return false;
    image->setRecording(recording);
    return true;
}

std::vector<wq::CalibrationEx> StereoData::defaultCalibrations() const {
    return streamEx_ ? streamEx_->defaultcalibration() : std::vector<wq::CalibrationEx>{};
}

std::vector<wq::CalibrationEx> StereoData::currentCalibrations() const {
    return streamEx_ ? streamEx_->calibrationEx() : std::vector<wq::CalibrationEx>{};
}

QJsonArray StereoData::calibrationJson() const {
    // The leading :: is needed, since the member of the same name hides the free function.
    return stream_ ? ::calibrationJson(static_cast<const wq::Camera&>(*stream_)) : QJsonArray{};
}
