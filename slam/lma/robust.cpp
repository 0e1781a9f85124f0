/*
 * Computes a list's median and, from two passes of it, the robust scale.
 */
#include "slam/lma/robust.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lma {

double mediane(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

template <class T>
double GermanMcClure<T>::compute(std::vector<double> values) const {
    if (values.empty()) return 0.0;
    // With k = 2, {1, 2, 3, 10} has median 3 and deviations {2, 1, 0, 7}, whose median 2 gives 3 +
    // 2·2 = 7.
    const double m = mediane(values);
    for (double& v : values) v = std::abs(v - m);
    return m + static_cast<double>(k) * mediane(std::move(values));
}

template struct GermanMcClure<double>;
template struct GermanMcClure<float>;

}  // namespace lma
