#include "viewer/src/tof3d_data.h"

Tof3dData::Tof3dData(QObject* parent) : QObject(parent) {}
Tof3dData::~Tof3dData() = default;

bool Tof3dData::colorize() const { return m_colorize; }
PointCloudColor* Tof3dData::pointCloud() const { return m_pointCloud; }
Tof3dData::Source Tof3dData::source() const { return m_source; }
double Tof3dData::distance() const { return m_distance; }
bool Tof3dData::rgbAvailable() const { return m_rgbAvailable; }
void Tof3dData::control(bool) {}
void Tof3dData::setColorize(bool) {}
void Tof3dData::setSource(Source) {}
void Tof3dData::setDistance(double) {}
void Tof3dData::setRgbAvailable(bool) {}
