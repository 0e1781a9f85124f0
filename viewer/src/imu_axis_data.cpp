#include "viewer/src/imu_axis_data.h"

ImuAxisData::ImuAxisData(QObject* parent) : QObject(parent) {}
ImuAxisData::~ImuAxisData() = default;

double ImuAxisData::x() const { return m_vector.x(); }
double ImuAxisData::y() const { return m_vector.y(); }
double ImuAxisData::z() const { return m_vector.z(); }
QVector3D ImuAxisData::vector() const { return m_vector; }
void ImuAxisData::setX(double) {}
void ImuAxisData::setY(double) {}
void ImuAxisData::setZ(double) {}
void ImuAxisData::set(double, double, double) {}
void ImuAxisData::setVector(QVector3D) {}
