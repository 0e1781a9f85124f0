// Helpers of the polynomial toolkit's tests: polynomials from coefficients or roots, and the
// toolkit's root search in (a, b].
#pragma once

#include "slam/cameras/polynome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace polynome_test {

using fq::MChaineSturm;
using fq::MPolynome;

inline MPolynome poly(std::initializer_list<double> coefficients_from_degree_0) {
    MPolynome P;
    P.degree = int(coefficients_from_degree_0.size()) - 1;
    int i = 0;
    for (double c : coefficients_from_degree_0) P.c[i++] = c;
    return P;
}

inline MPolynome from_roots(const std::vector<double>& roots) {
    MPolynome P = poly({1.0});
    for (double r : roots) P = P * poly({-r, 1.0});
    return P;
}

inline std::vector<double> search(MPolynome P, double a, double b) {
    std::vector<double> roots(std::max(P.degree, 0));
    const int n = P.RechercheRacines(a, b, roots.data());
    EXPECT_LE(n, std::max(P.degree, 0));
    roots.resize(std::max(n, 0));
    return roots;
}

}  // namespace polynome_test
