/*
 * Turns CSV text into timed rows and throws at the first row that breaks a rule. Both readers
 * drive one Rows object in the same order: next() splits a line, check_count() makes indexing the
 * fields safe, then time() and number() convert them. Rows remembers the line number, the column
 * names and the previous time, which is what lets a message name the exact place. The fields are
 * views into the line buffer of Rows and die at the following next(), so whatever is kept gets
 * copied.
 */
#include "tools/euroc2rec/euroc_csv.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace wq::euroc {

namespace {

// Longest field text quoted in a message; outside files may hold lines of any length.
constexpr std::size_t shown_length = 40;

// Returns a view into the same text. '\r' is cut at the end only, for lines that end in CRLF; text
// of blanks alone becomes empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Empty fields are kept so that an index still matches its column: "5,,7," gives "5", "", "7" and
// "". Quote marks have no special meaning here.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(trimmed(line.substr(0, comma)));
        // Has to return before the prefix is removed: npos + 1 wraps to 0, so the loop would go on
        // adding the last field for ever.
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

std::string quoted(std::string_view field) {
    if (field.size() <= shown_length) return "\"" + std::string(field) + "\"";
    return "\"" + std::string(field.substr(0, shown_length)) + "...\"";
}

// One file's rows in order: the line number, the column names and the previous row's time.
class Rows {
public:
    Rows(std::istream& in, std::string file) : in_(in), file_(std::move(file)) {}

    // The fields of the next row; false after the last.
    bool next(std::vector<std::string_view>& fields) {
        while (std::getline(in_, line_)) {
            ++line_number_;
            const std::string_view text = trimmed(line_);
            if (text.empty()) continue;
            if (text.front() == '#') {
                // Of several '#' lines before the first row the last one gives the names; later
                // ones are plain comments.
                if (!row_seen_) columns_ = header_names(text.substr(1));
                continue;
            }
            row_seen_ = true;
            fields = split(text);
            return true;
        }
        // getline stops the same way at the end and on a read error; without this check a broken
        // read would pass for a complete, shorter file.
        if (in_.bad()) throw std::runtime_error("cannot read " + file_);
        return false;
    }

    // Names the line next() read last, so it must be called while that row is still being handled.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(file_ + ":" + std::to_string(line_number_) + ": " + what);
    }

    // "field k (column)", k counted from 1 with the time as field 1.
    std::string field_name(std::size_t index) const {
        std::string name = "field " + std::to_string(index + 1);
        // With a header "#time,w_x", index 1 gives "field 2 (w_x)"; a column with no name gives
        // just "field 2".
        if (index < columns_.size() && !columns_[index].empty()) name += " (" + columns_[index] + ")";
        return name;
    }

    void check_count(std::size_t fields, std::size_t least, std::size_t most) const {
        if (fields >= least && fields <= most) return;
        const std::string expected =
            least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
        fail(std::to_string(fields) + (fields == 1 ? " field" : " fields") + " where " + expected + " are expected");
    }

    // Field 0: integer nanoseconds, after the previous row's time.
    std::int64_t time(std::string_view field) {
        std::int64_t t = 0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), t);
        // from_chars stops at the first character it cannot use, so the end test refuses "12.5"
        // and "1e9". A value too large for 64 bits comes back as an error in ec.
        if (ec != std::errc() || end != field.data() + field.size() || field.empty() || t < 0)
            fail(field_name(0) + " " + quoted(field) + " is not a time in non-negative integer nanoseconds");
        if (previous_line_ != 0 && !(t > previous_t_))
            fail(field_name(0) + " " + std::to_string(t) + " is not after the time " + std::to_string(previous_t_) +
                 " of line " + std::to_string(previous_line_));
        previous_t_ = t;
        previous_line_ = line_number_;
        return t;
    }

    double number(std::string_view field, std::size_t index) const {
        double v = 0.0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        // "1.5x" fails here on its unread end. "1e999" is read to its end and passes, to be
        // refused below as out of range, as are "inf" and "nan", which parse without error.
        if (field.empty() || ec == std::errc::invalid_argument || end != field.data() + field.size())
            fail(field_name(index) + " " + quoted(field) + " is not a number");
        if (ec != std::errc() || !std::isfinite(v)) fail(field_name(index) + " " + quoted(field) + " is not a finite number");
        return v;
    }

private:
    static std::vector<std::string> header_names(std::string_view text) {
        std::vector<std::string> names;
        // Copies the names, since they must outlive the line buffer, and cuts long ones because
        // they end up in messages.
        for (std::string_view name : split(text)) names.emplace_back(name.substr(0, shown_length));
        return names;
    }

    std::istream& in_;
    const std::string file_;
    std::string line_;
    std::size_t line_number_ = 0;
    bool row_seen_ = false;
    std::vector<std::string> columns_;
    std::int64_t previous_t_ = 0;
    std::size_t previous_line_ = 0;  // 0 before the first row
};

// A relative name without a ".." step: the listed file stays inside the folder it is read from.
bool inside_folder(std::string_view name) {
    const std::filesystem::path path{std::string(name)};
    // The parts are tested one by one because a path can have a root name or a root directory
    // without being absolute, such as "C:x" on Windows.
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    for (const std::filesystem::path& step : path)
        if (step == "..") return false;
    return true;
}

std::ifstream open(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return in;
}

}  // namespace

// A max_values of SIZE_MAX means no upper limit; it is kept as it is because adding the time field
// would wrap it to 0.
std::vector<CsvRow> read_numeric_csv(std::istream& in, const std::string& file, std::size_t min_values,
                                     std::size_t max_values) {
    Rows rows(in, file);
    std::vector<CsvRow> out;
    std::vector<std::string_view> fields;
    while (rows.next(fields)) {
        // The time comes first, so a count is one more than the values.
        const std::size_t most = max_values < SIZE_MAX ? max_values + 1 : SIZE_MAX;
        // Guards fields[0] below. With limits of 6 and 6 a row must have exactly 7 fields.
        rows.check_count(fields.size(), min_values + 1, most);
        CsvRow row;
        row.t_ns = rows.time(fields[0]);
        row.values.reserve(fields.size() - 1);
        for (std::size_t k = 1; k < fields.size(); ++k) row.values.push_back(rows.number(fields[k], k));
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<CsvRow> read_numeric_csv(const std::filesystem::path& file, std::size_t min_values,
                                     std::size_t max_values) {
    std::ifstream in = open(file);
    return read_numeric_csv(in, file.string(), min_values, max_values);
}

std::vector<ListedImage> read_image_list(std::istream& in, const std::string& file) {
    Rows rows(in, file);
    std::vector<ListedImage> out;
    std::vector<std::string_view> fields;
    while (rows.next(fields)) {
        rows.check_count(fields.size(), 2, 2);
        ListedImage image;
        image.t_ns = rows.time(fields[0]);
        // An empty name would pass inside_folder(), having no root and no steps, so it is refused
        // separately.
        if (fields[1].empty()) rows.fail(rows.field_name(1) + " is empty: no image file named");
        if (!inside_folder(fields[1]))
            rows.fail(rows.field_name(1) + " " + quoted(fields[1]) + " names a file outside the camera's data folder");
        image.file = std::string(fields[1]);
        out.push_back(std::move(image));
    }
    return out;
}

std::vector<ListedImage> read_image_list(const std::filesystem::path& file) {
    std::ifstream in = open(file);
    return read_image_list(in, file.string());
}

}  // namespace wq::euroc
