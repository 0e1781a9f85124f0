/*
 * Implements a front end that does no work: frame sets are answered with false, reset changes
 * nothing, and the copied reference map is the one member its own methods change after
 * construction.
 */
#include "slam/frontend/algo2.h"

#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/result.h"

#include <iostream>

Algo2::Algo2(Config) { mapping_allowed = false; }

Algo2::~Algo2() = default;

void Algo2::reset(bool, bool) {}

bool Algo2::slam(const w::Frames&, ResultLoc&, Config&) { return false; }

bool Algo2::operator()(const w::Frames&, ResultLoc&, Config) { return false; }

void Algo2::set_cslam_solution(const Solution& map) { ref_map = map; }

void Algo2::share_map(const std::vector<std::uint8_t>&) { std::cout << " !!! receiving new map !!! " << std::endl; }
