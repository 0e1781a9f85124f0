// Outside input into the rig calibration and the legacy UCM record: every truncation and random
// byte corruptions of valid binary forms and raw records, and random flat value lists. Only the
// documented runtime errors may come out, never a crash or a read past the bytes given (the
// sanitizer pass runs these), and a refused input leaves the target as it was.
#include "calib_test_support.h"

#include "slam/cameras/legacy_ucm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace calib_test;

std::vector<Bytes> valid_forms() {
    std::vector<Bytes> forms;
    for (int type : {0, 1, 4, 9, 11}) {
        const CalibrationBuffer b = rig_of(type, 2, -2500).buffer();
        forms.emplace_back(b.first.get(), b.first.get() + b.second);
    }
    StoredCam old;
    old.type = 1;
    old.values = {300, 301, 320, 240, 0.5f, 640, 480};
    forms.push_back(binary_form(0, {old, old}, 4));
    forms.push_back(raw_record({raw_cam(0), raw_cam(1)}, 7));
    forms.push_back(raw_record({raw_cam(0), raw_cam(1), raw_cam(2), raw_cam(3)}, 8));
    return forms;
}

// Loads the bytes into a filled model, through the buffer and through a stream. A refusal must be
// a runtime error and leave the model unchanged; an accepted form must hold cameras whose value
// lists fit their types, and must survive its own round trip.
std::string check_load(const Bytes& bytes) {
    std::string failures;
    const CalibrationXModel before = rig_of(6, 1, 99);
    for (int via_stream = 0; via_stream < 2; ++via_stream) {
        CalibrationXModel m = before;
        bool accepted = false;
        try {
            if (via_stream) {
                std::istringstream is(std::string(bytes.begin(), bytes.end()));
                m.input_binary(is);
            } else {
                m.load_from_buffer(bytes.data(), bytes.size());
            }
            accepted = true;
        } catch (const std::runtime_error&) {
        } catch (const std::exception& e) {
            failures += std::string("unexpected exception ") + e.what() + "\n";
        }
        if (!accepted) {
            if (m.num_cameras() != 1 || m.imu_fisheye_shift_us() != 99 || m.camera(0).k != before.camera(0).k ||
                m.header() != 1)
                failures += "refused load changed the model\n";
            continue;
        }
        for (const CalibrationXModel::Cam& c : m.cameras())
            if (c.k.size() != std::size_t(get_supported_model_size(c.type))) failures += "value count mismatch\n";
        try {
            CalibrationXModel again(0);
            again.load_from_buffer(m.buffer());
            if (again.num_cameras() != m.num_cameras()) failures += "round trip lost cameras\n";
        } catch (const std::exception& e) {
            failures += std::string("round trip failed: ") + e.what() + "\n";
        }
    }
    return failures;
}

class CalibRobustness : public ::testing::Test {
protected:
    // The loops refuse thousands of buffers: their log lines and notes are not wanted here.
    misc_test::LogLevels quiet_{fq::log::NONE, fq::log::NONE};
    misc_test::StreamCapture out_{std::cout};
};

TEST_F(CalibRobustness, EveryTruncation) {
    for (const Bytes& form : valid_forms()) {
        for (std::size_t cut = 0; cut < form.size(); ++cut) {
            // An exact copy on the heap, so that a read past the cut is caught by the sanitizer.
            const Bytes prefix(form.begin(), form.begin() + std::ptrdiff_t(cut));
            const std::string failures = check_load(prefix);
            ASSERT_EQ(failures, "") << "form of " << form.size() << " bytes cut at " << cut;
        }
    }
}

TEST_F(CalibRobustness, RandomCorruptions) {
    std::mt19937 rng(20240611);
    const std::vector<Bytes> forms = valid_forms();
    for (int trial = 0; trial < 4000; ++trial) {
        Bytes bytes = forms[std::size_t(trial) % forms.size()];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % bytes.size();
            // Mostly small changes of count-like fields, sometimes arbitrary bytes.
            bytes[at] = (rng() % 3 == 0) ? std::uint8_t(rng()) : std::uint8_t(bytes[at] + (rng() % 5) - 2);
        }
        if (rng() % 8 == 0) bytes.resize(rng() % (bytes.size() + 1));
        const std::string failures = check_load(bytes);
        ASSERT_EQ(failures, "") << "trial " << trial;
    }
}

TEST_F(CalibRobustness, RandomFlatLists) {
    std::mt19937 rng(7);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -1.0, 1e10, 11.999, 12.0, 255.0, 256.0, -0.5};
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<double> list(rng() % 30);
        for (double& v : list) v = value(rng);
        if (!list.empty()) {
            const unsigned pick = rng() % 4;
            list[0] = pick == 0 ? 1.0 : pick == 1 ? 2.0 : pick == 2 ? value(rng) : specials[rng() % 9];
        }
        if (list.size() > 1) list[1] = rng() % 2 ? double(int(rng() % 16) - 2) : specials[rng() % 9];
        for (double& v : list)
            if (rng() % 20 == 0) v = specials[rng() % 9];

        UCM record;
        record.import_var({2.0, 6.0, 1280, 960, 300, 305, 638, 483, -0.02, 0.004, -0.0012, 0.0001});
        const auto* d = record.model_d().get();
        const auto* f = record.model_f().get();
        bool accepted = false;
        try {
            record.import_var(list);
            accepted = true;
        } catch (const std::runtime_error& e) {
            ASSERT_STREQ(e.what(), "cannot import camera model type");
        }
        if (!accepted || list.empty()) {
            ASSERT_EQ(record.model_d().get(), d) << "trial " << trial;
            ASSERT_EQ(record.model_f().get(), f) << "trial " << trial;
            ASSERT_EQ(int(record.type()), 6);
            continue;
        }
        ASSERT_TRUE(record.model_d() && record.model_f()) << "trial " << trial;
        const std::size_t count = record.model_d()->data().size();
        // An accepted list held every value its model needs.
        ASSERT_GE(list.size(), list[0] == 1.0 ? 8u : 2 + count) << "trial " << trial;
        Eigen::Vector2d p;
        record.project(Eigen::Vector3d(0.1, 0.2, 1.0), p);
        record.raytrace(Eigen::Vector2d(10.0, 20.0));
    }
}

}  // namespace
