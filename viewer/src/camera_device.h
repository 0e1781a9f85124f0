// `CameraDevice`: the QML object of one connected device: identity, information and calibrations
// for the dialogs, one stream model per available stream, and the device-level operations
// (snapshots, recording, SLAM pose logs, HID console, device log, synchronisation).
#pragma once

#include "viewer/src/imu_data.h"
#include "viewer/src/map_data.h"
#include "viewer/src/objects_data.h"
#include "viewer/src/planes_data.h"
#include "viewer/src/rgb_data.h"
#include "viewer/src/rgbd_data.h"
#include "viewer/src/sgbm_data.h"
#include "viewer/src/slam_data.h"
#include "viewer/src/stereo_data.h"
#include "viewer/src/tof3d_data.h"
#include "viewer/src/tof_data.h"
#include "viewer/src/tof_ir_data.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace wq {
class Device;
class Slam;
}

class CameraDevice : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString uuid READ uuid NOTIFY uuidChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QJsonObject info READ info NOTIFY infoChanged)
    Q_PROPERTY(ImuData* imu READ imu NOTIFY imuChanged)
    Q_PROPERTY(StereoData* stereo READ stereo NOTIFY stereoChanged)
    Q_PROPERTY(RgbData* rgb READ rgb NOTIFY rgbChanged)
    Q_PROPERTY(TofData* tof READ tof NOTIFY tofChanged)
    Q_PROPERTY(SgbmData* sgbm READ sgbm NOTIFY sgbmChanged)
    Q_PROPERTY(SlamData* edge READ edge NOTIFY edgeChanged)
    Q_PROPERTY(SlamData* slam READ slam NOTIFY slamChanged)
    Q_PROPERTY(ObjectsData* objects READ objects NOTIFY objectsChanged)
    Q_PROPERTY(Tof3dData* tof3d READ tof3d NOTIFY tof3dChanged)
    Q_PROPERTY(PlanesData* planes READ planes NOTIFY planesChanged)
    Q_PROPERTY(PlanesData* edgePlanes READ edgePlanes NOTIFY edgePlanesChanged)
    Q_PROPERTY(MapData* map READ map NOTIFY mapChanged)
    Q_PROPERTY(RgbdData* rgbd READ rgbd NOTIFY rgbdChanged)
    Q_PROPERTY(TofIrData* tofIr READ tofIr NOTIFY tofIrChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool recordingSlam READ recordingSlam WRITE setRecordingSlam NOTIFY recordingSlamChanged)
    Q_PROPERTY(bool downSample READ downSample WRITE setDownSample NOTIFY downSampleChanged)
    Q_PROPERTY(bool fisheyeSwitch READ fisheyeSwitch WRITE setFisheyeSwitch NOTIFY fisheyeSwitchChanged)
    Q_PROPERTY(bool afRGB READ afRGB WRITE setAfRGB NOTIFY afRGBChanged)
    Q_PROPERTY(bool rgb2 READ rgb2 WRITE setRgb2 NOTIFY rgb2Changed)

public:
    CameraDevice(std::shared_ptr<wq::Device> device, QObject* parent);
    ~CameraDevice() override;

    // Drops every stream model (deferred deletion), each member set to null with its signal.
    void stop();

    std::shared_ptr<wq::Device> device() const { return m_device; }

    QString uuid() const;
    QString version() const;
    QJsonObject info() const;
    ImuData* imu() const;
    StereoData* stereo() const;
    RgbData* rgb() const;
    TofData* tof() const;
    SgbmData* sgbm() const;
    SlamData* edge() const;
    SlamData* slam() const;
    ObjectsData* objects() const;
    Tof3dData* tof3d() const;
    PlanesData* planes() const;
    PlanesData* edgePlanes() const;
    MapData* map() const;
    RgbdData* rgbd() const;
    TofIrData* tofIr() const;
    bool recording() const;
    bool recordingSlam() const;
    bool downSample() const;
    void setDownSample(bool downSample);
    bool fisheyeSwitch() const;
    void setFisheyeSwitch(bool fisheyeSwitch);
    bool afRGB() const;
    void setAfRGB(bool afRGB);
    bool rgb2() const;
    void setRgb2(bool rgb2);

    // A new capture folder: "capture/<local date and time>" in the working directory, else under
    // the user's pictures folder in "wqsdk-viewer"; the absolute path, empty when none can be made.
    static QString makeCaptureFolder();

    Q_INVOKABLE QString sendHid(QString msg);
    Q_INVOKABLE QString getGlassLog();

    // Called when the page turns one of the IMU, stereo and host or device SLAM streams on (not
    // part of the QML interface).
    void setStreamSwitchedOnHandler(std::function<void()> handler) { m_streamSwitchedOn = std::move(handler); }

    // Drives `slam`, `map` and `planes` from the host SLAM that runs the host feature detector on
    // the fisheye images (true; for a source without device keypoints) or from the device's SLAM
    // stream (false, as built). The models are built anew on the chosen stream. False when the
    // device has no such stream, the models staying as they are.
    bool useHostDetectorSlam(bool hostDetector);
    bool hostDetectorSlam() const { return m_hostDetectorSlam; }

signals:
    void uuidChanged(QString uuid);
    void imuChanged(ImuData* imu);
    void stereoChanged(StereoData* stereo);
    void rgbChanged(RgbData* rgb);
    void tofChanged(TofData* tof);
    void sgbmChanged(SgbmData* sgbm);
    void slamChanged(SlamData* slam);
    void edgeChanged(SlamData* edge);
    void objectsChanged(ObjectsData* objects);
    void versionChanged(QString version);
    void tof3dChanged(Tof3dData* tof3d);
    void planesChanged(PlanesData* planes);
    void edgePlanesChanged(PlanesData* planes);
    void mapChanged(MapData* map);
    void recordingChanged(bool recording);
    void recordingSlamChanged(bool recordingSlam);
    void infoChanged(QJsonObject info);
    void rgbdChanged(RgbdData* rgbd);
    void downSampleChanged();
    void savePcd(QString path);
    void fisheyeSwitchChanged();
    void tofIrChanged(TofIrData* tofIr);
    void afRGBChanged();
    void rgb2Changed();

public slots:
    QString saveImages(QString objectName);
    QString setRecording(bool recording);
    QString setRecordingSlam(bool recordingSlam);
    bool enableSync(bool isSync);

private:
    void readInformation();
    void buildHostSlamModels(const std::shared_ptr<wq::Slam>& stream);
    bool exchange(const std::vector<unsigned char>& command, std::vector<unsigned char>& reply);

    std::shared_ptr<wq::Device> m_device;
    QString m_uuid;
    QString m_version;
    QJsonObject m_info;
    std::function<void()> m_streamSwitchedOn;
    void notifyStreamSwitchedOn() const {
        if (m_streamSwitchedOn) m_streamSwitchedOn();
    }
    ImuData* m_imu = nullptr;
    StereoData* m_stereo = nullptr;
    RgbData* m_rgb = nullptr;
    TofData* m_tof = nullptr;
    TofIrData* m_tofIr = nullptr;
    RgbdData* m_rgbd = nullptr;
    SgbmData* m_sgbm = nullptr;
    SlamData* m_slam = nullptr;
    SlamData* m_edge = nullptr;
    MapData* m_map = nullptr;
    PlanesData* m_planes = nullptr;
    PlanesData* m_edgePlanes = nullptr;
    ObjectsData* m_objects = nullptr;
    Tof3dData* m_tof3d = nullptr;
    bool m_hostDetectorSlam = false;
    bool m_recording = false;
    bool m_recordingSlam = false;
    bool m_downSample = false;
    bool m_fisheyeSwitch = false;
    bool m_afRGB = false;
    bool m_rgb2 = false;
};
