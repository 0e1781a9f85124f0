#include "viewer/src/abstract_image_data.h"

AbstractImageData::AbstractImageData(QObject* parent) : AbstractData(parent) {}
AbstractImageData::~AbstractImageData() = default;

int AbstractImageData::sourceWidth() const { return m_sourceWidth; }
int AbstractImageData::sourceHeight() const { return m_sourceHeight; }
ImageData* AbstractImageData::image() const { return m_image; }
void AbstractImageData::setRecording(bool) {}
void AbstractImageData::setSourceWidth(int) {}
void AbstractImageData::setSourceHeight(int) {}
bool AbstractImageData::save(QString) { return false; }
