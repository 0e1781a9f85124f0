// "display_calib.json": the two display eyes' PDM intrinsics and extrinsics.
#include "sdk/sensors/display_calibration_file.h"

#include "sdk/core/json_document.h"
#include "sdk/core/json_number_writer.h"
#include "sdk/core/logger.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace wq::detail {
namespace {

// The position of a name is also the index of the calibration entry it belongs to, and the name is
// both the key prefix in the file and the eye's name in the log.
constexpr const char* kEyes[2] = {"left", "right"};
// The eleven intrinsic keys after the eye's prefix, in template order: sizes first.
constexpr const char* kIntrinsicKeys[11] = {"pdmw",    "pdmh",    "pdmfx",   "pdmfy",   "pdmu0",  "pdmv0",
                                            "distor0", "distor1", "distor2", "distor3", "distor4"};
// Keys below this index are written as JSON integers, the rest as doubles, so a new integer key
// has to go in front of the others.
constexpr int kSizeKeys = 2;

// The values stand in the order of kIntrinsicKeys, because the writer pairs the two arrays by
// index alone. The reader picks its members by fixed position, so a reordering has to be made in
// all three places.
std::array<double, 11> intrinsicValues(const PolynomialDistortionCameraModel& m) {
    return {double(m.w), double(m.h), m.fx,        m.fy,        m.u0,       m.v0,
            m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4]};
}

// Needs at least one PDM model, since front() of an empty list is undefined;
// displayCalibrationText runs the list check before it calls this.
bool allFinite(const CalibrationEx& eye) {
    const auto finite = [](double v) { return std::isfinite(v); };
    const std::array<double, 11> values = intrinsicValues(eye.pdcm.front());
    return std::all_of(values.begin(), values.end(), finite) &&
           std::all_of(eye.pose.translation.begin(), eye.pose.translation.end(), finite) &&
           std::all_of(eye.pose.rotation.begin(), eye.pose.rotation.end(), finite);
}

double numberOrZero(const rapidjson::Value& v) { return v.IsNumber() ? v.GetDouble() : 0.0; }

// A size written as 1920.0 is not an int to the parser and takes the route through double, which
// gives 1920; 640.9 gives 640, and 3000000000 gives 0.
int sizeOrZero(const rapidjson::Value& v) {
    if (v.IsInt()) return v.GetInt();
    if (!v.IsNumber()) return 0;
    const double d = v.GetDouble();
    // The limits are one wider than int and exclusive because the cast truncates towards zero:
    // 2147483647.5 still becomes 2147483647, while 2147483648.0 is refused. Casting a double
    // outside this range would be undefined behaviour.
    const bool inRange = std::isfinite(d) && d > double(std::numeric_limits<int>::min()) - 1.0 &&
                         d < double(std::numeric_limits<int>::max()) + 1.0;
    return inRange ? static_cast<int>(d) : 0;
}

// The first values.size() elements of the array member `key`; absent elements, elements that are
// not numbers and a member that is not an array leave their values as they are.
template <std::size_t N>
void readArray(const rapidjson::Value& object, const std::string& key, std::array<double, N>& values) {
    const auto member = object.FindMember(key.c_str());
    if (member == object.MemberEnd() || !member->value.IsArray()) return;
    const rapidjson::Value& array = member->value;
    // Both bounds are needed: a longer array must not write past values, and a shorter one must
    // not be read past its end.
    for (rapidjson::SizeType i = 0; i < array.Size() && i < N; ++i) {
        // An element of another kind, such as null or a string, is stored as 0.
        values[i] = numberOrZero(array[i]);
    }
}

}  // namespace

std::string displayJsonTemplate() {
    std::string text = "{";
    for (const char* eye : kEyes) {
        for (int k = 0; k < 11; ++k) {
            // The text holds just the opening brace, length 1, before the first key, so that key
            // alone gets no comma: {"leftpdmw":0,"leftpdmh":0,"leftpdmfx":0.0 and so on.
            text += std::string(text.size() > 1 ? "," : "") + "\"" + eye + kIntrinsicKeys[k] + "\":" +
                    (k < kSizeKeys ? "0" : "0.0");
        }
        text += std::string(",\"") + eye + "translation\":[],\"" + eye + "rotation\":[]";
    }
    return text + "}";
}

bool checkDisplayCalibrationForWrite(const std::vector<CalibrationEx>& calibrations) {
    const auto& logger = log::getLogger();
    if (calibrations.empty()) {
        logger->error("Cannot write Display calibration on device because empty calibration.");
        return false;
    }
    // With a single entry the loop ends after the left eye, so a list without a right eye passes.
    for (std::size_t i = 0; i < calibrations.size() && i < 2; ++i) {
        if (calibrations[i].pdcm.empty()) {
            logger->error("Cannot write Display calibration on device because empty calibration.");
            return false;
        }
        if (calibrations[i].pdcm.size() > 1) {
            logger->error("Multiple Display intrinsics take only the first to write on device.");
        }
    }
    return true;
}

std::optional<std::string> displayCalibrationText(const std::vector<CalibrationEx>& calibrations,
                                                  const std::string& templateText) {
    // This has to come first: the finite test and the filling below both take the first model of
    // each eye without looking whether there is one.
    if (!checkDisplayCalibrationForWrite(calibrations)) return std::nullopt;
    const std::size_t eyes = std::min<std::size_t>(calibrations.size(), 2);
    for (std::size_t i = 0; i < eyes; ++i) {
        // JSON has no text for NaN or infinity, so such values are caught here, where the log can
        // still name the eye.
        if (!allFinite(calibrations[i])) {
            log::getLogger()->error("Display calibration not writable: the {} eye has a value that is not finite",
                                    kEyes[i]);
            return std::nullopt;
        }
    }
    rapidjson::Document document;
    if (!parseJsonDocument(document, templateText) || !document.IsObject()) {
        log::getLogger()->error("Display calibration not writable: the template is not a JSON object");
        return std::nullopt;
    }
    auto& allocator = document.GetAllocator();
    // Members are set where the template has them and added (at the end) where it lacks them.
    const auto member = [&](const std::string& key) -> rapidjson::Value& {
        // Adding a member can move the object's member storage. The lookup is therefore repeated
        // after AddMember, and a reference returned from here must be used up before the next call
        // that may add a key.
        auto found = document.FindMember(key.c_str());
        if (found == document.MemberEnd()) {
            // The key is copied into the document's allocator because the string passed in is a
            // temporary that is gone before the document is written out.
            document.AddMember(rapidjson::Value(key.c_str(), allocator), rapidjson::Value(), allocator);
            found = document.FindMember(key.c_str());
        }
        return found->value;
    };
    for (std::size_t i = 0; i < eyes; ++i) {
        const CalibrationEx& eye = calibrations[i];
        const std::array<double, 11> values = intrinsicValues(eye.pdcm.front());
        for (int k = 0; k < 11; ++k) {
            rapidjson::Value& v = member(std::string(kEyes[i]) + kIntrinsicKeys[k]);
            if (k < kSizeKeys) {
                v.SetInt(static_cast<int>(values[k]));
            } else {
                v.SetDouble(values[k]);
            }
        }
        rapidjson::Value& translation = member(std::string(kEyes[i]) + "translation");
        // Whatever the template held under this key is dropped, so the array ends up with exactly
        // the pose's values and not with old ones in front.
        translation.SetArray();
        for (double t : eye.pose.translation) translation.PushBack(t, allocator);
        rapidjson::Value& rotation = member(std::string(kEyes[i]) + "rotation");
        rotation.SetArray();
        for (double r : eye.pose.rotation) rotation.PushBack(r, allocator);
    }
    rapidjson::StringBuffer buffer;
    JsonNumberWriter writer(buffer);
    // The writer can still refuse a value here, one that came in with the template and not from
    // the calibrations.
    if (!document.Accept(writer)) {
        log::getLogger()->error("Display calibration not writable: the template holds a value without JSON text");
        return std::nullopt;
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool readDisplayCalibrationText(const std::string& text, std::vector<CalibrationEx>& calibrations) {
    rapidjson::Document document;
    if (!parseJsonDocument(document, text) || !document.IsObject()) {
        log::getLogger()->error("JSON is not an object. JSON string:\n{}", text);
        return false;
    }
    // Everything is read into a local list and handed over at the end, so the early return above
    // leaves the caller's list as it was.
    std::vector<CalibrationEx> read(2);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string eye = kEyes[i];
        CalibrationEx& entry = read[i];
        // Zeroing the pose makes a missing or short array read as zeros, whatever pose a new entry
        // starts with.
        entry.pose.translation = {};
        entry.pose.rotation = {};

        std::array<const rapidjson::Value*, 11> members{};
        bool complete = true;
        // The search stops at the first absent key. One missing key, say leftdistor4, leaves that
        // eye without a model, yet its pose is still read below.
        for (int k = 0; k < 11 && complete; ++k) {
            const auto found = document.FindMember((eye + kIntrinsicKeys[k]).c_str());
            complete = found != document.MemberEnd();
            if (complete) members[k] = &found->value;
        }
        if (complete) {
            PolynomialDistortionCameraModel m;
            m.w = sizeOrZero(*members[0]);
            m.h = sizeOrZero(*members[1]);
            m.fx = numberOrZero(*members[2]);
            m.fy = numberOrZero(*members[3]);
            m.u0 = numberOrZero(*members[4]);
            m.v0 = numberOrZero(*members[5]);
            // The distortion coefficients follow the six size, focal and centre keys, so
            // coefficient d is member 6 + d.
            for (int d = 0; d < 5; ++d) m.distor[d] = numberOrZero(*members[6 + d]);
            entry.pdcm.push_back(m);
        }
        readArray(document, eye + "translation", entry.pose.translation);
        readArray(document, eye + "rotation", entry.pose.rotation);
    }
    // After success the list has two entries even for an empty object, so its being non-empty does
    // not tell that an eye has a model. The entries' camerasModel is not filled here.
    calibrations = std::move(read);
    return true;
}

}  // namespace wq::detail
