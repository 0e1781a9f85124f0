// Reading neural-network descriptor files: one JSON object, or white-space separated keyword tokens.
// Both are outside input: the JSON parser runs iteratively with at most 64 levels of nesting, and
// numbers are taken only when they fit their fields.
#include "transport/vsc/src/cnn_descriptor.h"
#include "transport/vsc/src/vsc_private.h"

#include "common/json/bounded_document.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

namespace FqSlam {

namespace {

// Gives the file's bytes unchanged, or nullopt when it cannot be opened or a read fails. An empty
// file gives an empty string, not nullopt: inserting no characters only sets the fail bit of the
// string stream, which nothing here tests.
std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return std::move(text).str();
}

// Both readers end alike: a descriptor without version that names a type and classes is version 0.
CNNModelDescriptor finish(CNNModelDescriptor descriptor) {
    // A negative version is the mark by which parseCNNDescriptor rejects a reader's result, so
    // this line decides whether a file without version is accepted. A version of 0 or more passes
    // unchanged even when type or classes are empty.
    if (descriptor.version < 0 && !descriptor.type.empty() && !descriptor.classes.empty()) {
        descriptor.version = 0;
    }
    return descriptor;
}

// FindMember needs a JSON object, so callers check IsObject first. The pointer refers into the
// document and is valid only while that document lives.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() ? &it->value : nullptr;
}

// The first name wins whenever it is present, whatever its value's type. With "type": 5 and
// "model_type": "x" the caller gets the 5, and the second name is not tried.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name, const char* otherName) {
    const rapidjson::Value* value = member(object, name);
    return value != nullptr ? value : member(object, otherName);
}

// A JSON boolean as it is, a 32-bit integer when not 0, a string only when it reads "true".
bool booleanLike(const rapidjson::Value& value) {
    if (value.IsBool()) {
        return value.GetBool();
    }
    if (value.IsInt()) {
        return value.GetInt() != 0;
    }
    if (value.IsString()) {
        // The comparison is exact, so "True" and "1" both read as false.
        return std::string(value.GetString(), value.GetStringLength()) == "true";
    }
    // Null, arrays, objects, 1.0 and integers beyond 32 bits end here. Callers assign the result,
    // so such a value replaces the field's default with false; only a missing member keeps the
    // default.
    return false;
}

// A number written with a fraction or an exponent; a plain integer does not count.
bool isFractional(const rapidjson::Value& value) { return value.IsDouble(); }

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return {};
    }
    // Cannot be npos, since a character that is not white space was found above.
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::optional<int32_t> parseInt32(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // The whole token must be one number in range: "4.0" stops at the point, "+4" does not start,
    // and "99999999999" overflows, so all three give nullopt.
    if (ec != std::errc{} || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseFiniteDouble(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod leaves errno alone on success, so an older ERANGE would otherwise make a good number
    // fail below.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end check refuses trailing characters such as "0.5;", ERANGE refuses "1e999", and
    // isfinite refuses "inf" and "nan", which strtod itself accepts.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The "Class" value: braces, the closing semicolon and quotes dropped, split at commas.
void appendClasses(std::string joined, std::vector<std::string>& classes) {
    joined = trim(joined);
    if (!joined.empty() && joined.front() == '{') {
        joined.erase(0, 1);
    }
    // The semicolon stands behind the closing brace, so it has to go first for the brace to become
    // the last character.
    if (!joined.empty() && joined.back() == ';') {
        joined.pop_back();
    }
    if (!joined.empty() && joined.back() == '}') {
        joined.pop_back();
    }
    joined = trim(joined);
    joined.erase(std::remove(joined.begin(), joined.end(), '"'), joined.end());
    std::string::size_type start = 0;
    // With "a,,b" (size 4), start 0 finds the comma at 1 and adds "a"; start 2 finds one at 2 and
    // skips the empty name; start 3 finds none, is clamped to 4 and adds "b"; start 5 ends the
    // loop. An empty list adds nothing.
    while (start <= joined.size()) {
        const auto comma = std::min(joined.find(',', start), joined.size());
        if (comma > start) {
            classes.push_back(joined.substr(start, comma - start));
        }
        start = comma + 1;
    }
}

}  // namespace

// Copies only what the application sees; version, model, source and the descriptor's file paths
// stay with the engine's own record.
object_descriptor toObjectDescriptor(const CNNModelDescriptor& descriptor) {
    object_descriptor result;
    result.type = descriptor.type;
    result.classes = descriptor.classes;
    result.threshold = descriptor.threshold;
    result.flip_stereo = descriptor.flip_stereo;
    result.flip_rgb = descriptor.flip_rgb;
    result.flip_tof = descriptor.flip_tof;
    result.enable_3dbbox = descriptor.enable_3dbbox;
    result.prior_bbox_z = descriptor.prior_bbox_z;
    return result;
}

std::ostream& operator<<(std::ostream& out, const CNNModelDescriptor& descriptor) {
    out << "CNNModelDescriptor {\n";
    out << "  \"version\": " << descriptor.version << ",\n";
    out << "  \"type\": \"" << descriptor.type << "\",\n";
    out << "  \"model\": \"" << descriptor.model << "\",\n";
    out << "  \"threshold\": " << descriptor.threshold << ",\n";
    out << "  \"classes\": [";
    for (std::size_t i = 0; i < descriptor.classes.size(); ++i) {
        out << (i > 0 ? "," : "") << '"' << descriptor.classes[i] << '"';
    }
    out << "]\n";
    out << "  \"flip_stereo\": " << (descriptor.flip_stereo ? 1 : 0) << ",\n";
    out << "  \"flip_rgb\": " << (descriptor.flip_rgb ? 1 : 0) << ",\n";
    out << "  \"flip_tof\": " << (descriptor.flip_tof ? 1 : 0) << ",\n";
    out << "}";
    return out;
}

// Each early return gives a default descriptor instead of the fields read so far, so that
// parseCNNDescriptor sees no version and goes on to the keyword reader.
CNNModelDescriptor VSC_Private::parseCNNDescriptorJSON(const std::string& path) {
    const auto text = readWholeFile(path);
    if (!text) {
        std::cerr << "Failed to open: " << path << std::endl;
        return {};
    }
    rapidjson::Document document;
    // The object check must come before the first member lookup. A keyword text file normally ends
    // here too, so this message also appears for files that the other reader then accepts.
    if (!wq::json::parseBounded(document, *text) || !document.IsObject()) {
        std::cerr << "JSON is not an object: " << path << std::endl;
        return {};
    }
    CNNModelDescriptor descriptor;
    if (const auto* version = member(document, "version"); version != nullptr && version->IsInt()) {
        descriptor.version = version->GetInt();
    } else {
        // Not fatal: finish supplies version 0 when the type and at least one class are present.
        std::cerr << "JSON as no valid member version" << std::endl;
    }
    if (const auto* type = member(document, "type", "model_type"); type != nullptr && type->IsString()) {
        descriptor.type.assign(type->GetString(), type->GetStringLength());
    } else {
        std::cerr << "JSON as no valid member type" << std::endl;
        return {};
    }
    // A threshold written as the integer 1 is not taken and becomes 0.5; 1.0 is taken.
    if (const auto* threshold = member(document, "threshold"); threshold != nullptr && isFractional(*threshold)) {
        descriptor.threshold = threshold->GetDouble();
    } else {
        std::cerr << "JSON as no valid member threshold, default to 0.5" << std::endl;
        descriptor.threshold = 0.5;
    }
    const auto* classes = member(document, "classes");
    if (classes == nullptr || !classes->IsArray()) {
        std::cerr << "JSON as no valid member classes" << std::endl;
        return {};
    }
    // One entry that is not a string rejects the whole descriptor. An empty array passes, but
    // without a version finish then leaves the descriptor unaccepted.
    for (const auto& name : classes->GetArray()) {
        if (!name.IsString()) {
            std::cerr << "JSON classes value is not a string" << std::endl;
            return {};
        }
        descriptor.classes.emplace_back(name.GetString(), name.GetStringLength());
    }
    if (const auto* flip = member(document, "CNN_input_flip_stereo", "flip_stereo")) {
        descriptor.flip_stereo = booleanLike(*flip);
    }
    if (const auto* flip = member(document, "CNN_input_flip_RGB", "flip_rgb")) {
        descriptor.flip_rgb = booleanLike(*flip);
    }
    if (const auto* flip = member(document, "CNN_input_flip_TOF", "flip_tof")) {
        descriptor.flip_tof = booleanLike(*flip);
    }
    // Model and source are optional: a missing or non-string value leaves the field as it was,
    // without a message.
    if (const auto* model = member(document, "model"); model != nullptr && model->IsString()) {
        descriptor.model.assign(model->GetString(), model->GetStringLength());
    }
    if (const auto* source = member(document, "source"); source != nullptr && source->IsString()) {
        descriptor.source.assign(source->GetString(), source->GetStringLength());
    }
    if (const auto* enable = member(document, "enable_3dbbox")) {
        descriptor.enable_3dbbox = booleanLike(*enable);
    }
    if (const auto* extents = member(document, "3dbbox_z"); extents != nullptr && extents->IsArray()) {
        for (const auto& z : extents->GetArray()) {
            // Extents need a fraction or exponent: [1.5, 2] rejects the whole descriptor, [1.5,
            // 2.0] does not.
            if (!isFractional(z)) {
                std::cerr << "JSON prior_bbox_z value is not a double" << std::endl;
                return {};
            }
            descriptor.prior_bbox_z.push_back(z.GetDouble());
        }
    }
    return finish(std::move(descriptor));
}

CNNModelDescriptor VSC_Private::parseCNNDescriptorTXT(const std::string& path) {
    const auto text = readWholeFile(path);
    if (!text) {
        return {};
    }
    std::istringstream in(*text);
    const std::vector<std::string> tokens{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    CNNModelDescriptor descriptor;
    // A keyword is followed by a separator token and its value token.
    auto value = [&](std::size_t keyword) -> std::optional<std::string> {
        // For the tokens "Version", "=", "3" the keyword is at 0 and the value at 2. "Version=3"
        // is a single token and matches no keyword.
        if (keyword + 2 < tokens.size()) {
            return tokens[keyword + 2];
        }
        return std::nullopt;
    };
    std::size_t i = 0;
    while (i < tokens.size()) {
        const std::string& keyword = tokens[i];
        if (keyword == "Class") {
            std::string joined;
            std::size_t j = i + 2;
            // Class names may spread over several tokens, up to one ending in a semicolon or the
            // end of the file. Tokens are joined without the white space between them, so a name
            // loses its inner blanks. The tokens {"a", and "b"}; join to {"a","b"}; and give the
            // classes a and b.
            for (; j < tokens.size(); ++j) {
                joined += tokens[j];
                // Tokens read through istream_iterator are never empty, so back() is valid.
                if (tokens[j].back() == ';') {
                    ++j;
                    break;
                }
            }
            appendClasses(joined, descriptor.classes);
            i = std::max(j, i + 1);
            continue;
        }
        if (keyword != "Version" && keyword != "Model_type" && keyword != "Threshold" && keyword != "Model" &&
            keyword != "Source") {
            // Unknown tokens are passed one at a time, so reading picks up again at the next known
            // keyword.
            ++i;
            continue;
        }
        const auto text = value(i);
        if (keyword == "Version") {
            const auto version = text ? parseInt32(*text) : std::nullopt;
            if (!version) {
                // Reading stops here, but finish still turns the -1 into 0 when the type and
                // classes came earlier in the file.
                descriptor.version = -1;
                break;
            }
            descriptor.version = *version;
        } else if (keyword == "Threshold") {
            const auto threshold = text ? parseFiniteDouble(*text) : std::nullopt;
            if (!threshold) {
                std::cerr << "Invalid Threshold '" << text.value_or("") << "'" << std::endl;
                descriptor.threshold = 0.5;
                // Ends the reading but keeps the fields already read; keywords further down are
                // not looked at.
                break;
            }
            descriptor.threshold = *threshold;
        } else if (!text) {
            break;
        } else if (keyword == "Model_type") {
            descriptor.type = *text;
        } else if (keyword == "Model") {
            descriptor.model = *text;
        } else {
            descriptor.source = *text;
        }
        // Steps over the keyword, its separator and its value, so a value that looks like a
        // keyword is not read as one.
        i += 3;
    }
    return finish(std::move(descriptor));
}

CNNModelDescriptor VSC_Private::parseCNNDescriptor(const std::string& path) {
    std::cerr << "brelk blob descriptor : " << path << std::endl;
    CNNModelDescriptor descriptor = parseCNNDescriptorJSON(path);
    // The text reader starts from a fresh descriptor, so nothing from the JSON attempt is mixed
    // in.
    if (descriptor.version < 0) {
        descriptor = parseCNNDescriptorTXT(path);
        if (descriptor.version < 0) {
            // Drops fields the text reader filled before it gave up, so a rejected file leaves
            // defaults.
            descriptor = {};
        }
    }
    // Set after the readers, since their result replaces the whole descriptor, and set even when
    // both failed.
    descriptor.descriptor_file = path;
    // Both separator styles count, whichever comes last: "models/net.json" gives the directory
    // "models", without a trailing separator.
    const auto cut = path.find_last_of("/\\");
    descriptor.descriptor_dir = cut == std::string::npos ? path : path.substr(0, cut);
    return descriptor;
}

}  // namespace FqSlam
