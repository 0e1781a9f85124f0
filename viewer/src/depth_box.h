// The averaging box of the depth views (ToF and SGBM): its corner and size in image pixels as the
// GUI thread sets them, read by the stream thread as one snapshot, and the sum over its part
// inside a frame.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

struct DepthBox {
    int x = 0;
    int y = 0;
    int width = 50;
    int height = 50;
};

// A DepthBox written field by field on one thread and read whole on another.
class GuardedDepthBox {
public:
    void setX(int x) { set(&DepthBox::x, x); }
    void setY(int y) { set(&DepthBox::y, y); }
    void setWidth(int width) { set(&DepthBox::width, width); }
    void setHeight(int height) { set(&DepthBox::height, height); }
    DepthBox snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_box;
    }

private:
    void set(int DepthBox::*field, int value) {
        std::lock_guard lock(m_mutex);
        m_box.*field = value;
    }
    mutable std::mutex m_mutex;
    DepthBox m_box;
};

// Sum of the values of the box's part inside a w × h frame and the count of those that are not 0;
// false when the box and the frame do not overlap. value(i) reads pixel i of the frame.
template <typename Sum, typename Read>
bool sumInsideBox(const DepthBox& box, int w, int h, Read value, Sum& sum, long long& nonZero) {
    const int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
    const int x1 = static_cast<int>(std::min<long long>(w, static_cast<long long>(box.x) + box.width));
    const int y1 = static_cast<int>(std::min<long long>(h, static_cast<long long>(box.y) + box.height));
    if (x0 >= x1 || y0 >= y1) return false;
    sum = Sum{};
    nonZero = 0;
    for (int r = y0; r < y1; ++r)
        for (int c = x0; c < x1; ++c) {
            const auto v = value(static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c));
            sum += v;
            nonZero += v != 0;
        }
    return true;
}

// Advances a process-wide frame count that is shared by several models; true on every 20th call,
// when the count starts again from 0.
inline bool everyTwentiethFrame(std::atomic<int>& count) {
    int seen = count.load();
    bool due = false;
    do {
        due = seen + 1 >= 20;
    } while (!count.compare_exchange_weak(seen, due ? 0 : seen + 1));
    return due;
}
