#include "viewer/src/slam_data.h"

SlamData::SlamData(QObject* parent) : AbstractData(parent) {}
SlamData::~SlamData() = default;

PositionData* SlamData::position() const { return m_position; }
OrientationData* SlamData::orientation() const { return m_orientation; }
QMatrix4x4 SlamData::matrix() const { return m_matrix; }
int SlamData::status() const { return m_status; }
double SlamData::confidence() const { return m_confidence; }
bool SlamData::enabled() const { return m_enabled; }
int SlamData::prediction() const { return m_prediction; }
bool SlamData::lost() const { return m_lost; }
double SlamData::distance() const { return m_distance; }
int SlamData::localizedPercent() const { return m_localizedPercent; }
void SlamData::setLocalizedPercent(int) {}
void SlamData::control(bool) {}
QString SlamData::getMapPath() { return {}; }
void SlamData::setOnlineLoopClosure(bool) {}
void SlamData::setStatus(int) {}
void SlamData::setConfidence(double) {}
void SlamData::reset() {}
bool SlamData::pause() { return false; }
bool SlamData::resume() { return false; }
void SlamData::setMatrix(QMatrix4x4) {}
void SlamData::setEnabled(bool) {}
void SlamData::setPrediction(int) {}
void SlamData::setLost(bool) {}
void SlamData::loopClosure() {}
void SlamData::visualOdometry() {}
bool SlamData::loadMap(QString) { return false; }
bool SlamData::loadMap() { return false; }
