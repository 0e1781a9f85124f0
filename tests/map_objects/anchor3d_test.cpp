/*
 * Checks an Anchor3D through its life: points are gathered by add or update while they lie in the
 * anchor's region, finalize turns the gathered ids into points, descriptor rows and a search
 * index, and the record is written out as bytes. The gathering tests drive update with a synthetic
 * map and a local map that holds nothing but ids, as made by local_with. GoldenWriter spells the
 * record out by hand, so a change of field order or width in the anchor code fails the byte
 * comparison.
 */
#include "slam/map/anchor3d.h"

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/map/patches_index.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The record written field by field, independently of the anchor code.
struct GoldenWriter {
    std::string bytes;
    // The argument's type sets the width in the record, so callers cast to fixed-width types:
    // put(std::uint8_t(1)) adds one byte, put(0.75) adds eight. Going field by field also keeps
    // struct padding out.
    template <typename T>
    void put(T v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes.append(reinterpret_cast<const char*>(b), sizeof(T));  // the build host is little-endian
    }
    void put_transform(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
        // Column by column, then the translation: 12 doubles, 96 bytes per transform. Swapping the
        // loops would write the transpose, which an identity rotation would not reveal.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) put(R(r, c));
        for (int k = 0; k < 3; ++k) put(t[k]);
    }
    void put_descriptor(const w::DescriptorFACD& d) {
        // 16 floats and the norm make 68 bytes, the figure used in the expected record size.
        for (float v : d.values) put(v);
        put(d.norm);
    }
};

// Values run from base to base + 15, so descriptors with different bases can be told apart in the
// record.
w::DescriptorFACD descriptor(float base) {
    std::array<float, 16> v{};
    for (int i = 0; i < 16; ++i) v[std::size_t(i)] = base + float(i);
    return w::DescriptorFACD(v);
}

// Fills only the id list; the other fields of the local map stay at their defaults.
LocalBase local_with(const std::vector<std::uint64_t>& ids) {
    LocalBase local;
    local.local_map.i3ds = ids;
    return local;
}

}  // namespace

TEST(Anchor3D, AddAndCountRetrieve) {
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d(1, 2, 3), 1.0, 0.5, 9);
    EXPECT_EQ(anchor.get_id(), 9);
    EXPECT_TRUE(anchor.pose.R.isIdentity());
    EXPECT_EQ(anchor.pose.t, Eigen::Vector3d(1, 2, 3));
    anchor.add(Eigen::Vector3d(1, 1, 1), 4);
    // Id 4 comes a second time with another position. The first position stays and the size counts
    // distinct ids, so three calls leave two points.
    anchor.add(Eigen::Vector3d(5, 5, 5), 4);
    anchor.add(Eigen::Vector3d(2, 2, 2), 6);
    EXPECT_EQ(anchor.size(), 2u);
    EXPECT_EQ(anchor.points[0].p3d, Eigen::Vector3d(1, 1, 1));
    // Repeats in the argument count once: 4 and 6 are held by the anchor, 7 is not, giving 2.
    EXPECT_EQ(anchor.count_retrieve(std::vector<std::uint64_t>{4, 4, 4, 6, 7}), 2u);
    EXPECT_EQ(anchor.count_retrieve(std::set<std::uint64_t>{7, 8}), 0u);
    anchor.clear();
    EXPECT_TRUE(anchor.empty());
    EXPECT_TRUE(anchor.p3d_ids.empty());
}

TEST(Anchor3D, RegionTests) {
    const Anchor3D sphere(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0, 1);
    EXPECT_TRUE(sphere.is_inside(Eigen::Vector3d(0.999, 0, 0)));
    // The border itself is outside, as the comparison with the radius is strict.
    EXPECT_FALSE(sphere.is_inside(Eigen::Vector3d(1.0, 0, 0)));
    // Each coordinate is below 1, but 0.36 + 0.81 = 1.17 puts the point beyond the radius.
    EXPECT_FALSE(sphere.is_inside(Eigen::Vector3d(0, 0.6, 0.9)));

    const Anchor3D plane(ANCHOR_PLANE, Eigen::Vector3d(1, 0, 0), 0.5, 0.0, 2);
    // A cylinder around the anchor's second axis: any distance along y.
    EXPECT_TRUE(plane.is_inside(Eigen::Vector3d(1.3, 100.0, 0.3)));
    // Offsets of 0.4 in x and z give a distance of 0.57 from the axis, over the radius of 0.5; the
    // 0.3 and 0.3 above give 0.42.
    EXPECT_FALSE(plane.is_inside(Eigen::Vector3d(1.4, 0.0, 0.4)));
    // The same point passes one named test and fails the other: it is 0.49 from the axis, but 50
    // from the centre.
    EXPECT_TRUE(plane.is_inside_a_plane(Eigen::Vector3d(1, -50, 0.49)));
    EXPECT_FALSE(plane.is_inside_a_sphere(Eigen::Vector3d(1, -50, 0.49)));
    const Anchor3D plane2(ANCHOR_PLANE2, Eigen::Vector3d::Zero(), 0.5, 0.0, 3);
    EXPECT_TRUE(plane2.is_inside(Eigen::Vector3d(0.1, 9, 0.1)));

    // A type outside the known values contains nothing by is_inside, not even its own centre,
    // though the sphere test alone accepts that point.
    const Anchor3D none(AnchorType(5), Eigen::Vector3d::Zero(), 10.0, 0.0, 4);
    EXPECT_FALSE(none.is_inside(Eigen::Vector3d::Zero()));
    EXPECT_TRUE(none.is_inside_a_sphere(Eigen::Vector3d::Zero()));

    Anchor3D shifted(ANCHOR_SPHERE, Eigen::Vector3d(1, 0, 0), 1.0, 0.0, 5);
    // A quarter turn about z takes (1, 0, 0) to (0, 1, 0), and the translation then lifts it to
    // (0, 1, 1). shift_pose carries the anchor's own centre along in the same way.
    shifted.shift = fq::Transform_<double>(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
                                           Eigen::Vector3d(0, 0, 1));
    EXPECT_TRUE(shifted.shifted_p3d(Eigen::Vector3d(1, 0, 0)).isApprox(Eigen::Vector3d(0, 1, 1)));
    EXPECT_TRUE(shifted.shift_pose().t.isApprox(Eigen::Vector3d(0, 1, 1)));
}

TEST(Anchor3D, GatheringAndAutomaticFinalisation) {
    const Solution map = wq::test::build_map(wq::test::MapBuilderOptions{});
    ResultLoc result;
    // 26 and 25 straddle the size an anchor must have before update finalises it. The radius of
    // 100 lets every id in, so the count alone decides.
    for (const int count : {26, 25}) {
        Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d(0, 0, 0), 100.0, 0.0, 1);
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(std::uint64_t(i));
        anchor.update(map, local_with(ids), result);
        ASSERT_EQ(anchor.size(), std::size_t(count));
        // Holding 26 points does not finalise the anchor while they are still in the local map.
        EXPECT_FALSE(anchor.initialized);
        // None of the gathered points is in the next local map.
        anchor.update(map, local_with({200, 201}), result);
        EXPECT_EQ(anchor.initialized, count == 26) << count;
        EXPECT_EQ(anchor.lost, count == 26) << count;
        if (count == 25) {
            // Still gathering, so the second call added ids 200 and 201 to the 25.
            EXPECT_EQ(anchor.size(), 27u);
        }
    }
}

TEST(Anchor3D, GathersOnlyInsideItsRegion) {
    const Solution map = wq::test::build_map(wq::test::MapBuilderOptions{});
    Anchor3D anchor(ANCHOR_SPHERE, map.p3ds[10], 0.8, 0.0, 1);
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < map.p3ds.size(); ++i) ids.push_back(i);
    anchor.update(map, local_with(ids), ResultLoc());
    std::size_t expected = 0;
    // Each comparison adds 0 or 1. It is strict, as in the sphere test, so both would leave out a
    // point at exactly 0.8.
    for (const Eigen::Vector3d& p : map.p3ds) expected += (p - map.p3ds[10]).norm() < 0.8;
    EXPECT_EQ(anchor.size(), expected);
    EXPECT_TRUE(anchor.p3d_ids.count(10));
    for (std::uint64_t id : anchor.p3d_ids) EXPECT_LT((map.p3ds[id] - map.p3ds[10]).norm(), 0.8);
}

TEST(Anchor3D, StaleIdsAfterAMapResetAreSkipped) {
    Solution map = wq::test::build_map(wq::test::MapBuilderOptions{});
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 100.0, 0.0, 1);
    // Ids 250 and 299 exist in this map but not in the 100-point map that replaces it below, while
    // the anchor keeps them.
    anchor.update(map, local_with({0, 1, 250, 299}), ResultLoc());
    ASSERT_EQ(anchor.size(), 4u);
    map = wq::test::build_map(wq::test::MapBuilderOptions{.points = 100});
    // Gathering with ids past the new map, then finalising on it: one WARNING per call.
    wq::test::SlamConsoleCapture log(fq::log::WARNING);
    // Only 3 is a valid index of the new map. 4000000000 does not fit a signed 32-bit integer and
    // would turn negative if it were narrowed before the range check.
    anchor.update(map, local_with({3, 150, 4000000000u}), ResultLoc());
    EXPECT_EQ(anchor.size(), 5u);
    anchor.finalize(map);
    const std::string text = log.text();
    std::size_t warnings = 0;
    for (std::size_t at = text.find("stale anchor ids skipped"); at != std::string::npos;
         at = text.find("stale anchor ids skipped", at + 1))
        ++warnings;
    // One from update, for 150 and 4000000000, and one from finalize, for 250 and 299: two ids
    // skipped in one call still give a single message.
    EXPECT_EQ(warnings, 2u) << text;
    EXPECT_TRUE(anchor.initialized);
    ASSERT_EQ(anchor.points.size(), 3u);  // 0, 1, 3; 250 and 299 are gone
    EXPECT_EQ(anchor.points[2].p3d, map.p3ds[3]);
    // Rows must refer to the three points that remain, not to positions among the five gathered
    // ids.
    for (std::int32_t row : anchor.point_of_row) EXPECT_LT(std::size_t(row), anchor.points.size());
}

TEST(Anchor3D, FinaliseStoresPositionsDescriptorsAndIndex) {
    const Solution map = wq::test::build_map(wq::test::MapBuilderOptions{});
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 100.0, 0.0, 1);
    anchor.add(map.p3ds[7], 7);
    anchor.add(map.p3ds[2], 2);
    anchor.finalize(map);
    ASSERT_EQ(anchor.points.size(), 2u);
    EXPECT_EQ(anchor.points[0].p3d, map.p3ds[2]);  // ascending id
    std::size_t rows = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        const std::uint64_t id = k == 0 ? 2 : 7;
        ASSERT_EQ(anchor.points[k].descriptors.size(), map.i3d_to_i2d[id].size());
        // rows runs on across both points: the flat arrays hold the descriptors of id 2 first, in
        // the order of its observations, then those of id 7. point_of_row leads from a row back to
        // its point.
        for (std::size_t j = 0; j < map.i3d_to_i2d[id].size(); ++j, ++rows) {
            EXPECT_EQ(anchor.point_of_row[rows], std::int32_t(k));
            EXPECT_EQ(anchor.row_descriptors[rows].values, map.descriptors[std::size_t(map.i3d_to_i2d[id][j])].values);
        }
    }
    EXPECT_EQ(anchor.row_descriptors.size(), rows);
    ASSERT_TRUE(anchor.patch_index);
    EXPECT_EQ(anchor.patch_index->size(), rows);

    // Only an anchor left without descriptors warns that it has no index.
    for (const bool with_points : {true, false}) {
        Anchor3D other;
        if (with_points) other.add(map.p3ds[7], 7);
        wq::test::SlamConsoleCapture log(fq::log::WARNING);
        other.finalize(map);
        const bool warned = log.text().find(" -> sAnchor index is not created") != std::string::npos;
        EXPECT_TRUE(other.initialized);
        // The index object exists after finalize even with no rows; emptiness, not a null pointer,
        // marks an anchor without descriptors.
        ASSERT_TRUE(other.patch_index);
        EXPECT_EQ(other.patch_index->empty(), !with_points);
        EXPECT_EQ(warned, !with_points);
    }
}

TEST(Anchor3D, RecordBytes) {
    const Anchor3D blank;
    // The fixed part: type 4, two transforms 192, two doubles 16, id 4, two flag bytes 2 and four
    // 8-byte list lengths 32, in all 250.
    EXPECT_EQ(Anchor3D::serialize_to_string(blank).size(), 250u);

    Anchor3D anchor(ANCHOR_PLANE, Eigen::Vector3d(1.5, -2, 3), 0.75, 2.5, 17);
    anchor.shift = fq::Transform_<double>(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
                                          Eigen::Vector3d(0.1, 0.2, 0.3));
    anchor.initialized = true;
    anchor.p3d_ids = {5, 900};
    anchor.points.push_back(Anchor3dPoint{Eigen::Vector3d(1, 2, 3), {descriptor(1), descriptor(2)}});
    anchor.points.push_back(Anchor3dPoint{Eigen::Vector3d(-4, 5, -6), {descriptor(3)}});
    // Descriptors are held twice, once per point and once flat by row, and the record carries both
    // copies. They are filled by hand here, so the lists have to agree.
    anchor.row_descriptors = {descriptor(1), descriptor(2), descriptor(3)};
    anchor.point_of_row = {0, 0, 1};

    GoldenWriter g;
    g.put(std::int32_t(1));
    g.put_transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1.5, -2, 3));
    g.put_transform(anchor.shift.R, anchor.shift.t);
    g.put(0.75);
    g.put(2.5);
    g.put(std::int32_t(17));
    // initialized was set above and takes the first of the two flag bytes.
    g.put(std::uint8_t(1));
    g.put(std::uint8_t(0));
    // Each list is preceded by its length in 64 bits; the ids follow in ascending order.
    g.put(std::uint64_t(2));
    g.put(std::uint64_t(5));
    g.put(std::uint64_t(900));
    g.put(std::uint64_t(3));
    for (std::int32_t r : {0, 0, 1}) g.put(r);
    g.put(std::uint64_t(3));
    for (float b : {1.f, 2.f, 3.f}) g.put_descriptor(descriptor(b));
    // Each point is its position, its own descriptor count and then the descriptors, so points
    // vary in length.
    g.put(std::uint64_t(2));
    g.put(1.0), g.put(2.0), g.put(3.0), g.put(std::uint64_t(2));
    g.put_descriptor(descriptor(1));
    g.put_descriptor(descriptor(2));
    g.put(-4.0), g.put(5.0), g.put(-6.0), g.put(std::uint64_t(1));
    g.put_descriptor(descriptor(3));

    const std::string record = Anchor3D::serialize_to_string(anchor);
    // Ids 2 x 8, rows 3 x 4, flat descriptors 3 x 68, two points of 24 + 8 bytes and their 3
    // descriptors: 750 bytes in all.
    EXPECT_EQ(record.size(), 250u + 16 + 12 + 3 * 68 + 2 * 32 + 3 * 68);
    EXPECT_EQ(record, g.bytes);
    const auto [bytes, length] = anchor.get_raw_data();
    // Must stop the test on a mismatch, since memcmp below reads record.size() bytes from both
    // buffers.
    ASSERT_EQ(length, record.size());
    EXPECT_EQ(std::memcmp(bytes.get(), record.data(), record.size()), 0);
}
