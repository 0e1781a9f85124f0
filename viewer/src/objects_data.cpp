/*
 * Drives an object detector and mirrors its settings and detections as Qt properties. Detections
 * arrive on the SDK's thread, become JSON there and are queued to setObjects, which announces them
 * only when they differ. Model and descriptor changes are forwarded to the detector, the
 * descriptor after a delay; a changed source is only recorded until updateCNNSource sends it.
 * Handler and object share a locked target, which the destructor empties so that a late detection
 * finds no object.
 */
#include "viewer/src/objects_data.h"

#include "viewer/src/sdk_call.h"

#include <wq/object_detector.h>

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>

namespace {

// Milliseconds from a descriptor change to sendDescriptor, which sends the text stored by then.
constexpr int kDescriptorDelayMs = 1000;
// The detector's own code for "no camera".
constexpr int kNoSource = 255;

}  // namespace

ObjectsData::ObjectsData(QObject* parent) : QObject(parent) {}

// A null detector leaves the object inert: the methods that would call the detector check the
// pointer first.
ObjectsData::ObjectsData(std::shared_ptr<wq::ObjectDetector> detector, QObject* parent)
    : QObject(parent), m_detector(std::move(detector)), m_target(std::make_shared<HandlerTarget>()) {
    if (!m_detector) {
        return;
    }
    // Set before registration, since a detection may arrive as soon as the handler is registered
    // and would be dropped on a null object.
    m_target->object = this;
    registerHandler();
    viewer::sdkCall("ObjectDetector::start", [&] { return m_detector->start(); });
}

ObjectsData::~ObjectsData() {
    if (!m_detector) {
        return;
    }
    unregisterHandler();
    {
        // Waits for a handler that is just posting its result; one that takes the lock later sees
        // null and posts nothing.
        std::lock_guard lock(m_target->mutex);
        m_target->object = nullptr;
    }
    viewer::sdkCall("ObjectDetector::stop", [&] { return m_detector->stop(); });
}

QJsonArray ObjectsData::objects() const { return m_objects; }
ObjectsData::Source ObjectsData::source() const { return m_source; }
QString ObjectsData::model() const { return m_model; }
QString ObjectsData::modelDescriptor() const { return m_modelDescriptor; }
bool ObjectsData::enabled() const { return m_enabled; }

// Touches no member, so the handler can run it off the GUI thread. An object without keypoints
// still gets the key, with an empty array.
QJsonArray ObjectsData::toJson(const std::vector<wq::Object>& objects) {
    QJsonArray array;
    for (const wq::Object& object : objects) {
        QJsonArray keypoints;
        for (const wq::Object::keypoint& point : object.keypoints) {
            keypoints.append(QJsonObject{{"x", point.x}, {"y", point.y}});
        }
        array.append(QJsonObject{{"shape", object.shape},
                                 {"type", QString::fromStdString(object.type)},
                                 {"x", object.x},
                                 {"y", object.y},
                                 {"width", object.width},
                                 {"height", object.height},
                                 {"confidence", object.confidence},
                                 {"keypoints", keypoints}});
    }
    return array;
}

void ObjectsData::registerHandler() {
    // Runs on the SDK's transport thread: the JSON is built there and handed to the GUI thread,
    // which owns `objects`; a hand-over still queued when this object goes is dropped with it.
    const std::shared_ptr<HandlerTarget> target = m_target;
    m_callbackId = viewer::sdkCall("ObjectDetector::registerCallback", [&] {
        return m_detector->registerCallback([target](const std::vector<wq::Object>& objects) {
            // Converted before locking, so the destructor waits at most for the posting and not
            // for the conversion.
            QJsonArray json = toJson(objects);
            std::lock_guard lock(target->mutex);
            if (ObjectsData* self = target->object) {
                QMetaObject::invokeMethod(
                    self, [self, json = std::move(json)] { self->setObjects(json); }, Qt::QueuedConnection);
            }
        });
    }, -1);
}

void ObjectsData::unregisterHandler() {
    // A negative id means no handler is registered. Resetting it below makes a second call
    // harmless, as when the destructor follows control(false).
    if (m_callbackId >= 0) {
        const int id = m_callbackId;
        viewer::sdkCall("ObjectDetector::unregisterCallback", [&] { return m_detector->unregisterCallback(id); });
        m_callbackId = -1;
    }
}

void ObjectsData::control(bool enable) {
    if (!m_detector) {
        return;
    }
    // Removed in both cases: enabling twice then leaves one handler rather than two, each of which
    // would queue every detection.
    unregisterHandler();
    if (enable) {
        registerHandler();
        viewer::sdkCall("ObjectDetector::start", [&] { return m_detector->start(); });
    } else {
        viewer::sdkCall("ObjectDetector::stop", [&] { return m_detector->stop(); });
    }
}

void ObjectsData::updateCNNSource() {
    if (!m_detector) {
        return;
    }
    // The detector counts its cameras from 0 while Source has None at 0, so the codes are one
    // lower: RGB is 3 here and 2 there. Sources without a camera code keep kNoSource.
    int code = kNoSource;
    switch (m_source) {
    case Left: code = 0; break;
    case Right: code = 1; break;
    case RGB: code = 2; break;
    case TOF: code = 3; break;
    default: break;  // None, SGBM and any value outside the enumeration
    }
    const auto source = static_cast<wq::ObjectDetector::Source>(code);
    viewer::sdkCall("ObjectDetector::setSource", [&] { return m_detector->setSource(source); });
}

void ObjectsData::setObjects(QJsonArray objects) {
    if (objects == m_objects) {
        return;
    }
    m_objects = objects;
    emit objectsChanged(m_objects);
}

// Does not reach the detector, so sendDescriptor can store the source it read back without sending
// it again.
void ObjectsData::setSource(Source source) {
    if (source == m_source) {
        return;
    }
    m_source = source;
    emit sourceChanged(m_source);
}

// The path is stored and announced before it is checked, so a missing file still shows as the
// model but is not sent.
void ObjectsData::setModel(QString model) {
    if (model == m_model) {
        return;
    }
    m_model = model;
    emit modelChanged(m_model);
    updateCNNModel();
}

void ObjectsData::updateCNNModel() {
    if (!m_detector) {
        return;
    }
    if (!QFileInfo::exists(m_model)) {
        // An empty path means no model is chosen and is skipped without a log line.
        if (!m_model.isEmpty()) {
            qDebug().noquote() << "Model not found: " + m_model;
        }
        return;
    }
    const std::string path = m_model.toStdString();
    if (!viewer::sdkCall("ObjectDetector::setModel", [&] { return m_detector->setModel(path); })) {
        qWarning() << "Failed to set model";
    }
}

void ObjectsData::setModelDescriptor(QString modelDescriptor) {
    // Compared in its stored form: an empty text is kept as "empty", also the first time.
    const QString stored = modelDescriptor.isEmpty() ? QStringLiteral("empty") : modelDescriptor;
    if (stored == m_modelDescriptor) {
        return;
    }
    m_modelDescriptor = stored;
    emit modelDescriptorChanged(m_modelDescriptor);
    if (m_detector) {
        // With this object as context, the timer does not fire once the object is destroyed.
        QTimer::singleShot(kDescriptorDelayMs, this, &ObjectsData::sendDescriptor);
    }
}

// Runs only from the timer, which is started only with a detector, hence no null check. Afterwards
// it adopts the source the detector reports.
void ObjectsData::sendDescriptor() {
    const std::string descriptor = m_modelDescriptor.toStdString();
    viewer::sdkCall("ObjectDetector::setDescriptor", [&] { return m_detector->setDescriptor(descriptor); });
    const int code = viewer::sdkCall("ObjectDetector::getSource",
                                     [&] { return static_cast<int>(m_detector->getSource()); }, -1);
    // Inverse of the mapping in updateCNNSource: code 2 becomes RGB. Other codes, -1 and kNoSource
    // among them, leave the source as it is.
    switch (code) {
    case 0: setSource(Left); break;
    case 1: setSource(Right); break;
    case 2: setSource(RGB); break;
    case 3: setSource(TOF); break;
    default: break;
    }
}

// Only records and announces the flag; control is what starts and stops the detector.
void ObjectsData::setEnabled(bool enabled) {
    if (enabled == m_enabled) {
        return;
    }
    m_enabled = enabled;
    emit enabledChanged(m_enabled);
}
