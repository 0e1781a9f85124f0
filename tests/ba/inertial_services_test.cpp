// The mapping services' inertial entries reach the visual-inertial back end.
#include "slam/coordinator/default_services.h"

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "tests/ba/inertial_fixture.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using misc_test::StreamCapture;

// Each block runs one entry on its own copy of the map and looks for a trace that entry leaves: a
// log line, resized bias series or an exception text.
TEST(MappingServicesInertial, EntriesReachTheBackEnd) {
    const MappingServices services = default_mapping_services();
    // A fatal assertion ends the test here, so an unset entry is never called below.
    ASSERT_TRUE(services.optimise_incremental_with_inertial);
    ASSERT_TRUE(services.optimise_incremental_with_inertial_bias_pre_int);
    ASSERT_TRUE(services.optimise_inertial);

    inertial_test::InertialMap m(inertial_test::sized(4, 300));
    const PoseGraph graph(m.map);
    const Config config = inertial_test::inertial_config();
    {
        Solution map = m.map;
        std::atomic<bool> off{false};
        LogLevels levels(fq::log::DEV, fq::log::NONE);
        StderrCapture capture;
        // The flag passed is false, and the message expected on stderr reports that state.
        services.optimise_incremental_with_inertial(map, config, graph, off);
        EXPECT_NE(capture.text().find("optimise_incremental_with_inertial_pre_int with !enable"), std::string::npos);
    }
    {
        Solution map = m.map;
        // The fixture adds one walk entry per keyframe, so this leaves 3 gyro entries against 4
        // accelerometer ones; both must be 4 after the call.
        map.gyro_bias_walk.pop_back();
        StreamCapture quiet(std::cout);
        services.optimise_incremental_with_inertial_bias_pre_int(map, config, graph);
        EXPECT_EQ(map.gyro_bias_walk.size(), 4u);
        EXPECT_EQ(map.accel_bias_walk.size(), 4u);  // stepped, then cut back to one per keyframe
    }
    {
        Solution map = m.map;
        // Two poses are one short of the three required; the velocities and bias series still have
        // four entries.
        map.poses.resize(2);
        try {
            // The buffer has capacity 4 but holds no samples.
            services.optimise_inertial(map, config, boost::circular_buffer<ImuData>(4));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Inertial initialization needs at least three keyframes");
        }
    }
}

}  // namespace
