// Multiview keyframes from EuRoC-layout recordings: the rig's PDM cameras turned into unwarpers
// and pinhole cameras, and a stereo pair read, unwarped and given its horizontal gradients.
#pragma once

#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/image_conversions.h"
#include "slam/surface/image_unwarpper.h"
#include "slam/surface/multiview.h"
#include "tests/support/euroc_rig.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>
#include <utility>

namespace wq::test {

// The arguments of one multiview depth call.
struct MultiviewInputs {
    std::vector<sr::CameraInImu> cameras;
    sr::MultiviewPreProcessingConfig settings;
    sr::MultiviewKeyframes keyframes;
    sr::MultiviewPoints points;
    PoseGraph graph;
    ResultLoc result;
    std::int32_t id = -1;
};

// One unwarper per rig camera into settings.unwarpers, and the cameras (camera to body) with
// the unwarped pinhole models.
inline std::vector<sr::CameraInImu> unwarped_rig(const EurocRig& rig, sr::MultiviewPreProcessingConfig& settings) {
    std::vector<sr::CameraInImu> cameras;
    for (const auto& camera : rig.cameras) {
        const auto model = fq::CameraModel_<double>::create(fq::CameraModel_<double>::Type::PDM, camera.values);
        settings.unwarpers.emplace_back(model, 0.0);
        cameras.push_back(sr::CameraInImu{camera.T_BS.cast<float>(), settings.unwarpers.back().model()});
    }
    return cameras;
}

// The keyframe of a pair of image files at the given body pose.
inline std::shared_ptr<sr::Keyframe> unwarped_keyframe(const std::pair<std::filesystem::path, std::filesystem::path>& pair,
                                                       const sr::MultiviewPreProcessingConfig& settings,
                                                       const w::PoseT& bodyPose, std::int32_t id) {
    auto kf = std::make_shared<sr::Keyframe>();
    kf->id = id;
    kf->bodyPose = bodyPose;
    for (int c = 0; c < 2; ++c) {
        const cv::Mat img = cv::imread((c == 0 ? pair.first : pair.second).string(), cv::IMREAD_GRAYSCALE);
        sr::Image<std::uint8_t> raw(img.cols, img.rows);
        for (int y = 0; y < img.rows; ++y) std::copy(img.ptr<std::uint8_t>(y), img.ptr<std::uint8_t>(y) + img.cols, raw.row(y));
        const sr::Image<std::uint8_t> unwarped = settings.unwarpers[std::size_t(c)].unwarp(raw);
        kf->images.push_back(unwarped);
        kf->gradients.push_back(sr::gradX(unwarped));
    }
    return kf;
}

}  // namespace wq::test
