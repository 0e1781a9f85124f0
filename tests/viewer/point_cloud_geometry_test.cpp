// The two point-cloud geometries over their clouds, run by one typed suite: attribute layout,
// uploads on `update`, the cloud switch, and counts that never run past the uploaded bytes; the
// change signals of the two clouds; and what a cloud changed by ranges tells a consumer that has
// seen an earlier revision.
#include "viewer/src/point_cloud_geometry.h"

#include "viewer/src/point_cloud.h"
#include "viewer/src/point_cloud_color.h"
#include "viewer/src/point_cloud_color_geometry.h"
#include "tests/viewer/qt_messages.h"

#include <gtest/gtest.h>

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <thread>
#include <tuple>
#include <vector>

namespace {

QByteArray floats(const std::vector<float>& values) {
    return QByteArray(reinterpret_cast<const char*>(values.data()), static_cast<int>(values.size() * sizeof(float)));
}

QByteArray vertices(int n, float base = 0.f) {
    std::vector<float> v;
    for (int i = 0; i < 3 * n; ++i) v.push_back(base + 0.5f * i);
    return floats(v);
}

Qt3DRender::QAttribute* attribute(Qt3DRender::QGeometry& g, const QString& name) {
    for (Qt3DRender::QAttribute* a : g.attributes())
        if (a->name() == name) return a;
    return nullptr;
}

// What differs between the plain and the coloured cloud.
template <typename Cloud, typename Geometry>
struct Pair {
    using CloudType = Cloud;
    using GeometryType = Geometry;
};
using Plain = Pair<PointCloud, PointCloudGeometry>;
using Coloured = Pair<PointCloudColor, PointCloudColorGeometry>;

void fill(PointCloud& cloud, const QByteArray& points, int size) {
    cloud.setPoints(points);
    cloud.setSize(size);
}
void fill(PointCloudColor& cloud, const QByteArray& points, int size) {
    cloud.setPoints(points);
    cloud.setColors(points);
    cloud.setSize(size);
}

template <typename P>
class GeometryTest : public ::testing::Test {
protected:
    typename P::CloudType cloud;
    typename P::GeometryType geometry;

    int count() {
        auto* position = attribute(geometry, Qt3DRender::QAttribute::defaultPositionAttributeName());
        return position ? static_cast<int>(position->count()) : -1;
    }
    QByteArray uploaded() {
        return attribute(geometry, Qt3DRender::QAttribute::defaultPositionAttributeName())->buffer()->data();
    }
};

using Pairs = ::testing::Types<Plain, Coloured>;
TYPED_TEST_SUITE(GeometryTest, Pairs);

TYPED_TEST(GeometryTest, AttributesHaveTheVertexLayout) {
    fill(this->cloud, vertices(4), 4);
    this->geometry.setPointCloud(&this->cloud);
    auto* position = attribute(this->geometry, Qt3DRender::QAttribute::defaultPositionAttributeName());
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->vertexBaseType(), Qt3DRender::QAttribute::Float);
    EXPECT_EQ(position->vertexSize(), 3u);
    EXPECT_EQ(position->byteStride(), 12u);
    EXPECT_EQ(position->byteOffset(), 0u);
    EXPECT_EQ(position->count(), 4u);
    EXPECT_EQ(this->geometry.boundingVolumePositionAttribute(), position);
    EXPECT_EQ(this->uploaded(), vertices(4));
    const bool coloured = std::is_same_v<TypeParam, Coloured>;
    auto* color = attribute(this->geometry, Qt3DRender::QAttribute::defaultColorAttributeName());
    EXPECT_EQ(color != nullptr, coloured);
    if (color) {
        EXPECT_EQ(color->count(), 4u);
        EXPECT_NE(color->buffer(), position->buffer());
    }
}

TYPED_TEST(GeometryTest, SameCloudTwiceSignalsOnceAndNullKeepsWhatWasUploaded) {
    fill(this->cloud, vertices(5), 5);
    QSignalSpy changed(&this->geometry, &TypeParam::GeometryType::pointCloudChanged);
    this->geometry.setPointCloud(&this->cloud);
    this->geometry.setPointCloud(&this->cloud);
    EXPECT_EQ(changed.count(), 1);

    this->geometry.setPointCloud(nullptr);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).template value<typename TypeParam::CloudType*>(), nullptr);
    EXPECT_EQ(this->count(), 5) << "the last points stay drawn";
    EXPECT_EQ(this->uploaded(), vertices(5));

    fill(this->cloud, vertices(2), 2);
    emit this->cloud.update();
    QCoreApplication::processEvents();
    EXPECT_EQ(this->count(), 5) << "a disconnected cloud no longer uploads";
}

TYPED_TEST(GeometryTest, CountNeverExceedsTheUploadedVertices) {
    struct Case {
        int bytesFor;  // vertices the array holds
        int size;
        int count;
    };
    for (const Case& c : {Case{10, 10, 10}, Case{10, 4, 4}, Case{10, 11, 10}, Case{3, 1000000, 3}, Case{0, 7, 0},
                          Case{10, -5, 0}}) {
        typename TypeParam::CloudType cloud;
        typename TypeParam::GeometryType geometry;
        QByteArray bytes = vertices(c.bytesFor);
        bytes.append("\x01\x02", 2);  // a partial vertex is never drawn
        fill(cloud, bytes, c.size);
        geometry.setPointCloud(&cloud);
        auto* position = attribute(geometry, Qt3DRender::QAttribute::defaultPositionAttributeName());
        EXPECT_EQ(static_cast<int>(position->count()), c.count) << c.bytesFor << " vertices, size " << c.size;
    }
}

TYPED_TEST(GeometryTest, UpdateFromAProducerThreadUploadsOnTheGeometrysThread) {
    this->geometry.setPointCloud(&this->cloud);
    EXPECT_EQ(this->count(), 0);
    std::thread producer([this] {
        fill(this->cloud, vertices(7, 1.f), 7);
        emit this->cloud.update();
    });
    producer.join();
    EXPECT_EQ(this->count(), 0) << "the upload is queued to the geometry's thread";
    QElapsedTimer timer;
    timer.start();
    while (this->count() != 7 && timer.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(this->count(), 7);
    EXPECT_EQ(this->uploaded(), vertices(7, 1.f));
}

TEST(PointCloudColorGeometry, BothAttributesStopAtTheShorterArray) {
    PointCloudColor cloud;
    cloud.setPoints(vertices(10));
    cloud.setColors(vertices(6));
    cloud.setSize(10);
    PointCloudColorGeometry geometry;
    geometry.setPointCloud(&cloud);
    EXPECT_EQ(attribute(geometry, Qt3DRender::QAttribute::defaultPositionAttributeName())->count(), 6u);
    EXPECT_EQ(attribute(geometry, Qt3DRender::QAttribute::defaultColorAttributeName())->count(), 6u);
}

TEST(PointClouds, IdenticalPointsSignalWhileIdenticalColoursDoNot) {
    PointCloud plain;
    PointCloudColor coloured;
    QSignalSpy plainPoints(&plain, &PointCloud::pointsChanged);
    QSignalSpy points(&coloured, &PointCloudColor::pointsChanged);
    QSignalSpy colors(&coloured, &PointCloudColor::colorsChanged);
    QSignalSpy size(&coloured, &PointCloudColor::sizeChanged);
    for (int i = 0; i < 2; ++i) {
        plain.setPoints(vertices(3));
        coloured.setPoints(vertices(3));
        coloured.setColors(vertices(3));
        coloured.setSize(3);
    }
    EXPECT_EQ(plainPoints.count(), 2);
    EXPECT_EQ(points.count(), 2);
    EXPECT_EQ(colors.count(), 1);
    EXPECT_EQ(size.count(), 1);
    coloured.setColors(vertices(3, 1.f));
    EXPECT_EQ(colors.count(), 2);
    EXPECT_EQ(coloured.colors(), vertices(3, 1.f));
}

// A consumer's view of the changes: nothing since the current revision; the union of the
// ranges since an earlier one, with the bytes the points hold now; everything after a whole set
// or once the changes since lie further back than the cloud keeps; and refused ranges.
TEST(PointClouds, ChangesSinceARevisionAreTheUnionOfTheirRanges) {
    PointCloud cloud;
    ASSERT_TRUE(cloud.updatePoints(0, vertices(10), 10));
    const auto start = cloud.deltaSince(PointCloud::kNoRevision);
    EXPECT_TRUE(start.whole);
    EXPECT_EQ(start.bytes, vertices(10));
    EXPECT_TRUE(start.byRanges);

    const auto nothing = cloud.deltaSince(start.revision);
    EXPECT_FALSE(nothing.whole);
    EXPECT_TRUE(nothing.bytes.isEmpty());
    EXPECT_EQ(nothing.totalBytes, 120);

    ASSERT_TRUE(cloud.updatePoints(5, vertices(2, 100.f), 10));
    ASSERT_TRUE(cloud.updatePoints(2, vertices(1, 200.f), 10));
    auto delta = cloud.deltaSince(start.revision);
    EXPECT_FALSE(delta.whole);
    EXPECT_EQ(delta.firstVertex, 2);
    EXPECT_EQ(delta.bytes, cloud.points().mid(2 * 12, 5 * 12));

    // Grown with a gap: the vertices between the old end and the written range are zero, and changed.
    const auto beforeGrowth = cloud.deltaSince(PointCloud::kNoRevision).revision;
    ASSERT_TRUE(cloud.updatePoints(13, vertices(1, 300.f), 14));
    delta = cloud.deltaSince(beforeGrowth);
    EXPECT_EQ(delta.firstVertex, 10);
    EXPECT_EQ(delta.bytes, QByteArray(36, '\0') + vertices(1, 300.f));
    EXPECT_EQ(cloud.size(), 14);

    // Shrunk: a range that now lies past the end is cut to it.
    const auto beforeShrink = cloud.deltaSince(PointCloud::kNoRevision).revision;
    ASSERT_TRUE(cloud.updatePoints(11, vertices(1, 400.f), 12));
    delta = cloud.deltaSince(beforeGrowth);
    EXPECT_EQ(delta.firstVertex, 10);
    EXPECT_EQ(delta.bytes.size(), 2 * 12);
    EXPECT_EQ(cloud.deltaSince(beforeShrink).bytes, vertices(1, 400.f));

    {
        const wq::test::ScopedExpectedWarning refused(QStringLiteral("does not fit"));
        for (const auto& [first, bytes, size] : {std::tuple{-1, 12, 5}, std::tuple{4, 24, 5}, std::tuple{0, 13, 5}, std::tuple{0, 0, -1}}) {
            EXPECT_FALSE(cloud.updatePoints(first, QByteArray(bytes, '\1'), size)) << first << " " << bytes << " " << size;
        }
        EXPECT_EQ(refused.seen(), 4);
    }
    EXPECT_EQ(cloud.size(), 12) << "a refused range changes nothing";
    EXPECT_EQ(cloud.points().size(), 12 * 12);

    const auto old = cloud.deltaSince(PointCloud::kNoRevision).revision;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(cloud.updatePoints(i % 12, vertices(1), 12));
    EXPECT_FALSE(cloud.deltaSince(old).whole) << "16 changes are kept";
    ASSERT_TRUE(cloud.updatePoints(0, vertices(1), 12));
    EXPECT_TRUE(cloud.deltaSince(old).whole) << "the 17th pushes the first out";

    const auto beforeSet = cloud.deltaSince(PointCloud::kNoRevision).revision;
    cloud.setPoints(vertices(3));
    delta = cloud.deltaSince(beforeSet);
    EXPECT_TRUE(delta.whole);
    EXPECT_FALSE(delta.byRanges);
    EXPECT_EQ(delta.bytes, vertices(3));
}

}  // namespace
