// Engine bodies of the least-squares solver, for the one TU per problem set that instantiates a
// solver explicitly (and for tests of toy problems). Never include it from a widely used header.
#pragma once

#include "slam/lma/assembly_impl.h"
#include "slam/lma/bundle_impl.h"
#include "slam/lma/solve_impl.h"
#include "slam/lma/solver.h"
