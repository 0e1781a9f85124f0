/*
 * Searches the camera images for lost controllers by pose hypotheses. relocalizeControllers runs
 * one thread per image to find blobs, rays and nearby blob triplets, joins them, then runs one
 * thread per lost controller and image to pair blob triplets with random LED triples, solve P3P
 * and score the poses against the blobs. After the second join the hypotheses are ranked together
 * and taken best first, one per controller, giving the headset pose relative to the controller and
 * the LED constraints. The search threads only read the prepared images and append their results
 * under a mutex.
 */
#include "slam/cameras/camera_to_world.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/led_tracking.h"
#include "slam/controller/stage_clock.h"
#include "slam/controller/synthetic_images.h"
#include "slam/core/rotation_stats.h"
#include "slam/geometry/p3p.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace ctrl {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void Controller::Private::searchHypotheses(const RelocImage& image, std::size_t e, const fq::Transform_<double>& H,
                                           const ControllerData& c, int width, int height, std::uint32_t seed,
                                           std::vector<RelocHypothesis>& out) const {
    // The blob test mirrors the early return of prepareRelocImage, which leaves rays and triplets
    // empty below the same count. The last test keeps the modulo by triples.size() away from zero.
    if (image.blobs.size() < refineMinInliers || c.index >= leds.size() || ledTriplets[c.index].empty()) return;
    const Camera& camera = cameras.camera(e);
    // The camera pose expected from c.pose, in the controller's coordinates like the P3P
    // solutions; only its rotation is compared further down.
    const fq::Transform_<double> G = w::to_coordinate_system_of(c.pose, camera_to_world(H, camera.extrinsic()));
    const Leds& pattern = leds[c.index];
    const std::vector<LedTriplet>& triples = ledTriplets[c.index];
    std::minstd_rand draw(seed);
    const auto start = std::chrono::steady_clock::now();
    const double cosV = std::cos(ledVisibilityAngle);
    const double cosF = std::cos(1.2217304763960306);
    const double gate2 = minGatePixels * minGatePixels;
    std::vector<MatchCandidate> candidates;
    std::vector<int> ledToBlob, blobToLed;
    // The clock is read between sweeps, so a sweep once begun goes through all blob triplets and
    // may overrun relocTimeBudget. A relocSweepLimit of 0 means no limit on the count.
    for (std::size_t sweep = 0; (relocSweepLimit == 0 || sweep < relocSweepLimit) && secondsSince(start) < relocTimeBudget;
         ++sweep) {
        for (const auto& [a, b, cc] : image.triplets) {
            const LedTriplet& t = triples[draw() % triples.size()];
            std::array<fq::Transform_<double>, 4> poses;
            w::solve_p3p(pattern[t[0]].position, pattern[t[1]].position, pattern[t[2]].position, image.rays[a],
                         image.rays[b], image.rays[cc], poses.data());
            for (const fq::Transform_<double>& T : poses) {
                const double d2 = T.t.squaredNorm();
                // Keeps cameras between 5 cm and 2 m from the pattern's origin (squares 0.0025 and
                // 4). The form !(d2 <= 4) also rejects a NaN solution.
                if (!(d2 <= 4) || d2 < 0.0025) continue;
                if (w::geodesic_distance(G.R, T.R) > c.angularTolerance) continue;
                candidates.clear();
                bool dropped = false, anyVisible = false;
                for (std::size_t l = 0; l < pattern.size() && !dropped; ++l) {
                    const Eigen::Vector3d p = T.R.transpose() * (pattern[l].position - T.t);
                    if (p.z() < 0) continue;
                    const Eigen::Vector3d n = T.R.transpose() * pattern[l].normal;
                    // Cosine of the angle between the LED's normal and the direction back to the
                    // camera: p = (0, 0, 1) with n = (0, 0, −1) gives 1, seen head-on. A smaller
                    // cosine means a wider angle.
                    const double u = -(p / p.norm()).dot(n);
                    if (u < cosV) continue;
                    Eigen::Vector2d q;
                    // An LED too near the border is left out, neither matched nor held against the
                    // pose. With width 640 the accepted x runs from 10.5 to just below 629.
                    if (!camera.ucm.project(p, q) || q.x() < 10.5 || q.y() < 10.5 || q.x() >= width - 11 ||
                        q.y() >= height - 11)
                        continue;
                    bool matched = false;
                    for (std::size_t j = 0; j < image.blobs.size(); ++j) {
                        const double dq2 = (image.blobs[j].center - q).squaredNorm();
                        // A pair must pass both the blob's own radius and the common gate. One LED
                        // may collect several blobs and one blob several LEDs; the greedy pass
                        // below settles that.
                        if (dq2 <= image.blobs[j].squaredRadius && dq2 <= gate2) {
                            candidates.push_back({dq2, l, j});
                            matched = true;
                        }
                    }
                    // An LED facing the camera within 70° must be seen.
                    if (!matched && u > cosF) dropped = true;
                    anyVisible = true;
                }
                if (dropped || !anyVisible) continue;
                // Nearest pairs come first, and each LED and blob is used once. With LED 0 and
                // blob 2 at 1 px², LED 1 and blob 2 at 4, and LED 1 and blob 3 at 9, the second
                // pair is skipped and the third taken.
                std::sort(candidates.begin(), candidates.end(), [](const MatchCandidate& x, const MatchCandidate& y) {
                    return x.squaredDistance < y.squaredDistance;
                });
                ledToBlob.assign(pattern.size(), -1);
                blobToLed.assign(image.blobs.size(), -1);
                std::size_t m = 0;
                double r = 0, score = 0;
                for (const MatchCandidate& k : candidates) {
                    if (ledToBlob[k.ledIndex] >= 0 || blobToLed[k.blobIndex] >= 0) continue;
                    ledToBlob[k.ledIndex] = int(k.blobIndex);
                    blobToLed[k.blobIndex] = int(k.ledIndex);
                    ++m;
                    r += k.squaredDistance;
                    // A match adds 1 at the exact spot, falling to 0 at the edge of the tighter
                    // gate: 4 px² against 16 adds 0.75. A zero gate admits only an exact hit,
                    // which counts 1 and avoids 0/0.
                    const double g2 = std::min(image.blobs[k.blobIndex].squaredRadius, gate2);
                    score += g2 > 0 ? 1 - k.squaredDistance / g2 : 1;
                }
                if (m >= refineMinInliers) out.push_back({c.index, e, m, r, score, T, ledToBlob});
            }
        }
    }
}

// Score decides first, so 3.5 from four matches beats 3.2 from six; the match count and then the
// smaller residual break ties.
void rankHypotheses(std::vector<Controller::Private::RelocHypothesis>& hypotheses) {
    using Hypothesis = Controller::Private::RelocHypothesis;
    std::stable_sort(hypotheses.begin(), hypotheses.end(), [](const Hypothesis& x, const Hypothesis& y) {
        if (x.score != y.score) return x.score > y.score;
        return x.matchCount != y.matchCount ? x.matchCount > y.matchCount : x.residualSum < y.residualSum;
    });
}

// rays and triplets must come in empty, since they are appended to. rays[i] belongs to blobs[i], a
// pairing searchHypotheses relies on.
void Controller::Private::prepareRelocImage(const fqMat& image, std::size_t e, RelocImage& d) const {
    detectBlobs(image, blobMinArea, d.blobs);
    if (d.blobs.size() < refineMinInliers) return;
    const UCM& model = cameras.camera(e).ucm;
    for (const Blob& b : d.blobs) d.rays.push_back(model.raytrace(b.center).normalized());
    const double r2 = tripletPixelRadius * tripletPixelRadius;
    for (std::size_t a = 0; a < d.blobs.size(); ++a)
        for (std::size_t b = a + 1; b < d.blobs.size(); ++b) {
            // Distances are measured from a alone, so b and c may lie up to twice the radius
            // apart. With a < b < c a set of three appears once at most.
            if ((d.blobs[a].center - d.blobs[b].center).squaredNorm() > r2) continue;
            for (std::size_t c = b + 1; c < d.blobs.size(); ++c) {
                if ((d.blobs[a].center - d.blobs[c].center).squaredNorm() <= r2) d.triplets.push_back({a, b, c});
            }
        }
}

void Controller::Private::relocalizeControllers(const std::vector<fqMat>& images, const fq::Transform_<double>& H,
                                                const std::set<ControllerData>& lost,
                                                std::map<std::size_t, fq::Transform_<double>>& relativePoses,
                                                std::map<std::size_t, Constraints>& constraints) const {
    const bool logging = fq::log::is_enabled(fq::log::DEBUG);
    StageLog log("Controller::relocalizeControllers(): ", logging);
    const auto debug = [&](const auto&... parts) {
        if (log.on()) FQ_LOG(fq::log::DEBUG) << log.line(parts...);
    };
    if (images.size() > cameras.size()) return;
    int width = 0, height = 0;
    renderSize(cameras, width, height);

    // Sized before the threads start: each task writes its own element, so no lock is needed as
    // long as the vector is not resized.
    std::vector<RelocImage> data(images.size());
    {
        std::vector<std::thread> tasks;
        for (std::size_t e = 0; e < images.size(); ++e) {
            tasks.emplace_back([&, e] { prepareRelocImage(images[e], e, data[e]); });
        }
        for (std::thread& t : tasks) t.join();
    }
    if (logging) {
        std::ostringstream counts;
        for (const RelocImage& d : data) counts << d.blobs.size() << ' ';
        debug(counts.str(), "blobs detected in images");
    }

    std::map<std::size_t, std::vector<RelocHypothesis>> hypotheses;
    for (const ControllerData& c : lost) hypotheses[c.index];
    {
        std::mutex listMutex;
        std::vector<std::thread> tasks;
        // The seeds are taken here, in the order of the tasks, so that each task draws the same
        // triples however the tasks are scheduled.
        for (const ControllerData& c : lost)
            for (std::size_t e = 0; e < images.size(); ++e)
                tasks.emplace_back([&, c, e, seed = seeds.next(w::SeedStream::controller_relocalisation)] {
                    std::vector<RelocHypothesis> found;
                    searchHypotheses(data[e], e, H, c, width, height, seed, found);
                    std::lock_guard<std::mutex> lock(listMutex);
                    std::vector<RelocHypothesis>& list = hypotheses[c.index];
                    list.insert(list.end(), found.begin(), found.end());
                });
        for (std::thread& t : tasks) t.join();
    }
    if (logging) {
        std::ostringstream counts;
        for (const auto& [index, list] : hypotheses) counts << "ctrl[" << index << "]:" << list.size() << ' ';
        debug(counts.str(), "potential pose(s)");
    }

    std::vector<RelocHypothesis> all;
    for (const auto& [index, list] : hypotheses) all.insert(all.end(), list.begin(), list.end());
    rankHypotheses(all);
    std::set<std::size_t> found;
    for (const RelocHypothesis& h : all) {
        if (found.size() >= lost.size()) break;
        if (found.count(h.controllerIndex)) continue;
        const Camera& camera = cameras.camera(h.cameraIndex);
        const fq::Transform_<double> Q = w::parent_from_child_pose(h.cameraPose, camera.extrinsic());
        // Q is the headset pose in controller coordinates, so H·Q⁻¹ places the controller in the
        // world, where the spacing is tested.
        const Eigen::Vector3d position = w::operator+(H, w::reverse(Q)).t;
        bool tooClose = false;
        // relativePoses holds the entries the caller passed in as well as those accepted in this
        // loop. A hypothesis within 10 cm of one does not mark its controller as found, so the
        // controller's next best one still gets a try.
        for (const auto& [index, other] : relativePoses)
            if ((w::operator+(H, w::reverse(other)).t - position).norm() < 0.1) tooClose = true;
        if (tooClose) continue;
        found.insert(h.controllerIndex);
        relativePoses[h.controllerIndex] = Q;
        debug("Controller ", h.controllerIndex, " detected in image ", h.cameraIndex, " with ", int(h.matchCount),
              " matches. Distance to headset: ", roundAt(3, Q.t.norm()), "m (residual: ", h.residualSum, "px²)");
        Constraints& list = constraints[h.controllerIndex];
        const Leds& pattern = leds[h.controllerIndex];
        for (std::size_t i = 0; i < h.ledToBlob.size() && i < pattern.size(); ++i) {
            const int j = h.ledToBlob[i];
            if (j < 0) continue;
            Constraint k;
            k.point = pattern[i].position;
            k.pixel = data[h.cameraIndex].blobs[std::size_t(j)].center;
            // Stores the camera's address, not a copy, so the constraint is usable only while that
            // camera exists.
            k.camera = &camera;
            k.cameraIndex = std::int32_t(h.cameraIndex);
            k.ledIndex = std::int32_t(i);
            list.push_back(k);
        }
    }
    for (const ControllerData& c : lost)
        if (!found.count(c.index)) debug("Controller ", c.index, " not found");
}

}  // namespace ctrl
