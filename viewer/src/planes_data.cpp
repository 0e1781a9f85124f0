/*
 * Publishes the planes a SLAM stream delivers as two JSON array properties, one for stereo and one
 * for ToF. The constructor registers one callback per kind; a callback builds its JSON, then
 * queues the matching setter on the model's thread, which stores the array and signals if it
 * differs. A small block shared between the object and its callbacks tells a late callback that
 * the object is gone. The clear methods call the stream first and then use the same setters.
 */
#include "viewer/src/planes_data.h"

#include "viewer/src/colour_tables.h"

#include <wq/slam.h>

#include <QColor>
#include <QDebug>
#include <QJsonObject>
#include <QMetaObject>
#include <QString>

#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Palette entry of a plane identifier: its base-10 value (0 when it is none) modulo the palette
// size, negative values wrapped into the palette.
int paletteEntry(const QString& id) {
    // Signed on purpose: with the unsigned size in the modulo below, a negative identifier would
    // be converted to a huge positive one. The palette must not be empty, as the size is the
    // divisor.
    const int n = static_cast<int>(viewer::planePalette.size());
    bool ok = false;
    const qlonglong k = id.toLongLong(&ok, 10);
    if (!ok) return 0;
    // C++ gives the remainder the sign of the dividend. With 8 entries, -3 gives -3, then 5, and
    // the last modulo leaves 5; 16 gives 0, then 8, and the last modulo brings it back to 0.
    return static_cast<int>(((k % n) + n) % n);
}

// A null list counts as no planes, so such a delivery empties the stored array.
QJsonArray toJson(const std::shared_ptr<const std::vector<wq::Plane>>& planes) {
    return planes ? planesToJson(*planes) : QJsonArray();
}

}  // namespace

QJsonArray planesToJson(const std::vector<wq::Plane>& planes) {
    QJsonArray array;
    for (const wq::Plane& plane : planes) {
        const QString name = QString::fromStdString(plane.id);
        QJsonArray points;
        for (const auto& p : plane.points) points.append(QJsonArray{p[0], p[1], p[2]});
        QJsonObject object;
        const viewer::Rgb rgb = viewer::planePalette[static_cast<std::size_t>(paletteEntry(name))];
        object.insert(QStringLiteral("color"), QColor(rgb.r, rgb.g, rgb.b).name());
        object.insert(QStringLiteral("name"), name);
        object.insert(QStringLiteral("points"), points);
        array.append(object);
    }
    return array;
}

// Owned jointly by the object and its callbacks, so the mutex and the flag outlive the object for
// as long as a callback is held. `model` may be used only while `alive` is true, with the mutex
// held.
struct PlanesData::Shared {
    std::mutex mutex;
    bool alive = true;
    PlanesData* model = nullptr;
};

PlanesData::PlanesData(std::shared_ptr<wq::Slam> slam, QObject* parent)
    : QObject(parent), m_slam(std::move(slam)), m_shared(std::make_shared<Shared>()) {
    if (!m_slam) throw std::runtime_error("Invalid Slam");
    // Set before registering, because a delivery may come as soon as a callback is known to the
    // stream.
    m_shared->model = this;
    auto shared = m_shared;
    // The JSON is built on the delivering thread; the GUI thread only stores it.
    auto handler = [shared](void (PlanesData::*setter)(QJsonArray)) {
        return [shared, setter](std::shared_ptr<const std::vector<wq::Plane>> planes) {
            QJsonArray json = toJson(planes);
            // Held until the call is queued, so the object cannot be destroyed between the check
            // and the post. The JSON is already built by then, which keeps the wait short for the
            // destructor.
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->alive) return;
            PlanesData* model = shared->model;
            QMetaObject::invokeMethod(
                model, [model, setter, json] { (model->*setter)(json); }, Qt::QueuedConnection);
        };
    };
    m_stereoPlanesCallbackId = m_slam->registerStereoPlanesCallback(handler(&PlanesData::setStereoPlanes));
    m_tofPlanesCallbackId = m_slam->registerTofPlanesCallback(handler(&PlanesData::setTofPlanes));
}

PlanesData::~PlanesData() {
    try {
        // The mutex is not held here: should unregistering wait for a callback in progress, that
        // callback can still take it and finish.
        m_slam->unregisterStereoPlanesCallback(m_stereoPlanesCallbackId);
        m_slam->unregisterTofPlanesCallback(m_tofPlanesCallbackId);
        m_slam->stop();
    } catch (const std::exception& e) {
        qDebug() << "PlanesData teardown:" << e.what();
    }
    // Waits for a callback that is just posting; later ones see `alive` false and return. Setter
    // calls still queued are discarded by Qt with their context object, this model.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->alive = false;
    m_shared->model = nullptr;
}

QJsonArray PlanesData::stereoPlanes() const { return m_stereoPlanes; }
QJsonArray PlanesData::tofPlanes() const { return m_tofPlanes; }

void PlanesData::setTofPlanes(QJsonArray tofPlanes) {
    if (tofPlanes == m_tofPlanes) return;
    m_tofPlanes = tofPlanes;
    emit tofPlanesChanged(m_tofPlanes);
}

void PlanesData::setStereoPlanes(QJsonArray stereoPlanes) {
    if (stereoPlanes == m_stereoPlanes) return;
    m_stereoPlanes = stereoPlanes;
    emit stereoPlanesChanged(m_stereoPlanes);
}

bool PlanesData::clearTofPlanes() { return clear(&wq::Slam::clearTofPlanes, &PlanesData::setTofPlanes); }

bool PlanesData::clearStereoPlanes() { return clear(&wq::Slam::clearStereoPlanes, &PlanesData::setStereoPlanes); }

bool PlanesData::clear(bool (wq::Slam::*streamClear)(), void (PlanesData::*setter)(QJsonArray)) {
    try {
        if (!((*m_slam).*streamClear)()) return false;
    } catch (const std::exception& e) {
        qWarning() << e.what();
        return false;
    }
    (this->*setter)(QJsonArray());
    return true;
}
