// Tag record conversions between the SDK and the SLAM library: every field to its place (the
// rotation in stored order, never transposed), the pose lists' times and quaternions against
// Eigen's, and the container conversions keeping keys and order.
#include "sdk/slam/conversions.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <limits>

namespace wq {
namespace {

using LibraryDetection = fq::AprilTagDetector::TagDetection;
using LibraryPose = fq::AprilTagDetector::TagPose;

// A rotation whose stored order shows a transposition: no two mirrored entries are equal.
std::array<double, 9> tilted(double angle) {
    // The fixed 0.3 rad tilt about x keeps the matrix unsymmetrical even at angle 0, where r[5] is
    // -sin 0.3 (about -0.296) and r[7] is +0.296. A transposed copy therefore fails an exact
    // comparison.
    const Eigen::Matrix3d R =
        (Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()))
            .toRotationMatrix();
    std::array<double, 9> r{};
    // Going through R(i, j) gives row-major order; Eigen's own storage is column-major by default,
    // so copying R.data() would transpose the result.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = R(i, j);
    return r;
}

// One input row shared by the tests below. The detection test has no translation to convert, so it
// derives its corner coordinates from this one.
struct TagCase {
    std::int32_t id;
    double angle;
    std::array<double, 3> translation;
    double confidence;
};

// The rows include an all-zero tag, a negative id, a confidence of -0.5 and translations from 1e-9
// to 1e9. Expecting them back unchanged shows that the conversions neither clamp nor reject
// values.
const TagCase kTags[] = {
    {0, 0.0, {0.0, 0.0, 0.0}, 0.0},
    {7, 0.7, {0.1, -0.2, 1.5}, 0.42},
    {586, -2.1, {-3.0, 4.5, 0.25}, 1.0},
    {-1, 3.0, {1e-9, 1e9, -7.0}, -0.5},
};

TEST(TagConversion, DetectionsCrossBothWaysFieldByField) {
    for (const TagCase& c : kTags) {
        TagDetection sdk;
        sdk.tagId = c.id;
        // x grows by 1 and y falls by 10 per corner, so swapped corners or axes show up. For id 7,
        // corner 2 is (0.1 + 2, -0.2 - 20) = (2.1, -20.2).
        for (int k = 0; k < 4; ++k) sdk.corners[k] = {c.translation[0] + k, c.translation[1] - 10.0 * k};
        sdk.confidence = c.confidence;
        const LibraryDetection library = convert_(sdk);
        // Exact equality is right here because the fields are copied, not computed.
        EXPECT_EQ(library.id, c.id);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(library.corners[k][0], sdk.corners[k][0]) << k;
            EXPECT_EQ(library.corners[k][1], sdk.corners[k][1]) << k;
        }
        EXPECT_EQ(library.confidence, c.confidence);
        const TagDetection back = convert_(library);
        EXPECT_EQ(back.tagId, c.id);
        EXPECT_EQ(back.corners, sdk.corners);
        EXPECT_EQ(back.confidence, c.confidence);
    }
}

TEST(TagConversion, PosesCrossBothWaysInStoredOrder) {
    for (const TagCase& c : kTags) {
        LibraryPose library;
        library.id = c.id;
        const std::array<double, 9> R = tilted(c.angle);
        std::copy(R.begin(), R.end(), library.rotation.begin());
        std::copy(c.translation.begin(), c.translation.end(), library.translation.begin());
        library.confidence = c.confidence;
        const TagPose sdk = convert_(library);
        EXPECT_EQ(sdk.tagId, c.id);
        // The whole array is compared in stored order, with no tolerance, so a transposition or a
        // renormalised matrix would fail.
        EXPECT_EQ(sdk.transform.rotation, R);
        EXPECT_EQ(sdk.transform.translation, c.translation);
        EXPECT_EQ(sdk.confidence, c.confidence);
        const LibraryPose back = convert_(sdk);
        EXPECT_EQ(back.id, c.id);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(back.rotation[i], R[i]) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(back.translation[i], c.translation[i]) << i;
        EXPECT_EQ(back.confidence, c.confidence);
    }
}

// Both pose lists keep the input order and compute the quaternion of the rotation; the library's
// list has no time, the SDK's takes the given times.
TEST(TagConversion, PoseListsCarryTheirTimesAndQuaternions) {
    std::vector<LibraryPose> library;
    std::vector<TagPose> sdk;
    for (const TagCase& c : kTags) {
        LibraryPose p;
        p.id = c.id;
        const std::array<double, 9> R = tilted(c.angle);
        std::copy(R.begin(), R.end(), p.rotation.begin());
        std::copy(c.translation.begin(), c.translation.end(), p.translation.begin());
        p.confidence = c.confidence;
        library.push_back(p);
        // The SDK list is built from the library poses, so both lists describe the same tags and
        // can share one set of expectations below.
        sdk.push_back(convert_(p));
    }
    const auto untimed = convert_(library);
    const auto timed = convert_(sdk, std::int64_t{1234567}, 12.5);
    ASSERT_EQ(untimed.size(), std::size(kTags));
    ASSERT_EQ(timed.size(), std::size(kTags));
    for (std::size_t i = 0; i < std::size(kTags); ++i) {
        const TagCase& c = kTags[i];
        SCOPED_TRACE(c.id);
        const std::array<double, 9> R = tilted(c.angle);
        // Rebuilt element by element from the row-major array, to give Eigen the same rotation the
        // conversion saw.
        Eigen::Matrix3d M;
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) M(r, col) = R[3 * r + col];
        const Eigen::Quaterniond q(M);
        // This braced list compiles because both overloads return the same type: a sequence of id
        // and pose pairs.
        for (const auto* list : {&untimed, &timed}) {
            const auto& [id, pose] = (*list)[i];
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(pose.rotation, R);
            EXPECT_EQ(pose.translation, c.translation);
            EXPECT_EQ(pose.confidence, c.confidence);
            const Eigen::Vector4d got(pose.quaternion[0], pose.quaternion[1], pose.quaternion[2], pose.quaternion[3]);
            // The SDK quaternion is stored x, y, z, w, so Eigen's w goes last here.
            const Eigen::Vector4d reference(q.x(), q.y(), q.z(), q.w());
            // q and -q are the same rotation, and the two computations may pick different signs,
            // so the smaller of the two distances is checked.
            EXPECT_LT(std::min((got - reference).norm(), (got + reference).norm()), 1e-12);
        }
        // Poses without a time carry plus infinity and the smallest int64 instead of 0, which
        // could be mistaken for a real time.
        EXPECT_EQ(untimed[i].second.hostTimestamp, std::numeric_limits<double>::infinity());
        EXPECT_EQ(untimed[i].second.edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(timed[i].second.hostTimestamp, 12.5);
        EXPECT_EQ(timed[i].second.edgeTimestampUs, 1234567);
    }
}

TEST(TagConversion, MapsKeepEveryKeyAndTheOrderOfEachVector) {
    std::map<int, std::vector<TagDetection>> sdk;
    // An empty vector under key 3: a conversion that created keys while copying elements would
    // lose it.
    sdk[3] = {};
    for (int k = 0; k < 3; ++k) {
        TagDetection d;
        // All three detections share id 9, so their order can be told only from the confidence and
        // the first corner's x.
        d.tagId = 9;
        d.confidence = 0.1 * k;
        d.corners[0] = {double(k), 0.0};
        sdk[9].push_back(d);
    }
    // The target element type has to be named because it cannot be deduced from the argument; the
    // keys stay as they are.
    const auto library = convertMap_<LibraryDetection>(sdk);
    ASSERT_EQ(library.size(), 2u);
    ASSERT_TRUE(library.count(3));
    EXPECT_TRUE(library.at(3).empty());
    ASSERT_EQ(library.at(9).size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(library.at(9)[k].corners[0][0], double(k));
        EXPECT_EQ(library.at(9)[k].confidence, 0.1 * k);
    }
    const auto back = convertMap_<TagDetection>(library);
    ASSERT_EQ(back.size(), 2u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back.at(9)[k].corners, sdk.at(9)[k].corners);
}

}  // namespace
}  // namespace wq
