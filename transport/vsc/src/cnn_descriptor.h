// The neural-network model descriptor: how the device's result tensors are read (network type, class
// names, score threshold, which sources are turned), which camera feeds the network and its models.
#pragma once

#include "transport/vsc/include/vsc_records.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace FqSlam {

struct CNNModelDescriptor {
    int32_t version = -1;  // negative: not a valid descriptor
    std::string type;      // selects the result decoder
    std::vector<std::string> classes;
    double threshold = 0.5;
    bool flip_stereo = true;
    bool flip_rgb = false;
    bool flip_tof = false;
    std::string model;   // model file paths separated by white space
    std::string source;  // "left", "right", "rgb" or "tof", any case
    bool enable_3dbbox = false;
    std::vector<double> prior_bbox_z;
    std::string descriptor_file;
    std::string descriptor_dir;  // descriptor_file up to its last '/' or '\'; all of it when none
};

// The fields an application reads back.
object_descriptor toObjectDescriptor(const CNNModelDescriptor& descriptor);

// Multi-line print of version, type, model, threshold, classes and flips; no final end of line.
std::ostream& operator<<(std::ostream& out, const CNNModelDescriptor& descriptor);

}  // namespace FqSlam
