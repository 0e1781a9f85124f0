// Fakes of the SDK's public device, IMU and fisheye interfaces for the viewer's model tests: they
// record every call and let a test deliver samples and frame sets on its own thread.
#pragma once

#include <wq/device.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace viewer_test {

// Callbacks kept by identifier, as the SDK's registries number them (0, 1, ...).
template <typename T>
class CallbackTable {
public:
    // Identifiers only count up, so one freed by remove() is not given out again: after adding 0
    // and 1 and removing 1, the next callback gets 2.
    int add(std::function<void(const T&)> f) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_[next_] = std::move(f);
        return next_++;
    }
    // Returns false for an identifier that was never given out or is already removed, which lets a
    // test notice a double unregistration.
    bool remove(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_.erase(id) > 0;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_.size();
    }
    // A registered callback, kept beyond its removal as a delivering thread may still run it.
    std::function<void(const T&)> first() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // The map is ordered, so this is a copy of the callback with the lowest identifier still
        // registered. With no callback it is an empty std::function, which throws if called, so
        // test it first.
        return callbacks_.empty() ? nullptr : callbacks_.begin()->second;
    }
    void send(const T& value) {
        // The callbacks are copied under the lock and run after it is released. std::mutex is not
        // recursive, so a callback that calls add() or remove() on this table would otherwise lock
        // it twice on one thread.
        std::map<int, std::function<void(const T&)>> copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copy = callbacks_;
        }
        // Runs on the caller's thread in ascending order of identifier, and returns once the last
        // callback has. A callback removed during the loop still gets this value; one added during
        // it first gets the next.
        for (auto& [id, f] : copy)
            f(value);
    }

private:
    // Mutable because size() and first() are const and still have to lock. It guards both
    // callbacks_ and next_.
    mutable std::mutex mutex_;
    std::map<int, std::function<void(const T&)>> callbacks_;
    int next_ = 0;
};

// A calibration with one unified and one polynomial-distortion model of 640 × 400.
inline wq::Calibration knownCalibration() {
    wq::Calibration c;
    c.pose.translation = {0.05, -0.001, 0.002};
    // Read row by row, this is a quarter turn about z. It differs from its transpose, so code that
    // swaps rows and columns gives a visibly different result.
    c.pose.rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // The values are filled in by position and all differ, so a swapped pair, such as 280.5 and
    // 281.25, shows up in a comparison.
    c.ucm.push_back({640, 400, 280.5, 281.25, 320.5, 200.25, 1.75});
    wq::PolynomialDistortionCameraModel p;
    p.w = 640;
    p.h = 400;
    p.fx = 300;
    p.fy = 301;
    p.u0 = 319;
    p.v0 = 199;
    p.distor = {-0.25, 0.0625, 0.001, -0.002, 0.5};
    c.pdcm.push_back(p);
    return c;
}

// Starting and stopping only count the calls and succeed. Delivery does not depend on them:
// samples.send() reaches the registered callbacks even before start() or after stop(), so a test
// that cares about the state has to compare the counters.
class FakeImuSensor : public wq::ImuSensor {
public:
    bool start() override { ++starts; return true; }
    bool stop() override { ++stops; return true; }
    int registerCallback(std::function<void(const wq::Imu&)> callback) override { return samples.add(std::move(callback)); }
    bool unregisterCallback(int id) override { return samples.remove(id); }

    CallbackTable<wq::Imu> samples;
    int starts = 0;
    int stops = 0;
};

struct ExposureCall {
    int aecMode;
    int gain;
    float exposureTimeMs;
    // The exposure time is compared exactly, without tolerance, so an expected value must be the
    // very float that was passed: 0.1f matches 0.1f, but not a sum that merely comes close to it.
    bool operator==(const ExposureCall& o) const { return aecMode == o.aecMode && gain == o.gain && exposureTimeMs == o.exposureTimeMs; }
};

// Images, two-camera key points and four-camera key points each have their own CallbackTable,
// through which a test counts the registrations and sends frames. The counters and recorded lists
// have no lock, unlike the tables, so a test must not read them while another thread may be
// calling the setters.
class FakeFisheyeCameras : public wq::FisheyeCamerasEx {
public:
    bool start() override { ++starts; return true; }
    bool stop() override { ++stops; return true; }
    int registerCallback(std::function<void(const wq::FisheyeImages&)> callback) override { return images.add(std::move(callback)); }
    bool unregisterCallback(int id) override { return images.remove(id); }

    const std::vector<wq::Calibration>& calibration() const override { return calibrations; }
    bool setExposure(int aecMode, int exposureGain, float exposureTimeMs) override {
        // Calls are kept in order, repeats included, so a test can check both the last setting and
        // how many were sent.
        exposures.push_back({aecMode, exposureGain, exposureTimeMs});
        return true;
    }
    bool setFramerate(float) override { return false; }

    // The callback is dropped. The tables number from 0, so -1 cannot be mistaken for one of their
    // identifiers.
    int registerAntiDistortionCallback(std::function<void(const wq::FisheyeImages&)>) override { return -1; }
    bool unregisterAntiDistortionCallback(int) override { return false; }
    bool checkAntiDistortionSupport() override { return false; }

    // The overload is chosen by the first template argument of the frame type. Each table counts
    // for itself, so the first callback of either kind gets identifier 0.
    int registerKeyPointsCallback(std::function<void(const wq::FisheyeKeyPoints<4, 32>&)> callback) override { return keyPoints4.add(std::move(callback)); }
    int registerKeyPointsCallback(std::function<void(const wq::FisheyeKeyPoints<2, 32>&)> callback) override { return keyPoints2.add(std::move(callback)); }
    // Removes from the two-camera table only. Since identifier 0 can exist in both tables, passing
    // a four-camera identifier here could remove the wrong callback; those go through
    // unregisterKeyPoints4Callback.
    bool unregisterKeyPointsCallback(int id) override { return keyPoints2.remove(id); }
    bool unregisterKeyPoints4Callback(int id) override { return keyPoints4.remove(id); }
    int registerFramesCallback(std::function<void(const wq::Frames&)>) override { return -1; }
    bool unregisterFramesCallback(int) override { return false; }

    // Returns a reference to the fake's own vector, as the other calibration getters do. It is
    // empty until a test fills it, and resizing it later may invalidate references to its
    // elements.
    const std::vector<wq::CalibrationEx>& calibrationEx() const override { return current; }
    const std::vector<wq::CalibrationEx>& defaultcalibration() const override { return stored; }
    wq::FisheyeImages lastImages() override { return {}; }
    bool setResolutionMode(ResolutionMode mode) override {
        // Recorded before the answer is given, so a refused request appears in the list too.
        resolutionModes.push_back(mode);
        return acceptResolution;
    }
    std::int32_t externalStereoInputType() override { return 3; }
    bool getAecParameters(std::vector<std::int32_t>&) override { return false; }
    void setAecParameters(const std::vector<std::int32_t>&) override {}

    CallbackTable<wq::FisheyeImages> images;
    CallbackTable<wq::FisheyeKeyPoints<2, 32>> keyPoints2;
    CallbackTable<wq::FisheyeKeyPoints<4, 32>> keyPoints4;
    std::vector<wq::Calibration> calibrations;
    std::vector<wq::CalibrationEx> current;
    std::vector<wq::CalibrationEx> stored;
    std::vector<ExposureCall> exposures;
    std::vector<int> resolutionModes;
    // Set to false to exercise the caller's handling of a refused resolution mode.
    bool acceptResolution = true;
    int starts = 0;
    int stops = 0;
};

// A device with only the streams a test gives it; records the IMU and stereo-mode settings.
class FakeDevice : public wq::DeviceEx {
public:
    std::map<std::string, std::string> info() override { return info_; }
    std::shared_ptr<wq::Slam> slam() override { return nullptr; }
    // Null until a test assigns imu, which stands for a device without that stream. The pointer is
    // shared, so the test can keep its own and send samples while the code under test holds the
    // sensor.
    std::shared_ptr<wq::ImuSensor> imuSensor() override { return imu; }
    std::shared_ptr<wq::EventStream> eventStream() override { return nullptr; }
    std::shared_ptr<wq::OrientationStream> orientationStream() override { return nullptr; }
    // The return type is the basic interface, so a caller that needs the extended one must cast.
    // With a FakeFisheyeCameras in fisheye, a dynamic cast to wq::FisheyeCamerasEx succeeds.
    std::shared_ptr<wq::FisheyeCameras> fisheyeCameras() override { return fisheye; }
    std::shared_ptr<wq::ColorCamera> colorCamera() override { return nullptr; }
    std::shared_ptr<wq::TofCamera> tofCamera() override { return nullptr; }
    std::shared_ptr<wq::SgbmCamera> sgbmCamera() override { return nullptr; }
    std::shared_ptr<wq::ThermalCamera> thermalCamera() override { return nullptr; }
    std::shared_ptr<wq::EyetrackingCamera> eyetracking() override { return nullptr; }
    std::shared_ptr<wq::GazeStream> gaze() override { return nullptr; }
    std::shared_ptr<wq::IrisStream> iris() override { return nullptr; }
    std::shared_ptr<wq::GestureStream> gesture() override { return nullptr; }
    std::shared_ptr<wq::GPSStream> gpsModule() override { return nullptr; }
    std::shared_ptr<wq::GPSDistanceStream> gpsDistanceModule() override { return nullptr; }
    std::shared_ptr<wq::TerrestrialMagnetismStream> terrestrialMagnetismModule() override { return nullptr; }
    std::shared_ptr<wq::ExternalStream> externalSensor() override { return nullptr; }
    std::shared_ptr<wq::MicStream> mic() override { return nullptr; }
    std::shared_ptr<wq::Speaker> speaker() override { return nullptr; }
    std::shared_ptr<wq::Display> display() override { return nullptr; }
    std::shared_ptr<wq::ObjectDetector> objectDetector() override { return nullptr; }
    std::shared_ptr<wq::ObjectDetectorRKNN3588> objectDetectorRKNN3588() override { return nullptr; }
    std::shared_ptr<wq::DeviceStatusStream> deviceStatus() override { return nullptr; }
    bool sleep(int) override { return false; }
    bool wakeup() override { return false; }
    bool control(const wq::DeviceSetting&) override { return false; }
    bool hidWriteAndRead(const std::vector<unsigned char>&, std::vector<unsigned char>&) override { return false; }
    bool uvcWriteAndRead(const std::vector<unsigned char>&, std::vector<unsigned char>&) override { return false; }
    bool vscWriteAndRead(const std::vector<unsigned char>&, std::vector<unsigned char>&) override { return false; }
    bool enableSync(bool) override { return false; }
    // The same for every instance, so two fakes cannot be told apart by their identifier.
    std::string id() const override { return "fake-sn"; }
    std::shared_ptr<wq::Slam> slam2() override { return nullptr; }
    std::shared_ptr<wq::HandleImuSensor> handleImuSensor() override { return nullptr; }
    std::shared_ptr<wq::FisheyeCameras> handleFisheyeCameras() override { return nullptr; }
    void enableImuInput() override {}
    void disableImuInput() override {}
    void pushImu(const wq::Imu&, bool, bool) override {}
    bool enableStereoInput(StereoInputType) override { return false; }
    bool disableStereoInput() override { return false; }
    void pushStereo(const wq::FisheyeImages&) override {}
    void pushStereo(const wq::FisheyeKeyPoints<2, 32>&) override {}
    void push4Cameras(const wq::FisheyeKeyPoints<4, 32>&) override {}
    bool setDisplayCalibration(const std::vector<wq::CalibrationEx>&) override { return false; }
    bool setRgbCalibration(const std::vector<wq::CalibrationEx>&) override { return false; }
    bool setTofCalibration(const std::vector<wq::CalibrationEx>&) override { return false; }
    bool getFisheyeCalibration(std::vector<wq::CalibrationEx>&, double&) override { return false; }
    bool setFisheyeCalibration(const std::vector<wq::CalibrationEx>&, double) override { return false; }
    bool setEyetrackingCalibration(const std::vector<wq::CalibrationEx>&) override { return false; }
    // Each setting has its own list. The order of calls is kept within a list, but not between,
    // say, an offset and a mode.
    bool setImuOffset(int offset) override { imuOffsets.push_back(offset); return true; }
    bool setImuMode(int mode) override { imuModes.push_back(mode); return true; }
    bool setFeMode(wq::StereoMode mode) override { feModes.push_back(mode); return true; }
    bool setEdgePrediction(int) override { return false; }
    std::shared_ptr<wq::Slam> slam3() override { return nullptr; }
    std::string getCustomizeFlash48BytesArray1() override { return {}; }
    bool setCustomizeFlash48BytesArray1(std::string) override { return false; }
    void setDeviceOffsetStatus() override {}
    void pushExternalData(wq::ExternalData&, wq::Pose&) override {}
    void pushExternalData(wq::ExternalData&) override {}

    // info() returns a copy, so a change made here is seen only by later calls.
    std::map<std::string, std::string> info_;
    std::shared_ptr<wq::ImuSensor> imu;
    std::shared_ptr<wq::FisheyeCameras> fisheye;
    std::vector<int> imuModes;
    std::vector<int> imuOffsets;
    std::vector<wq::StereoMode> feModes;
};

}  // namespace viewer_test
