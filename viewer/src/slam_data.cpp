/*
 * Relays a SLAM tracker's poses, tracking loss and map operations to the GUI as Qt properties and
 * signals. control(true) registers the callbacks and starts the tracker; onPose then runs on the
 * delivering thread, adds up the travelled distance, writes a line while recording and queues a
 * PoseUpdate, which applyPose turns into property changes. Callbacks that touch the model go
 * through the Shared block and check its alive flag under the mutex, so a late call does not reach
 * a destroyed model. Map loads share one input stream for the process, so a second load is refused
 * while one is running.
 */
#include "viewer/src/slam_data.h"

#include "viewer/src/camera_device.h"
#include "viewer/src/map_input_stream.h"
#include "viewer/src/sdk_call.h"

#include <wq/device.h>
#include <wq/slam.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGenericMatrix>
#include <QMetaObject>
#include <QQuaternion>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QVector3D>

#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Progress notifications of map localisation, counted over every model of the process; only
// every 100th one is shown.
std::atomic<int> s_localizedCalls{0};

// An SDK call whose result is not used; a thrown error is logged and dropped.
template <typename F>
void sdkCallVoid(const char* what, F&& call) {
    // sdkCall hands back a value, so the lambda supplies a dummy true and the fallback is false;
    // both are dropped here.
    viewer::sdkCall(
        what,
        [&] {
            call();
            return true;
        },
        false);
}

}  // namespace

// State shared with the callbacks handed to the SDK. `mutex` guards every member; `model` may be
// used only while `alive` is set, which the model's destructor clears after unregistering.
struct SlamData::Shared {
    std::mutex mutex;
    bool alive = true;
    SlamData* model = nullptr;
    // All zeros stands for "no position yet"; onPose then adopts the next pose as the starting
    // point.
    std::array<float, 3> previous{0.f, 0.f, 0.f};  // last position counted into the distance
    double distance = 0.0;
    unsigned generation = 0;  // advanced by reset, so that a total queued before it is dropped
    std::filebuf mapOutput;   // receives a saved map; kept here because the save may outlive us
};

// One pose as the GUI thread applies it.
struct SlamData::PoseUpdate {
    std::array<float, 3> position{};
    QMatrix3x3 rotation;
    QMatrix4x4 matrix;
    double confidence = 0.0;
    // While false, the distance below is just its default 0 and applyPose leaves the shown total
    // alone.
    bool distanceCounted = false;
    double distance = 0.0;
    // Copy of Shared::generation taken with the total; applyPose compares the two to recognise a
    // total from before a reset.
    unsigned generation = 0;
};

SlamData::SlamData(std::shared_ptr<wq::Slam> slam, QObject* parent)
    : AbstractData(parent),
      m_slam(std::move(slam)),
      m_position(new PositionData(this)),
      m_orientation(new OrientationData(this)),
      m_shared(std::make_shared<Shared>()) {
    if (!m_slam) throw std::runtime_error("Invalid Slam");
    m_shared->model = this;
}

// Unregistering and stopping come before the lock: a running pose callback holds the mutex until
// onPose returns, so an SDK call that waited for it while we held the mutex would never end. Once
// alive is cleared, a callback that still arrives returns without using the model.
SlamData::~SlamData() {
    if (m_slam) {
        sdkCallVoid("unregisterCallback", [&] { m_slam->unregisterCallback(m_poseCallbackId); });
        sdkCallVoid("unregisterLostCallback", [&] { m_slam->unregisterLostCallback(m_lostCallbackId); });
        sdkCallVoid("stop", [&] { m_slam->stop(); });
    }
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->alive = false;
    m_shared->model = nullptr;
    m_shared->mapOutput.close();
}

PositionData* SlamData::position() const { return m_position; }
OrientationData* SlamData::orientation() const { return m_orientation; }
QMatrix4x4 SlamData::matrix() const { return m_matrix; }
int SlamData::status() const { return m_status; }
double SlamData::confidence() const { return m_confidence; }
bool SlamData::enabled() const { return m_enabled; }
int SlamData::prediction() const { return m_prediction; }
bool SlamData::lost() const { return m_lost; }
double SlamData::distance() const { return m_distance; }
int SlamData::localizedPercent() const { return m_localizedPercent; }

void SlamData::setLocalizedPercent(int localizedPercent) {
    if (localizedPercent == m_localizedPercent) return;
    m_localizedPercent = localizedPercent;
    emit localizedPercentChanged();
}

QString SlamData::recordHeader() const {
    return QStringLiteral("hostTimestamp,edgeTimestampUs,x,y,z,qx,qy,qz,qw,confidence");
}

QString SlamData::poseCsvLine(const wq::Pose& pose) {
    QStringList values;
    values.reserve(11);
    // Fixed notation keeps the fraction of large timestamps: with 'g' and six digits, 1234567.25
    // would shrink to 1.23457e+06.
    values << QString::number(pose.hostTimestamp, 'f', 6);
    values << QString::number(static_cast<qint64>(pose.edgeTimestampUs));
    for (double v : pose.translation) values << QString::number(v, 'g', 6);
    for (double v : pose.quaternion) values << QString::number(v, 'g', 6);
    values << QString::number(pose.confidence, 'g', 6);
    values << QStringLiteral("\n");
    return values.join(QLatin1Char(','));
}

void SlamData::control(bool enable) {
    if (enable) {
        // An id of -1 means not registered. Switching on again while registered must not add a
        // second callback, which would count and record each pose twice.
        if (m_poseCallbackId != -1) return;
        std::weak_ptr<Shared> weak = m_shared;
        auto shared = m_shared;
        m_poseCallbackId = viewer::sdkCall(
            "registerCallback",
            [&] {
                // The lambda owns a reference to the block, so the mutex exists even after the
                // model is gone. Holding the lock throughout onPose makes the destructor wait
                // until the pose is done before it clears alive.
                return m_slam->registerCallback([shared](const wq::Pose& pose) {
                    std::lock_guard<std::mutex> lock(shared->mutex);
                    if (shared->alive) shared->model->onPose(pose);
                });
            },
            -1);
        m_lostCallbackId = viewer::sdkCall(
            "registerLostCallback",
            [&] {
                return m_slam->registerLostCallback([shared] {
                    std::lock_guard<std::mutex> lock(shared->mutex);
                    if (!shared->alive) return;
                    SlamData* model = shared->model;
                    // Queued, so setLost runs on the model's own thread after the lock is
                    // released; Qt discards the event if the model is destroyed first.
                    QMetaObject::invokeMethod(
                        model, [model] { model->setLost(true); }, Qt::QueuedConnection);
                });
            },
            -1);
        sdkCallVoid("start", [&] { m_slam->start(); });
        notifySwitchedOn();
        return;
    }
    if (!m_slam) return;
    if (m_poseCallbackId != -1) {
        sdkCallVoid("unregisterCallback", [&] { m_slam->unregisterCallback(m_poseCallbackId); });
    }
    sdkCallVoid("unregisterLostCallback", [&] { m_slam->unregisterLostCallback(m_lostCallbackId); });
    // Back to -1, otherwise the next control(true) would return early and no poses would arrive.
    m_poseCallbackId = -1;
    m_lostCallbackId = -1;
    sdkCallVoid("stop", [&] { m_slam->stop(); });
}

// On the delivering thread, under the shared mutex.
void SlamData::onPose(const wq::Pose& pose) {
    tick();
    PoseUpdate update;
    const std::array<float, 3> p{static_cast<float>(pose.translation[0]), static_cast<float>(pose.translation[1]),
                                 static_cast<float>(pose.translation[2])};
    update.position = p;

    Shared& s = *m_shared;
    // The first pose becomes the reference, so the way from the origin to the starting position is
    // not counted as travel.
    if (s.previous[0] == 0.f && s.previous[1] == 0.f && s.previous[2] == 0.f) s.previous = p;
    const float dx = p[0] - s.previous[0];
    const float dy = p[1] - s.previous[1];
    const float dz = p[2] - s.previous[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Steps up to 2 cm are treated as jitter, and previous stays put, so slow motion still adds
    // up: moving 1.5 cm per pose along a line, the first pose is skipped and the second counts 3
    // cm at once.
    if (d > 0.02f) {
        s.distance += d;
        s.previous = p;
        update.distanceCounted = true;
        update.distance = s.distance;
    }
    update.generation = s.generation;

    std::array<float, 9> r{};
    for (int i = 0; i < 9; ++i) r[i] = static_cast<float>(pose.rotation[i]);
    // QMatrix3x3 reads the nine values row by row.
    update.rotation = QMatrix3x3(r.data());

    const QQuaternion q = QQuaternion::fromRotationMatrix(update.rotation).normalized();
    update.matrix.setToIdentity();
    // Translate before rotate yields T * R, which turns a point first and then moves it; the other
    // order would also rotate the translation.
    update.matrix.translate(QVector3D(p[0], p[1], p[2]));
    update.matrix.rotate(q);
    update.confidence = pose.confidence;

    // Written here and not in applyPose, so the record does not depend on how quickly the GUI
    // thread works through its queue.
    if (recording()) write(poseCsvLine(pose));

    // The update is captured by value because the local is gone by the time the GUI thread runs
    // applyPose. The properties are changed only there.
    QMetaObject::invokeMethod(
        this, [this, update] { applyPose(update); }, Qt::QueuedConnection);
}

// On the GUI thread, in the order a pose changes the values.
void SlamData::applyPose(const PoseUpdate& update) {
    m_position->set(update.position[0], update.position[1], update.position[2]);
    if (update.distanceCounted) {
        bool current = false;
        {
            // The lock covers just the comparison and is released before distanceChanged is
            // emitted, so slots never run under it. Example: a total queued with generation 3 is
            // dropped once a reset has moved the counter to 4, and the distance stays 0.
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            current = update.generation == m_shared->generation;
        }
        if (current) {
            m_distance = update.distance;
            emit distanceChanged(m_distance);
        }
    }
    m_orientation->setMatrix(update.rotation);
    setMatrix(update.matrix);
    setConfidence(update.confidence);
    // A pose proves that tracking works again, so it clears what the lost callback set.
    setLost(false);
}

void SlamData::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    emit enabledChanged(m_enabled);
    // Unlike control, this only starts or stops the tracker and leaves the callbacks registered.
    if (enabled)
        sdkCallVoid("start", [&] { m_slam->start(); });
    else
        sdkCallVoid("stop", [&] { m_slam->stop(); });
}

void SlamData::reset() {
    sdkCallVoid("reset", [&] { m_slam->reset(); });
    restartDistance();
    // The empty path makes loadMap use the file at getMapPath. Without a loaded map, a reset
    // leaves the map side alone.
    if (m_mapLoaded) loadMap(QString());
}

void SlamData::restartDistance() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->distance = 0.0;
        // Zeros mark the reference as unset, so the first pose after the reset does not count the
        // jump from the old position.
        m_shared->previous = {0.f, 0.f, 0.f};
        ++m_shared->generation;
    }
    // Silently, as the views expect of a reset: the next counted step announces the new total.
    m_distance = 0.0;
    m_position->set(0.0, 0.0, 0.0);
}

void SlamData::restartSession() {
    if (!switchedOn()) return;
    // Order matters: control(false) ends the old pose callback and resets its id, the distance is
    // cleared while no callback is registered, and only then can control(true) register anew.
    control(false);
    restartDistance();
    control(true);
    emit sessionRestarted();
}

bool SlamData::pause() {
    if (!m_slam) return false;
    return viewer::sdkCall("pause", [&] { return m_slam->pause(); }, false);
}

bool SlamData::resume() {
    if (!m_slam) return false;
    return viewer::sdkCall("resume", [&] { return m_slam->resume(); }, false);
}

void SlamData::setStatus(int status) {
    if (status == m_status) return;
    m_status = status;
    emit statusChanged(m_status);
}

void SlamData::setConfidence(double confidence) {
    // The comparison is relative, to about one part in 10^12, so rounding noise emits no signal.
    if (qFuzzyCompare(confidence, m_confidence)) return;
    m_confidence = confidence;
    emit confidenceChanged(m_confidence);
}

void SlamData::setMatrix(QMatrix4x4 matrix) {
    if (matrix == m_matrix) return;
    m_matrix = matrix;
    emit matrixChanged(m_matrix);
}

void SlamData::setLost(bool lost) {
    if (lost == m_lost) return;
    m_lost = lost;
    emit lostChanged(m_lost);
}

// The value is stored and announced in any case. It reaches the device only when the parent is a
// CameraDevice whose device is a DeviceEx; otherwise nothing is sent.
void SlamData::setPrediction(int prediction) {
    if (prediction == m_prediction) return;
    m_prediction = prediction;
    emit predictionChanged(m_prediction);
    auto* camera = qobject_cast<CameraDevice*>(parent());
    if (!camera) return;
    auto device = std::dynamic_pointer_cast<wq::DeviceEx>(camera->device());
    if (device) sdkCallVoid("setEdgePrediction", [&] { device->setEdgePrediction(prediction); });
}

QString SlamData::getMapPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Creates missing parent folders too, so that a save can create the file on first use.
    QDir().mkpath(folder);
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("loopclosure.map")));
}

void SlamData::loopClosure() {
    if (!m_slam) return;
    const QString path = getMapPath();
    qDebug() << "Save map to" << path;
    auto shared = m_shared;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // open fails on a filebuf that is already open, so a file left from an earlier save is
        // closed first.
        shared->mapOutput.close();
        shared->mapOutput.open(QFile::encodeName(path).toStdString(),
                               std::ios::out | std::ios::binary | std::ios::trunc);
    }
    // The captured block keeps the output buffer alive until the SDK lets go of the callback. The
    // file is closed before the alive check, so it is completed even when the model no longer
    // exists.
    auto done = [shared](int status, int quality) {
        qDebug() << "loopClosureDone status: " << status << "quality: " << quality;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->mapOutput.close();
        if (!shared->alive) return;
        SlamData* model = shared->model;
        QMetaObject::invokeMethod(
            model, [model] { emit model->loopClosureFinished(); }, Qt::QueuedConnection);
    };
    // Called without the mutex, because done locks it and could run before this call returns;
    // std::mutex must not be locked twice by one thread.
    const bool accepted = viewer::sdkCall(
        "saveMapAndSwitchToCslam",
        [&] { return m_slam->saveMapAndSwitchToCslam(shared->mapOutput, done, [](float) {}); }, false);
    if (!accepted) {
        // Nothing will complete this save; release the file.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->mapOutput.close();
    }
}

void SlamData::visualOdometry() {
    sdkCallVoid("stop", [&] { m_slam->stop(); });
    sdkCallVoid("start", [&] { m_slam->start(); });
    // From here on a reset no longer loads the map again.
    m_mapLoaded = false;
}

bool SlamData::loadMap() { return loadMap(QString()); }

bool SlamData::loadMap(QString filepath) {
    QString path = filepath;
    // A path that does not exist is treated like an empty one: the default map is tried instead of
    // failing at once.
    if (path.isEmpty() || !QFileInfo::exists(path)) path = getMapPath();
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << path << "does not exists";
        return false;
    }
    qDebug() << "Load map " << path;
    std::filebuf& input = viewer::mapInputStream;
    {
        std::lock_guard<std::mutex> lock(viewer::mapInputStreamMutex);
        // An open stream means that another load, perhaps from another model, is still reading. It
        // doubles as the busy flag until done or the refusal branch closes it.
        if (input.is_open() || !input.open(QFile::encodeName(path).toStdString(), std::ios::in | std::ios::binary)) {
            qDebug().noquote() << "open " << path << " failed.";
            return false;
        }
    }
    // Captures nothing and touches only process-wide objects, so it frees the stream for the next
    // load even after this model is gone.
    auto done = [](int quality) {
        qDebug() << " map (quality is " << quality << "/100) and switch to CSlam:";
        std::lock_guard<std::mutex> lock(viewer::mapInputStreamMutex);
        viewer::mapInputStream.close();
    };
    auto shared = m_shared;
    auto progress = [shared](float fraction) {
        // Calls 0, 100, 200 and so on pass. The counter is not reset per load, so a load may start
        // anywhere in that cycle.
        if (s_localizedCalls.fetch_add(1) % 100 != 0) return;
        // Truncated to whole percent: a fraction of 0.427 shows as 42.
        const int v = static_cast<int>(fraction * 100);
        qDebug() << "localized: " << v << "%";
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->alive) return;
        SlamData* model = shared->model;
        QMetaObject::invokeMethod(
            model, [model, v] { model->setLocalizedPercent(v); }, Qt::QueuedConnection);
    };
    const bool accepted =
        viewer::sdkCall("loadMapAndSwitchToCslam", [&] { return m_slam->loadMapAndSwitchToCslam(input, done, progress); }, false);
    if (accepted) {
        // Set on acceptance, not completion: the load goes on and reports through progress and
        // done. The return value likewise means only that the load was accepted.
        m_mapLoaded = true;
    } else {
        // A refused load never completes; without this the shared stream would stay open and
        // every later load would fail.
        std::lock_guard<std::mutex> lock(viewer::mapInputStreamMutex);
        input.close();
    }
    return accepted;
}

void SlamData::setOnlineLoopClosure(bool enable) {
    sdkCallVoid("stop", [&] { m_slam->stop(); });
    // A tracker without the SlamEx interface skips the setting but is still stopped and started
    // again.
    if (auto* ex = dynamic_cast<wq::SlamEx*>(m_slam.get()))
        sdkCallVoid("setEnableOnlineLoopClosure", [&] { ex->setEnableOnlineLoopClosure(enable); });
    // Blocks the calling thread for at least 100 ms between the stop and the new start.
    QThread::msleep(100);
    sdkCallVoid("start", [&] { m_slam->start(); });
}
