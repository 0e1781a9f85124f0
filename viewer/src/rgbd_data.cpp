#include "viewer/src/rgbd_data.h"

RgbdData::RgbdData(QObject* parent) : AbstractImageData(parent) {}
RgbdData::~RgbdData() = default;

ImageData* RgbdData::image() const { return AbstractImageData::image(); }
bool RgbdData::enable() const { return m_enable; }
bool RgbdData::control(bool) { return false; }
void RgbdData::setViewSize(int, int) {}
void RgbdData::reset() {}
void RgbdData::setEnable(int) {}
