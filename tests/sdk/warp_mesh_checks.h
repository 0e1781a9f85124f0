// Comparison of a warp mesh's source positions with an OpenCV map (CV_32FC1 x and y planes), shared
// by the undistortion and rectification mesh tests.
#pragma once

#include <wq/image_warp_mesh.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace wq::test {

// Every position the mesh holds lies within `tolerance` of the map's; where the map falls inside
// the source image by more than `margin` pixels, the mesh must hold one when `completeInside`.
// Returns the number of positions compared.
inline int expectMeshMatchesMap(const ImageWarpMesh& mesh, const cv::Mat& mapX, const cv::Mat& mapY,
                                double tolerance, bool completeInside, double margin = 1e-3) {
    EXPECT_EQ(mesh.width(), mapX.cols);
    EXPECT_EQ(mesh.height(), mapX.rows);
    int compared = 0, failures = 0;
    for (int i = 0; i < mesh.height() && failures < 10; ++i) {
        for (int j = 0; j < mesh.width() && failures < 10; ++j) {
            const auto p = mesh.pixel(j, i);
            const double ex = mapX.at<float>(i, j), ey = mapY.at<float>(i, j);
            if (p[0] == -1.f && p[1] == -1.f) {
                const bool inside = ex > margin && ex < mesh.width() - margin && ey > margin &&
                                    ey < mesh.height() - margin;
                if (completeInside && inside) {
                    ADD_FAILURE() << "no position at (" << j << ", " << i << "), OpenCV " << ex << ", " << ey;
                    ++failures;
                }
                continue;
            }
            ++compared;
            if (std::abs(p[0] - ex) > tolerance || std::abs(p[1] - ey) > tolerance) {
                ADD_FAILURE() << "at (" << j << ", " << i << "): mesh " << p[0] << ", " << p[1] << " OpenCV " << ex
                              << ", " << ey;
                ++failures;
            }
        }
    }
    return compared;
}

}  // namespace wq::test
