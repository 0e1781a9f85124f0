// `Trajectory`: the path a device travelled, as the vertices of a line strip (three floats x, y,
// z per position, metres), at most `limit` of them, the oldest dropped first; drawn by
// `TrajectoryGeometry`.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QVector3D>

#include <cstdint>

// Positions are appended at the end of one array and dropped from its front by moving where the
// path begins, so that a drawn buffer takes appends as ranges; once the dropped front outgrows the
// kept path, the array is compacted, which a geometry sees as a new generation to upload whole.
// Lives on the GUI thread.
class Trajectory : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)

public:
    explicit Trajectory(QObject* parent = nullptr);

    int count() const;
    int limit() const;

    Q_INVOKABLE void append(const QVector3D& position);
    Q_INVOKABLE void clear();

    // The array of every vertex kept, the path being vertices [beginVertex, endVertex).
    const QByteArray& storage() const { return m_storage; }
    int beginVertex() const { return m_begin; }
    int endVertex() const { return m_end; }
    // Changes when the array is rebuilt (cleared or compacted); between two generations the
    // vertices before `endVertex` never change.
    std::uint64_t generation() const { return m_generation; }
    // The path's positions, oldest first.
    QByteArray path() const;

signals:
    void countChanged(int count);
    void limitChanged(int limit);
    // Asks the geometries drawing this path to upload what was appended.
    void update();

public slots:
    void setLimit(int limit);

private:
    void dropTo(int count);
    void compactIfWorthIt();

    int m_limit = 5000;
    QByteArray m_storage;
    int m_begin = 0;
    int m_end = 0;
    std::uint64_t m_generation = 0;
};
