#include "viewer/src/planes_data.h"

PlanesData::PlanesData(QObject* parent) : QObject(parent) {}
PlanesData::~PlanesData() = default;

QJsonArray PlanesData::stereoPlanes() const { return m_stereoPlanes; }
QJsonArray PlanesData::tofPlanes() const { return m_tofPlanes; }
void PlanesData::setTofPlanes(QJsonArray) {}
void PlanesData::setStereoPlanes(QJsonArray) {}
bool PlanesData::clearTofPlanes() { return false; }
bool PlanesData::clearStereoPlanes() { return false; }
