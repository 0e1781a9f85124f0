/*
 * Reconciles the list of cameras with the devices last reported by a WorkThread. The thread's
 * resultReady signal leads to setDevices(), which just stores the map; listen(), driven by a
 * timer, later compares that map with m_cameras, appends what is new and drops what is gone. The
 * destructor stops the cameras first, then joins the thread.
 */
#include "viewer/src/camera_listener.h"

#include "viewer/src/camera_device.h"
#include "viewer/src/sdk_call.h"
#include "viewer/src/work_thread.h"

#include <wq/log_level.h>

#include <QDebug>
#include <QMetaType>
#include <QTimer>

#include <iostream>

CameraListener::CameraListener(QObject* parent, int logLevel)
    : CameraListener(parent, logLevel, viewer::sdkDeviceQuery()) {}

CameraListener::CameraListener(QObject* parent, int logLevel, viewer::DeviceQuery query, int firstTickMs,
                               std::unique_ptr<WorkThread> thread)
    : QObject(parent), m_logLevel(logLevel) {
    // A queued signal carries its arguments through Qt's meta-type system, which has to know the
    // map type before the first delivery.
    qRegisterMetaType<viewer::DeviceMap>("std::map<std::string,std::shared_ptr<wq::Device> >");
    m_thread = thread ? thread.release() : new WorkThread(std::move(query));
    connect(m_thread, &WorkThread::resultReady, this, &CameraListener::setDevices);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);

    m_timer = new QTimer(this);
    // A coarse timer may fire up to 5 % late: 325 ms on the first tick.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->start();
    // Setting the interval of a running timer restarts it, so the first timeout comes firstTickMs
    // from here; listen() then changes the period to kTickMs.
    m_timer->setInterval(firstTickMs);
    connect(m_timer, &QTimer::timeout, this, &CameraListener::listen);
}

CameraListener::~CameraListener() {
    for (QObject* object : m_cameras) {
        static_cast<CameraDevice*>(object)->stop();
    }
    m_cameras.clear();
    // Joined here rather than left to its deferred deletion, which no event loop may run any more;
    // deleting it also drops that pending deletion.
    m_thread->disconnect(this);
    // The request comes before the wait so that a running query can end early; a QThread must not
    // be destroyed while it runs.
    m_thread->requestStop();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    qDebug() << "Viewer cameras stopped";
    m_devices.clear();
}

QList<QObject*> CameraListener::cameras() const { return m_cameras; }

void CameraListener::setExtraDevice(std::shared_ptr<wq::Device> device) { m_extraDevice = std::move(device); }

void CameraListener::run() {
    auto* timer = new QTimer(this);
    timer->setInterval(kTickMs);
    connect(timer, &QTimer::timeout, this, &CameraListener::listen);
    timer->start();
    listen();
}

// Leaves m_cameras alone until the next listen(); an empty map then removes every camera except
// that of the extra device.
void CameraListener::setDevices(std::map<std::string,std::shared_ptr<wq::Device> > newDevices) {
    if (&newDevices != &m_devices) {
        m_devices = std::move(newDevices);
    }
}

void CameraListener::listen() {
    if (m_timer->interval() != kTickMs) {
        m_timer->setInterval(kTickMs);
    }
    // The copy lets the extra device join this pass without entering m_devices. emplace() keeps an
    // existing entry, so a device already in the map under the same id wins.
    viewer::DeviceMap devices = m_devices;
    if (m_extraDevice) {
        const std::string id = viewer::sdkCall("Device::id", [&] { return m_extraDevice->id(); });
        devices.emplace(id, m_extraDevice);
    }

    for (const auto& [serial, device] : devices) {
        const QString uuid = QString::fromStdString(serial);
        bool known = false;
        for (QObject* object : m_cameras) {
            if (static_cast<CameraDevice*>(object)->uuid() == uuid) {
                known = true;
                break;
            }
        }
        if (known) {
            continue;
        }
        std::cerr << "New camera in viewer: " << serial << std::endl;
        m_cameras.append(new CameraDevice(device, this));
        emit camerasChanged(m_cameras);
    }
    // Every tick, whether or not a device is known: a device query or a replay may have raised the
    // SDK's level on its own.
    wq::setLogLevel(static_cast<wq::LogLevel>(m_logLevel));

    // The index advances past kept cameras only, because removeAt() moves the next one into the
    // freed place: with B gone from [A, B, C], C is checked at index 1 again.
    for (int i = 0; i < m_cameras.size();) {
        auto* camera = static_cast<CameraDevice*>(m_cameras[i]);
        if (devices.count(camera->uuid().toStdString()) != 0) {
            ++i;
            continue;
        }
        std::cerr << "Camera " << camera->uuid().toStdString() << " will be removed from viewer" << std::endl;
        camera->deleteLater();
        m_cameras.removeAt(i);
        emit camerasChanged(m_cameras);
    }
}
