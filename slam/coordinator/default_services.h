// The library's own service wiring: the MappingServices of every subsystem built into it
// (vocabulary index, loop closure and detection, the optimisations, map merging, localisation).
#pragma once

#include "slam/mapping/mapping_services.h"

// Every service the library holds; the entries of subsystems not built are empty.
MappingServices default_mapping_services();
