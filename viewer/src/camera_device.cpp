/*
 * Builds one model for each stream the device offers, wires the models together and collects the
 * device's information and calibrations into one JSON object. The constructor does this in order:
 * information first, then the models, then the calibrations that are read through them. Snapshots
 * and recordings create a capture folder and pass file paths in it to the models. The raw command
 * functions share one exchange with the device. stop() gives up the models but keeps the device,
 * and the host SLAM models can be replaced while the others stay.
 */
#include "viewer/src/camera_device.h"

#include "viewer/src/sdk_call.h"

#include <wq/device.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <initializer_list>
#include <map>
#include <string>

namespace {

// Length of the command buffers; shorter commands are filled up with zeros.
constexpr int kCommandBytes = 63;

// "hardwareVersion" is shown as "hardware Version": a blank before every capital A to Z.
QString spacedKey(const std::string& key) {
    // Each capital is split off on its own, so "afRGBAvailable" becomes "af R G B Available".
    // readInformation() looks features up by these spaced names, so a change here must be matched
    // there.
    QString text;
    for (const char c : key) {
        if (c >= 'A' && c <= 'Z') {
            text += QLatin1Char(' ');
        }
        text += QLatin1Char(c);
    }
    return text;
}

// Checked by hand because toUInt() returns 0 for text it cannot parse, which would look like a
// real zero byte. A single digit such as "a" passes; an empty piece does not.
bool isHexPiece(const QString& piece) {
    for (const QChar c : piece) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return false;
        }
    }
    return !piece.isEmpty();
}

QString hexText(const std::vector<unsigned char>& bytes) {
    QString text;
    // Three characters per byte: two digits and a blank. The bytes 2 and 254 give "02 fe ", with
    // the last blank kept.
    text.reserve(static_cast<int>(bytes.size()) * 3);
    for (const unsigned char b : bytes) {
        text += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// "pdcm 640*400": the intrinsics kind of a calibration and the size of its first camera model;
// empty when it has no camera model.
QString resolutionText(const wq::CalibrationEx& calibration, bool withKind) {
    if (calibration.camerasModel.empty() || !calibration.camerasModel.front()) {
        return {};
    }
    QString kind;
    if (withKind) {
        // The first list that is not empty decides, so a calibration with both pdcm and ucm models
        // is shown as "pdcm". With none of the three, only the size is returned.
        if (!calibration.pdcm.empty()) {
            kind = QStringLiteral("pdcm ");
        } else if (!calibration.ucm.empty()) {
            kind = QStringLiteral("ucm ");
        } else if (!calibration.seucm.empty()) {
            kind = QStringLiteral("seucm ");
        }
    }
    const auto& model = *calibration.camerasModel.front();
    return kind + QStringLiteral("%1*%2").arg(model.width()).arg(model.height());
}

// The fisheye calibrations for the information dialog: the calibration array, and the resolution
// of the calibrations stored on the device and of those in use.
void addStereoCalibration(const StereoData& stereo, QJsonObject& calibration) {
    // The array is inserted in any case, while both resolutions depend on the stored list: when
    // that is empty, the calibrations in use are not even read. A stored calibration without a
    // camera model only loses its own entry.
    calibration.insert(QStringLiteral("stereo"), stereo.calibrationJson());
    const std::vector<wq::CalibrationEx> stored =
        viewer::sdkCall("FisheyeCamerasEx::defaultcalibration", [&] { return stereo.defaultCalibrations(); });
    if (stored.empty()) {
        return;
    }
    const QString storedText = resolutionText(stored.front(), true);
    if (!storedText.isEmpty()) {
        calibration.insert(QStringLiteral("stereo calibration resolution"), storedText);
    }
    const std::vector<wq::CalibrationEx> current =
        viewer::sdkCall("FisheyeCamerasEx::calibrationEx", [&] { return stereo.currentCalibrations(); });
    if (!current.empty()) {
        const QString currentText = resolutionText(current.front(), false);
        if (!currentText.isEmpty()) {
            calibration.insert(QStringLiteral("stereo current resolution"), currentText);
        }
    }
}

}  // namespace

// A null device leaves every model null and the information empty; the methods that talk to the
// device test for this themselves.
CameraDevice::CameraDevice(std::shared_ptr<wq::Device> device, QObject* parent)
    : QObject(parent), m_device(std::move(device)) {
    if (!m_device) {
        return;
    }
    m_uuid = QString::fromStdString(viewer::sdkCall("Device::id", [&] { return m_device->id(); }));
    readInformation();

    // Stream models, each on its stream when the device has it.
    const auto color = viewer::sdkCall("Device::colorCamera", [&] { return m_device->colorCamera(); });
    // The colour and ToF streams are kept in local variables because several models share them,
    // whereas the fisheye and SGBM streams are moved into their single model.
    const auto tof = viewer::sdkCall("Device::tofCamera", [&] { return m_device->tofCamera(); });
    if (color) {
        m_rgb = new RgbData(color, this);
    }
    if (tof) {
        m_tof = new TofData(tof, this);
        m_tofIr = new TofIrData(tof, this);
    }
    if (auto fisheye = viewer::sdkCall("Device::fisheyeCameras", [&] { return m_device->fisheyeCameras(); })) {
        m_stereo = new StereoData(std::move(fisheye), this);
    }
    if (tof) {
        m_rgbd = new RgbdData(tof, this);
    }
    if (auto sgbm = viewer::sdkCall("Device::sgbmCamera", [&] { return m_device->sgbmCamera(); })) {
        m_sgbm = new SgbmData(std::move(sgbm), this);
    }
    if (m_stereo && m_sgbm) {
        connect(m_stereo, &StereoData::resetSgbm, m_sgbm, &SgbmData::reset);
    }
    if (m_rgbd) {
        // m_tof needs no test here: m_rgbd is built only from the ToF stream, and then m_tof
        // exists too. The colour model is optional, so its signal is connected to the same slot
        // only when it is there.
        connect(m_tof, &TofData::tofRunning, m_rgbd, &RgbdData::setEnable);
        if (m_rgb) {
            connect(m_rgb, &RgbData::rgbRunning, m_rgbd, &RgbdData::setEnable);
        }
    }
    // saveImages() emits savePcd. Qt removes the connection when the TofData object is destroyed.
    if (m_tof) {
        connect(this, &CameraDevice::savePcd, m_tof, &TofData::savePcd);
    }
    std::shared_ptr<wq::Slam> edgeSlam;
    // The device's own SLAM is reached only through the DeviceEx interface. When the cast fails,
    // edgeSlam stays null, m_edge is not built and both messages are logged.
    if (auto ex = std::dynamic_pointer_cast<wq::DeviceEx>(m_device)) {
        edgeSlam = viewer::sdkCall("DeviceEx::slam2", [&] { return ex->slam2(); });
    } else {
        qCritical() << "No edge_ex";
    }
    auto hostSlam = viewer::sdkCall("Device::slam", [&] { return m_device->slam(); });
    // Both image streams are required, but the two SLAM streams are passed on even when they are
    // null.
    if (tof && color) {
        m_tof3d = new Tof3dData(tof, color, hostSlam, edgeSlam, this);
    }
    if (edgeSlam) {
        m_edge = new SlamData(edgeSlam, this);
    } else {
        qCritical() << "No edge";
    }
    if (hostSlam) {
        buildHostSlamModels(hostSlam);
    }
    if (auto detector = viewer::sdkCall("Device::objectDetector", [&] { return m_device->objectDetector(); })) {
        m_objects = new ObjectsData(std::move(detector), this);
    }

    if (auto imu = viewer::sdkCall("Device::imuSensor", [&] { return m_device->imuSensor(); })) {
        m_imu = new ImuData(std::move(imu), this);
    }

    // The casts give the two pointers one common type for the list. The lambda looks up the stored
    // handler when it is called, so setStreamSwitchedOnHandler() also takes effect when used after
    // construction. The host SLAM model gets its handler in buildHostSlamModels(), because it can
    // be rebuilt later.
    for (AbstractData* model : {static_cast<AbstractData*>(m_imu), static_cast<AbstractData*>(m_edge)}) {
        if (model) model->setSwitchedOnHandler([this] { notifyStreamSwitchedOn(); });
    }
    if (m_stereo) m_stereo->setSwitchedOnHandler([this] { notifyStreamSwitchedOn(); });

    // This must come after the models are built, since the calibrations are read through them. The
    // "calibration" entry is inserted even when no model contributes, and is then an empty object.
    QJsonObject calibration;
    if (m_stereo) {
        addStereoCalibration(*m_stereo, calibration);
    }
    if (m_tof) {
        calibration.insert(QStringLiteral("tof"), m_tof->calibrationJson());
    }
    if (m_rgb) {
        calibration.insert(QStringLiteral("color"), m_rgb->calibrationJson());
    }
    m_info.insert(QStringLiteral("calibration"), calibration);
}

// Overwrites the three members without releasing what they pointed to, so a caller that replaces
// models must schedule the old ones for deletion first. m_map and m_planes may end up null and
// have to be tested before use.
void CameraDevice::buildHostSlamModels(const std::shared_ptr<wq::Slam>& stream) {
    m_map = viewer::sdkCall("MapData", [&] { return new MapData(stream, this); }, static_cast<MapData*>(nullptr));
    m_slam = new SlamData(stream, this);
    m_planes =
        viewer::sdkCall("PlanesData", [&] { return new PlanesData(stream, this); }, static_cast<PlanesData*>(nullptr));
    m_slam->setSwitchedOnHandler([this] { notifyStreamSwitchedOn(); });
}

bool CameraDevice::useHostDetectorSlam(bool hostDetector) {
    // Nothing is rebuilt when the requested source is already in use, and the result is true.
    // Without a device the result is true only for the current source: as built, false gives true
    // and true gives false.
    if (hostDetector == m_hostDetectorSlam || !m_device) {
        return hostDetector == m_hostDetectorSlam;
    }
    // The new stream is obtained before anything is changed, so each early return leaves the old
    // models and the flag as they were.
    std::shared_ptr<wq::Slam> stream;
    if (hostDetector) {
        if (const auto device = std::dynamic_pointer_cast<wq::DevicePrivate>(m_device)) {
            stream = viewer::sdkCall("DevicePrivate::slamHostOnlyStream", [&] { return device->slamHostOnlyStream(); });
        }
        if (!stream) {
            qWarning() << "No host feature detector SLAM on" << m_uuid << "; host SLAM expects device keypoints";
            return false;
        }
    } else {
        stream = viewer::sdkCall("Device::slam", [&] { return m_device->slam(); });
        if (!stream) {
            return false;
        }
    }
    // The models of the stream before unregister and stop it when they are deleted.
    for (QObject* model : std::initializer_list<QObject*>{m_slam, m_map, m_planes}) {
        if (model) {
            // Deletion waits for the event loop, so QML bindings still holding an old model keep a
            // live object until the signals below have given them the new one.
            model->deleteLater();
        }
    }
    m_slam = nullptr;
    m_map = nullptr;
    m_planes = nullptr;
    m_hostDetectorSlam = hostDetector;
    buildHostSlamModels(stream);
    // Emitted after all three members are set, so a slot that reads a sibling property already
    // sees the new set.
    emit slamChanged(m_slam);
    emit mapChanged(m_map);
    emit planesChanged(m_planes);
    return true;
}

// The models are also children of this object, so the QObject destructor deletes them even if the
// event loop does not run again. The reset releases only this object's share; callers of device()
// may still hold theirs.
CameraDevice::~CameraDevice() {
    stop();
    m_device.reset();
}

void CameraDevice::readInformation() {
    std::map<std::string, std::string> entries =
        viewer::sdkCall("Device::info", [&] { return m_device->info(); });
    // "Firmware Version" is always shown, empty when the device gives no version.
    m_version = QString::fromStdString(entries["version"]);

    // Values that are exactly "true" or "false" become booleans under "features"; the rest are
    // kept as text at the top level.
    QJsonObject features;
    for (const auto& [key, value] : entries) {
        if (value == "true" || value == "false") {
            features.insert(spacedKey(key), value == "true");
        } else {
            m_info.insert(key == "version" ? QStringLiteral("Firmware Version") : spacedKey(key),
                          QString::fromStdString(value));
        }
    }
    m_info.insert(QStringLiteral("features"), features);
    // The names must be in the form spacedKey() produces. A feature the device does not report
    // reads as undefined, which toBool() turns into false.
    setDownSample(features.value(QStringLiteral("downsample Available")).toBool());
    setFisheyeSwitch(features.value(QStringLiteral("fisheye Switch Available")).toBool());
    setAfRGB(features.value(QStringLiteral("af R G B Available")).toBool());
    setRgb2(features.value(QStringLiteral("rgb2 Available")).toBool());
}

// The device, its information and the flags are kept, so enableSync() and sendHid() still reach
// the device afterwards.
void CameraDevice::stop() {
    qDebug() << "Stop camera";
    // Dropped in this order; QML bindings still holding a model see it until the event loop runs.
    auto drop = [](auto*& model, auto signal, CameraDevice* self) {
        // The member is cleared before its signal, so a slot reading the property gets null. The
        // signal goes out even if the model was null already: a second call, such as the one from
        // the destructor, deletes nothing more and only emits again.
        if (model) {
            model->deleteLater();
        }
        model = nullptr;
        emit(self->*signal)(nullptr);
    };
    drop(m_rgb, &CameraDevice::rgbChanged, this);
    drop(m_rgbd, &CameraDevice::rgbdChanged, this);
    drop(m_tof, &CameraDevice::tofChanged, this);
    drop(m_tofIr, &CameraDevice::tofIrChanged, this);
    drop(m_stereo, &CameraDevice::stereoChanged, this);
    drop(m_imu, &CameraDevice::imuChanged, this);
    drop(m_slam, &CameraDevice::slamChanged, this);
    drop(m_edge, &CameraDevice::edgeChanged, this);
    drop(m_objects, &CameraDevice::objectsChanged, this);
    drop(m_planes, &CameraDevice::planesChanged, this);
    drop(m_edgePlanes, &CameraDevice::edgePlanesChanged, this);
    drop(m_map, &CameraDevice::mapChanged, this);
    drop(m_tof3d, &CameraDevice::tof3dChanged, this);
    drop(m_sgbm, &CameraDevice::sgbmChanged, this);
}

QString CameraDevice::uuid() const { return m_uuid; }
QString CameraDevice::version() const { return m_version; }
QJsonObject CameraDevice::info() const { return m_info; }
ImuData* CameraDevice::imu() const { return m_imu; }
StereoData* CameraDevice::stereo() const { return m_stereo; }
RgbData* CameraDevice::rgb() const { return m_rgb; }
TofData* CameraDevice::tof() const { return m_tof; }
SgbmData* CameraDevice::sgbm() const { return m_sgbm; }
SlamData* CameraDevice::edge() const { return m_edge; }
SlamData* CameraDevice::slam() const { return m_slam; }
ObjectsData* CameraDevice::objects() const { return m_objects; }
Tof3dData* CameraDevice::tof3d() const { return m_tof3d; }
PlanesData* CameraDevice::planes() const { return m_planes; }
PlanesData* CameraDevice::edgePlanes() const { return m_edgePlanes; }
MapData* CameraDevice::map() const { return m_map; }
RgbdData* CameraDevice::rgbd() const { return m_rgbd; }
TofIrData* CameraDevice::tofIr() const { return m_tofIr; }
bool CameraDevice::recording() const { return m_recording; }
bool CameraDevice::recordingSlam() const { return m_recordingSlam; }
bool CameraDevice::downSample() const { return m_downSample; }
bool CameraDevice::fisheyeSwitch() const { return m_fisheyeSwitch; }
bool CameraDevice::afRGB() const { return m_afRGB; }
bool CameraDevice::rgb2() const { return m_rgb2; }

// Changes only the flag shown to QML; no call goes to the device. The signal is sent on a real
// change only, so a binding that writes back the same value does not start a loop. The next three
// setters work alike.
void CameraDevice::setDownSample(bool downSample) {
    if (downSample != m_downSample) {
        m_downSample = downSample;
        emit downSampleChanged();
    }
}

void CameraDevice::setFisheyeSwitch(bool fisheyeSwitch) {
    if (fisheyeSwitch != m_fisheyeSwitch) {
        m_fisheyeSwitch = fisheyeSwitch;
        emit fisheyeSwitchChanged();
    }
}

void CameraDevice::setAfRGB(bool afRGB) {
    if (afRGB != m_afRGB) {
        m_afRGB = afRGB;
        emit afRGBChanged();
    }
}

void CameraDevice::setRgb2(bool rgb2) {
    if (rgb2 != m_rgb2) {
        m_rgb2 = rgb2;
        emit rgb2Changed();
    }
}

QString CameraDevice::makeCaptureFolder() {
    QDir base = QDir::current();
    // mkpath() also succeeds for a folder that exists, so the fallback is taken only when the
    // working directory cannot hold or open "capture".
    if (!base.mkpath(QStringLiteral("capture")) || !base.cd(QStringLiteral("capture"))) {
        base.setPath(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
        if (!base.mkpath(QStringLiteral("wqsdk-viewer")) || !base.cd(QStringLiteral("wqsdk-viewer"))) {
            qDebug() << "Cannot create a capture folder";
            return {};
        }
    }
    // Colons are not allowed in Windows file names, so the time 10:20:30 becomes 10-20-30. Names
    // have a resolution of one second: two calls within the same second return the same folder.
    const QString name = QDateTime::currentDateTime().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
    if (!base.mkpath(name)) {
        qDebug() << "Cannot create the capture folder" << base.filePath(name);
        return {};
    }
    return QDir(base.filePath(name)).absolutePath();
}

// objectName selects a single model. An unknown name, or one whose model does not exist, writes no
// image, yet the new folder is created and returned. Failed saves are only logged, so the returned
// path does not prove that a file was written.
QString CameraDevice::saveImages(QString objectName) {
    const QString folder = makeCaptureFolder();
    qDebug().noquote() << folder;
    const QDir dir(folder);
    if (objectName == QLatin1String("stereo") && m_stereo) {
        if (!m_stereo->saveImage(StereoData::Left, dir.filePath(QStringLiteral("left.png")))) {
            qDebug() << "Failed to create left image";
        }
        if (!m_stereo->saveImage(StereoData::Right, dir.filePath(QStringLiteral("right.png")))) {
            qDebug() << "Failed to create right image";
        }
    }
    if (objectName == QLatin1String("tof") && m_tof) {
        if (!m_tof->save(dir.filePath(QStringLiteral("tof.png")))) {
            qDebug() << "Failed to create tof image";
        }
        // The point cloud goes through the signal connected in the constructor, so there is no
        // result to test here.
        emit savePcd(dir.filePath(QStringLiteral("tof.pcd")));
    }
    if (objectName == QLatin1String("tofIr") && m_tofIr && !m_tofIr->save(dir.filePath(QStringLiteral("tofIr.png")))) {
        qDebug() << "Failed to create tof IR image";
    }
    if (objectName == QLatin1String("rgb") && m_rgb && !m_rgb->save(dir.filePath(QStringLiteral("rgb.png")))) {
        qDebug() << "Failed to create rgb image";
    }
    if (objectName == QLatin1String("sgbm") && m_sgbm && !m_sgbm->saveImage(dir.filePath(QStringLiteral("sbgm.png")))) {
        qDebug() << "Failed to create sgbm image";
    }
    return folder;
}

// Returns the new folder when recording starts, and an empty string when it stops or when the
// state does not change.
QString CameraDevice::setRecording(bool recording) {
    if (recording == m_recording) {
        return {};
    }
    m_recording = recording;
    emit recordingChanged(m_recording);
    QString folder;
    if (recording) {
        folder = makeCaptureFolder();
        const QDir dir(folder);
        // The paths are handed over before recording is switched on below, so that each model
        // knows its file by then.
        if (m_stereo) {
            m_stereo->setImageRecordPath(StereoData::Left, dir.filePath(QStringLiteral("left.avi")));
            m_stereo->setImageRecordPath(StereoData::Right, dir.filePath(QStringLiteral("right.avi")));
        }
        if (m_rgb) {
            m_rgb->setRecordPath(dir.filePath(QStringLiteral("rgb.avi")));
        }
        if (m_tof) {
            m_tof->setRecordPath(dir.filePath(QStringLiteral("tof.avi")));
        }
    }
    // Runs for both start and stop; on stop the folder and path steps above are skipped and the
    // models just receive false.
    if (m_stereo) {
        m_stereo->setImageRecording(StereoData::Left, recording);
        m_stereo->setImageRecording(StereoData::Right, recording);
    }
    if (m_rgb) {
        m_rgb->setRecording(recording);
    }
    if (m_tof) {
        m_tof->setRecording(recording);
    }
    return folder;
}

// Follows the same pattern as setRecording() but with its own flag, so pose logs and videos can be
// started and stopped independently. Either SLAM model may be missing; then only the other one is
// logged.
QString CameraDevice::setRecordingSlam(bool recordingSlam) {
    if (recordingSlam == m_recordingSlam) {
        return {};
    }
    m_recordingSlam = recordingSlam;
    emit recordingSlamChanged(m_recordingSlam);
    QString folder;
    if (recordingSlam) {
        folder = makeCaptureFolder();
        if (m_slam) m_slam->setRecordPath(QDir(folder).filePath(QStringLiteral("host.csv")));
        if (m_edge) m_edge->setRecordPath(QDir(folder).filePath(QStringLiteral("edge.csv")));
    }
    if (m_slam) m_slam->setRecording(recordingSlam);
    if (m_edge) m_edge->setRecording(recordingSlam);
    return folder;
}

bool CameraDevice::enableSync(bool isSync) {
    if (!m_device) {
        qDebug() << "m_device is null!";
        return false;
    }
    const bool done = viewer::sdkCall("Device::enableSync", [&] { return m_device->enableSync(isSync); });
    if (!done) {
        qDebug() << "set sync failed";
    }
    return done;
}

// Shared by sendHid() and getGlassLog(), which use the reply only when this returns true and
// otherwise return an empty string.
bool CameraDevice::exchange(const std::vector<unsigned char>& command, std::vector<unsigned char>& reply) {
    if (!m_device) {
        qDebug() << "m_device is null!";
        return false;
    }
    const bool done =
        viewer::sdkCall("Device::hidWriteAndRead", [&] { return m_device->hidWriteAndRead(command, reply); });
    if (!done) {
        qDebug() << "hidWriteAndRead fail!";
    }
    return done;
}

QString CameraDevice::sendHid(QString msg) {
    if (!m_device) {
        qDebug() << "m_device is null!";
        return {};
    }
    // Blanks are removed before the text is cut into pairs, so they do not separate bytes: "02 fe"
    // and "02fe" are equal, but "2 fe" becomes "2fe" and is sent as 2f and 0e.
    msg.remove(QLatin1Char(' '));
    QStringList pieces;
    for (int i = 0; i < msg.size(); i += 2) {
        pieces.append(msg.mid(i, 2));
    }
    // At most 63 pieces get through, so the highest index written below is 62, the last one in the
    // buffer.
    if (pieces.size() >= 64) {
        qDebug() << "This command is too long!";
        return {};
    }
    std::vector<unsigned char> command(kCommandBytes, 0);
    for (int i = 0; i < pieces.size(); ++i) {
        // One bad piece ends the whole call before anything is sent.
        if (!isHexPiece(pieces[i])) {
            qDebug() << "Parsing failed, Please send command correctly!";
            return {};
        }
        command[static_cast<size_t>(i)] = static_cast<unsigned char>(pieces[i].toUInt(nullptr, 16));
    }
    std::vector<unsigned char> reply;
    if (!exchange(command, reply)) {
        return {};
    }
    // A successful exchange with an empty reply also gives an empty string, so the caller cannot
    // tell it from a failure.
    return hexText(reply);
}

QString CameraDevice::getGlassLog() {
    std::vector<unsigned char> command(kCommandBytes, 0);
    command[0] = 0x02;
    command[1] = 0xFE;
    command[2] = 0x55;
    command[3] = 0x04;
    std::vector<unsigned char> reply;
    if (!exchange(command, reply)) {
        return {};
    }
    // The size test must come first: it makes indexes 4 and 5 readable. A zero in either place
    // counts as no log text.
    if (reply.size() < 6 || reply[4] == 0 || reply[5] == 0) {
        return {};
    }
    // The first four bytes of the reply are skipped and the explicit length takes all the rest, so
    // a reply of 63 bytes gives 59 characters.
    return QString::fromLatin1(reinterpret_cast<const char*>(reply.data() + 4), static_cast<int>(reply.size() - 4));
}
