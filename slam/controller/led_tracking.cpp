/*
 * Matches the blobs in camera images to a controller's LEDs, given a predicted pose, and corrects
 * the predicted position from the matches. trackController scores the cameras by how well they
 * should see the LEDs, detects blobs in a crop of the best one and pairs them by trying each blob
 * as the image of the best LED. The pairs become constraints for a fit of the translation; a
 * second camera may add more, followed by a second fit. Rotation stays as predicted, and the
 * constraints go back to the caller for refining the full pose.
 */
#include "slam/controller/led_tracking.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/pose_solvers.h"
#include "slam/controller/stage_clock.h"
#include "slam/controller/synthetic_images.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace ctrl {

CameraVisibility cameraVisibility(std::size_t cameraIndex, const UCM& model, const fq::Transform_<double>& G,
                                  const Leds& leds, double visibilityAngle, double ledRadius, int width, int height) {
    CameraVisibility record;
    record.cameraIndex = cameraIndex;
    // Facing is compared by cosine, so a wider angle means a smaller limit: 60° gives 0.5.
    const double minFacing = std::cos(visibilityAngle);
    for (std::size_t k = 0; k < leds.size(); ++k) {
        // G maps camera to controller coordinates, so its inverse, Rᵀ(x − t), brings the LED into
        // the camera frame; the normal, a direction, is only rotated.
        const Eigen::Vector3d p = G.R.transpose() * (leds[k].position - G.t);
        const Eigen::Vector3d n = G.R.transpose() * leds[k].normal;
        if (p.z() < 0) continue;
        const double range = p.norm();
        if (!(range > 0)) continue;
        const Eigen::Vector3d d = p / range;
        const double u = -d.dot(n);
        if (u < minFacing) continue;
        Eigen::Vector2d q;
        if (!model.project(p, q) || isOutsideImage<5>(q, width, height)) continue;
        // The rim point on the plane through p facing the camera, away from the optical axis.
        const Eigen::Vector3d o(0, 0, range / d.z());
        // o lies where that plane meets the optical axis: for p = (3, 0, 4), range is 5, d.z is
        // 0.8 and o = (0, 0, 6.25), so p − o = (3, 0, −2.25) is perpendicular to d.
        const Eigen::Vector3d away = p - o;
        const double awayNorm = away.norm();
        const Eigen::Vector3d b = p + ledRadius * (awayNorm > 0 ? Eigen::Vector3d(away / awayNorm) : away);
        Eigen::Vector2d qb;
        if (!model.project(b, qb) || isOutsideImage<5>(qb, width, height)) continue;
        const double r = (qb - q).norm();
        const double s = M_PI * r * r * std::abs(u);
        // A score of 0 never counts as best, so bestLed can stay −1 although projections has
        // entries; matchProjections then returns 0.
        if (s > record.bestScore) {
            record.bestScore = s;
            record.bestLed = std::int64_t(k);
        }
        record.projections.emplace_back(k, q);
        record.totalScore += s;
    }
    return record;
}

void cropBox(const CameraVisibility& record, double margin, int width, int height, int& x0, int& y0, int& x1,
             int& y1) {
    // Without projections the corners stay infinite and the box comes out inverted, with x0 =
    // width and x1 = 0, so a record needs at least one projection.
    Eigen::Vector2d lo = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector2d hi = -lo;
    for (const auto& [k, q] : record.projections) {
        lo = lo.cwiseMin(q);
        hi = hi.cwiseMax(q);
    }
    // Clamped as a double first, since converting a double outside int's range is undefined.
    const auto clamp = [](double v, int limit) { return int(std::clamp(v, 0.0, double(limit))); };
    x0 = clamp(std::floor(lo.x() - margin), width);
    y0 = clamp(std::floor(lo.y() - margin), height);
    x1 = clamp(std::ceil(hi.x() + margin), width);
    y1 = clamp(std::ceil(hi.y() + margin), height);
}

std::size_t matchProjections(const CameraVisibility& record, const std::vector<Blob>& blobs, std::size_t ledCount,
                             double minGatePixels, std::vector<std::int64_t>& ledToBlob) {
    ledToBlob.assign(ledCount, -1);
    if (record.bestLed < 0) return 0;
    Eigen::Vector2d a = Eigen::Vector2d::Zero();
    for (const auto& [k, q] : record.projections)
        if (std::int64_t(k) == record.bestLed) a = q;
    std::size_t bestCount = 0;
    double bestSum = std::numeric_limits<double>::infinity();
    std::vector<MatchCandidate> candidates;
    std::vector<std::int64_t> leds, blobOwner;
    const double minGate2 = minGatePixels * minGatePixels;
    for (const Blob& anchor : blobs) {
        // A small position error moves all projections by about the same amount, so one shift is
        // tried per blob: with a = (100, 80) and a blob at (107, 78), an LED predicted at (120,
        // 90) is sought at (127, 88).
        const Eigen::Vector2d o = anchor.center - a;
        candidates.clear();
        for (const auto& [k, q] : record.projections) {
            if (k >= ledCount) continue;
            for (std::size_t j = 0; j < blobs.size(); ++j) {
                const double d2 = (blobs[j].center - (q + o)).squaredNorm();
                // Squares are compared: 4 · squaredRadius is the squared diameter. With
                // squaredRadius 9 and a minimum gate of 5 px, the limit is max(36, 25), so 6 px.
                if (d2 <= std::max(4 * blobs[j].squaredRadius, minGate2)) candidates.push_back({d2, k, j});
            }
        }
        // Stable, so equal distances keep LED and then blob order, and the greedy pairing below
        // stays reproducible.
        std::stable_sort(candidates.begin(), candidates.end(), [](const MatchCandidate& x, const MatchCandidate& y) {
            return x.squaredDistance < y.squaredDistance;
        });
        leds.assign(ledCount, -1);
        blobOwner.assign(blobs.size(), -1);
        std::size_t count = 0;
        double sum = 0;
        for (const MatchCandidate& c : candidates) {
            // An LED or blob already taken by a nearer pair is skipped, which keeps the assignment
            // one to one.
            if (leds[c.ledIndex] >= 0 || blobOwner[c.blobIndex] >= 0) continue;
            leds[c.ledIndex] = std::int64_t(c.blobIndex);
            blobOwner[c.blobIndex] = std::int64_t(c.ledIndex);
            ++count;
            sum += std::sqrt(c.squaredDistance);
        }
        if (count >= 3 && (count > bestCount || (count == bestCount && sum < bestSum))) {
            bestCount = count;
            bestSum = sum;
            ledToBlob = leds;
        }
    }
    return bestCount;
}

// On false, constraints is unchanged and relativePose holds the plain prediction; on true,
// constraints has gained at least three matches.
bool Controller::Private::trackController(const std::vector<fqMat>& images, const fq::Transform_<double>& H,
                                          const ControllerData& data, fq::Transform_<double>& relativePose,
                                          Constraints& constraints) const {
    const bool logging = fq::log::is_enabled(fq::log::DEBUG);
    StageLog log(logging ? "Controller[" + std::to_string(data.index) + "]::trackController(): " : "", logging);
    const auto debug = [&](const auto&... parts) {
        if (log.on()) FQ_LOG(fq::log::DEBUG) << log.line(parts...);
    };
    relativePose = w::to_coordinate_system_of(data.pose, H);
    if (data.index >= leds.size() || images.size() > cameras.size()) return false;
    const Leds& pattern = leds[data.index];
    int width = 0, height = 0;
    renderSize(cameras, width, height);

    std::vector<CameraVisibility> records;
    for (std::size_t e = 0; e < images.size(); ++e) {
        const Camera& camera = cameras.camera(e);
        // Places the camera relative to the predicted controller: H and the extrinsic give its
        // world pose, which is then expressed in controller coordinates.
        const fq::Transform_<double> G = w::to_coordinate_system_of(data.pose, camera_to_world(H, camera.extrinsic()));
        records.push_back(cameraVisibility(e, camera.ucm, G, pattern, ledVisibilityAngle, ledRadius, width, height));
    }
    std::stable_sort(records.begin(), records.end(), [](const CameraVisibility& x, const CameraVisibility& y) {
        return x.totalScore > y.totalScore;
    });
    if (!records.empty())
        debug("Predicted best image for matching is ", records[0].cameraIndex, " with ", records[0].projections.size(),
              " visible LEDs", ", ", records[0].bestScore, "px² for most visible LED");
    // Each LED pairs with at most one blob, so fewer than three visible LEDs cannot reach the
    // three matches needed below.
    if (records.empty() || records[0].projections.size() < 3) return false;

    // Blobs of one camera in a crop around its predicted LEDs, in image coordinates; false when
    // the image is smaller than the rig's size.
    std::vector<std::vector<Blob>> blobs(images.size());
    const auto detectAround = [&](const CameraVisibility& record, double margin) {
        int x0, y0, x1, y1;
        cropBox(record, margin, width, height, x0, y0, x1, y1);
        const fqMat& image = images[record.cameraIndex];
        if (image.cols < x1 || image.rows < y1 || !image.data) return false;
        fqMat crop = image.crop(x0, y0, x1, y1);
        int minArea = blobMinArea;
        // Under 3 px², an LED facing the camera squarely has an apparent radius below 1 px, so the
        // crop is enhanced and the minimum blob area set to 2.
        if (record.bestScore < 3) {
            enhanceBlobImage(crop);
            debug("Enhanced image before blob detection");
            minArea = 2;
        }
        std::vector<Blob>& found = blobs[record.cameraIndex];
        detectBlobs(crop, minArea, found);
        // Crop coordinates become image coordinates: with the crop at (90, 60), a blob at (12.5,
        // 7) moves to (102.5, 67).
        for (Blob& b : found) b.center += Eigen::Vector2d(x0, y0);
        debug(found.size(), " blobs detected in image ", record.cameraIndex);
        return true;
    };
    const auto appendConstraints = [&](const CameraVisibility& record, const std::vector<std::int64_t>& ledToBlob) {
        const std::vector<Blob>& found = blobs[record.cameraIndex];
        for (std::size_t k = 0; k < ledToBlob.size(); ++k) {
            if (ledToBlob[k] < 0) continue;
            Constraint c;
            c.point = pattern[k].position;
            c.pixel = found[std::size_t(ledToBlob[k])].center;
            c.camera = &cameras.camera(record.cameraIndex);
            c.cameraIndex = std::int32_t(record.cameraIndex);
            c.ledIndex = std::int32_t(k);
            constraints.push_back(c);
        }
    };

    const CameraVisibility& A = records[0];
    if (!detectAround(A, cropMargin / 2)) return false;
    std::vector<std::int64_t> ledToBlob;
    const std::size_t matched = matchProjections(A, blobs[A.cameraIndex], pattern.size(), minGatePixels, ledToBlob);
    if (matched < 3) {
        debug("matching failed");
        return false;
    }
    appendConstraints(A, ledToBlob);
    Eigen::Vector3d before = relativePose.t;
    // The result is not checked: a failed fit logs an error, and tracking goes on with the pose as
    // it stands.
    registerPositionOnMatches(constraints, relativePose);
    debug("Initial registration: ", matched, " matchings, ", roundAt(1, (relativePose.t - before).norm() * 1000),
          "mm translation");

    const std::size_t firstCount = constraints.size();
    if (useSecondCamera != 0 && records.size() >= 2 && records[1].projections.size() >= 2) {
        const CameraVisibility& B = records[1];
        // B's projections still come from the predicted pose; the anchor search absorbs the shift.
        // Finding nothing here is no failure, as camera A's matches already suffice.
        if (detectAround(B, cropMargin / 3)) {
            const std::size_t more =
                matchProjections(B, blobs[B.cameraIndex], pattern.size(), minGatePixels, ledToBlob);
            if (more >= 3) {
                appendConstraints(B, ledToBlob);
                debug(more, " additional multiview matchings");
            }
        }
    }
    if (constraints.size() > firstCount) {
        before = relativePose.t;
        registerPositionOnMatches(constraints, relativePose);
        debug("Second registration: ", constraints.size(), " constraints, ",
              roundAt(1, (relativePose.t - before).norm() * 1000), "mm translation");
    } else {
        debug("No additional multiview", " constraints found");
    }
    return true;
}

}  // namespace ctrl
