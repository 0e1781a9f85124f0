// Path texts ("/" separators, nothing normalised), file existence, size, copy and removal, and
// whitespace-separated numbers on text streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// "./" for an empty path, else the path ending in exactly one added or kept "/".
std::string add_slash(std::string path);
std::string slash(std::string path, std::string name);
// Drops one trailing "/".
std::string rm_slash(std::string path);
// From the last "." to the end, dot included ("dir.old/file" gives ".old/file"); "" without a dot.
std::string extension(std::string path);
std::string replace(std::string text, char from, char to);
std::string replace_pipe(std::string text);

// A regular file that opens for reading; false for directories, unreadable and missing files.
bool exists(const std::string& path);
// Writes "<path>  doesn't exists " and a line end to standard output when !exists(path).
void file_doesnt_exists(const std::string& path);
// Size in bytes; UINT64_MAX (18446744073709551615) when the path is not a readable regular file.
std::uint64_t get_binary_file_size(const std::string& path);

// None of these reports success or failure; they leave the file system as the failed step left it.
// Into destination, or into destination/<source name> when destination is a directory.
void copy_file(const std::string& source, const std::string& destination);
// The whole tree, to destination or to destination/<source name> when destination is a directory.
void copy_directory(const std::string& source, const std::string& destination);
// One level: a missing parent is not created.
void create_directory(const std::string& path);
// The path and everything below it; symbolic links are removed, never followed. A missing
// path is not an error.
void remove_directory(const std::string& path);
// Removes a file (not a directory).
void remove_file(const std::string& path);

// Formatted extraction of one value; a stream without such a value gets its fail state.
std::istream& read(std::istream& is, int& value);
std::istream& read(std::istream& is, float& value);
std::istream& read(std::istream& is, double& value);
std::istream& read(std::istream& is, std::uint64_t& value);
// The value in the stream's format followed by one space.
std::ostream& write(std::ostream& os, int value);
std::ostream& write(std::ostream& os, float value);
std::ostream& write(std::ostream& os, double value);
std::ostream& write(std::ostream& os, std::uint64_t value);
