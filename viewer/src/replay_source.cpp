#include "viewer/src/replay_source.h"

#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/sdk_call.h"

#include <wq/player.h>
#include <wq/record.h>
#include <wq/log_level.h>

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <fstream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <vector>

namespace {

constexpr const char* kVirtualId = "virtual-sn";

// The checks the player makes of the IMU file when it starts, made when the folder is chosen:
// empty when the header and index read, else why not, with the byte offset where the file fails.
QString imuFileProblem(const QString& path) {
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::vector<std::uint8_t> headerBuffer;
    std::vector<std::uint8_t> indexBuffer;
    const wq::fbs::RecordSequenceHeader* header = wq::parseHeader(file, "IMU", headerBuffer);
    if (header && wq::parseIndex(file, header->sequenceIndexPointer(), "IMU", indexBuffer)) {
        return QString();
    }
    const qint64 size = QFileInfo(path).size();
    if (!header) {
        return size == 0 ? ReplaySource::tr("%1 is empty").arg(path)
                         : ReplaySource::tr("%1 does not read at byte 0: its header is damaged").arg(path);
    }
    const std::uint64_t index = header->sequenceIndexPointer();
    if (index >= static_cast<std::uint64_t>(size)) {
        return ReplaySource::tr("%1 ends at byte %2, before its index at byte %3: it was cut short")
            .arg(path)
            .arg(size)
            .arg(index);
    }
    return ReplaySource::tr("%1 does not read at byte %2: its index is damaged").arg(path).arg(index);
}

// Hands the heap's free pages back to the system once a SLAM session and its map are freed, so
// that the process shrinks back instead of keeping them for later allocations.
void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

ReplaySource::ReplaySource(QObject* parent) : QObject(parent) {}

ReplaySource::~ReplaySource() { delete m_dialog; }

void ReplaySource::setListener(CameraListener* listener) {
    m_listener = listener;
    if (m_listener && m_player) {
        m_listener->setExtraDevice(m_player->device());
    }
    if (m_listener) {
        connect(m_listener, &CameraListener::camerasChanged, this, &ReplaySource::attachPages, Qt::UniqueConnection);
        attachPages();
    }
}

void ReplaySource::attachPages() {
    CameraDevice* camera = replayPage();
    if (!camera) {
        return;
    }
    // The page may outlive the source at shut-down.
    camera->setStreamSwitchedOnHandler([source = QPointer<ReplaySource>(this)] {
        if (!source) {
            return;
        }
        source->m_pageStreamOn = true;
        if (source->m_player && !source->m_playing) {
            source->play();
        }
    });
    if (m_player) {
        camera->useHostDetectorSlam(!m_withKeypoints);
    }
}

void ReplaySource::play() {
    if (!viewer::sdkCall("Player::start", [&] { return m_player->start(); })) {
        setMessage(QStringLiteral("Cannot replay %1: the IMU recording did not load").arg(m_folder));
        m_player.reset();
        setRunning(false);
        return;
    }
    setPlaying(true);
}

bool ReplaySource::running() const { return m_running; }
bool ReplaySource::playing() const { return m_playing; }
QString ReplaySource::message() const { return m_message; }

CameraDevice* ReplaySource::replayPage() const {
    if (!m_listener) {
        return nullptr;
    }
    for (QObject* object : m_listener->cameras()) {
        auto* camera = qobject_cast<CameraDevice*>(object);
        if (camera && camera->uuid() == QLatin1String(kVirtualId)) {
            return camera;
        }
    }
    return nullptr;
}

bool ReplaySource::start(QUrl folder) {
    const QDir dir(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
    if (!dir.exists()) {
        setMessage(tr("Cannot replay %1: there is no such folder").arg(dir.path()));
        return false;
    }
    const QString calibration = dir.filePath(QStringLiteral("calibration.bin"));
    const QString imu = dir.filePath(QStringLiteral("imu.bin"));
    const QString images = dir.filePath(QStringLiteral("fisheye_images.bin"));
    const QString keypoints = dir.filePath(QStringLiteral("fisheye_keypoints.bin"));

    // The player of a replay before stops here; its device object stays in the list, and the new
    // player hands out the same virtual device.
    m_player.reset();
    setPlaying(false);
    setRunning(false);

    // A folder that lacks one of the SDK's files: the session recording of the SLAM library has
    // other names, and both come from the EuRoC converter.
    for (const QString& needed : {calibration, imu, images}) {
        if (QFileInfo::exists(needed)) {
            continue;
        }
        const QString name = QFileInfo(needed).fileName();
        if (QFileInfo::exists(dir.filePath(QStringLiteral("calib_fisheyes.bin")))) {
            setMessage(tr("Cannot replay %1: it holds the SLAM library's session recording but no %2; "
                          "wq-euroc2rec EUROC_DIR OUT_DIR writes both forms into OUT_DIR")
                           .arg(dir.path(), name));
        } else {
            setMessage(tr("Cannot replay %1: there is no %2 (a recording holds calibration.bin, imu.bin and "
                          "fisheye_images.bin; wq-euroc2rec makes one from a EuRoC folder)")
                           .arg(dir.path(), name));
        }
        return false;
    }

    const bool withKeypoints = QFileInfo::exists(keypoints);
    std::unique_ptr<wq::Player> player;
    {
        // The virtual device, made once per process by the first player, then holds the host-only
        // back-end, which detects the features itself: a recording without keypoints needs it, and
        // a later one of the same process may have none. USB devices brought up afterwards keep
        // the setting they had.
        const bool hostOnlyBefore = wq::DevicePrivate::s_slamHostOnlyEnabled.exchange(true);
        try {
            player = std::make_unique<wq::Player>(calibration.toStdString(), imu.toStdString(), images.toStdString(),
                                                  withKeypoints ? keypoints.toStdString() : std::string());
        } catch (const std::exception& e) {
            wq::DevicePrivate::s_slamHostOnlyEnabled = hostOnlyBefore;
            setMessage(QStringLiteral("Cannot replay %1: %2").arg(dir.path(), QString::fromLocal8Bit(e.what())));
            return false;
        }
        wq::DevicePrivate::s_slamHostOnlyEnabled = hostOnlyBefore;
    }
    wq::setLogLevel(static_cast<wq::LogLevel>(m_logLevel));
    const std::shared_ptr<wq::DeviceEx> device = player->device();
    if (!device) {
        setMessage(tr("Cannot replay %1: the calibration did not load from %2 (%3 bytes): it is cut short or "
                      "not a device calibration")
                       .arg(dir.path(), calibration)
                       .arg(QFileInfo(calibration).size()));
        return false;
    }
    if (viewer::sdkCall("Device::id", [&] { return device->id(); }) != kVirtualId) {
        setMessage(QStringLiteral("Cannot replay while a USB device is in use; start the viewer with --replay"));
        return false;
    }
    if (const QString problem = imuFileProblem(imu); !problem.isEmpty()) {
        setMessage(tr("Cannot replay %1: the IMU recording did not load: %2").arg(dir.path(), problem));
        return false;
    }
    // A problem of this player reaches the window after its folder's own messages; one of a
    // player replaced since then is dropped.
    const int generation = ++m_generation;
    player->onProblem([this, generation](const wq::ReplayProblem& problem) {
        const QString text = tr("The replay of %1 stopped at byte %2: %3")
                                 .arg(QString::fromStdString(problem.file))
                                 .arg(problem.offset)
                                 .arg(QString::fromStdString(problem.what));
        QMetaObject::invokeMethod(
            this,
            [this, generation, text] {
                if (generation == m_generation) {
                    setMessage(text);
                }
            },
            Qt::QueuedConnection);
    });
    // The page's host SLAM, when on, tracks the new recording in a new session: the map of the
    // one before is given up, and its memory given back. Done before the player is held, so that
    // the session's start does not start the player from the page's handler.
    if (CameraDevice* camera = replayPage(); camera && camera->slam() && camera->slam()->switchedOn()) {
        camera->slam()->restartSession();
        releaseFreedMemory();
    }
    m_player = std::move(player);
    m_folder = dir.path();
    m_withKeypoints = withKeypoints;
    if (m_listener) {
        m_listener->setExtraDevice(device);
        attachPages();
    }
    setMessage(QString());
    setRunning(true);
    if (m_pageStreamOn && !m_playing) {
        play();
    }
    return m_running;
}

void ReplaySource::chooseFolder() {
    if (!m_dialog) {
        // A widget dialog has no QObject parent here: it is a window of its own, deleted with the source.
        m_dialog = new QFileDialog(nullptr, tr("Replay recording"));
        m_dialog->setObjectName(QStringLiteral("replayFolderDialog"));
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
        // selectedFiles() holds the folder selected in the list (typed or clicked) and the folder
        // shown only when nothing is selected; the dialog's directory would be the parent of a
        // folder selected without entering it.
        connect(m_dialog, &QFileDialog::accepted, this, [this] {
            const QStringList chosen = m_dialog->selectedFiles();
            if (!chosen.isEmpty()) {
                start(QUrl::fromLocalFile(chosen.first()));
            }
        });
    }
    m_dialog->open();
}

void ReplaySource::setMessage(const QString& message) {
    // The window shows it; the console gets the same line at the default level.
    if (!message.isEmpty()) {
        qWarning().noquote() << message;
    }
    if (message != m_message) {
        m_message = message;
        emit messageChanged(m_message);
    }
}

void ReplaySource::setPlaying(bool playing) {
    if (playing != m_playing) {
        m_playing = playing;
        emit playingChanged(m_playing);
    }
}

void ReplaySource::setRunning(bool running) {
    if (running != m_running) {
        m_running = running;
        emit runningChanged(m_running);
    }
}
