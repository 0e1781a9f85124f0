// What the fuzz entries share: a per-process scratch folder for parsers that read files, and the
// standard C++ streams turned off for parsers that print.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace wq::fuzz {

// The scratch folder's path with its final separator: made on first use, removed at exit.
const std::string& scratchFolder();

// Replaces the file `name` in the scratch folder with the bytes; returns its path.
std::string writeScratchFile(const std::string& name, const void* data, std::size_t size);

// Writes the bytes as `name` in the scratch folder and runs `check` with the working directory
// there, for parsers that read a fixed relative name; the caller's directory is restored after.
void runInScratchFolder(const std::string& name, const void* data, std::size_t size, const std::function<void()>& check);

// std::cout and std::cerr drop what they are given (libFuzzer's own output is not on them).
void silenceStandardStreams();

}  // namespace wq::fuzz
