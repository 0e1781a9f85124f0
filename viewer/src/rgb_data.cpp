#include "viewer/src/rgb_data.h"

RgbData::RgbData(QObject* parent) : AbstractImageData(parent) {}
RgbData::~RgbData() = default;

ImageData* RgbData::image() const { return AbstractImageData::image(); }
ImageData* RgbData::image2() const { return m_image2; }
void RgbData::setImage2(ImageData*) {}
int RgbData::framerate() const { return m_framerate; }
int RgbData::mode() const { return m_mode; }
int RgbData::resolution() const { return m_resolution; }
bool RgbData::isEnable() const { return m_isEnable; }
bool RgbData::isEnable2() const { return m_isEnable2; }
void RgbData::setIsEnable2(bool) {}
void RgbData::control(bool, int) {}
void RgbData::control(bool) {}
void RgbData::setViewSize(int, int) {}
void RgbData::setView2Size(int, int) {}
void RgbData::setRGBMode(int) {}
void RgbData::setRGBDistance(int) {}
void RgbData::setFramerate(int) {}
void RgbData::setMode(int) {}
void RgbData::setResolution(int) {}
bool RgbData::isRunning() { return false; }
bool RgbData::save(QString) { return false; }
bool RgbData::startOrStop(bool) { return false; }
