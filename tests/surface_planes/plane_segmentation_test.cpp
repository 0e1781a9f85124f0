/*
 * Drives plane segmentation with small synthetic meshes and checks the planes kept, the list
 * published and the log text. Helpers build the geometry, and Segmenter wraps a reconstruction
 * object so that one step runs on the test's own thread, which leaves no worker timing in the
 * results. State carries over between steps of one object, so tests that call step repeatedly rely
 * on their order: ids, earlier meshes and planes all persist. The queue test goes through the real
 * worker and blocks it from the delivery callback to fix the interleaving. The last test runs two
 * segmenters side by side on the same input and demands identical results.
 */
#include "slam/surface/plane_segmentation.h"

#include "tests/support/slam_console_capture.h"
#include "tests/surface_planes/room_meshing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using V = Eigen::Vector3f;
using Access = sr::SurfaceReconstructionAccess;
using Planes = std::shared_ptr<const std::vector<fq::Plane>>;
using Meshes = std::map<std::uint64_t, std::shared_ptr<sr::Surface>>;

// nu × nv squares of `step` from origin along the unit vectors u and v, two triangles each, every
// vertex normal u × v.
std::shared_ptr<sr::Surface> patch(const V& origin, const V& u, const V& v, int nu, int nv, float step) {
    auto s = std::make_shared<sr::Surface>();
    const V n = u.cross(v).normalized();
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            // Vertices go in row by row with i running fastest, and the index formula below
            // depends on that order. With nu = nv = 20 there are 21 · 21 = 441 vertices and 800
            // triangles.
            s->vertices.push_back(origin + step * float(i) * u + step * float(j) * v);
            s->normals.push_back(n);
        }
    auto at = [nu](int i, int j) { return std::uint32_t(j * (nu + 1) + i); };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and wind so that
            // their geometric normal is u × v too, agreeing with the vertex normals.
            s->triangles.emplace_back(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            s->triangles.emplace_back(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return s;
}

// One mesh of free triangles (three corners each) in z = 0, normals +z.
std::shared_ptr<sr::Surface> loose(const std::vector<std::array<V, 3>>& corners) {
    auto s = std::make_shared<sr::Surface>();
    for (const auto& t : corners) {
        // Taken before the corners are appended, so it indexes this triangle's first corner.
        // Corners are not shared between triangles, even where their positions coincide.
        const std::uint32_t first = std::uint32_t(s->vertices.size());
        for (const V& c : t) {
            s->vertices.push_back(c);
            s->normals.push_back(V(0, 0, 1));
        }
        s->triangles.emplace_back(first, first + 1, first + 2);
    }
    return s;
}

// Two triangles in the plane z, centroids 0.2 apart on x, each of area 0.15·scale.
std::array<std::array<V, 3>, 2> twinTriangles(float scale, float z = 0.0f) {
    // The centroids lie at x = (-0.05 - 0.05 - 0.2) / 3 = -0.1 and at +0.1. Each base is 2·scale
    // long and each height 0.15, which gives the area 0.15·scale. The second triangle lists its
    // base corners the other way round so that both wind toward +z.
    return {{{V(-0.05f, -scale, z), V(-0.05f, scale, z), V(-0.2f, 0, z)},
             {V(0.05f, scale, z), V(0.05f, -scale, z), V(0.2f, 0, z)}}};
}

// A reconstruction object with its plane callback recorded. The callback captures this, so a
// Segmenter has to stay where it was constructed.
struct Segmenter {
    std::unique_ptr<sr::SurfaceReconstruction> s;
    std::vector<Planes> delivered;

    explicit Segmenter(bool planesOn = true) {
        Config c = tof_test::tofConfig();
        // The flag does not stop step from segmenting, since step calls the segmentation directly;
        // with it off, the new list is installed but not delivered.
        c.surface_enable_planes = planesOn;
        s = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(c), nullptr, nullptr);
        s->onPlanes([this](Planes p) { delivered.push_back(p); });
    }
    // One full step on this thread; the DEBUG text it logs.
    std::string step(const Meshes& meshes) {
        sr::PlaneSegmentationData item;
        item.meshes = meshes;
        return wq::test::slam_console_text(fq::log::DEBUG, [&] { Access::segment(*s, item); });
    }
    // The planes held internally, including those too small to be published; publishedIds reads
    // the public list instead.
    const std::vector<sr::Plane>& planes() const { return Access::planes(*s).planes(); }
    std::vector<std::string> publishedIds() const {
        std::vector<std::string> ids;
        for (const fq::Plane& p : *s->getPlanes()) ids.push_back(p.id);
        return ids;
    }
};

// Plain substring search. The expected fragments stop before the measured times, for example at
// "[delta ", because those differ from run to run.
bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(PlaneSegmentation, EmptyStepCountsNothingAndPublishesAnEmptyList) {
    Segmenter seg;
    // Holding this handle keeps any earlier list alive, so the new list cannot reuse its address
    // and the pointer comparison at the end means what it says.
    const Planes before = seg.s->getPlanes();
    const std::string log = seg.step({});
    for (const char* line : {"merging 0 unstacked meshes with 0 already pending meshes... [delta ",
                             "updating 0 existing planes with 0 new meshes...",
                             "0 new triangles associated to 0 existing planes and 0 unmatched triangles",
                             "0 existing planes updated (0 removed)", "existing planes expended, 0 removed",
                             "0 hulls updated", "0 new planes detected and 0 triangles not part of a plane",
                             "0 new plane IDs attributed", "Surface::updatePlaneSegmentation: done [total ",
                             "Surface::updatePlaneSegmentation: 0 planes available\n"})
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    ASSERT_EQ(seg.delivered.size(), 1u);
    EXPECT_TRUE(seg.delivered[0]->empty());
    // Compares handles, not contents: the callback receives the very list that getPlanes returns.
    EXPECT_EQ(seg.s->getPlanes(), seg.delivered[0]);
    EXPECT_NE(seg.s->getPlanes(), before) << "a new list is installed, also when empty";
}

// Two triangles 0.2 apart make a plane of two, published only from 0.25 m²; one alone makes none.
TEST(PlaneSegmentation, SeedPairsMakePlanesPublishedFromTheMinimumArea) {
    struct Row {
        const char* name;
        float scale;
        bool both;
        std::size_t planes;
        std::vector<std::string> published;
        const char* line;
    };
    // The twins have 0.15·scale each, so scale 1 gives 0.3 m², above the 0.25 m² minimum, and
    // scale 0.1 gives 0.03 m², which is kept as a plane but not published.
    const std::vector<Row> rows = {
        {"0.3 m²", 1.0f, true, 1, {"SRP0"}, "1 new planes detected and 0 triangles not part of a plane"},
        {"0.03 m²", 0.1f, true, 1, {}, "1 new planes detected and 0 triangles not part of a plane"},
        {"alone", 1.0f, false, 0, {}, "0 new planes detected and 1 triangles not part of a plane"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Segmenter seg;
        const auto twins = twinTriangles(row.scale);
        std::vector<std::array<V, 3>> corners{twins[0]};
        if (row.both) corners.push_back(twins[1]);
        const std::string log = seg.step({{5, loose(corners)}});
        EXPECT_TRUE(has(log, row.line)) << log;
        ASSERT_EQ(seg.planes().size(), row.planes);
        EXPECT_EQ(seg.publishedIds(), row.published);
        if (row.planes == 0) continue;
        const sr::Plane& p = seg.planes()[0];
        EXPECT_EQ(p.triangleCount, 2u);
        EXPECT_NEAR(p.area, 0.3f * row.scale, 1e-6f);
        // Only the axis is checked, as either side of the plane is accepted here.
        EXPECT_NEAR(std::abs(p.normal.z()), 1.0f, 1e-6f);
        // The twins are 0.1 apart at their nearest edges, so no corners weld and all 2 · 3 remain.
        EXPECT_EQ(p.hullVertices.size(), 6u);
        if (!row.published.empty()) {
            EXPECT_NEAR(seg.s->getPlanes()->at(0).distance, 0.0, 1e-7);
        }
    }
}

// A rebuilt mesh is withdrawn and associated again: ids stay; a plane left with one triangle goes
// with it (not re-matched) and its id is never given again.
TEST(PlaneSegmentation, ResentMeshesKeepIdsAndRemovedIdsNeverReturn) {
    Segmenter seg;
    const auto floor = patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 20, 20, 0.05f);
    // Stands at y = 1.5, half a metre beyond the floor's edge at y = 1 and perpendicular to it, so
    // the two patches cannot share a plane.
    const auto wall = patch(V(0, 1.5f, 0), V(1, 0, 0), V(0, 0, 1), 20, 20, 0.05f);
    seg.step({{1, floor}, {2, wall}});
    ASSERT_EQ(seg.planes().size(), 2u);
    EXPECT_EQ(seg.publishedIds(), (std::vector<std::string>{"SRP0", "SRP1"}));
    // A copy, because the next step withdraws and refills the planes and a reference would follow
    // those changes.
    const sr::Plane first = seg.planes()[0];
    EXPECT_EQ(first.triangleCount, 800u);

    // The floor arrives as a new object and the wall through the same handle as before. Both are
    // withdrawn and associated again, hence 800 + 800 = 1600 new triangles.
    const std::string log = seg.step({{1, std::make_shared<sr::Surface>(*floor)}, {2, wall}});
    EXPECT_TRUE(has(log, "1600 new triangles associated to 2 existing planes and 0 unmatched triangles")) << log;
    ASSERT_EQ(seg.planes().size(), 2u);
    EXPECT_EQ(seg.publishedIds(), (std::vector<std::string>{"SRP0", "SRP1"}));
    EXPECT_EQ(seg.planes()[0].id, first.id);
    EXPECT_EQ(seg.planes()[0].triangleCount, first.triangleCount);
    EXPECT_TRUE(seg.planes()[0].normal.isApprox(first.normal, 1e-6f));
    EXPECT_EQ(seg.planes()[0].hullFaces.size(), first.hullFaces.size());

    // The twin triangles split over two meshes: withdrawing one leaves a plane of one.
    const auto twins = twinTriangles(1.0f, 0.5f);
    // Ids 0 and 1 are taken by floor and wall, so this plane, parallel to the floor but half a
    // metre above it, gets 2.
    seg.step({{7, loose({twins[0]})}, {8, loose({twins[1]})}});
    ASSERT_EQ(seg.planes().size(), 3u);
    EXPECT_EQ(seg.planes()[2].id, 2);
    // An empty surface under a known key withdraws what that mesh contributed, unlike a null
    // handle, which is ignored. Mesh 7 is not sent, so its remaining triangle disappears with the
    // plane and is not counted as unmatched.
    const std::string removal = seg.step({{8, std::make_shared<sr::Surface>()}});
    EXPECT_TRUE(has(removal, "1 existing planes updated (1 removed)")) << removal;
    EXPECT_TRUE(has(removal, "0 new planes detected and 0 triangles not part of a plane")) << removal;
    ASSERT_EQ(seg.planes().size(), 2u);
    // Mesh 7 has to be sent again too, since its triangle was dropped with the plane. The new
    // plane sits at index 2 but has id 3: position in the list and id part ways after a removal.
    seg.step({{7, loose({twins[0]})}, {8, loose({twins[1]})}});
    ASSERT_EQ(seg.planes().size(), 3u);
    EXPECT_EQ(seg.planes()[2].id, 3);
    EXPECT_EQ(seg.publishedIds(), (std::vector<std::string>{"SRP0", "SRP1", "SRP3"}));
}

TEST(PlaneSegmentation, ParallelPlanesTwentyCentimetresApartNeverMerge) {
    Segmenter seg;
    // The shift of 0.1 is exactly two squares, so triangles of the upper patch lie straight above
    // triangles of the lower one. Their centroids are 0.2 apart with equal normals, the same
    // spacing at which the twin triangles do pair, and only the offset along the normal separates
    // them.
    const Meshes meshes = {{1, patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 16, 16, 0.05f)},
                           {2, patch(V(0.1f, 0.1f, 0.2f), V(1, 0, 0), V(0, 1, 0), 16, 16, 0.05f)}};
    // The first round creates the planes; the other two withdraw and associate every triangle
    // again, with both planes available to take them.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        seg.step(meshes);
        ASSERT_EQ(seg.planes().size(), 2u);
        for (const sr::Plane& p : seg.planes()) {
            EXPECT_EQ(p.triangleCount, 512u);
            ASSERT_EQ(p.trianglesByMesh.size(), 1u) << "triangles moved between the planes";
        }
    }
    // Ids 0 and 1 were given in the first round, and the later rounds used up none.
    EXPECT_EQ(Access::planes(*seg.s).nextPlaneId(), 2);
}

// Faces indexing past the vertex or the normal list are skipped with one WARNING per mesh;
// faces below 1e-6 m² are skipped silently.
TEST(PlaneSegmentation, BadIndicesAndTinyFacesAreSkipped) {
    Segmenter seg;
    // The patch has 11 · 11 = 121 vertices, so the ones appended below get indices 121 and 122.
    auto mesh = patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 10, 10, 0.05f);
    mesh->vertices.push_back(V(0.00001f, 0, 0));  // 121
    mesh->normals.push_back(V(0, 0, 1));
    mesh->vertices.push_back(V(5, 5, 0));  // 122, no normal
    // Its indices are all valid, so only its area, 0.5 · 0.00001 · 0.05, excludes it and it must
    // not add to the warning.
    mesh->triangles.emplace_back(0, 121, 11);  // 2.5e-7 m²
    // Index 122 is inside the 123 vertices but past the 122 normals, so a check against the vertex
    // count alone would let it through.
    mesh->triangles.emplace_back(0, 1, 122);
    mesh->triangles.emplace_back(1000121, 1, 2);
    // Mesh 4 is well formed and must produce no warning, while the two bad faces of mesh 3 must
    // share one.
    const std::string log = seg.step({{3, mesh}, {4, patch(V(3, 0, 1), V(1, 0, 0), V(0, 1, 0), 4, 4, 0.05f)}});
    std::size_t warnings = 0;
    for (std::size_t at = log.find("has faces indexing outside"); at != std::string::npos;
         at = log.find("has faces indexing outside", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_TRUE(has(log, "Surface: mesh 3 has faces indexing outside its 123 vertices or 122 normals")) << log;
    ASSERT_EQ(seg.planes().size(), 2u);
    // 10 · 10 · 2 = 200: every regular face survives, including those that share vertices with
    // skipped faces.
    EXPECT_EQ(seg.planes()[0].triangleCount, 200u);
}

TEST(PlaneSegmentation, FlagOffReplacesTheListWithoutCallback) {
    Segmenter seg(false);
    seg.step({{1, patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 20, 20, 0.05f)}});
    EXPECT_TRUE(seg.delivered.empty());
    // The patch covers 1 m², enough to be published, so the missing callback is due to the flag
    // and not to an empty result.
    EXPECT_EQ(seg.publishedIds(), (std::vector<std::string>{"SRP0"}));
}

// The plane worker takes items in order; one that finds another waiting only gathers its meshes,
// and the last segments them all. The first item's delivery holds the worker until both are queued.
TEST(PlaneSegmentation, ItemsQueuedBackToBackAreUnstacked) {
    Config c = tof_test::tofConfig();
    c.surface_enable_planes = true;
    sr::SurfaceReconstruction s(sr::SurfaceReconstructionConfig(c), nullptr, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<Planes> delivered;
    // Runs on the plane worker. The wait gives up the mutex while it blocks, which lets the test
    // thread look at the delivered list. Once release is true it stays true, so the second
    // delivery passes straight through.
    s.onPlanes([&](Planes p) {
        std::unique_lock<std::mutex> lock(m);
        delivered.push_back(p);
        // One condition variable serves both directions: this wakes the test waiting for the first
        // delivery, and the notify after the block wakes the worker. The predicates tell the two
        // waits apart.
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    sr::PlaneSegmentationData a, b, last;
    b.meshes[1] = patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 20, 20, 0.05f);
    last.meshes[2] = patch(V(0, 3, 0), V(1, 0, 0), V(0, 0, 1), 20, 20, 0.05f);
    last.meshes[3] = nullptr;  // an empty handle is ignored

    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    // Item a holds no meshes; its only role is to bring the worker into the callback. Its delivery
    // is the empty first list.
    Access::queue(s, a);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return delivered.size() == 1; }));
        Access::queue(s, b);
        Access::queue(s, last);
        // Set under the mutex and after both calls to queue, so the worker cannot leave the
        // callback before b and last are waiting, nor miss the change between testing its
        // predicate and going to sleep.
        release = true;
    }
    cv.notify_all();
    // From here on the worker has finished, so the log and the delivered lists are read without
    // the lock.
    ASSERT_TRUE(s.waitUntilIdle(std::chrono::seconds(30)));
    const std::string log = capture.text();

    // Three items give two deliveries: one for a, none for b, which only gathers, and one for
    // last.
    ASSERT_EQ(delivered.size(), 2u) << log;
    EXPECT_TRUE(has(log, "merging 1 unstacked meshes with 0 already pending meshes...")) << log;
    EXPECT_TRUE(has(log, "unstacking meshes... [total ")) << log;
    // The null handle still counts among the 2 unstacked meshes here. It is dropped in the merge,
    // so 2 + 1 becomes the 2 new meshes of the next message.
    EXPECT_TRUE(has(log, "merging 2 unstacked meshes with 1 already pending meshes...")) << log;
    EXPECT_TRUE(has(log, "updating 0 existing planes with 2 new meshes...")) << log;
    ASSERT_EQ(delivered[1]->size(), 2u);
    EXPECT_EQ(delivered[1]->at(0).id, "SRP0");
    EXPECT_EQ(s.getPlanes(), delivered[1]);
}

// A noisy scene of 5,000 triangles (floor, two walls, a bump, flying triangles) over several
// meshes, segmented twice (the second step re-sends a part): the grid's seed pairs against every
// pair, and whole segmentations from each.
std::vector<Meshes> noisyScene() {
    // The seed fixes the engine's sequence, but the standard leaves the distributions' algorithms
    // open, so coordinates may differ between standard libraries. The test therefore compares two
    // searches on the same scene instead of fixed values.
    std::mt19937 rng(21);
    std::normal_distribution<float> noise(0.0f, 0.006f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto shake = [&](std::shared_ptr<sr::Surface> s, float sigma) {
        // The distribution has a sigma of 0.006, so the factor rescales each draw: 0.01 multiplies
        // it by about 1.67. The surface is changed in place, and its vertex normals stay those of
        // the flat patch.
        for (V& v : s->vertices) v += sigma / 0.006f * V(noise(rng), noise(rng), noise(rng));
        return s;
    };
    Meshes first;
    // The triangle counts are 1800 here, 1000 for each wall, 288 for the bump and 1000 flying,
    // 5088 in all, just over the 5,000 the test asks for.
    first[10] = shake(patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 30, 30, 0.06f), 0.006f);
    first[11] = shake(patch(V(0, 0, 0), V(0, 1, 0), V(0, 0, 1), 25, 20, 0.06f), 0.006f);
    first[12] = shake(patch(V(0, 1.8f, 0), V(1, 0, 0), V(0, 0, 1), 25, 20, 0.06f), 0.01f);
    auto bump = patch(V(0.5f, 0.5f, 0.02f), V(1, 0, 0), V(0, 1, 0), 12, 12, 0.05f);
    // Only z changes, so x and y still hold the undisturbed grid. The normals stay +z although the
    // surface is now curved.
    for (V& v : bump->vertices) v.z() += 0.15f * std::sin(v.x() * 9.0f) * std::cos(v.y() * 7.0f);
    first[13] = bump;
    std::vector<std::array<V, 3>> flying;
    for (int k = 0; k < 1000; ++k) {
        const V a(2 * u(rng), 2 * u(rng), 2 * u(rng));
        flying.push_back({a, a + 0.06f * V(u(rng), u(rng), u(rng)), a + 0.06f * V(u(rng), u(rng), u(rng))});
    }
    first[14] = loose(flying);
    // Replaces the +z normals from loose with random directions of varying length, so the normals
    // do not match the triangles' geometry.
    for (V& n : first[14]->normals) n = V(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f);
    Meshes second;
    // Key 12 is the same wall with fresh noise and replaces the earlier mesh. Key 15 is new and
    // continues the floor from its edge at x = 30 · 0.06 = 1.8. The other meshes are not re-sent
    // and keep their triangles.
    second[12] = shake(patch(V(0, 1.8f, 0), V(1, 0, 0), V(0, 0, 1), 25, 20, 0.06f), 0.01f);
    second[15] = shake(patch(V(1.8f, 0, 0), V(1, 0, 0), V(0, 1, 0), 10, 30, 0.06f), 0.006f);
    return {first, second};
}

TEST(PlaneSegmentation, SeedGridMatchesEveryPairOnFiveThousandTriangles) {
    const std::vector<Meshes> steps = noisyScene();
    std::size_t triangles = 0;
    for (const auto& [k, m] : steps[0]) triangles += m->triangles.size();
    ASSERT_GE(triangles, 5000u);

    sr::PlaneSegmentationSettings settings;
    settings.thresholds = sr::planeThresholds(60.0f, 0.05f);
    // Each segmenter carries its own planes into the second step, so a difference in the first
    // would also show up there.
    sr::PlaneSegmentation grid(settings, sr::SeedSearch::Grid), all(settings, sr::SeedSearch::AllPairs);
    std::size_t compared = 0;
    for (const Meshes& meshes : steps) {
        sr::Chrono c1, c2;
        grid.segment(meshes, c1, "grid");
        all.segment(meshes, c2, "all");
        ASSERT_EQ(grid.planes().size(), all.planes().size());
        ASSERT_GE(grid.planes().size(), 3u);
        for (std::size_t i = 0; i < grid.planes().size(); ++i) {
            const sr::Plane& a = grid.planes()[i];
            const sr::Plane& b = all.planes()[i];
            ASSERT_EQ(a.id, b.id) << i;
            ASSERT_EQ(a.triangleCount, b.triangleCount) << i;
            // Exact equality is intended. Float sums depend on the order of the additions, so both
            // searches have to gather the same triangles in the same order, not merely find
            // similar planes.
            EXPECT_EQ(a.center, b.center) << i;
            EXPECT_EQ(a.normal, b.normal) << i;
            EXPECT_EQ(a.area, b.area) << i;
            EXPECT_EQ(a.hullVertices, b.hullVertices) << i;
            ASSERT_EQ(a.trianglesByMesh.size(), b.trianglesByMesh.size()) << i;
            // Both maps are walked in step; the size check above keeps gb from running past its
            // end.
            for (auto ga = a.trianglesByMesh.begin(), gb = b.trianglesByMesh.begin(); ga != a.trianglesByMesh.end();
                 ++ga, ++gb) {
                ASSERT_EQ(ga->first, gb->first);
                ASSERT_EQ(ga->second.size(), gb->second.size());
                for (std::size_t t = 0; t < ga->second.size(); ++t) {
                    EXPECT_EQ(ga->second[t].faceIndex, gb->second[t].faceIndex);
                    ++compared;
                }
            }
        }
        EXPECT_EQ(grid.published(0.25f).size(), all.published(0.25f).size());
    }
    // Counted over both steps, this makes sure the loops really compared a large share of the
    // scene.
    EXPECT_GT(compared, 4000u);

    // The pairs themselves, equal costs included: a regular grid of identical triangles has many.
    std::vector<sr::TriangleExt> regular;
    const auto flat = patch(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 12, 12, 0.05f);
    for (std::size_t j = 0; j < flat->triangles.size(); ++j) {
        sr::TriangleExt t;
        t.faceIndex = j;
        for (int k = 0; k < 3; ++k) t.vertices[std::size_t(k)] = flat->vertices[flat->triangles[j][k]];
        t.centroid = (t.vertices[0] + t.vertices[1] + t.vertices[2]) * 0.33333334f;
        t.normal = V(0, 0, 1);
        // Half a square of 0.05 by 0.05, the same for all 288 triangles.
        t.area = 0.00125f;
        regular.push_back(t);
    }
    const auto a = sr::seedPairs(regular, settings.thresholds, 0.3f, sr::SeedSearch::Grid);
    const auto b = sr::seedPairs(regular, settings.thresholds, 0.3f, sr::SeedSearch::AllPairs);
    ASSERT_EQ(a.size(), b.size());
    std::size_t ties = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Comparing the indices position by position also checks that pairs of equal cost come out
        // in the same order from both searches.
        ASSERT_EQ(a[k].i, b[k].i) << k;
        ASSERT_EQ(a[k].j, b[k].j) << k;
        ASSERT_EQ(a[k].cost, b[k].cost) << k;
        // Adds 1 where a cost equals its predecessor's; testing k > 0 first keeps the index from
        // going below zero.
        ties += k > 0 && a[k].cost == a[k - 1].cost;
    }
    // Without many ties the comparison above would say little about how equal costs are ordered.
    EXPECT_GT(ties, 1000u);
}

}  // namespace
