// `SlamData`: one SLAM stream of a device as QML values (position, orientation, pose matrix,
// travelled distance, tracking state, confidence), with the stream's control, the pose log and
// the loop-closure map save and load.
#pragma once

#include "viewer/src/abstract_data.h"
#include "viewer/src/orientation_data.h"
#include "viewer/src/position_data.h"

#include <QMatrix4x4>
#include <QString>

#include <memory>

namespace wq {
class Slam;
struct Pose;
}  // namespace wq

class SlamData : public AbstractData {
    Q_OBJECT
    Q_PROPERTY(PositionData* position READ position NOTIFY positionChanged)
    Q_PROPERTY(OrientationData* orientation READ orientation NOTIFY orientationChanged)
    Q_PROPERTY(QMatrix4x4 matrix READ matrix NOTIFY matrixChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(double confidence READ confidence NOTIFY confidenceChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(int prediction READ prediction WRITE setPrediction NOTIFY predictionChanged)
    Q_PROPERTY(bool lost READ lost NOTIFY lostChanged)
    Q_PROPERTY(double distance READ distance NOTIFY distanceChanged)
    Q_PROPERTY(int localizedPercent READ localizedPercent WRITE setLocalizedPercent NOTIFY localizedPercentChanged)

public:
    // Throws std::runtime_error("Invalid Slam") for an empty stream.
    SlamData(std::shared_ptr<wq::Slam> slam, QObject* parent = nullptr);
    ~SlamData() override;

    PositionData* position() const;
    OrientationData* orientation() const;
    QMatrix4x4 matrix() const;
    int status() const;
    double confidence() const;
    bool enabled() const;
    int prediction() const;
    bool lost() const;
    double distance() const;
    int localizedPercent() const;
    void setLocalizedPercent(int localizedPercent);

    QString recordHeader() const override;

    // One data line of the pose log: ten values and the line break, each followed by ",".
    static QString poseCsvLine(const wq::Pose& pose);

    Q_INVOKABLE void control(bool enable);
    // Switched on by control(true) and not off since.
    bool switchedOn() const { return m_poseCallbackId != -1; }
    // A new session on a new input (a replay opened again): the running session stops, its map
    // and path are given up, and a new one starts from the origin with a distance of 0. Nothing
    // when the stream is off.
    void restartSession();
    Q_INVOKABLE QString getMapPath();
    Q_INVOKABLE void setOnlineLoopClosure(bool enable);

signals:
    void positionChanged(PositionData* position);
    void orientationChanged(OrientationData* orientation);
    void statusChanged(int status);
    void confidenceChanged(double confidence);
    void matrixChanged(QMatrix4x4 matrix);
    void enabledChanged(bool enabled);
    void predictionChanged(int prediction);
    void lostChanged(bool lost);
    void distanceChanged(double distance);
    void loopClosureFinished();
    // restartSession() began a new session: the views drop the path of the one before.
    void sessionRestarted();
    void localizedPercentChanged();

public slots:
    void setStatus(int status);
    void setConfidence(double confidence);
    void reset();
    bool pause();
    bool resume();
    void setMatrix(QMatrix4x4 matrix);
    void setEnabled(bool enabled);
    void setPrediction(int prediction);
    void setLost(bool lost);
    void loopClosure();
    void visualOdometry();
    bool loadMap(QString filepath);
    bool loadMap();

private:
    struct Shared;
    struct PoseUpdate;

    void onPose(const wq::Pose& pose);
    void applyPose(const PoseUpdate& update);
    // The travelled distance and position back to 0; a total queued before is dropped.
    void restartDistance();

    std::shared_ptr<wq::Slam> m_slam;
    int m_poseCallbackId = -1;
    int m_lostCallbackId = -1;
    PositionData* m_position = nullptr;
    OrientationData* m_orientation = nullptr;
    int m_status = 0;
    double m_confidence = 0.0;
    QMatrix4x4 m_matrix;
    bool m_enabled = false;
    int m_prediction = 0;
    bool m_lost = true;
    double m_distance = 0.0;
    int m_localizedPercent = 0;
    bool m_mapLoaded = false;
    // What the SDK's threads touch: the distance state, the map output stream and the alive flag,
    // kept apart from the model so that a callback outliving the model finds it still there.
    std::shared_ptr<Shared> m_shared;
};
