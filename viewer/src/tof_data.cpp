#include "viewer/src/tof_data.h"

TofData::TofData(QObject* parent) : AbstractImageData(parent) {}
TofData::~TofData() = default;

ImageData* TofData::image() const { return AbstractImageData::image(); }
int TofData::framerate() const { return m_framerate; }
double TofData::maxDistance() const { return m_maxDistance; }
double TofData::minDistance() const { return m_minDistance; }
bool TofData::pixelShow() const { return m_pixelShow; }
void TofData::setPixelShow(bool) {}
int TofData::depth() const { return m_depth; }
int TofData::centerAvgPx() const { return m_centerAvgPx; }
int TofData::manufacturer() const { return m_manufacturer; }
void TofData::setManufacturer(int) {}
void TofData::control(bool) {}
bool TofData::isEnable() { return false; }
bool TofData::setDistanceMode(int) { return false; }
bool TofData::setLibWorkMode(int) { return false; }
bool TofData::RefreshSonyTofSetting() { return false; }
void TofData::setX(int) {}
void TofData::setY(int) {}
void TofData::setViewSize(int, int) {}
void TofData::setCenterAvgX(int) {}
void TofData::setCenterAvgY(int) {}
void TofData::setCenterAvgWidth(int) {}
void TofData::setCenterAvgHeight(int) {}
void TofData::setEnableCenterAvgPx(bool) {}
void TofData::setTofIrGamma(double) {}
void TofData::setFramerate(int) {}
void TofData::setMaxDistance(double) {}
void TofData::setMinDistance(double) {}
int TofData::mode() { return m_mode; }
int TofData::frequency() { return m_frequency; }
int TofData::resolution() { return m_resolution; }
int TofData::fps() { return m_fps; }
void TofData::setMode(int) {}
void TofData::setFrequency(int) {}
void TofData::setResolution(int) {}
void TofData::setFps(int) {}
bool TofData::startOrStop(bool) { return false; }
void TofData::savePcd(QString) {}
