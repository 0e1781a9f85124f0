// "fisheye_calib.json": two to four fisheye calibrations with UCM or SEUCM intrinsics and the
// IMU-to-fisheye time offset, as one compact JSON object in template key order.
#include "sdk/sensors/fisheye_calibration_file.h"

#include "sdk/core/json_document.h"
#include "sdk/core/json_number_writer.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_cameras_impl.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace wq {
namespace {

constexpr const char* kFileName = "fisheye_calib.json";
constexpr const char* kPrefixes[4] = {"left", "right", "left2", "right2"};
constexpr const char* kUcmKeys[7] = {"ucmw", "ucmh", "ucmfx", "ucmfy", "ucmu0", "ucmv0", "ucmxi"};
constexpr const char* kSeucmKeys[10] = {"seucmw",  "seucmh",  "seucmfx",    "seucmfy",  "seucmu0",
                                        "seucmv0", "seucmeu", "seucmev", "seucmalpha", "seucmbeta"};
constexpr int kSizeKeys = 2;  // the first two keys of a model are its integer width and height

// The values of a camera's first model of the file's kind, in key order.
std::vector<double> modelValues(const CalibrationEx& c, detail::FisheyeFileModel model) {
    if (model == detail::FisheyeFileModel::Ucm) {
        const UnifiedCameraModel& m = c.ucm.front();
        return {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.xi};
    }
    const SpecialUnifiedCameraModel& m = c.seucm.front();
    return {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.eu, m.ev, m.alpha, m.beta};
}

bool hasModel(const CalibrationEx& c, detail::FisheyeFileModel model) {
    return model == detail::FisheyeFileModel::Ucm ? !c.ucm.empty() : !c.seucm.empty();
}

// Why a list has no file form, or none when it has one.
std::optional<std::string> unwritable(const std::vector<CalibrationEx>& calibrations, double offset,
                                      detail::FisheyeFileModel& model) {
    if (calibrations.size() < 2 || calibrations.size() > 4) {
        return std::to_string(calibrations.size()) + " cameras, the file holds 2 to 4";
    }
    if (!calibrations.front().ucm.empty()) {
        model = detail::FisheyeFileModel::Ucm;
    } else if (!calibrations.front().seucm.empty()) {
        model = detail::FisheyeFileModel::Seucm;
    } else {
        return std::string("the first camera has neither a UCM nor a SEUCM model");
    }
    const std::size_t modelled = calibrations.size() == 4 ? 4 : 2;
    auto finite = [](double v) { return std::isfinite(v); };
    if (!finite(offset)) {
        return std::string("the time offset is not finite");
    }
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
        const CalibrationEx& c = calibrations[i];
        if (i < modelled) {
            if (!hasModel(c, model)) {
                return "camera " + std::to_string(i) + " lacks the first camera's model kind";
            }
            const std::vector<double> values = modelValues(c, model);
            for (double v : values) {
                if (!finite(v)) {
                    return "camera " + std::to_string(i) + " has a model value that is not finite";
                }
            }
            // The reader takes sizes in 0..65535 only: anything else would not come back.
            for (int k = 0; k < kSizeKeys; ++k) {
                if (values[k] < 0 || values[k] > 65535) {
                    return "camera " + std::to_string(i) + " has a model " + (k == 0 ? "width" : "height") + " of " +
                           std::to_string(static_cast<long long>(values[k])) + ", outside 0..65535";
                }
            }
        }
        for (double v : c.pose.translation) {
            if (!finite(v)) {
                return "camera " + std::to_string(i) + " has a translation that is not finite";
            }
        }
        for (double v : c.pose.rotation) {
            if (!finite(v)) {
                return "camera " + std::to_string(i) + " has a rotation that is not finite";
            }
        }
    }
    return std::nullopt;
}

// The first n values of a member that is an array beginning with n numbers.
std::optional<std::vector<double>> numbers(const rapidjson::Value& object, const std::string& key, std::size_t n) {
    const auto member = object.FindMember(key.c_str());
    if (member == object.MemberEnd() || !member->value.IsArray() || member->value.Size() < n) {
        return std::nullopt;
    }
    std::vector<double> values;
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        if (!member->value[i].IsNumber()) {
            return std::nullopt;
        }
        values.push_back(member->value[i].GetDouble());
    }
    return values;
}

// A model's values in key order when every key is present with its type: sizes integers in
// 0..65535, the rest numbers. A model with every key present that fails this is logged.
template <std::size_t N>
std::optional<std::array<double, N>> modelMembers(const rapidjson::Value& object, const std::string& prefix,
                                                  const char* const (&keys)[N]) {
    std::array<double, N> values{};
    const char* refused = nullptr;
    for (std::size_t k = 0; k < N; ++k) {
        const auto member = object.FindMember((prefix + keys[k]).c_str());
        if (member == object.MemberEnd()) {
            return std::nullopt;
        }
        const rapidjson::Value& v = member->value;
        const bool valid = k < kSizeKeys ? v.IsInt() && v.GetInt() >= 0 && v.GetInt() <= 65535 : v.IsNumber();
        if (!valid) {
            refused = refused ? refused : keys[k];
            continue;
        }
        values[k] = v.GetDouble();
    }
    if (refused) {
        log::getLogger()->error("Fisheye calibration model of {} skipped: {}{} is not {}", prefix, prefix, refused,
                                refused == keys[0] || refused == keys[1] ? "an integer in 0..65535" : "a number");
        return std::nullopt;
    }
    return values;
}

}  // namespace

namespace detail {

std::string fisheyeJsonTemplate(FisheyeFileModel model) {
    std::string text = "{\"timestampoffset\":0.0";
    for (const char* prefix : kPrefixes) {
        auto key = [&](const char* name) { return std::string(",\"") + prefix + name + "\":"; };
        if (model == FisheyeFileModel::Ucm) {
            for (int k = 0; k < 7; ++k) {
                text += key(kUcmKeys[k]) + (k < kSizeKeys ? "0" : "0.0");
            }
        } else {
            for (int k = 0; k < 10; ++k) {
                text += key(kSeucmKeys[k]) + (k < kSizeKeys ? "0" : "0.0");
            }
        }
        text += key("translation") + "[]" + key("rotation") + "[]";
    }
    return text + "}";
}

std::optional<std::string> fisheyeCalibrationText(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift,
                                                  const std::string& ucmTemplate, const std::string& seucmTemplate) {
    FisheyeFileModel model = FisheyeFileModel::Ucm;
    if (const auto reason = unwritable(calibrations, imuFisheyeShift, model)) {
        log::getLogger()->error("Fisheye calibration not writable: {}", *reason);
        return std::nullopt;
    }

    rapidjson::Document document;
    if (!parseJsonDocument(document, model == FisheyeFileModel::Ucm ? ucmTemplate : seucmTemplate) ||
        !document.IsObject()) {
        log::getLogger()->error("Fisheye calibration not writable: the template is not a JSON object");
        return std::nullopt;
    }
    auto& allocator = document.GetAllocator();
    document["timestampoffset"].SetDouble(imuFisheyeShift);
    const std::size_t modelled = calibrations.size() == 4 ? 4 : 2;
    for (std::size_t i = 0; i < modelled; ++i) {
        const std::vector<double> values = modelValues(calibrations[i], model);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const std::string key = std::string(kPrefixes[i]) +
                                    (model == FisheyeFileModel::Ucm ? kUcmKeys[k] : kSeucmKeys[k]);
            rapidjson::Value& member = document[key.c_str()];
            if (k < kSizeKeys) {
                member.SetInt(static_cast<int>(values[k]));
            } else {
                member.SetDouble(values[k]);
            }
        }
    }
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
        const Transform& pose = calibrations[i].pose;
        rapidjson::Value& translation = document[(std::string(kPrefixes[i]) + "translation").c_str()];
        for (double v : pose.translation) {
            translation.PushBack(v, allocator);
        }
        rapidjson::Value& rotation = document[(std::string(kPrefixes[i]) + "rotation").c_str()];
        for (double v : pose.rotation) {
            rotation.PushBack(v, allocator);
        }
    }
    rapidjson::StringBuffer buffer;
    detail::JsonNumberWriter writer(buffer);
    document.Accept(writer);

    return std::string(buffer.GetString(), buffer.GetSize());
}

bool readFisheyeCalibrationText(const std::string& text, std::vector<CalibrationEx>& calibrations,
                                double& imuFisheyeShift) {
    const auto& logger = log::getLogger();
    rapidjson::Document document;
    if (!parseJsonDocument(document, text) || !document.IsObject()) {
        logger->error("JSON is not an object. JSON string:\n{}", text);
        return false;
    }
    calibrations.clear();

    // An array too short for its values counts as a missing key.
    for (const char* prefix : {"left", "right"}) {
        if (!numbers(document, std::string(prefix) + "rotation", 9) ||
            !numbers(document, std::string(prefix) + "translation", 3)) {
            logger->error("Fisheye Calibration does not has correct rotation or translation data!");
            return false;
        }
    }
    std::size_t count = 2;
    bool allPresent = true;
    bool anyFilled = false;
    for (const char* key : {"left2rotation", "right2rotation", "left2translation", "right2translation"}) {
        const auto member = document.FindMember(key);
        allPresent = allPresent && member != document.MemberEnd();
        anyFilled = anyFilled || (member != document.MemberEnd() && member->value.IsArray() && !member->value.Empty());
    }
    if (allPresent && anyFilled) {
        count = 4;
    }
    calibrations.resize(count);

    for (std::size_t i = 0; i < count; ++i) {
        const std::string prefix = kPrefixes[i];
        if (const auto t = numbers(document, prefix + "translation", 3)) {
            std::copy(t->begin(), t->end(), calibrations[i].pose.translation.begin());
        }
        if (const auto r = numbers(document, prefix + "rotation", 9)) {
            std::copy(r->begin(), r->end(), calibrations[i].pose.rotation.begin());
        }
    }
    const auto offset = document.FindMember("timestampoffset");
    if (offset != document.MemberEnd() && offset->value.IsNumber()) {
        imuFisheyeShift = offset->value.GetDouble();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto v = modelMembers(document, kPrefixes[i], kUcmKeys)) {
            const UnifiedCameraModel m{int((*v)[0]), int((*v)[1]), (*v)[2], (*v)[3], (*v)[4], (*v)[5], (*v)[6]};
            calibrations[i].ucm.push_back(m);
            calibrations[i].camerasModel.push_back(std::make_shared<Ucm>(m));
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto v = modelMembers(document, kPrefixes[i], kSeucmKeys)) {
            const SpecialUnifiedCameraModel m{int((*v)[0]), int((*v)[1]), (*v)[2], (*v)[3], (*v)[4],
                                              (*v)[5],      (*v)[6],      (*v)[7], (*v)[8], (*v)[9]};
            calibrations[i].seucm.push_back(m);
            calibrations[i].camerasModel.push_back(std::make_shared<Seucm>(m));
        }
    }
    return true;
}

}  // namespace detail

bool FisheyeCamerasImpl::writeFisheyeCalibrationToFile(const std::vector<CalibrationEx>& calibrations,
                                                       double imuFisheyeShift, const std::string& folder) const {
    const auto& logger = log::getLogger();
    if (calibrations.empty()) {
        logger->error("Fisheye calibration size is 0");
        return false;
    }
    // Refused lists never reach the open, which would empty an existing file.
    const std::optional<std::string> text =
        detail::fisheyeCalibrationText(calibrations, imuFisheyeShift, m_ucmJsonTemplate, m_seucmJsonTemplate);
    if (!text) {
        return false;
    }

    const std::string path = folder + kFileName;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        logger->error("Fisheye calibration file open failed");
        return false;
    }
    const bool written = std::fwrite(text->data(), 1, text->size(), file) == text->size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        logger->error("Fisheye calibration file write failed");
        return false;
    }
    return true;
}

bool FisheyeCamerasImpl::getFisheyeCalibrationFromFile(std::vector<CalibrationEx>& calibrations,
                                                       double& imuFisheyeShift, const std::string& folder) const {
    std::ifstream file(folder + kFileName, std::ios::binary);
    if (!file) {
        log::getLogger()->error("fisheye calibration file open failed");
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return detail::readFisheyeCalibrationText(text, calibrations, imuFisheyeShift);
}

}  // namespace wq
