// `AbstractData`: the base of the stream models: frame-rate counting and recording of text lines
// into the model's record file.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class QFile;
class QTimer;

class AbstractData : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(double dataFrameRate READ dataFrameRate NOTIFY dataFrameRateChanged)
    Q_PROPERTY(double dataFrameRate2 READ dataFrameRate2 WRITE setDataFrameRate2 NOTIFY dataFrameRate2Changed)
    Q_PROPERTY(QString recordPath READ recordPath WRITE setRecordPath NOTIFY recordPathChanged)

public:
    explicit AbstractData(QObject* parent = nullptr);
    ~AbstractData() override;

    virtual double dataFrameRate() const;
    virtual QString recordPath() const;
    virtual bool recording() const;
    // First line of a new record file, without its line end; empty for none.
    virtual QString recordHeader() const;
    double dataFrameRate2() const;
    void setDataFrameRate2(double dataFrameRate2);

    // Called on the GUI thread when the page turns the stream on and control(true) has set the
    // model up to receive (not part of the QML interface).
    void setSwitchedOnHandler(std::function<void()> handler) { m_switchedOn = std::move(handler); }

signals:
    void dataFrameRateChanged(double dataFrameRate);
    void recordPathChanged(QString recordPath);
    void recordingChanged(bool recording);
    void dataFrameRate2Changed();

protected:
    void notifySwitchedOn() const {
        if (m_switchedOn) m_switchedOn();
    }

private:
    std::function<void()> m_switchedOn;

protected slots:
    // Count one delivered frame; called on the delivering thread.
    void tick();
    void tick2();

public slots:
    virtual void setRecordPath(QString recordPath);
    virtual void setRecording(bool recording);
    virtual void write(QString line);

protected:
    // Stores the recording flag; true when it changed.
    bool storeRecording(bool recording);

private:
    void publishFrameRates();

    QTimer* m_rateTimer = nullptr;
    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_frameCount2{0};
    double m_dataFrameRate = 0.0;
    double m_dataFrameRate2 = 0.0;
    QString m_recordPath;
    std::atomic<bool> m_recording{false};
    // Guards m_recordFile against a write on a delivering thread while recording switches.
    std::mutex m_recordMutex;
    QFile* m_recordFile = nullptr;
};
