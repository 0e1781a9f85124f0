// Detector smoothing: the kernel table, the 3x3 filter in both forms against each other and
// against cv::filter2D, blur of frames and frame sets, and the application's smoothing function.
#include "features_test_support.h"

#include "slam/features/detection_hooks.h"
#include "slam/features/detector_blur.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <random>
#include <sstream>

namespace {

using namespace features_test;

cv::Mat run_sse(const cv::Mat& src, int k) {
    // The fill of 77 makes any pixel the filter fails to write stand out. The argument 8 is the
    // shift that divides by 256, the sum of each kernel's weights.
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(77));
    do_gaussian3x3_sse_u16(src.data, dst.data, get_kernels()[std::size_t(k)].data(), 8,
                           unsigned(src.cols), unsigned(src.rows));
    return dst;
}

// Takes the same arguments as run_sse, so any difference between two results comes from the filter
// form alone.
cv::Mat run_cref(const cv::Mat& src, int k) {
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(77));
    do_gaussian3x3_cref_u16(src.data, dst.data, get_kernels()[std::size_t(k)].data(), 8,
                            unsigned(src.cols), unsigned(src.rows));
    return dst;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    // Sizes are compared first because a != b needs images of equal size, and empty images count
    // as equal without being counted.
    return a.size() == b.size() && (a.empty() || cv::countNonZero(a != b) == 0);
}

w::Frame frame_of(const cv::Mat& m) {
    w::Frame f;
    f.image = to_fq(m);
    // Index, time and a point are set to recognisable values so that tests can see whether blur
    // carries them over.
    f.index = 2;
    f.time = 1.5;
    f.points.push_back(Eigen::Vector2f(3, 4));
    return f;
}

TEST(BlurKernels, TableAndSelection) {
    // Each row gives corner, edge and middle weight. Four corners, four edges and the middle make
    // 256: for the first row 4 * 19 + 4 * 32 + 52.
    const int expected[9][3] = {{19, 32, 52}, {17, 32, 60}, {15, 32, 68},  {11, 31, 88}, {7, 28, 116},
                                {3, 21, 160}, {1, 11, 208}, {1, 8, 220},   {1, 3, 240}};
    for (int k = 0; k < 9; ++k) {
        const BlurKernel& kernel = select_kernel(k);
        // Comparing addresses shows that the selection returns the table entry itself and not a
        // copy.
        EXPECT_EQ(&kernel, &get_kernels()[std::size_t(k)]);
        int sum = 0;
        for (auto w : kernel) sum += w;
        EXPECT_EQ(sum, 256) << k;
        const int c = expected[k][0], e = expected[k][1], m = expected[k][2];
        EXPECT_EQ(kernel, (BlurKernel{std::uint16_t(c), std::uint16_t(e), std::uint16_t(c),
                                      std::uint16_t(e), std::uint16_t(m), std::uint16_t(e),
                                      std::uint16_t(c), std::uint16_t(e), std::uint16_t(c)}));
    }
    EXPECT_THROW(select_kernel(-1), std::out_of_range);
    EXPECT_THROW(select_kernel(9), std::out_of_range);
    fqMat2 dst;
    // The filter refuses a bad index by throwing, whereas blur skips it and returns the frame.
    EXPECT_THROW(blurfilter_33_11(to_fq(noise_image(8, 8, 1)), dst, 9), std::out_of_range);
}

TEST(BlurFilter, ImpulseConstantAndBorders) {
    struct Case {
        int k, middle, edge, corner;
    };
    // A single 255 spreads as weight * 255, plus 127, shifted right by 8. For kernel 0 the middle
    // is (52 * 255 + 127) >> 8 = 52. For kernel 8 it is (240 * 255 + 127) >> 8 = 239, one below
    // the weight.
    for (const Case& c : {Case{0, 52, 32, 19}, Case{8, 239, 3, 1}}) {
        cv::Mat m(7, 7, CV_8UC1, cv::Scalar(0));
        m.at<std::uint8_t>(3, 3) = 255;
        for (const cv::Mat& out : {run_sse(m, c.k), run_cref(m, c.k), to_cv(blur(frame_of(m), c.k).image)}) {
            EXPECT_EQ(out.at<std::uint8_t>(3, 3), c.middle);
            for (auto [dy, dx] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
                EXPECT_EQ(out.at<std::uint8_t>(3 + dy, 3 + dx), c.edge);
            for (auto [dy, dx] : {std::pair{-1, -1}, {1, 1}, {1, -1}, {-1, 1}})
                EXPECT_EQ(out.at<std::uint8_t>(3 + dy, 3 + dx), c.corner);
        }
    }
    for (int k = 0; k < 9; ++k) {
        for (int v : {0, 1, 128, 254, 255}) {
            // Because the weights sum to 256, a flat image gives (256 * v + 127) >> 8 = v and must
            // come back unchanged. At v = 255 the sum is 65407, which still fits in 16 bits. The
            // width of 37 is not a multiple of 8 or 16, so the end of each row is covered too.
            const cv::Mat flat(21, 37, CV_8UC1, cv::Scalar(v));
            EXPECT_TRUE(same(run_sse(flat, k), flat)) << k << " " << v;
            EXPECT_TRUE(same(run_cref(flat, k), flat)) << k << " " << v;
        }
        const cv::Mat noise = noise_image(45, 19, unsigned(k));
        const cv::Mat out = to_cv(blur(frame_of(noise), k).image);
        // The outermost rows and columns lack a full 3 x 3 neighbourhood and are copied from the
        // source.
        EXPECT_TRUE(same(out.row(0), noise.row(0)));
        EXPECT_TRUE(same(out.row(noise.rows - 1), noise.row(noise.rows - 1)));
        EXPECT_TRUE(same(out.col(0), noise.col(0)));
        EXPECT_TRUE(same(out.col(noise.cols - 1), noise.col(noise.cols - 1)));
    }
}

TEST(BlurFilter, VectorisedEqualsReferenceOnEverySize) {
    // Exact-size buffers, so the address sanitizer sees any read past the image.
    for (int h = 1; h <= 40; ++h)
        for (int w = 1; w <= 40; ++w) {
            // The seed differs for each size, as h stays below 41. Widths or heights of 1 and 2
            // have no inner pixel at all, so only the border copy is at work there.
            const cv::Mat src = noise_image(w, h, unsigned(w * 41 + h));
            std::vector<std::uint8_t> in(src.data, src.data + w * h), a(std::size_t(w * h)),
                b(std::size_t(w * h));
            // Cycles through all nine kernels as the sizes change.
            const int k = (w + h) % 9;
            do_gaussian3x3_sse_u16(in.data(), a.data(), get_kernels()[std::size_t(k)].data(), 8,
                                   unsigned(w), unsigned(h));
            do_gaussian3x3_cref_u16(in.data(), b.data(), get_kernels()[std::size_t(k)].data(), 8,
                                    unsigned(w), unsigned(h));
            ASSERT_EQ(a, b) << w << "x" << h;
        }
}

TEST(BlurFilter, InteriorAgainstOpenCvFilter2D) {
    for (int k = 0; k < 9; ++k) {
        const cv::Mat src = texture_image(97, 53, unsigned(k)) + noise_image(97, 53, 9) / 4;
        const BlurKernel& kernel = get_kernels()[std::size_t(k)];
        cv::Mat weights(3, 3, CV_32F);
        for (int i = 0; i < 9; ++i) weights.at<float>(i / 3, i % 3) = float(kernel[std::size_t(i)]);
        cv::Mat sums, scaled;
        // Unscaled sums stay at or below 65280, which a float holds exactly, so they can serve as
        // exact integers below.
        cv::filter2D(src, sums, CV_32F, weights);
        cv::filter2D(src, scaled, CV_8U, weights / 256.0f);
        const cv::Mat out = run_sse(src, k);
        // Only inner pixels are compared: OpenCV extends the image past its border, while the
        // filter copies the border.
        for (int y = 1; y < src.rows - 1; ++y)
            for (int x = 1; x < src.cols - 1; ++x) {
                const int s = int(sums.at<float>(y, x));
                // Adding 127 before the shift rounds to nearest with halves going down: a sum of
                // 384, which is 1.5, gives 511 >> 8 = 1, and 385 gives 2.
                ASSERT_EQ(out.at<std::uint8_t>(y, x), (s + 127) >> 8) << k << " " << x << "," << y;
                // OpenCV does its own rounding when it scales, so a difference of one grey level
                // is allowed.
                ASSERT_LE(std::abs(out.at<std::uint8_t>(y, x) - scaled.at<std::uint8_t>(y, x)), 1);
            }
    }
}

TEST(BlurFilter, ReferenceFormShiftAndSaturation) {
    const cv::Mat src = noise_image(9, 7, 3);
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(5));
    const std::uint16_t* kernel = get_kernels()[0].data();
    // A shift of 32 is refused before anything is written, which the untouched fill of 5 confirms.
    EXPECT_THROW(do_gaussian3x3_cref_u16(src.data, dst.data, kernel, 32, 9, 7), std::invalid_argument);
    EXPECT_EQ(cv::countNonZero(dst != 5), 0);
    // A shift of 0 clamps every inner pixel to 255.
    do_gaussian3x3_cref_u16(src.data, dst.data, kernel, 0, 9, 7);
    // The rectangle is the 7 x 5 interior of the 9 x 7 image; border pixels are copied and do not
    // saturate.
    EXPECT_EQ(cv::countNonZero(dst(cv::Rect(1, 1, 7, 5)) != 255), 0);
}

TEST(BlurFilter, FilterIntoADestinationImage) {
    const cv::Mat src = noise_image(50, 30, 5);
    // Starts out empty, so the first call has to allocate it and set its size.
    fqMat2 dst;
    const Captured cap = capture(fq::log::DEV, [&] { blurfilter_33_11(to_fq(src), dst, 4); });
    EXPECT_EQ(count_of(cap.log, "DEV: Using SSE Gaussian blur\n"), 1) << cap.log;
    ASSERT_EQ(dst.cols, 50);
    ASSERT_EQ(dst.rows, 30);
    // The cv::Mat only wraps dst's buffer, so it must not be used after dst is gone.
    EXPECT_TRUE(same(cv::Mat(30, 50, CV_8UC1, dst.data.get()), run_sse(src, 4)));
    // An allocated destination of the right size is filled in place.
    const std::uint8_t* buffer = dst.data.get();
    blurfilter_33_11(to_fq(src), dst, 0);
    EXPECT_EQ(dst.data.get(), buffer);
    EXPECT_TRUE(same(cv::Mat(30, 50, CV_8UC1, dst.data.get()), run_sse(src, 0)));
}

TEST(Blur, CopiesTheFrameAndLeavesItUnchanged) {
    const cv::Mat src = noise_image(33, 17, 4);
    const w::Frame frame = frame_of(src);
    const std::uint8_t* pixels = frame.image.data.get();
    const w::Frame out = blur(frame, 2);
    // The result must have its own buffer; filtering in place would change the caller's frame and
    // feed smoothed pixels into later windows.
    EXPECT_NE(out.image.data.get(), pixels);
    EXPECT_TRUE(same(to_cv(frame.image), src));
    EXPECT_TRUE(same(to_cv(out.image), run_sse(src, 2)));
    EXPECT_EQ(out.index, 2u);
    EXPECT_EQ(out.time, 1.5);
    EXPECT_EQ(out.points, frame.points);

    // Covers both sides of the valid range 0..8, with 9 as the first index past the table.
    for (int k : {-1, 9, 100}) {
        w::Frame skipped;
        const Captured cap = capture(fq::log::DEV, [&] { skipped = blur(frame, k); });
        EXPECT_EQ(count_of(cap.log, "DEV: Gaussian blur skipped, kernel = " + std::to_string(k) + "\n"), 1);
        EXPECT_TRUE(same(to_cv(skipped.image), src));
    }
    // An image of another element type is not smoothed (one byte per pixel would not cover it).
    w::Frame floats = frame;
    floats.image.type = 5;
    // The pointer is that of the original frame: copying a frame shares its pixels, and a skipped
    // blur hands the same buffer back.
    EXPECT_EQ(blur(floats, 0).image.data.get(), pixels);
    // A frame without pixels passes through and stays without them.
    EXPECT_EQ(blur(w::Frame(), 0).image.data, nullptr);
}

TEST(Blur, FrameSetUsesKernelZero) {
    w::Frames set;
    // Two sizes, so that each output has to be matched with its own input frame.
    set.frames = {frame_of(noise_image(20, 10, 1)), frame_of(noise_image(30, 12, 2))};
    set.capture_id = 42;
    const w::Frames out = blur(set);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.capture_id, 42);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(same(to_cv(out.frames[i].image), run_sse(to_cv(set.frames[i].image), 0)));
}

// The smoothing slot can be set once per process, so these checks run in a child process. The
// child writes what failed to standard error and exits with the number of failures.
TEST(BlurHook, ApplicationFunctionIsUsedAndSetOnce) {
    // Holds the whole check and ends in _exit, so the locals that the stored function refers to
    // are still alive whenever blur calls it.
    auto child = [] {
        std::ostringstream failures;
        int failed = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) {
                failures << "failed: " << what << "\n";
                ++failed;
            }
        };
        const cv::Mat src = noise_image(40, 20, 6);
        const w::Frame frame = frame_of(src);
        const std::uint8_t* frame_pixels = frame.image.data.get();
        const std::uint8_t* seen = nullptr;
        bool copy_matches = false;
        check(!get_apply_blur_function(), "empty at start");
        // Records the pointer it was given and whether the pixels match the source, then inverts
        // them. Inversion is a result that smoothing would not give, so the output shows that this
        // function ran.
        check(set_apply_blur_function([&](std::uint8_t* p, int w, int h) {
                  seen = p;
                  copy_matches = w == 40 && h == 20 && std::equal(p, p + w * h, src.data);
                  for (int i = 0; i < w * h; ++i) p[i] = std::uint8_t(255 - p[i]);
              }),
              "first set");
        check(bool(get_apply_blur_function()), "getter after set");
        const Captured cap = capture(fq::log::DEV, [&] {
            // The refused function does nothing, so had it replaced the first one, the later
            // comparison with the inverted source would fail.
            check(!set_apply_blur_function([](std::uint8_t*, int, int) {}), "second set refused");
        });
        check(count_of(cap.log, "ERROR: ApplyBlurFunctor is already defined\n") == 1, "ERROR line");
        w::Frame a, b;
        const Captured used = capture(fq::log::DEV, [&] { a = blur(frame, 3); });
        check(count_of(used.log, "DEV: Using Gaussian blur from functor\n") == 1, "DEV line");
        check(seen != nullptr && seen != frame_pixels && copy_matches, "function gets a copy");
        // Another kernel index with the same frame: equal results show that the index has no
        // influence once a function is set.
        b = blur(frame, 7);
        check(same(to_cv(a.image), to_cv(b.image)), "k not used");
        check(same(to_cv(a.image), 255 - src), "first function stays");
        check(same(to_cv(frame.image), src), "frame unchanged");
        // The index is checked before the function is considered, so 9 returns the source pixels
        // and not inverted ones.
        check(same(to_cv(blur(frame, 9).image), src), "kernel outside 0..8 still skips");
        std::cerr << failures.str();
        std::cerr.flush();
        // The exit status is the failure count, so the parent's expected status of 0 means that
        // all checks held.
        _exit(failed);
    };
    // A child started afresh, not a fork: a fork of this process can inherit a lock held by one
    // of its worker threads (the sanitizers' allocators take no care of forks) and hang.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "") << "failed checks, listed on standard error";
}

}  // namespace
