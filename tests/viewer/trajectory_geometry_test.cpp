// TrajectoryGeometry over a growing path: after each drawn update the bytes the attribute reads
// are the path's positions, sent as the appended range while they fit and whole after a clear,
// a compaction or a growth past the buffer's room.
#include "viewer/src/trajectory_geometry.h"

#include "viewer/src/trajectory.h"

#include <gtest/gtest.h>

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

#include <QSignalSpy>
#include <QVector3D>

#include <deque>
#include <string>
#include <vector>

namespace {

// x grows with i, so no two indices share a position, and a shifted or stale range changes the
// bytes. For example, i = 10 gives about (1, 2, -3).
QVector3D position(int i) { return QVector3D(0.1f * i, 0.02f * i * i, -0.3f * i); }

// Packs x, y, z as consecutive floats, 12 bytes a vertex. QByteArray copies the data, so the
// vector may go when the function returns; an empty path gives an empty array.
QByteArray bytesOf(const std::deque<QVector3D>& path) {
    std::vector<float> v;
    for (const QVector3D& p : path) v.insert(v.end(), {p.x(), p.y(), p.z()});
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size() * sizeof(float)));
}

TEST(TrajectoryGeometry, DrawsThePathAfterEachUpdateSendingOnlyTheAppendedRange) {
    Trajectory trajectory;
    trajectory.setLimit(2000);
    TrajectoryGeometry geometry;
    geometry.setTrajectory(&trajectory);
    ASSERT_EQ(geometry.attributes().size(), 1);
    const Qt3DRender::QAttribute* attribute = geometry.attributes().at(0);
    EXPECT_EQ(attribute->name(), Qt3DRender::QAttribute::defaultPositionAttributeName());
    EXPECT_EQ(attribute->byteStride(), 12u);
    EXPECT_EQ(geometry.boundingVolumePositionAttribute(), attribute);

    enum class Action { Append, Clear, Limit };
    // Steps run in order on one trajectory, so the expected kind of upload depends on all the
    // steps before it; inserting or moving one can change the later rows.
    struct Step {
        std::string what;
        Action action;
        int n;       // positions appended, or the new limit
        bool whole;  // the buffer was set whole, else the appended range was sent
    };
    // The first four steps add 50 + 50 + 1 + 1899 = 2000 positions, exactly the limit. The next
    // two drop 900 and 200 from the front, still fewer than the 2000 kept. Lowering the limit to
    // 500 brings the dropped total to 2600, far more than the path that remains.
    const std::vector<Step> steps = {
        {"first 50: into the room the empty path was given", Action::Append, 50, false},
        {"50 more", Action::Append, 50, false},
        {"one more", Action::Append, 1, false},
        {"up to the limit, past the room", Action::Append, 1899, true},
        {"past the limit: the oldest dropped", Action::Append, 900, false},
        {"more past the limit", Action::Append, 200, false},
        {"lower limit: the dropped front outgrows the path and is compacted", Action::Limit, 500, true},
        {"appends dropping the oldest", Action::Append, 600, false},
        {"until the front is compacted again", Action::Append, 1000, true},
        {"cleared", Action::Clear, 0, true},
        {"after the clear", Action::Append, 30, false},
    };

    // A plain model of the path, trimmed here by the same limit, so the expectation does not come
    // from Trajectory itself.
    std::deque<QVector3D> expected;
    // Runs on through clears and limit changes, so bytes left over from an earlier step cannot
    // pass for new ones.
    int next = 0;
    int limit = trajectory.limit();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Both values must be read before the step changes them: an upload of the appended range
        // has to start at the old end, within the same generation.
        const auto generation = trajectory.generation();
        const int endBefore = trajectory.endVertex();
        switch (step.action) {
        case Action::Append:
            for (int i = 0; i < step.n; ++i) {
                trajectory.append(position(next));
                expected.push_back(position(next++));
                while (static_cast<int>(expected.size()) > limit) expected.pop_front();
            }
            break;
        case Action::Clear:
            trajectory.clear();
            expected.clear();
            break;
        case Action::Limit:
            trajectory.setLimit(limit = step.n);
            while (static_cast<int>(expected.size()) > limit) expected.pop_front();
            break;
        }
        // The geometry uploads on this signal, not on append, so all the positions of a step
        // arrive as one upload.
        emit trajectory.update();

        EXPECT_EQ(geometry.vertexCount(), static_cast<int>(expected.size()));
        // Comparing inside EXPECT_TRUE keeps a failure from printing both arrays, up to 24000
        // bytes each at 2000 vertices.
        EXPECT_TRUE(geometry.drawnPath() == bytesOf(expected)) << "the geometry draws another path";
        EXPECT_TRUE(trajectory.path() == bytesOf(expected));
        const auto& upload = geometry.lastUpload();
        EXPECT_EQ(upload.whole, step.whole);
        if (!step.whole && step.action == Action::Append) {
            EXPECT_EQ(trajectory.generation(), generation);
            // Offsets count from the start of the array, dropped front included. In the second
            // step the old end is vertex 50, so 600 bytes are sent at offset 600.
            EXPECT_EQ(upload.offsetBytes, endBefore * 12);
            EXPECT_EQ(upload.bytes, step.n * 12);
        }
    }
}

TEST(TrajectoryGeometry, AppendsWaitForUpdateAndANewGeometryTakesThePathWhole) {
    Trajectory trajectory;
    for (int i = 0; i < 20; ++i) trajectory.append(position(i));
    TrajectoryGeometry first;
    first.setTrajectory(&trajectory);
    EXPECT_EQ(first.vertexCount(), 20);

    trajectory.append(position(20));
    EXPECT_EQ(first.vertexCount(), 20) << "drawn on update only";
    emit trajectory.update();
    EXPECT_EQ(first.vertexCount(), 21);

    // A scene made again later draws the whole path at once.
    TrajectoryGeometry second;
    QSignalSpy changed(&second, &TrajectoryGeometry::trajectoryChanged);
    second.setTrajectory(&trajectory);
    // Setting the same trajectory again must emit nothing, hence the single signal expected for
    // two calls.
    second.setTrajectory(&trajectory);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(second.vertexCount(), 21);
    EXPECT_TRUE(second.drawnPath() == trajectory.path());

    // Detaching empties the drawing at once, without waiting for an update.
    second.setTrajectory(nullptr);
    EXPECT_EQ(second.vertexCount(), 0);
    trajectory.append(position(21));
    emit trajectory.update();
    EXPECT_EQ(second.vertexCount(), 0) << "no longer connected";
    // The two geometries share the trajectory, and detaching one leaves the other connected: 20 +
    // 1 + 1 positions.
    EXPECT_EQ(first.vertexCount(), 22);
}

}  // namespace
