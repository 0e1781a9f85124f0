// Trajectory: the kept path after appends past its limit, a lowered limit, a clear, and the
// compaction of its array, against the positions appended.
#include "viewer/src/trajectory.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVector3D>

#include <vector>

namespace {

QVector3D position(int i) { return QVector3D(0.5f * i, -0.25f * i, 1.0f + i); }

// The path bytes of positions [first, end).
QByteArray expectedPath(int first, int end) {
    std::vector<float> v;
    for (int i = first; i < end; ++i) {
        const QVector3D p = position(i);
        v.insert(v.end(), {p.x(), p.y(), p.z()});
    }
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size() * sizeof(float)));
}

TEST(Trajectory, KeepsTheLatestPositionsUpToItsLimit) {
    struct Case {
        int limit;
        int appends;
    };
    // Below, at and past the limit; far past it, where the array was compacted several times.
    for (const Case& c : {Case{10, 3}, Case{10, 10}, Case{10, 11}, Case{100, 5000}, Case{5000, 12345}, Case{1, 3000}}) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", " << c.appends << " appends");
        Trajectory t;
        t.setLimit(c.limit);
        for (int i = 0; i < c.appends; ++i) t.append(position(i));
        const int kept = std::min(c.limit, c.appends);
        EXPECT_EQ(t.count(), kept);
        EXPECT_TRUE(t.path() == expectedPath(c.appends - kept, c.appends));
        // Compaction keeps the dropped front from outgrowing the path by more than its threshold.
        EXPECT_LE(t.beginVertex(), std::max(1024, t.count()));
    }
}

TEST(Trajectory, LimitClearAndCountSignals) {
    Trajectory t;
    QSignalSpy count(&t, &Trajectory::countChanged);
    for (int i = 0; i < 8; ++i) t.append(position(i));
    EXPECT_EQ(count.count(), 8);

    t.setLimit(3);  // the oldest go first
    EXPECT_EQ(t.count(), 3);
    EXPECT_TRUE(t.path() == expectedPath(5, 8));
    EXPECT_EQ(count.takeLast().at(0).toInt(), 3);

    t.append(position(8));  // at the limit the count stays
    EXPECT_EQ(count.count(), 8);
    EXPECT_TRUE(t.path() == expectedPath(6, 9));

    const auto generation = t.generation();
    t.clear();
    EXPECT_EQ(t.count(), 0);
    EXPECT_TRUE(t.path().isEmpty());
    EXPECT_NE(t.generation(), generation);
    EXPECT_EQ(count.takeLast().at(0).toInt(), 0);

    t.setLimit(0);  // keeps nothing
    t.append(position(0));
    EXPECT_EQ(t.count(), 0);
    t.setLimit(-4);
    t.append(position(0));
    EXPECT_EQ(t.count(), 0);
}

}  // namespace
