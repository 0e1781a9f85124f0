/*
 * Checks the value semantics of the local map, then its exchange between threads through a
 * mutex-guarded holder. One helper builds maps whose content follows from two identifiers and an
 * entry count, and another compares two maps. The copy, move and self-assignment tests build on
 * both. The threaded test uses the tie between identifier and entry count to recognise a copy
 * assembled from two different maps.
 */
#include "slam/frame/local_base.h"
#include "slam/impl/threads/mutexed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// A local map with every vector of both parts filled (n entries) and every scalar off its default.
LocalBase filled(std::uint64_t a, std::uint64_t b, int n) {
    // The two arguments become the map identifier, while n sets the length of the per-point
    // vectors, the poses and the keyframes. Callers can thus tell two maps apart by identifier and
    // by size.
    LocalBase base({a, b});
    LocalMap& m = base.local_map;
    m.link_seq = 7;
    m.link_handle = 0xfeed;
    for (int i = 0; i < n; ++i) {
        std::array<float, 16> v;
        for (int k = 0; k < 16; ++k) v[k] = float(i + k);
        // Entry i holds the values i to i + 15, so neighbouring descriptors differ and a shifted
        // or repeated entry fails the comparison.
        m.descriptors.emplace_back(v);
        m.p3ds.emplace_back(float(i), 1.0f, 2.0f);
        m.i3ds.push_back(100 + i);
        m.p2ds.emplace_back(float(i), float(-i));
        m.flags.push_back(i % 2 == 0);
        base.more_points.p3ds.emplace_back(float(-i), 0.0f, 1.0f);
        // The identifiers count up from 10'000'001, the value that the deep-copy test expects at
        // index 0.
        base.more_points.ids.emplace_back(10'000'001 + i);
        base.more_points.flags.push_back(i % 3 == 0);
        base.more_points.descriptors.emplace_back(v);
        base.poses.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(i, 0, 0)), i);
        base.keyframes.push_back(std::uint32_t(i));
    }
    // Each part gets a single range that spans all its entries, from 0 to n.
    m.ranges.emplace_back(0, 0, 0, n);
    base.more_points.ranges.emplace_back(0, 1, 0, n);
    m.cameras.time_shift_us = 42;
    // The cameras differ only in the x of their translation, 0 and 1, and carry a null second
    // argument. The deep-copy test relies on camera 1 having x = 1.
    for (int c = 0; c < 2; ++c)
        m.cameras.cameras.emplace_back(fq::Transform_<float>(Eigen::Matrix3f::Identity(), Eigen::Vector3f(c, 0, 0)),
                                       nullptr);
    // The values differ from one another and from the freshly constructed ones, so a member that
    // is skipped or swapped in a copy or move shows up.
    base.link_id = 3;
    base.nb_poses = 11;
    base.nb_p2ds = 12;
    base.nb_p3ds = 13;
    base.nb_map_extra = 14;
    base.reloc_pose.t = Eigen::Vector3d(1, 2, 3);
    base.reloc_pose.time = 5.5;
    base.jump_count = 2;
    base.reloc_mode = 5;
    base.reloc_inliers = 99;
    base.explicit_keyframes = 1;
    return base;
}

// Compares member by member, so a member added to the map must be added here and in filled() to be
// covered. Sizes are asserted before elements are indexed. A failed ASSERT leaves only this
// helper, and the calling test runs on.
void expect_same(const LocalBase& x, const LocalBase& y) {
    const LocalMap &a = x.local_map, &b = y.local_map;
    EXPECT_EQ(a.link_seq, b.link_seq);
    EXPECT_EQ(a.link_handle, b.link_handle);
    EXPECT_EQ(a.map_id, b.map_id);
    EXPECT_EQ(a.descriptors, b.descriptors);
    EXPECT_EQ(a.p3ds, b.p3ds);
    EXPECT_EQ(a.i3ds, b.i3ds);
    ASSERT_EQ(a.ranges.size(), b.ranges.size());
    // Of a range only its end is compared, and further down the ranges of more_points are compared
    // by number alone.
    for (std::size_t i = 0; i < a.ranges.size(); ++i) EXPECT_EQ(a.ranges[i].end, b.ranges[i].end);
    EXPECT_EQ(a.cameras.time_shift_us, b.cameras.time_shift_us);
    ASSERT_EQ(a.cameras.cameras.size(), b.cameras.cameras.size());
    for (std::size_t c = 0; c < a.cameras.cameras.size(); ++c) EXPECT_EQ(a.cameras.cameras[c].t, b.cameras.cameras[c].t);
    EXPECT_EQ(a.p2ds, b.p2ds);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(x.link_id, y.link_id);
    EXPECT_EQ(x.more_points.p3ds, y.more_points.p3ds);
    EXPECT_EQ(x.more_points.ids, y.more_points.ids);
    EXPECT_EQ(x.more_points.flags, y.more_points.flags);
    EXPECT_EQ(x.more_points.descriptors, y.more_points.descriptors);
    EXPECT_EQ(x.more_points.ranges.size(), y.more_points.ranges.size());
    EXPECT_EQ(x.nb_poses, y.nb_poses);
    EXPECT_EQ(x.nb_p2ds, y.nb_p2ds);
    EXPECT_EQ(x.nb_p3ds, y.nb_p3ds);
    EXPECT_EQ(x.nb_map_extra, y.nb_map_extra);
    ASSERT_EQ(x.poses.size(), y.poses.size());
    for (std::size_t i = 0; i < x.poses.size(); ++i) EXPECT_EQ(x.poses[i], y.poses[i]);
    EXPECT_EQ(x.reloc_pose, y.reloc_pose);
    EXPECT_EQ(x.keyframes, y.keyframes);
    EXPECT_EQ(x.jump_count, y.jump_count);
    EXPECT_EQ(x.reloc_mode, y.reloc_mode);
    EXPECT_EQ(x.reloc_inliers, y.reloc_inliers);
    EXPECT_EQ(x.explicit_keyframes, y.explicit_keyframes);
}

TEST(LocalBase, ConstructionFromMapIdentifier) {
    const LocalBase base({0x1122334455667788ull, 0x99ull});
    EXPECT_EQ(base.local_map.map_id, (std::array<std::uint64_t, 2>{0x1122334455667788ull, 0x99ull}));
    // A new map starts at link_seq 1, unlike the other counters, which start at 0.
    EXPECT_EQ(base.local_map.link_seq, 1u);
    EXPECT_EQ(base.local_map.link_handle, 0u);
    EXPECT_TRUE(base.local_map.descriptors.empty() && base.local_map.p3ds.empty() && base.local_map.i3ds.empty() &&
                base.local_map.ranges.empty() && base.local_map.p2ds.empty() && base.local_map.flags.empty() &&
                base.local_map.cameras.cameras.empty());
    EXPECT_TRUE(base.more_points.p3ds.empty() && base.more_points.ids.empty() && base.more_points.flags.empty() &&
                base.more_points.descriptors.empty() && base.more_points.ranges.empty());
    EXPECT_TRUE(base.poses.empty() && base.keyframes.empty());
    // One sum covers five counters, so a failure doesn't tell which of them was not zero.
    EXPECT_EQ(base.link_id + base.nb_poses + base.nb_p2ds + base.nb_p3ds + base.nb_map_extra, 0u);
    EXPECT_EQ(base.reloc_pose.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(base.reloc_pose.t, Eigen::Vector3d::Zero());
    EXPECT_EQ(base.reloc_pose.time, -1.0);
    EXPECT_EQ(base.jump_count, 0u);
    EXPECT_EQ(base.reloc_mode, 0);
    EXPECT_EQ(base.reloc_inliers, 0u);
    EXPECT_EQ(base.explicit_keyframes, 0);
}

TEST(LocalBase, CopiesAreDeep) {
    const LocalBase source = filled(1, 2, 5);
    // The target already holds one entry and other identifiers, so assignment has to replace
    // content and not merely fill an empty map.
    LocalBase by_assignment = filled(9, 9, 1);
    by_assignment = source;
    // The copy-constructed map and the assigned one pass through the same checks. Only the first
    // is on the heap, hence the conditional delete at the end of the loop.
    for (LocalBase* copy : {new LocalBase(source), &by_assignment}) {
        expect_same(*copy, source);
        // Changes go into the copy and the source is read afterwards. If the two shared storage,
        // the source would show 1000 instead of the values filled() gave it: 0 for the first
        // point, 1 for camera 1 and 0 for the first pose's time.
        copy->local_map.p3ds[0].x() = 1000;
        copy->local_map.cameras.cameras[1].t.x() = 1000;
        copy->more_points.ids[0] = More3dPointsId(-1);
        copy->poses[0].time = 1000;
        EXPECT_EQ(source.local_map.p3ds[0].x(), 0.0f);
        EXPECT_EQ(source.local_map.cameras.cameras[1].t.x(), 1.0f);
        EXPECT_EQ(source.more_points.ids[0].to_int(), 10'000'001);
        EXPECT_EQ(source.poses[0].time, 0.0);
        if (copy != &by_assignment) delete copy;
    }
}

TEST(LocalBase, MovesLeaveTheSourceEmpty) {
    const LocalBase reference = filled(1, 2, 4);
    // Only the containers are required to be empty after a move. The scalars of the source are not
    // checked, so no caller should rely on them.
    auto expect_emptied = [](const LocalBase& b) {
        EXPECT_TRUE(b.local_map.descriptors.empty() && b.local_map.p3ds.empty() && b.local_map.i3ds.empty() &&
                    b.local_map.ranges.empty() && b.local_map.p2ds.empty() && b.local_map.flags.empty() &&
                    b.local_map.cameras.cameras.empty());
        EXPECT_TRUE(b.more_points.p3ds.empty() && b.more_points.ids.empty() && b.more_points.flags.empty() &&
                    b.more_points.descriptors.empty() && b.more_points.ranges.empty());
        EXPECT_TRUE(b.poses.empty() && b.keyframes.empty());
    };
    LocalBase source = reference;
    LocalBase constructed(std::move(source));
    expect_same(constructed, reference);
    expect_emptied(source);

    LocalBase source2 = reference;
    // The target's own two entries must disappear and not pass into the source, which is expected
    // to end up empty.
    LocalBase assigned = filled(7, 7, 2);
    assigned = std::move(source2);
    expect_same(assigned, reference);
    expect_emptied(source2);
}

TEST(LocalBase, SelfAssignmentChangesNothing) {
    const LocalBase reference = filled(3, 4, 6);
    LocalBase base = reference;
    LocalBase& alias = base;
    base = alias;
    expect_same(base, reference);
    // A plain member-wise self-move may empty the vectors, so the move assignment has to cope with
    // source and target being the same object.
    base = std::move(alias);
    expect_same(base, reference);
}

TEST(MutexedLocalBase, SetReplacesTheHeldMap) {
    auto holder = std::make_shared<Mutexed<LocalBase>>();
    const LocalBase next = filled(5, 6, 3);
    holder->set(next);
    expect_same(holder->get(), next);
    // set copies: the caller's map stays its own.
    EXPECT_EQ(next.local_map.p3ds.size(), 3u);
}

// A writer replaces the map while a reader copies it out under the same mutex: every copy the
// reader sees is one of the maps written, never a mix (and TSan sees no race).
TEST(MutexedLocalBase, WriterAgainstReader) {
    // The starting map already obeys the rule the reader checks: identifier 0 goes with 1 + 0 % 7
    // = 1 entry. A read before the first write therefore counts as whole.
    auto holder = std::make_shared<Mutexed<LocalBase>>(filled(0, 0, 1));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Both identifier halves equal i and the size follows from i: map 10 has 1 + 10 % 7 = 4
        // entries. The size changes with every write, so the vectors can't just be overwritten in
        // place at equal length.
        for (int i = 1; i <= 300; ++i) holder->set(filled(std::uint64_t(i), std::uint64_t(i), 1 + i % 7));
        done = true;
    });
    int mixed = 0, reads = 0;
    // The second condition forces at least one read, even if the writer finishes before this loop
    // begins.
    while (!done || reads == 0) {
        // Declared outside the locked block so that the checks run on a private copy after the
        // mutex is released, leaving the writer free to go on.
        LocalBase copy(std::array<std::uint64_t, 2>{});
        {
            std::lock_guard lock(holder->mutex);
            copy = holder->value;
        }
        const auto id = copy.local_map.map_id;
        const std::size_t n = copy.local_map.p3ds.size();
        // The halves must agree, and the points and keyframes must both have the length the
        // identifier implies. Identifier 10 with 3 points, for example, would count as mixed.
        if (id[0] != id[1] || n != std::size_t(1 + id[0] % 7) || copy.keyframes.size() != n) ++mixed;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
    // After the join the last map written must be the one held.
    EXPECT_EQ(holder->get().local_map.map_id[0], 300u);
}

}  // namespace
