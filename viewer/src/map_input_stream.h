// The process-wide file stream through which the SLAM model reads a map file, with the mutex
// that serialises its opening on the GUI thread and its closing on a SLAM library thread.
#pragma once

#include <fstream>
#include <mutex>

namespace viewer {

// Created closed before main; opened for reading as raw bytes while a map loads.
extern std::filebuf mapInputStream;
// Held by whoever opens, closes or reads mapInputStream.
extern std::mutex mapInputStreamMutex;

}  // namespace viewer
