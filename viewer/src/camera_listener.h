// `CameraListener`: keeps the list of device objects in step with the SDK: the discovery thread
// delivers the latest device map, and once a second new serial numbers get a `CameraDevice` and
// vanished ones lose theirs.
#pragma once

#include "viewer/src/device_map.h"
#include "viewer/src/work_thread.h"

#include <QList>
#include <QObject>

#include <memory>

class QTimer;

class CameraListener : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> cameras READ cameras NOTIFY camerasChanged)

public:
    static constexpr int kFirstTickMs = 6500;
    static constexpr int kTickMs = 1000;

    // Starts the discovery thread on wq::getDevices; the first tick comes 6.5 s later.
    CameraListener(QObject* parent, int logLevel);
    // The same on another device query and first tick interval (tests and benchmarks).
    CameraListener(QObject* parent, int logLevel, viewer::DeviceQuery query, int firstTickMs = kFirstTickMs,
                   std::unique_ptr<WorkThread> thread = nullptr);
    ~CameraListener() override;

    QList<QObject*> cameras() const;

    // A device reported beside the SDK's map (the replayed virtual device); null drops it.
    void setExtraDevice(std::shared_ptr<wq::Device> device);

    Q_INVOKABLE void run();

signals:
    void camerasChanged(QList<QObject*> cameras);

public slots:
    void listen();
    void setDevices(std::map<std::string,std::shared_ptr<wq::Device> > newDevices);

private:
    QList<QObject*> m_cameras;
    viewer::DeviceMap m_devices;
    std::shared_ptr<wq::Device> m_extraDevice;
    QTimer* m_timer = nullptr;
    WorkThread* m_thread = nullptr;
    int m_logLevel = 2;
};
