/*
 * Builds the default front-end coordinator, a Vezuzovizaze made from the configuration.
 */
#include "slam/algo/front_end_coordinator.h"

#include "slam/algo/vezuzovizaze.h"

std::unique_ptr<FrontEndCoordinator> make_default_coordinator(const Config& config) {
    return std::make_unique<Vezuzovizaze>(config);
}
