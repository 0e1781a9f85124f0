#include "viewer/src/stereo_data.h"

StereoData::StereoData(QObject* parent) : QObject(parent) {}
StereoData::~StereoData() = default;

int StereoData::gain() const { return m_gain; }
int StereoData::brightness() const { return m_brightness; }
bool StereoData::autoExposure() const { return m_autoExposure; }
int StereoData::mode() const { return m_mode; }
void StereoData::setCount(int) {}
int StereoData::width() const { return m_width; }
int StereoData::height() const { return m_height; }
QObject* StereoData::image(Image) { return nullptr; }
int StereoData::dataFrameRate() { return m_dataFrameRate; }
bool StereoData::setResolution(int) { return false; }
void StereoData::control(bool) {}
void StereoData::registerFisheyeCameras(bool) {}
void StereoData::setViewSize(int, int) {}
void StereoData::setGain(int) {}
void StereoData::setBrightness(int) {}
void StereoData::setAutoExposure(bool) {}
void StereoData::setFeFrameRate(float) {}
void StereoData::setMode(int) {}
int StereoData::count() { return m_count; }
void StereoData::setFrameRate(int) {}
