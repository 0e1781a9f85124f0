/*
 * Turns counts of delivered frames into rates once a second and appends text lines to a file while
 * recording is on. Delivering threads only bump atomic counters, which the timer's slot swaps for
 * zero and publishes. Switching and writing share m_recordMutex, so a line never meets a
 * half-closed file. The path is read when recording starts, so it must be set before that.
 */
#include "viewer/src/abstract_data.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

AbstractData::AbstractData(QObject* parent) : QObject(parent) {
    m_rateTimer = new QTimer(this);
    m_rateTimer->setInterval(1000);
    connect(m_rateTimer, &QTimer::timeout, this, &AbstractData::publishFrameRates);
    m_rateTimer->start();
}

AbstractData::~AbstractData() {
    m_rateTimer->stop();
    m_rateTimer->deleteLater();
    std::lock_guard lock(m_recordMutex);
    if (m_recordFile) {
        m_recordFile->close();
        m_recordFile->deleteLater();
    }
}

double AbstractData::dataFrameRate() const { return m_dataFrameRate; }
QString AbstractData::recordPath() const { return m_recordPath; }
bool AbstractData::recording() const { return m_recording; }
QString AbstractData::recordHeader() const { return {}; }
double AbstractData::dataFrameRate2() const { return m_dataFrameRate2; }

void AbstractData::setDataFrameRate2(double dataFrameRate2) {
    if (qFuzzyCompare(dataFrameRate2, m_dataFrameRate2))
        return;
    m_dataFrameRate2 = dataFrameRate2;
    emit dataFrameRate2Changed();
}

void AbstractData::tick() { ++m_frameCount; }
void AbstractData::tick2() { ++m_frameCount2; }

void AbstractData::publishFrameRates() {
    // The exchange reads and clears in one step, so no tick is lost between the two: 30 ticks
    // since the last timeout give a rate of 30.
    const double n = m_frameCount.exchange(0);
    if (!qFuzzyCompare(n, m_dataFrameRate)) {
        m_dataFrameRate = n;
        emit dataFrameRateChanged(n);
    }
    setDataFrameRate2(m_frameCount2.exchange(0));
}

void AbstractData::setRecordPath(QString recordPath) {
    if (recordPath == m_recordPath)
        return;
    m_recordPath = recordPath;
    emit recordPathChanged(recordPath);
}

// Kept apart from setRecording so that an override can reuse the change test without opening a
// text file.
bool AbstractData::storeRecording(bool recording) {
    if (recording == m_recording)
        return false;
    m_recording = recording;
    return true;
}

void AbstractData::setRecording(bool recording) {
    if (!storeRecording(recording))
        return;
    // Emitted before the lock is taken: a directly connected slot may call write, which locks the
    // same non-recursive mutex.
    emit recordingChanged(recording);
    std::lock_guard lock(m_recordMutex);
    if (!recording) {
        if (m_recordFile) {
            m_recordFile->close();
            m_recordFile->deleteLater();
            m_recordFile = nullptr;
        }
        return;
    }
    if (m_recordPath.isEmpty()) {
        qDebug() << "Set file path before recoring";
        return;
    }
    // The file is kept when it does not open, so that later lines are dropped.
    m_recordFile = new QFile(m_recordPath, this);
    // WriteOnly empties an existing file, so each start replaces the earlier recording at that
    // path.
    if (!m_recordFile->open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Failed to open file:" << m_recordPath;
        return;
    }
    const QString header = recordHeader();
    if (!header.isEmpty())
        m_recordFile->write((header + "\n").toLocal8Bit());
}

// Adds no line end, so the caller must include it; without an open file the line is dropped.
void AbstractData::write(QString line) {
    std::lock_guard lock(m_recordMutex);
    if (m_recordFile && m_recordFile->isOpen())
        m_recordFile->write(line.toLocal8Bit());
}
