// `AbstractData`: the base of the stream models: frame-rate counting and recording of text lines
// into the model's record file.
#pragma once

#include <QObject>
#include <QString>

class AbstractData : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(double dataFrameRate READ dataFrameRate NOTIFY dataFrameRateChanged)
    Q_PROPERTY(double dataFrameRate2 READ dataFrameRate2 WRITE setDataFrameRate2 NOTIFY dataFrameRate2Changed)
    Q_PROPERTY(QString recordPath READ recordPath WRITE setRecordPath NOTIFY recordPathChanged)

public:
    explicit AbstractData(QObject* parent = nullptr);
    ~AbstractData() override;

    bool recording() const;
    double dataFrameRate() const;
    double dataFrameRate2() const;
    void setDataFrameRate2(double dataFrameRate2);
    QString recordPath() const;

signals:
    void dataFrameRateChanged(double dataFrameRate);
    void recordPathChanged(QString recordPath);
    void recordingChanged(bool recording);
    void dataFrameRate2Changed();

protected slots:
    void tick();
    void tick2();

public slots:
    void setRecordPath(QString recordPath);
    void setRecording(bool recording);
    void write(QString line);

private:
    bool m_recording = false;
    double m_dataFrameRate = 0.0;
    double m_dataFrameRate2 = 0.0;
    QString m_recordPath;
};
