/*
 * Keeps the concrete Vezuzovizaze type out of the header that front ends include.
 */
#include "slam/coordinator/front_end_coordinator.h"

#include "slam/coordinator/vezuzovizaze.h"

std::unique_ptr<FrontEndCoordinator> make_default_coordinator(const Config& config) {
    return std::make_unique<Vezuzovizaze>(config);
}
