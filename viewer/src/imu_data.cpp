#include "viewer/src/imu_data.h"

ImuData::ImuData(QObject* parent) : AbstractData(parent) {}
ImuData::~ImuData() = default;

ImuAxisData* ImuData::accel() const { return m_accel; }
ImuAxisData* ImuData::gyro() const { return m_gyro; }
ImuAxisData* ImuData::magn() const { return m_magn; }
int ImuData::mode() const { return m_mode; }
int ImuData::offset() const { return m_offset; }
void ImuData::control(bool) {}
void ImuData::setOffset(int) {}
void ImuData::setMode(int) {}
