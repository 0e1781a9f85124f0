// The rig recalibration over pixel correspondences taken from the input: entries of a match store
// (camera pair, then up to 64 pixel pairs of raw doubles: NaN, infinities and pixels outside the
// image included) on a rig of two Kannala-Brandt cameras and one pinhole camera. refine runs in the
// scratch folder (it writes "calib.txt"); keys outside the rig must throw std::out_of_range with
// the rig unchanged, and every value of the rig must stay finite.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/optimization/recalibration.h"

#include <cmath>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

namespace wq::fuzz {

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

namespace {

UCM make_ucm(fq::CameraModel_<double>::Type type, const std::vector<double>& values) {
    auto md = fq::CameraModel_<double>::create(type, std::span<const double>(values));
    const std::vector<float> vf(values.begin(), values.end());
    auto mf = fq::CameraModel_<float>::create(static_cast<fq::CameraModel_<float>::Type>(type),
                                              std::span<const float>(vf));
    return UCM(md, mf, type);
}

MultiCameras make_rig() {
    using Type = fq::CameraModel_<double>::Type;
    const UCM kb = make_ucm(Type::KBCM, {640, 480, 300, 300, 320, 240, 0.02, -0.01, 0.002, -0.0005});
    const UCM pinhole = make_ucm(Type::PINHOLE, {640, 480, 300, 300, 320, 240});
    MultiCameras rig;
    for (int c = 0; c < 3; ++c)
        rig.cameras.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1 * c, 0, 0)),
                                 c < 2 ? kb : pinhole);
    return rig;
}

bool finite(const MultiCameras& rig) {
    for (const Camera& c : rig.cameras) {
        if (!c.R.allFinite() || !c.t.allFinite()) return false;
        for (const double v : c.ucm.model_d()->data())
            if (!std::isfinite(v)) return false;
    }
    return true;
}

bool same(const MultiCameras& a, const MultiCameras& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.cameras[i].R != b.cameras[i].R || a.cameras[i].t != b.cameras[i].t) return false;
        const auto da = a.cameras[i].ucm.model_d()->data(), db = b.cameras[i].ucm.model_d()->data();
        if (!std::equal(da.begin(), da.end(), db.begin(), db.end())) return false;
    }
    return true;
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool byte(std::uint8_t& out) {
        if (pos_ >= size_) return false;
        out = data_[pos_++];
        return true;
    }
    bool value(double& out) {
        if (size_ - pos_ < sizeof(double)) return false;
        std::memcpy(&out, data_ + pos_, sizeof(double));
        pos_ += sizeof(double);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

// Input: entry count (low two bits), then per entry: first camera, second camera (signed bytes),
// pair count (at most 64), and per pair four doubles (pixel in the first camera, in the second).
void runInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    std::uint8_t count = 0;
    if (!in.byte(count)) return;
    RecalibrateRotationFromMatches store;
    for (int e = 0; e < (count & 3); ++e) {
        std::uint8_t a = 0, b = 0, n = 0;
        if (!in.byte(a) || !in.byte(b) || !in.byte(n)) break;
        auto& entry = store.overlap_matches[{int(static_cast<std::int8_t>(a)), int(static_cast<std::int8_t>(b))}];
        for (int i = 0; i < (n & 63); ++i) {
            double v[4];
            if (!in.value(v[0]) || !in.value(v[1]) || !in.value(v[2]) || !in.value(v[3])) break;
            entry.first.emplace_back(v[0], v[1]);
            entry.second.emplace_back(v[2], v[3]);
        }
    }

    const MultiCameras start = make_rig();
    MultiCameras rig = start;
    runInScratchFolder("unused", nullptr, 0, [&] {
        try {
            store.refine(rig);
        } catch (const std::out_of_range&) {
            if (!same(rig, start)) finding("a refused store changed the rig");
        }
    });
    if (!finite(rig)) finding("refine left a non-finite value in the rig");
}

}  // namespace wq::fuzz
