// `PositionData`: a SLAM position (metres, single precision) for QML, with one change signal per
// component and one for the whole vector.
#pragma once

#include <QObject>
#include <QVector3D>

class PositionData : public QObject {
    Q_OBJECT
    Q_PROPERTY(double x READ x NOTIFY xChanged)
    Q_PROPERTY(double y READ y NOTIFY yChanged)
    Q_PROPERTY(double z READ z NOTIFY zChanged)
    Q_PROPERTY(QVector3D vector READ vector NOTIFY vectorChanged)

public:
    explicit PositionData(QObject* parent = nullptr);
    ~PositionData() override;

    double x() const;
    double y() const;
    double z() const;
    QVector3D vector() const;

signals:
    void xChanged(double x);
    void yChanged(double y);
    void zChanged(double z);
    void vectorChanged(QVector3D vector);

public slots:
    void setX(double x);
    void setY(double y);
    void setZ(double z);
    void set(double x, double y, double z);
    void setVector(QVector3D vector);

private:
    QVector3D m_vector;
};
