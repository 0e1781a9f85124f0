#include "viewer/src/sgbm_data.h"

SgbmData::SgbmData(QObject* parent) : QObject(parent) {}
SgbmData::~SgbmData() = default;

ImageData* SgbmData::image() const { return m_image; }
int SgbmData::depth() const { return m_depth; }
int SgbmData::frameRate() const { return m_frameRate; }
int SgbmData::centerAvgPx() const { return m_centerAvgPx; }
bool SgbmData::pixelShow() const { return m_pixelShow; }
void SgbmData::setPixelShow(bool) {}
int SgbmData::width() const { return m_width; }
int SgbmData::height() const { return m_height; }
bool SgbmData::isEnable() const { return m_isEnable; }
int SgbmData::viewWidth() const { return m_viewWidth; }
int SgbmData::viewHeight() const { return m_viewHeight; }
int SgbmData::resolution() const { return m_resolution; }
void SgbmData::setResolution(int) {}
int SgbmData::colorIndex() const { return m_colorIndex; }
void SgbmData::setColorIndex(int) {}
void SgbmData::setSource(QString) {}
void SgbmData::setEnableDewarp(bool) {}
void SgbmData::setZoomFactor(float) {}
void SgbmData::setBaseline(float) {}
void SgbmData::setFOV(float) {}
void SgbmData::setMaxDisparity(uchar) {}
void SgbmData::setDepth(bool) {}
void SgbmData::setMaxDistance(int) {}
void SgbmData::setMinDistance(int) {}
void SgbmData::setEnableFillHoles(bool) {}
void SgbmData::setEnableCenterAvgPx(bool) {}
void SgbmData::setX(int) {}
void SgbmData::setY(int) {}
void SgbmData::setHoleSize(int) {}
void SgbmData::setHoleMin(int) {}
void SgbmData::setHoleMax(int) {}
void SgbmData::setCenterAvgWidth(int) {}
void SgbmData::setCenterAvgHeight(int) {}
void SgbmData::control(bool) {}
void SgbmData::setViewSize(int, int) {}
void SgbmData::setCenterAvgX(int) {}
void SgbmData::setCenterAvgY(int) {}
bool SgbmData::setSgbmResolution(int) { return false; }
void SgbmData::reset() {}
