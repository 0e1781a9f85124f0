// Fakes of the SDK's colour, ToF and stereo-depth stream interfaces for the viewer's model tests:
// they record every call, answer with configurable results and deliver frames on demand.
#pragma once

#include "tests/viewer/device_fakes.h"

#include <wq/color_camera.h>
#include <wq/sgbm_camera.h>
#include <wq/tof_camera.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Callback registry shared by the fakes: identifiers 0, 1, … as the SDK's streams hand them out.
template <typename Record>
class FakeCallbacks {
public:
    // Stores the callback under the next identifier. Identifiers are not reused: after adding
    // three (0, 1, 2) and removing 1, the next add returns 3, so a stale identifier cannot remove
    // a later callback.
    int add(std::function<void(const Record&)> callback) {
        std::lock_guard lock(m_mutex);
        m_callbacks[m_next] = std::move(callback);
        ++registrations;
        // The value before the increment is returned, so the first identifier is 0. Zero is a
        // valid registration and must not be read as "none".
        return m_next++;
    }
    // True only if the identifier was still registered; removing the same one twice gives true,
    // then false.
    bool remove(int id) {
        std::lock_guard lock(m_mutex);
        return m_callbacks.erase(id) > 0;
    }
    // Callbacks registered at this moment, whereas registrations counts every add and does not
    // fall on removal.
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_callbacks.size();
    }
    // Calls every registered callback, without the lock held (a callback may unregister).
    void deliver(const Record& record) const {
        // Callbacks are copied first because the mutex is not recursive: a callback that called
        // remove or add while deliver held it would lock up. The price is that a callback removed
        // during a delivery still receives that record if its turn had not come.
        std::vector<std::function<void(const Record&)>> targets;
        {
            std::lock_guard lock(m_mutex);
            // The map is ordered by identifier, so callbacks run in the order they were
            // registered.
            for (const auto& [id, callback] : m_callbacks) targets.push_back(callback);
        }
        for (const auto& callback : targets) callback(record);
    }
    // Raised under the lock inside add but read directly by tests, so read it when no other thread
    // is registering.
    int registrations = 0;

private:
    // Mutable because size and deliver are const and still have to lock.
    mutable std::mutex m_mutex;
    std::map<int, std::function<void(const Record&)>> m_callbacks;
    int m_next = 0;
};

// Each recording setter appends its argument in call order, so a test can check both the values
// and their sequence. The main and second camera have separate registries, each numbering from 0;
// the same identifier can be live in both.
class FakeColorCamera : public wq::ColorCamera {
public:
    bool start() override { ++starts; return true; }
    bool stop() override { ++stops; return true; }
    int registerCallback(std::function<void(const wq::ColorImage&)> cb) override { return frames.add(std::move(cb)); }
    bool unregisterCallback(int id) override { return frames.remove(id); }
    // The request is recorded before the answer is chosen, so a refused rate appears in framerates
    // as well.
    bool setFramerate(float framerate) override {
        framerates.push_back(framerate);
        return acceptFramerate;
    }
    bool setCompensation(int) override { return true; }
    bool setAwb(int) override { return true; }
    bool setResolution(const Resolution& resolution) override {
        resolutions.push_back(resolution);
        return true;
    }
    bool isSupportAFRGB() override { return false; }
    bool setRGBMode(const Mode& mode) override {
        modes.push_back(mode);
        return true;
    }
    bool setRGBFocalDistance(std::uint8_t distance) override {
        focalDistances.push_back(distance);
        return true;
    }
    // Starting by camera index is logged in startedCameras alone; starts counts only the call
    // without an argument.
    bool startCameras(int camera) override { startedCameras.push_back(camera); return true; }
    bool stopCameras(int camera) override { stoppedCameras.push_back(camera); return true; }
    bool setCamsResolution(const Resolution&, int) override { return true; }
    bool setCamsFramerate(float, int) override { return true; }
    int registerCam2Callback(std::function<void(const wq::ColorImage&)> cb) override { return frames2.add(std::move(cb)); }
    bool unregisterCam2Callback(int id) override { return frames2.remove(id); }

    // A test plays the camera by calling deliver on these: frames reaches callbacks from
    // registerCallback, frames2 those from registerCam2Callback.
    FakeCallbacks<wq::ColorImage> frames, frames2;
    int starts = 0, stops = 0;
    bool acceptFramerate = true;
    std::vector<float> framerates;
    std::vector<Resolution> resolutions;
    std::vector<Mode> modes;
    std::vector<int> focalDistances, startedCameras, stoppedCameras;
};

// The accept flags decide what the matching setters return, and have no effect on what is
// recorded.
class FakeTofCamera : public wq::TofCamera {
public:
    // One setSonyTofSetting call, with the enumerators stored as plain integers so that tests
    // compare numbers.
    struct SonySetting {
        int libMode, resolution, framerate;
    };

    bool start() override { ++starts; return true; }
    bool stop() override { ++stops; return true; }
    int registerCallback(std::function<void(const wq::DepthImage&)> cb) override { return frames.add(std::move(cb)); }
    bool unregisterCallback(int id) override { return frames.remove(id); }
    bool setFramerate(float framerate) override {
        framerates.push_back(framerate);
        return acceptFramerate;
    }
    int registerColorDepthImageCallback(std::function<void(const wq::DepthColorImage&)> cb) override {
        // With rgbdAvailable false the callback is dropped and -1 returned, a value add never
        // gives out. Nothing is registered, so colorDepth keeps its size and its registrations
        // count.
        return rgbdAvailable ? colorDepth.add(std::move(cb)) : -1;
    }
    bool unregisterColorDepthImageCallback(int id) override { return colorDepth.remove(id); }
    // One point per pixel of a depth frame: (column, row, depth in millimetres).
    std::shared_ptr<wq::PointCloud> depthImageToPointCloud(const wq::DepthImage& image) const override {
        // Points follow the pixels row after row, and pixels of zero depth are kept, so point i
        // belongs to pixel i. The buffer must hold width * height samples of 2 bytes for Depth_16
        // or 4 bytes otherwise; dataSize is not consulted.
        auto cloud = std::make_shared<wq::PointCloud>();
        // Types other than Depth_16 are read as float metres and scaled to millimetres below: 0.5
        // becomes 500.
        const bool mm = image.type == wq::DepthImage::Type::Depth_16;
        for (std::uint64_t i = 0; i < image.width * image.height; ++i) {
            float z = 0;
            if (mm) {
                std::uint16_t v;
                // Copying the bytes avoids reading the byte buffer through a pointer of another
                // type, and needs no alignment.
                std::memcpy(&v, image.data.get() + 2 * i, 2);
                z = v;
            } else {
                std::memcpy(&z, image.data.get() + 4 * i, 4);
                z *= 1000.0f;
            }
            // With a width of 3, pixel 4 becomes column 1, row 1. A width of 0 never reaches these
            // divisions, since the loop then has no turns.
            cloud->points.push_back({float(i % image.width), float(i / image.width), z});
        }
        // Counts conversions, so a test can tell whether a cloud was computed at all.
        ++pointClouds;
        return cloud;
    }
    std::shared_ptr<wq::PointCloud> formatPmdCloudToPointCloudStruct(const wq::DepthImage&) const override {
        return nullptr;
    }
    bool setStreamMode(StreamMode mode) override { streamModes.push_back(mode); return true; }
    bool setDistanceMode(DistanceMode mode) override {
        distanceModes.push_back(mode);
        return acceptDistanceMode;
    }
    // Fixed: no setter of this fake changes the reported resolution.
    Resolution getResolution() override { return VGA; }
    Manufacturer getManufacturer() override { return manufacturer; }
    bool setLibWorkMode(SonyTofLibMode mode) override {
        libWorkModes.push_back(static_cast<int>(mode));
        return true;
    }
    bool enableTofIr(bool enable) override {
        irSwitches.push_back(enable);
        return acceptIr;
    }
    bool setMode(int) override { return true; }
    // All three values are kept as one entry, also when acceptSonySetting makes the call fail.
    bool setSonyTofSetting(SonyTofLibMode libMode, Resolution resolution, Framerate framerate) override {
        sonySettings.push_back({static_cast<int>(libMode), static_cast<int>(resolution), static_cast<int>(framerate)});
        return acceptSonySetting;
    }
    void setTofIrGamma(double gamma) override { gammas.push_back(gamma); }
    void setFilterFile(std::string) override {}

    FakeCallbacks<wq::DepthImage> frames;
    FakeCallbacks<wq::DepthColorImage> colorDepth;
    int starts = 0, stops = 0;
    mutable int pointClouds = 0;
    // Set this before the code under test asks, to have it see another manufacturer.
    Manufacturer manufacturer = Pmd;
    bool acceptFramerate = true, acceptDistanceMode = true, acceptIr = true, acceptSonySetting = true;
    bool rgbdAvailable = true;
    std::vector<float> framerates;
    std::vector<StreamMode> streamModes;
    std::vector<DistanceMode> distanceModes;
    std::vector<int> libWorkModes;
    std::vector<bool> irSwitches;
    std::vector<SonySetting> sonySettings;
    std::vector<double> gammas;
};

// The ways to start are told apart: the plain call raises plainStarts, the one with a
// configuration stores a copy in starts, and the one taking a string leaves no trace.
class FakeSgbmCamera : public wq::SgbmCamera {
public:
    bool start() override { ++plainStarts; return true; }
    bool stop() override { ++stops; return true; }
    int registerCallback(std::function<void(const wq::SgbmImage&)> cb) override { return frames.add(std::move(cb)); }
    bool unregisterCallback(int id) override { return frames.remove(id); }
    Mode mode() const override { return Default; }
    bool start(const wq::sgbm_config& config) override {
        starts.push_back(config);
        return true;
    }
    bool start(const std::string&) override { return true; }
    bool setConfig(const std::string&) override { return true; }
    // Accepting a request does not alter currentResolution. A test that wants the new size
    // reported back has to assign it itself.
    bool setSgbmResolution(const Resolution& resolution) override {
        resolutionRequests.push_back(resolution);
        return acceptResolution;
    }
    Resolution getSgbmResolution() override { return currentResolution; }
    std::shared_ptr<wq::PointCloud> depthImageToPointCloud(const wq::SgbmImage&) const override { return nullptr; }

    FakeCallbacks<wq::SgbmImage> frames;
    int plainStarts = 0, stops = 0;
    std::vector<wq::sgbm_config> starts;
    std::vector<Resolution> resolutionRequests;
    bool acceptResolution = true;
    Resolution currentResolution = RES_640x480;
};

// Frame builders: a shared buffer of exactly `bytes` bytes (zero), so that a sanitizer sees any
// read past a frame's end.
inline std::shared_ptr<std::uint8_t> makeBuffer(std::size_t bytes) {
    // The empty parentheses zero the array. The array deleter is needed because a shared_ptr to a
    // single element would otherwise release it with plain delete.
    return std::shared_ptr<std::uint8_t>(new std::uint8_t[bytes](), std::default_delete<std::uint8_t[]>());
}

// A ToF frame of the given type holding exactly `values` (row after row).
template <typename T>
wq::DepthImage tofImage(wq::DepthImage::Type type, int w, int h, const std::vector<T>& values) {
    // The buffer is sized from the values and not from w * h, so a test can build a frame whose
    // data is shorter than its size claims. T has to fit the type by the caller's care; nothing
    // compares them.
    auto buffer = makeBuffer(values.size() * sizeof(T));
    std::memcpy(buffer.get(), values.data(), values.size() * sizeof(T));
    wq::DepthImage frame;
    frame.type = type;
    frame.width = static_cast<std::uint64_t>(w);
    frame.height = static_cast<std::uint64_t>(h);
    frame.data = buffer;
    // In bytes, not samples: six 16-bit values give 12.
    frame.dataSize = static_cast<std::uint32_t>(values.size() * sizeof(T));
    return frame;
}

// A device with a colour, a ToF and an SGBM camera.
class DepthDevice : public viewer_test::FakeDevice {
public:
    // Returns the same object on every call, so what the viewer does to its camera shows up in the
    // member the test inspects.
    std::shared_ptr<wq::ColorCamera> colorCamera() override { return color; }
    std::shared_ptr<wq::TofCamera> tofCamera() override { return tof; }
    std::shared_ptr<wq::SgbmCamera> sgbmCamera() override { return sgbm; }

    // Created with the device, so tests can set flags before the viewer first asks for a camera.
    std::shared_ptr<FakeColorCamera> color = std::make_shared<FakeColorCamera>();
    std::shared_ptr<FakeTofCamera> tof = std::make_shared<FakeTofCamera>();
    std::shared_ptr<FakeSgbmCamera> sgbm = std::make_shared<FakeSgbmCamera>();
};
