// Test tools of the corner detection tests: images between OpenCV and fqMat, synthetic fixtures,
// the recorded camera frames, a brute-force segment test, and capture of log lines and standard
// output.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/impl/log/logger.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace features_test {

// A copy of an 8-bit single-channel image.
inline fqMat to_fq(const cv::Mat& m) {
    CV_Assert(m.type() == CV_8UC1);
    const cv::Mat c = m.isContinuous() ? m : m.clone();
    fqMat out;
    out.create_by_copy(c.rows, c.cols, 0, c.data);
    return out;
}

inline cv::Mat to_cv(const fqMat& m) {
    cv::Mat out(m.rows, m.cols, CV_8UC1);
    if (m.rows > 0 && m.cols > 0) std::copy_n(m.data.get(), std::size_t(m.rows) * m.cols, out.data);
    return out;
}

inline cv::Mat noise_image(int width, int height, unsigned seed) {
    cv::Mat m(height, width, CV_8UC1);
    std::mt19937 rng(seed);
    for (int i = 0; i < m.rows * m.cols; ++i) m.data[i] = std::uint8_t(rng() & 0xFF);
    return m;
}

// Smoothed noise of a wider grain, with plenty of corners of moderate contrast.
inline cv::Mat texture_image(int width, int height, unsigned seed) {
    cv::Mat m = noise_image(width / 4 + 1, height / 4 + 1, seed);
    cv::Mat big;
    cv::resize(m, big, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(big, big, cv::Size(3, 3), 0);
    return big;
}

inline cv::Mat checkerboard_image(int width, int height, int square, int dark, int light) {
    cv::Mat m(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<std::uint8_t>(y, x) = std::uint8_t(((x / square + y / square) % 2) ? light : dark);
    return m;
}

// Named fixtures at one size.
inline std::vector<std::pair<std::string, cv::Mat>> synthetic_images(int width, int height) {
    return {{"noise", noise_image(width, height, 7)},
            {"texture", texture_image(width, height, 11)},
            {"checkerboard", checkerboard_image(width, height, 13, 40, 200)},
            {"fine_checkerboard", checkerboard_image(width, height, 5, 90, 140)}};
}

inline std::filesystem::path euroc_folder() {
    return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0/cam0/data";
}

inline std::vector<std::filesystem::path> euroc_frames() {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(euroc_folder())) return files;
    for (const auto& e : std::filesystem::directory_iterator(euroc_folder()))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

using PixelSet = std::set<std::pair<int, int>>;  // (x, y)

inline PixelSet to_set(const w::Points2f& points) {
    PixelSet s;
    for (const auto& p : points) s.insert({int(p.x()), int(p.y())});
    return s;
}

inline PixelSet in_columns(const PixelSet& s, int first, int last) {
    PixelSet out;
    for (const auto& p : s)
        if (p.first >= first && p.first <= last) out.insert(p);
    return out;
}

// The 9-of-16 segment test with strict comparisons, written out: 9 consecutive circle points all
// brighter than v + t, or all darker than v - t.
inline bool brute_corner(const std::uint8_t* p, int stride, int t) {
    static const int circle[16][2] = {{0, 3},  {1, 3},  {2, 2},   {3, 1},   {3, 0},  {3, -1},
                                      {2, -2}, {1, -3}, {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                      {-3, 0}, {-3, 1}, {-2, 2},  {-1, 3}};
    const int v = p[0];
    for (int start = 0; start < 16; ++start) {
        bool bright = true, dark = true;
        for (int k = 0; k < 9; ++k) {
            const int c = start + k;
            const int q = p[circle[c % 16][0] + circle[c % 16][1] * stride];
            bright = bright && q > v + t;
            dark = dark && q < v - t;
        }
        if (bright || dark) return true;
    }
    return false;
}

inline bool row_major(const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
    return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
}

// Sets the console log level for its lifetime.
class ConsoleLevel {
public:
    explicit ConsoleLevel(int level)
        : saved_(fq::log::priv::loggerStaticsSingleton().console_level.exchange(level)) {}
    ~ConsoleLevel() { fq::log::priv::loggerStaticsSingleton().console_level = saved_; }

private:
    int saved_;
};

// The log lines (written to standard error) and the standard output of a piece of code, with the
// console log level set to `level`.
struct Captured {
    std::string log;
    std::string out;
};
template <typename F>
Captured capture(int level, F&& body) {
    ConsoleLevel console(level);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    body();
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.log = testing::internal::GetCapturedStderr();
    return c;
}

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

}  // namespace features_test
