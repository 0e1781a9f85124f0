#include "viewer/src/tof_ir_data.h"

TofIrData::TofIrData(QObject* parent) : AbstractImageData(parent) {}
TofIrData::~TofIrData() = default;

ImageData* TofIrData::image() const { return AbstractImageData::image(); }
int TofIrData::manufacturer() const { return m_manufacturer; }
void TofIrData::setManufacturer(int) {}
void TofIrData::control(bool) {}
void TofIrData::setViewSize(int, int) {}
