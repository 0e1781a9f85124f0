#include "slam/surface/backtrack.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace sr {

namespace {

constexpr float kUnreached = std::numeric_limits<float>::max();
constexpr float kStep = 0.7f;

int roundHalfAway(float v) {
    // Beyond int the value is garbage anyway; it is only printed then, never used to read.
    if (!(std::fabs(v) < 1e9f)) return INT_MIN;
    return int(std::lround(v));
}

Eigen::Vector2i roundPixel(const Eigen::Vector2f& p) { return {roundHalfAway(p.x()), roundHalfAway(p.y())}; }

// The 3×3 block around the pixel lies inside the image.
bool interior(const Image<const float>& a, const Eigen::Vector2i& q) {
    return a.data && q.x() >= 1 && q.y() >= 1 && q.x() <= a.width - 2 && q.y() <= a.height - 2;
}

// One write per block, so that lines of concurrent writers do not interleave mid-line.
void emit(const std::ostringstream& text) { std::cerr << text.str() << std::flush; }

// Rows are y − 1, y, y + 1 and columns x − 1, x, x + 1: the middle row holds left, centre, right
// and the middle column up, centre, down.
void writeNeighbourhood(const Image<const float>& a, const Eigen::Vector2i& q) {
    Eigen::Matrix3f m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = a(q.x() + c - 1, q.y() + r - 1);
    std::ostringstream text;
    text << m << "\n";
    emit(text);
}

void writeStuck(const Eigen::Vector2f& p, const Eigen::Vector2f& d) {
    char line[512];
    std::snprintf(line, sizeof line, "Backtracking stuck at: %f %f because gradient is: %f %f\n", double(p.x()),
                  double(p.y()), double(d.x()), double(d.y()));
    std::cerr << line << std::flush;
}

// The direction of one smooth step at p: the gradient, else away from the smallest neighbour.
bool stepDirection(const Image<const float>& a, const Eigen::Vector2f& p, Eigen::Vector2f& d) {
    if (gradient4(a, p, d)) return true;
    const Eigen::Vector2i q = roundPixel(p);
    Eigen::Vector2i next;
    if (!smallestNeighbor(a, q, next)) return false;
    d = (q - next).cast<float>().normalized();
    return true;
}

long stepLimit(const Image<const float>& a) { return 4L * (long(a.width) + long(a.height)); }

}  // namespace

bool gradient4(const Image<const float>& a, const Eigen::Vector2f& p, Eigen::Vector2f& dir) {
    const Eigen::Vector2i q = roundPixel(p);
    if (!interior(a, q)) return false;
    writeNeighbourhood(a, q);
    const float right = a(q.x() + 1, q.y());
    const float left = a(q.x() - 1, q.y());
    const float down = a(q.x(), q.y() + 1);
    const float up = a(q.x(), q.y() - 1);
    if (right >= kUnreached || left >= kUnreached || down >= kUnreached || up >= kUnreached) return false;
    const float gx = float((right - left) * 0.5);
    const float gy = float((down - up) * 0.5);
    std::ostringstream text;
    text << "grad " << gx << " " << gy << "\n";
    emit(text);
    if (!std::isfinite(gx) || !std::isfinite(gy) || (gx == 0.0f && gy == 0.0f)) return false;
    // hypot: a tiny gradient whose squares underflow still has a length.
    const float length = std::hypot(gx, gy);
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    dir = Eigen::Vector2f(gx / length, gy / length);
    return true;
}

bool smallestNeighbor(const Image<const float>& a, const Eigen::Vector2i& p, Eigen::Vector2i& next) {
    if (!interior(a, p)) return false;
    writeNeighbourhood(a, p);
    float best = a(p.x(), p.y());
    Eigen::Vector2i chosen = p;
    bool taken = false;
    const Eigen::Vector2i order[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (const Eigen::Vector2i& o : order) {
        const Eigen::Vector2i n = p + o;
        const float v = a(n.x(), n.y());
        if (v < best) {
            best = v;
            chosen = n;
            taken = true;
        }
    }
    if (!taken || !std::isfinite(best)) return false;
    next = chosen;
    return true;
}

bool discreteBacktrack(const Image<const float>& a, const Eigen::Vector2f& start, const Eigen::Vector2f& target,
                       std::vector<Eigen::Vector2f>& path) {
    path.clear();
    path.push_back(start);
    // Each step strictly lowers the arrival value, so the loop ends within width·height steps.
    for (;;) {
        const Eigen::Vector2i q = roundPixel(path.back());
        {
            std::ostringstream text;
            text << "[LINE " << 614 << "] start " << start.transpose() << " | target " << target.transpose()
                 << " | pos " << q.transpose() << "\n";
            emit(text);
        }
        Eigen::Vector2i next;
        if (!smallestNeighbor(a, q, next)) {
            std::ostringstream text;
            text << "Backtracking stuck at: " << q.x() << " " << q.y() << " Next is: " << q.x() << " " << q.y()
                 << "\n";
            emit(text);
            return false;
        }
        {
            std::ostringstream text;
            text << "[LINE " << 628 << "] start " << start.transpose() << " | target " << target.transpose()
                 << " | next " << next.transpose() << "\n";
            emit(text);
        }
        path.push_back(next.cast<float>());
        if ((path.back() - target).squaredNorm() < 1.0f) break;
    }
    path.push_back(target);
    return true;
}

namespace {

// Both smooth forms: towards target when it is given, else up to the first position whose pixel
// holds stopValue, refusing steps towards larger rows.
bool smoothWalk(const Image<const float>& a, const Eigen::Vector2f& start, const Eigen::Vector2f* target,
                float stopValue, std::vector<Eigen::Vector2f>& path) {
    path.clear();
    path.push_back(start);
    Eigen::Vector2f p = start;
    Eigen::Vector2f d = Eigen::Vector2f::Zero();
    const long limit = stepLimit(a);
    for (long step = 0;; ++step) {
        {
            std::ostringstream text;
            text << "[LINE " << (target ? 508 : 560) << "] start " << start.transpose();
            if (target) text << " | target " << target->transpose();
            text << " | pos " << p.transpose() << "\n";
            emit(text);
        }
        Eigen::Vector2f next;
        if (step >= limit || !stepDirection(a, p, next)) {
            writeStuck(p, d);
            return false;
        }
        if (!target && next.y() < 0.0f) return false;
        d = next;
        p -= kStep * d;
        {
            std::ostringstream text;
            text << "[LINE " << (target ? 532 : 588) << "] start " << start.transpose();
            if (target) text << " | target " << target->transpose();
            text << " | gradient " << d.transpose() << "\n";
            emit(text);
        }
        path.push_back(p);
        if (target) {
            if ((p - *target).squaredNorm() < 1.0f) {
                path.push_back(*target);
                return true;
            }
            continue;
        }
        // The step left a pixel of the interior by at most 0.7 px, so its pixel is in the image.
        const Eigen::Vector2i q = roundPixel(p);
        if (q.x() >= 0 && q.y() >= 0 && q.x() < a.width && q.y() < a.height && a(q.x(), q.y()) == stopValue)
            return true;
    }
}

}  // namespace

bool smoothBacktrack(const Image<const float>& a, const Eigen::Vector2f& start, const Eigen::Vector2f& target,
                     std::vector<Eigen::Vector2f>& path) {
    return smoothWalk(a, start, &target, 0.0f, path);
}

bool smoothBacktrack(const Image<const float>& a, const Eigen::Vector2f& start, float stopValue,
                     std::vector<Eigen::Vector2f>& path) {
    return smoothWalk(a, start, nullptr, stopValue, path);
}

}  // namespace sr
