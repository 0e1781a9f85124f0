// The rotation/point test scene of the whole-system paths: three rigs of a rotation and a
// translation, eight points, one residual per rig and point (diagonal, cross and symmetric tables).
#pragma once

#include "slam/core/rotation.h"
#include "tests/lma/schur_problems.h"

#include <random>
#include <vector>

namespace lma_schur {

struct RigScene {
    std::vector<Eigen::Matrix3d> rotations;
    std::vector<Eigen::Vector3d> translations, points;
    Rig solver{-1.0, 50, 1 - 1e-12, 0.0};

    explicit RigScene(unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0.0, 0.3);
        for (int i = 0; i < 3; ++i) {
            rotations.push_back(w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(n(rng), n(rng), n(rng)))));
            translations.emplace_back(n(rng), n(rng), n(rng));
        }
        for (int j = 0; j < 8; ++j) points.emplace_back(n(rng), n(rng), 4 + n(rng));
        for (std::size_t j = 0; j < points.size(); ++j)
            for (std::size_t i = 0; i < 3; ++i)
                solver.add(RigPoint{Eigen::Vector3d(n(rng), n(rng), 4 + n(rng))}, &rotations[i], &translations[i],
                           &points[j]);
    }
};

}  // namespace lma_schur
