// The EuRoC excerpt as the localisation tests read it: rig, ground truth, stereo pairs with their
// features, the first pair the ground truth covers, and local maps of pairs at their true poses.
#pragma once

#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_local_map.h"

#include <filesystem>
#include <vector>

namespace loc_test {

struct Euroc {
    wq::test::EurocRig rig;
    wq::test::EurocGroundTruth truth;
    std::vector<wq::test::EurocStereo> pairs;
    std::size_t f0 = 0;  // first pair the ground truth covers

    explicit Euroc(const std::filesystem::path& mav0)
        : rig(wq::test::read_euroc_rig(mav0)), truth(wq::test::EurocGroundTruth::read(mav0)) {
        for (const auto& files : wq::test::euroc_pairs(mav0)) pairs.push_back(wq::test::read_euroc_stereo(files));
        while (f0 < pairs.size() && pairs[f0].time < truth.begin_time()) ++f0;
    }
    // One past the last pair the ground truth covers.
    std::size_t end() const {
        std::size_t e = f0;
        while (e < pairs.size() && pairs[e].time <= truth.end_time()) ++e;
        return e;
    }
    fq::Transform_<double> body(std::size_t k) const { return truth.pose_at(pairs[k].time); }
    LocalBase base(std::size_t first, std::size_t count) const {
        std::vector<const wq::test::EurocStereo*> views;
        std::vector<fq::Transform_<double>> poses;
        for (std::size_t k = first; k < first + count; ++k) views.push_back(&pairs[k]), poses.push_back(body(k));
        return wq::test::euroc_local_base(rig, views, poses);
    }
};

}  // namespace loc_test
