// ConfigDetection: the settings of one feature detector (image size, target, tiling, area,
// threshold, detector kind), with the detector kinds and camera sensor kinds they name.
#pragma once

#include "slam/config/descriptor_camera_rotation.h"

#include <cstdint>
#include <iosfwd>

// Kind of camera sensor handed to the host detector. Values other than the named one are held
// as set.
enum CameraSensor : std::int32_t {
    CameraSensorDefault = 0,
};

// Detector kind. The detector factory builds the named kinds; any other value (1, for one) is
// held as set and refused by the factory.
enum DetectorType : std::int32_t {
    EFast = 0,
    UFast = 5,
    DFast = 6,
    AprilTagCorner0 = 8,
    AprilTagCorner1 = 9,
    DFast2 = 10,
};

struct ConfigDetection {
    CameraSensor camera_sensor = CameraSensorDefault;
    int icam = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    // Number of features the detector aims at.
    int target = 500;
    // Corners the first tiled detector keeps per tile (a stronger corner replaces the weakest).
    int tile_capacity = 6;
    // Horizontal tiles of the second tiled detector.
    int horizontal_tiles = 20;
    // Detection area: negative is the image border, up to 1 a fraction of the image size,
    // larger values pixels.
    double min_x = -1.0;
    double max_x = -1.0;
    double min_y = -1.0;
    double max_y = -1.0;
    int threshold = 7;
    // Read through mode(); a field and a member function cannot share one name.
    DetectorType detector_mode = EFast;
    bool detector_flag = false;
    bool sub_pixel = false;
    int blur = 0;
    // Worker hint of the detector's thread; the detector factory fills it per camera.
    int thread_hint = -1;
    DescriptorCameraRotation camera_rotation;
    int init_option = 0;
    int descriptor_mode = 0;

    DetectorType mode() const { return detector_mode; }

    // A copy of these settings for camera icam_.
    ConfigDetection set_icam(int icam_) const;
};

// " ConfigDetection icam width height target", width, height and target as unsigned numbers;
// no line end.
std::ostream& operator<<(std::ostream& os, const ConfigDetection& detection);
