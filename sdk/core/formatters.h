// "{}" in SDK log lines for the records that have a text form (the stream output of each).
#pragma once

#include <wq/calibration.h>
#include <wq/camera_model.h>
#include <wq/device_description.h>
#include <wq/transform.h>

#include <fmt/ostream.h>

template <>
struct fmt::formatter<wq::details::Transform_<double>> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<wq::Transform> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<wq::UnifiedCameraModel> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<wq::PolynomialDistortionCameraModel> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<wq::Calibration> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<wq::DeviceDescription> : fmt::ostream_formatter {};
