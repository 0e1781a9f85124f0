/*
 * Handles path texts by plain character operations and wraps the standard filesystem calls so that
 * their errors are not thrown as filesystem exceptions. Copy and removal put the error into a
 * local code and drop it; a caller who needs the outcome has to check afterwards, for example with
 * exists(). The stream functions at the end read and write numbers separated by blanks.
 */
#include "slam/impl/files/file_utils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

std::string add_slash(std::string path) {
    // An empty path means the current directory; without this case the result would be "/", the
    // root.
    if (path.empty()) return "./";
    if (path.back() != '/') path += '/';
    return path;
}

std::string slash(std::string path, std::string name) { return add_slash(std::move(path)) + name; }

std::string rm_slash(std::string path) {
    // One slash at most is removed: "a//" gives "a/", and "/" gives an empty text.
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string extension(std::string path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string replace(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

std::string replace_pipe(std::string text) { return replace(std::move(text), '|', '_'); }

bool exists(const std::string& path) {
    std::error_code ec;
    // An ifstream opens a directory on Linux, hence the type test first.
    return fs::is_regular_file(path, ec) && std::ifstream(path).is_open();
}

void file_doesnt_exists(const std::string& path) {
    if (!exists(path)) std::cout << path << "  doesn't exists " << std::endl;
}

std::uint64_t get_binary_file_size(const std::string& path) {
    if (!exists(path)) return std::numeric_limits<std::uint64_t>::max();
    // Opening at the end makes tellg() the size. Should the file vanish after the test above,
    // tellg() gives -1, which converts to the same maximum value as a missing file.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return std::uint64_t(std::streamoff(file.tellg()));
}

namespace {

// The last name of a path, "a/b/" giving "b".
fs::path last_name(const std::string& path) {
    fs::path p(path);
    // A trailing slash leaves the filename part empty; parent_path() then strips just that slash.
    if (!p.has_filename()) p = p.parent_path();
    return p.filename();
}

fs::path target_of(const std::string& source, const std::string& destination) {
    std::error_code ec;
    // Copying "a/b.txt" to an existing directory "out" targets "out/b.txt"; if "out" is not a
    // directory, it is itself the target.
    return fs::is_directory(destination, ec) ? fs::path(destination) / last_name(source)
                                             : fs::path(destination);
}

}  // namespace

void copy_file(const std::string& source, const std::string& destination) {
    std::error_code ec;
    fs::copy_file(source, target_of(source, destination), fs::copy_options::overwrite_existing, ec);
}

void copy_directory(const std::string& source, const std::string& destination) {
    std::error_code ec;
    // The target is chosen before copying, so a second copy of "a" to a new name "out" finds "out"
    // existing and goes to "out/a".
    fs::copy(source, target_of(source, destination),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

void create_directory(const std::string& path) {
    std::error_code ec;
    fs::create_directory(path, ec);
}

void remove_directory(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void remove_file(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a directory can be removed. The test
    // is needed because fs::remove would delete an empty directory.
    if (!fs::is_directory(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

std::istream& read(std::istream& is, int& value) { return is >> value; }
std::istream& read(std::istream& is, float& value) { return is >> value; }
std::istream& read(std::istream& is, double& value) { return is >> value; }
std::istream& read(std::istream& is, std::uint64_t& value) { return is >> value; }

// The trailing blank keeps successive values apart for read(): 1 and 2 become "1 2 ". Digits
// follow the stream's precision, so by default 0.123456789 is written as 0.123457.
std::ostream& write(std::ostream& os, int value) { return os << value << ' '; }
std::ostream& write(std::ostream& os, float value) { return os << value << ' '; }
std::ostream& write(std::ostream& os, double value) { return os << value << ' '; }
std::ostream& write(std::ostream& os, std::uint64_t value) { return os << value << ' '; }
