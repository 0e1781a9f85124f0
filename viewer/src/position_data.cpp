/*
 * Stores a position in single precision and signals its changes. The component setters and
 * `setVector` all end in `set`, which stores the vector before it emits, so slots read the new
 * value.
 */
#include "viewer/src/position_data.h"

#include <QtGlobal>

PositionData::PositionData(QObject* parent) : QObject(parent) {}
PositionData::~PositionData() = default;

double PositionData::x() const { return m_vector.x(); }
double PositionData::y() const { return m_vector.y(); }
double PositionData::z() const { return m_vector.z(); }
QVector3D PositionData::vector() const { return m_vector; }

// qFuzzyCompare on floats: equal when the difference times 100000 is at most the smaller magnitude.
void PositionData::setX(double x) {
    // The tolerance is relative: from 1000, a move to 1000.005 is ignored, while from 0 any
    // nonzero float passes.
    if (qFuzzyCompare(static_cast<float>(x), m_vector.x())) {
        return;
    }
    set(x, m_vector.y(), m_vector.z());
}

void PositionData::setY(double y) {
    if (qFuzzyCompare(static_cast<float>(y), m_vector.y())) {
        return;
    }
    set(m_vector.x(), y, m_vector.z());
}

void PositionData::setZ(double z) {
    if (qFuzzyCompare(static_cast<float>(z), m_vector.z())) {
        return;
    }
    set(m_vector.x(), m_vector.y(), z);
}

void PositionData::set(double x, double y, double z) {
    const QVector3D v(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    // Compared exactly, so `set` and `setVector` accept small moves that the component setters
    // drop. One differing component sends all four signals.
    if (v.x() == m_vector.x() && v.y() == m_vector.y() && v.z() == m_vector.z()) {
        return;
    }
    m_vector = v;
    emit vectorChanged(m_vector);
    emit xChanged(m_vector.x());
    emit yChanged(m_vector.y());
    emit zChanged(m_vector.z());
}

void PositionData::setVector(QVector3D vector) { set(vector.x(), vector.y(), vector.z()); }
