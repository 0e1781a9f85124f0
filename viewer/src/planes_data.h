// `PlanesData`: the planes detected by SLAM in the stereo and the ToF data, as JSON for the 3-D
// scene.
#pragma once

#include <QJsonArray>
#include <QObject>

class PlanesData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QJsonArray stereoPlanes READ stereoPlanes NOTIFY stereoPlanesChanged)
    Q_PROPERTY(QJsonArray tofPlanes READ tofPlanes NOTIFY tofPlanesChanged)

public:
    explicit PlanesData(QObject* parent = nullptr);
    ~PlanesData() override;

    QJsonArray stereoPlanes() const;
    QJsonArray tofPlanes() const;

signals:
    void tofPlanesChanged(QJsonArray tofPlanes);
    void stereoPlanesChanged(QJsonArray stereoPlanes);

public slots:
    void setTofPlanes(QJsonArray tofPlanes);
    void setStereoPlanes(QJsonArray stereoPlanes);
    bool clearTofPlanes();
    bool clearStereoPlanes();

private:
    QJsonArray m_stereoPlanes;
    QJsonArray m_tofPlanes;
};
