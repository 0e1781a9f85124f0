// The eye-tracking interfaces: the eye cameras with their two-image frames, the gaze and iris
// streams with their records and registries, and the gaze calibration placeholders.
#pragma once

#include <wq/callback_map.h>
#include <wq/camera.h>
#include <wq/fisheye_cameras.h>
#include <wq/gaze_vendor_records.h>
#include <wq/stream.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace wq {

// One frame of the eye cameras: images[0] the first half of the device frame, images[1] the
// second, each an 8-bit image of the frame's width and half its height.
struct EyetrackingImage {
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::vector<GrayScaleImage> images;
};

// Records of the gaze and iris interfaces; nothing in the SDK fills them.
struct WQ_ET_EYE_DATA_EX {
    std::int64_t timestampUs = 0;
    float gazeOrigin[3] = {};
    float gazeDirection[3] = {};
    float pupilDiameter = 0.0f;
    float openness = 0.0f;
    std::int32_t valid = 0;
};

struct WQ_IRIS_DATA {
    std::int32_t result = 0;
    char userName[64] = {};
};

struct WQ_ET_COEFFICIENT {
    std::uint8_t bytes[1024] = {};
};
static_assert(sizeof(WQ_ET_COEFFICIENT) == 1024);

union WQ_ET_POINT_2D {
    struct {
        float x;
        float y;
    } point;
    std::uint8_t bytes[8];
};
static_assert(sizeof(WQ_ET_POINT_2D) == 8);

struct GazeCalibrationData {
    std::uint8_t bytes[1024] = {};
};

struct CalibrationStatus {
    std::int32_t status = 0;
};

enum GazeStatus : std::int32_t { GAZE_STATUS_OK = 0, GAZE_STATUS_NOT_SUPPORTED = 1 };

class EyetrackingCamera : public virtual Stream<const EyetrackingImage&>, public virtual Camera {
public:
    ~EyetrackingCamera() override = default;

    using Camera::setExposure;
    // Gains and exposure times (ms) of the two eye cameras; true when the device accepted them.
    virtual bool setExposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs) = 0;
    // eye 0 or 1, or 2 for both.
    virtual bool setLedBrighness(int eye, int index, int brightness) = 0;
};

class GazeStream : public virtual Stream<const WQ_ET_EYE_DATA_EX&> {
public:
    virtual void setConfigPath(std::string path) = 0;
    ~GazeStream() override = default;
};

class IrisStream : public virtual Stream<const WQ_IRIS_DATA&> {
public:
    virtual void setUserName(std::string name) = 0;
    virtual int registerEnrollCallback(std::function<void(const WQ_IRIS_DATA&)> callback) = 0;
    virtual bool UnregisterEnrollCallback(int id) = 0;
    virtual int registerIdentifyCallback(std::function<void(const WQ_IRIS_DATA&)> callback) = 0;
    virtual bool UnregisterIdentifyCallback(int id) = 0;
    virtual bool loadIrisInfo(std::uint8_t* data, int size) = 0;
    virtual void setConfigPath(std::string path) = 0;
    ~IrisStream() override = default;
};

// Process-wide registries of the gaze and iris streams; nothing in the SDK emits to them.
extern CallbackMap<const WQ_ET_EYE_DATA_EX&> m_gazeCallback;
extern CallbackMap<const WQ_IRIS_DATA&> enrollCallback;
extern CallbackMap<const WQ_IRIS_DATA&> identifyCallback;

// Gaze calibration placeholders: the Calibration… operations return 1, the others -1, and none
// calls a callback it is given.
class GazeCalibration {
public:
    GazeStatus CalibrationSetup();
    GazeStatus CalibrationEnter();
    GazeStatus CalibrationLeave(int* result);
    GazeStatus CalibrationReset();
    GazeStatus CalibrationCollect(float x, float y, float z, int index, int* result);
    GazeStatus CalibrationComputeApply();
    GazeStatus CalibrationApply(GazeCalibrationData* data);
    GazeStatus CalibrationRetrieve(GazeCalibrationData** data);
    GazeStatus CalibrationQueryStatus(CalibrationStatus* status);

    int StartCalibration(int mode);
    int StartCalibrationPoints(int mode, int count, const WQ_ET_POINT_2D* points,
                               void (*pointStarted)(int, int, void*), void* startedContext,
                               void (*pointDone)(int, int, void*), void* doneContext);
    int CancelCalibration(int mode);
    // Also sets the coefficient record to zero.
    int ComputeCalibration(int mode, WQ_ET_COEFFICIENT* coefficient);
    int CompleteCalibration();
    int InputCameraImage(const std::uint8_t* image, int width, int height, int eye, std::int64_t timestampUs);
    int SetDefaultCalibration(int mode, float a, float b, float c, float d, const WQ_ET_COEFFICIENT* coefficient);
};

// Callbacks on the vendor records, not used by the SDK: the first writes "Gaze data callback" and
// a line end to standard output, the others do nothing.
void gaze_data_callback(GanzinGazeData* data, void* context);
void ipd_result_callback(GanzinIPDData* data, void* context);
void gazeCallback(const ASEEVR_EYE_DATA_EX* data, void* context);

// A gaze record built when the library loads.
extern GanzinGazeData g_gazeData;

}  // namespace wq

// The vendor's tracker object; always null.
extern GanzinEyeTracker* g_eyetracker;
