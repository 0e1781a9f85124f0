/*
 * Turns raw ToF depth into metres and then into a colour picture, in two independent passes that
 * keep no state between calls. The float metres written by the first are the unit the second
 * expects.
 */
#include "viewer/src/tof_processing.h"

#include "viewer/src/colour_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void tofMillimetresToMetres(const unsigned char* millimetres, std::size_t count, float* metres) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t v;
        std::memcpy(&v, millimetres + 2 * i, 2);
        metres[i] = static_cast<float>(v) / 1000.0f;
    }
}

cv::Mat tofColorize(const cv::Mat& depthM, double minM, double maxM) {
    CV_Assert(depthM.type() == CV_32FC1);
    cv::Mat bgr(depthM.size(), CV_8UC3);
    // The same single-precision scale and offset as an 8-bit convertTo of the depth would use.
    const bool flat = !(maxM != minM);
    // With minM 1 and maxM 3 the scale is 127.5 and the offset -127.5, so 2 m gives 127.5 and
    // takes entry 128.
    const float scale = flat ? 0.0f : static_cast<float>(255.0 / (maxM - minM));
    const float offset = flat ? 0.0f : static_cast<float>(-255.0 * minM / (maxM - minM));
    cv::Vec3b table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = cv::Vec3b(viewer::depthColourTable[i].b, viewer::depthColourTable[i].g, viewer::depthColourTable[i].r);
    for (int r = 0; r < depthM.rows; ++r) {
        const float* in = depthM.ptr<float>(r);
        auto* out = bgr.ptr<cv::Vec3b>(r);
        for (int c = 0; c < depthM.cols; ++c) {
            const float d = in[c];
            int entry = 0;
            // A NaN depth fails this comparison and so takes entry 0.
            if (d > 0.1f && !flat) {
                // Zero metres still goes through the scale: in the 1 to 3 m range it gives -127.5,
                // which saturates to entry 0.
                const float a = d > 9.5f ? 0.0f : d;
                // saturate_cast rounds ties to even, as convertTo does.
                entry = cv::saturate_cast<std::uint8_t>(a * scale + offset);
            }
            out[c] = table[entry];
        }
    }
    return bgr;
}
