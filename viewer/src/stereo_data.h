// `StereoData`: the viewer's model of a device's fisheye cameras: one `FisheyeData` per camera,
// the frame-set rate and size, keypoints, and the exposure, stream mode and resolution settings.
#pragma once

#include "viewer/src/guarded_target.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;
class FisheyeData;

namespace wq {
class FisheyeCameras;
class FisheyeCamerasEx;
struct FisheyeImages;
struct CalibrationEx;
template <int N, int D>
struct FisheyeKeyPoints;
}  // namespace wq

class StereoData : public QObject {
    Q_OBJECT
    Q_PROPERTY(int gain READ gain WRITE setGain NOTIFY gainChanged)
    Q_PROPERTY(int brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(bool autoExposure READ autoExposure WRITE setAutoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int dataFrameRate READ dataFrameRate NOTIFY dataFrameRateChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)

public:
    enum Image { Left = 0, Right = 1, UpLeft = 0, UpRight = 1, BottomLeft = 2, BottomRight = 3 };
    Q_ENUM(Image)

    // A model without a stream, as QML creates it: every operation only stores or does nothing.
    explicit StereoData(QObject* parent = nullptr);
    // Registers the frame-set and keypoint callbacks, then stops the stream until control(true).
    // Throws std::runtime_error("Invalid FisheyeCameras") for an empty pointer.
    StereoData(std::shared_ptr<wq::FisheyeCameras> stream, QObject* parent);
    ~StereoData() override;

    int gain() const { return gain_; }
    int brightness() const { return brightness_; }
    bool autoExposure() const { return autoExposure_; }
    int mode() const { return mode_; }
    void setCount(int count);
    int width() const { return width_; }
    int height() const { return height_; }

    Q_INVOKABLE QObject* image(Image img);
    Q_INVOKABLE int dataFrameRate() { return dataFrameRate_; }
    Q_INVOKABLE bool setResolution(int resolutionMode);
    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void registerFisheyeCameras(bool enable);
    Q_INVOKABLE void setViewSize(int w, int h);

    // Used by the device object.
    bool saveImage(int index, const QString& path);
    bool setImageRecordPath(int index, const QString& path);
    bool setImageRecording(int index, bool recording);
    std::vector<wq::CalibrationEx> defaultCalibrations() const;
    std::vector<wq::CalibrationEx> currentCalibrations() const;
    QJsonArray calibrationJson() const;
    bool running() const { return running_; }
    // Called when control(true) has registered the callbacks and started the stream.
    void setSwitchedOnHandler(std::function<void()> handler) { switchedOn_ = std::move(handler); }

signals:
    void gainChanged(int gain);
    void brightnessChanged(int brightness);
    void autoExposureChanged(bool autoExposure);
    void modeChanged(int mode);
    int countChanged(int count);
    void dataFrameRateChanged(int frameRate);
    void widthChanged(int width);
    void heightChanged(int height);
    void resetSgbm();

public slots:
    void setGain(int gain);
    void setBrightness(int brightness);
    void setAutoExposure(bool autoExposure);
    void setFeFrameRate(float frameRate);
    void setMode(int mode);
    int count() { return count_; }
    void setFrameRate(int frameRate);

private:
    // Per-second update on the GUI thread: the frame sets counted since the last one.
    void onRateTimer();
    void registerImages();
    void unregisterImages();
    void registerKeyPoints();
    void unregisterKeyPoints();
    void onImages(const wq::FisheyeImages& images);
    template <int N>
    void onKeyPoints(const wq::FisheyeKeyPoints<N, 32>& keypoints);
    void sendExposure();
    // Stores a changed exposure setting, announces it and sends the exposure to the device.
    template <typename T, typename Signal>
    void setExposureValue(T& member, T value, Signal changed);
    void sendFeMode(int mode);
    FisheyeData* imageAt(int index) const;

    std::shared_ptr<wq::FisheyeCameras> stream_;
    std::shared_ptr<wq::FisheyeCamerasEx> streamEx_;  // the same stream, when it is extended
    std::shared_ptr<viewer::GuardedTarget<StereoData>> target_;
    int imagesCallbackId_ = -1;
    int keyPointsCallbackId_ = -1;
    int keyPoints4CallbackId_ = -1;
    std::map<int, FisheyeData*> images_;
    int gain_ = 20;
    int brightness_ = 5;
    bool autoExposure_ = true;
    int mode_ = 4;
    // Written on the delivering thread, read on the GUI thread.
    std::atomic<int> count_{0};
    std::atomic<int> frameCount_{0};
    std::atomic<int> width_{640};
    std::atomic<int> height_{400};
    int dataFrameRate_ = 0;
    QTimer* rateTimer_ = nullptr;
    bool running_ = false;
    std::function<void()> switchedOn_;
};
