/*
 * The default share_map() ignores the bytes and logs an error.
 */
#include "slam/algo/mapping_interface.h"

#include "slam/impl/misc/logger.h"

MappingInterface::~MappingInterface() = default;

void MappingInterface::share_map(const std::vector<std::uint8_t>&) {
    FQ_LOG(fq::log::ERROR) << " not implemented ";
}
