#include "viewer/src/abstract_data.h"

AbstractData::AbstractData(QObject* parent) : QObject(parent) {}
AbstractData::~AbstractData() = default;

bool AbstractData::recording() const { return m_recording; }
double AbstractData::dataFrameRate() const { return m_dataFrameRate; }
double AbstractData::dataFrameRate2() const { return m_dataFrameRate2; }
void AbstractData::setDataFrameRate2(double) {}
QString AbstractData::recordPath() const { return m_recordPath; }
void AbstractData::tick() {}
void AbstractData::tick2() {}
void AbstractData::setRecordPath(QString) {}
void AbstractData::setRecording(bool) {}
void AbstractData::write(QString) {}
