/*
 * Defines the process's single map file buffer and its mutex.
 */
#include "viewer/src/map_input_stream.h"

namespace viewer {

std::filebuf mapInputStream;
std::mutex mapInputStreamMutex;

}  // namespace viewer
