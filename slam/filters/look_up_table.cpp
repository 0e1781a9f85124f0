/*
 * Keeps a function of one variable as evenly spaced cells, each with a value, a variance and a
 * flag telling whether data reached it. update fuses a measurement into the nearest cell, and get
 * reads that cell after predictCell has filled it from set neighbours if it is unset. Predicted
 * cells stay unset, so they are worked out again as their neighbours change. importTable and
 * exportTable carry the set cells in and out as control points. Reading through get writes to the
 * cells, so it counts as a modification when threads share a table.
 */
#include "slam/filters/look_up_table.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fq::pfil {

// The last abscissa belongs to the last cell: a start of 0, a step of 0.5 and 5 cells end at 2.0.
// Deviations are squared once here, as the cells work in variances.
LookUpTable::LookUpTable(double firstAbscissa_, double step_, int cellCount, double defaultValue_,
                         double lowerBound_, double upperBound_, double initialStddev, double minStddev)
    : firstAbscissa(firstAbscissa_),
      step(step_),
      count(cellCount),
      lastAbscissa((cellCount - 1.0) * step_ + firstAbscissa_),
      defaultValue(defaultValue_),
      lowerBound(lowerBound_),
      upperBound(upperBound_),
      initialVariance(initialStddev * initialStddev),
      minVariance(minStddev * minStddev) {
    // The index computation divides by (last - first) and by (count - 1).
    if (cellCount < 2) throw std::invalid_argument("LookUpTable needs at least two cells");
    if (!(std::isfinite(step_) && step_ > 0)) throw std::invalid_argument("LookUpTable needs a positive finite step");
    cells.assign(static_cast<std::size_t>(cellCount), Cell{defaultValue, initialVariance, false});
}

LookUpTable::Cell& LookUpTable::cellAt(int index) {
    if (index < 0 || index >= cellCount()) {
        throw std::out_of_range("LookUpTable cell index " + std::to_string(index) + " outside [0, " +
                                std::to_string(cellCount()) + ")");
    }
    return cells[static_cast<std::size_t>(index)];
}

const LookUpTable::Cell& LookUpTable::cellAt(int index) const {
    return const_cast<LookUpTable*>(this)->cellAt(index);
}

// Both ends of the range are inclusive, and index is left unwritten on failure. Points just
// outside are refused even though an end cell would be the nearest.
bool LookUpTable::getCell(double t, int& index) const {
    // Written so that NaN fails both comparisons.
    if (!(t >= firstAbscissa && t <= lastAbscissa)) return false;
    // Halves go away from zero (std::round), so a point halfway between two cells takes the upper.
    index = static_cast<int>(std::round((t - firstAbscissa) / (lastAbscissa - firstAbscissa) * (count - 1)));
    return true;
}

// On the grid 0 to 2 with 5 cells, t = 0.6 gives f = 1.2: nearest 1 with weight 0.8, other 2 with
// weight 0.2. Exactly on a cell both indices are equal and the other weight is 0. Unset cells are
// not predicted here.
bool LookUpTable::getCells(double t, int& nearest, int& other, double& nearestWeight, double& otherWeight) const {
    if (!(t >= firstAbscissa && t <= lastAbscissa)) return false;
    const double f = (t - firstAbscissa) / (lastAbscissa - firstAbscissa) * (count - 1);
    const double n = std::round(f);
    nearest = static_cast<int>(n);
    // f ≤ count − 1 and f ≥ 0, so the neighbour on f's side is a cell of the grid.
    other = n < f ? nearest + 1 : n > f ? nearest - 1 : nearest;
    otherWeight = std::abs(f - n);
    nearestWeight = 1 - otherWeight;
    return true;
}

// The index must already be valid, as it is not checked. A set cell is left alone, so data is not
// overwritten by a prediction.
void LookUpTable::predictCell(int index) {
    Cell& cell = cells[static_cast<std::size_t>(index)];
    if (cell.set) return;
    int upper = -1;
    for (int j = index + 1; j < cellCount(); ++j) {
        if (cells[static_cast<std::size_t>(j)].set) {
            upper = j;
            break;
        }
    }
    int lower = -1;
    for (int j = index - 1; j >= 0; --j) {
        if (cells[static_cast<std::size_t>(j)].set) {
            lower = j;
            break;
        }
    }
    if (lower < 0 && upper < 0) return;
    // With set cells on one side only, the nearest value is carried over flat and the variance
    // stays as it was.
    if (upper < 0) {
        cell.value = cells[static_cast<std::size_t>(lower)].value;
    } else if (lower < 0) {
        cell.value = cells[static_cast<std::size_t>(upper)].value;
    } else {
        const Cell& l = cells[static_cast<std::size_t>(lower)];
        const Cell& u = cells[static_cast<std::size_t>(upper)];
        // Between set cells 2 and 6 holding 1.0 and 3.0, cell 3 gets w = 0.25 and the value 1.5.
        const double w = static_cast<double>(index - lower) / static_cast<double>(upper - lower);
        cell.value = (1 - w) * l.value + w * u.value;
        cell.variance = (1 - w) * l.variance + w * u.variance;
    }
}

double LookUpTable::get(double t) {
    int index;
    if (!getCell(t, index)) return defaultValue;
    predictCell(index);
    return cells[static_cast<std::size_t>(index)].value;
}

void LookUpTable::update(double t, double value, double stddev, double observations) {
    // A NaN would pass the clamps below and end up in the device's calibration file.
    if (!std::isfinite(value) || !std::isfinite(stddev) || !std::isfinite(observations) || stddev < 0 ||
        observations < 0) {
        return;
    }
    int index;
    if (!getCell(t, index)) return;
    // Must come before the flag is set, since predictCell skips set cells. It makes the
    // neighbours' interpolation the prior for a first measurement.
    predictCell(index);
    Cell& cell = cells[static_cast<std::size_t>(index)];
    cell.set = true;

    const double m = cell.value;
    const double P = cell.variance;
    const double S = stddev * stddev;
    // A fraction is cut off, so 0.9 counts as no observation: value and variance then keep the
    // prior, subject to the clamps, but the cell is still marked set.
    const double n = std::trunc(observations);
    const double D = n * P + S;
    // D = 0 (no observation of zero variance, or a zero prior with a zero-variance observation):
    // nothing to fuse, the prior stays.
    double newVariance = P;
    double newValue = m;
    if (D != 0) {
        // value stands for the mean of n observations of variance S each. With P = 4, S = 1, n =
        // 2, m = 0 and value 1.5, D is 9, the variance falls to 0.44 and the value becomes 12 / 9
        // = 1.33.
        newVariance = P * S / D;
        newValue = (n * value * P + S * m) / D;
    }
    if (newValue > upperBound) newValue = upperBound;
    if (newValue < lowerBound) newValue = lowerBound;
    // A variance of 0 would make later measurements with a non-zero deviation weigh nothing; a
    // positive floor keeps the cell able to follow new data.
    if (newVariance < minVariance) newVariance = minVariance;
    cell.value = newValue;
    cell.variance = newVariance;
}

void LookUpTable::importTable(const std::vector<ControlPoint>& points) {
    for (const ControlPoint& p : points) {
        int index;
        if (getCell(p.abscissa, index)) {
            // Replaces the cell outright, without fusing or clamping to the bounds. If two points
            // fall on the same cell, the later one stays.
            cells[static_cast<std::size_t>(index)] = Cell{p.value, p.variance, true};
        } else {
            std::cerr << "LookUpTable::importTable: Skipping invalid data: " << p.abscissa << " " << p.value << " "
                      << p.variance << std::endl;
        }
    }
}

std::vector<LookUpTable::ControlPoint> LookUpTable::exportTable(int maxPoints) const {
    std::vector<ControlPoint> points;
    for (int i = 0; i < cellCount(); ++i) {
        const Cell& c = cells[static_cast<std::size_t>(i)];
        if (c.set) points.push_back({i * step + firstAbscissa, c.value, c.variance});
    }
    // Drops, one at a time, the interior point that a straight line between its neighbours
    // replaces best. For values 0, 1.1, 2, 5 at 0, 1, 2, 3 the errors are 0.1 and 1.05, so the
    // point at 1 goes.
    while (points.size() > static_cast<std::size_t>(std::max(maxPoints, 0))) {
        double bestError = std::numeric_limits<double>::max();
        std::size_t best = 0;  // 0 is never interior: "none picked"
        for (std::size_t j = 1; j + 1 < points.size(); ++j) {
            const ControlPoint& a = points[j - 1];
            const ControlPoint& b = points[j + 1];
            const double c = (points[j].abscissa - a.abscissa) / (b.abscissa - a.abscissa);
            const double error = std::abs((1 - c) * a.value + c * b.value - points[j].value);
            if (error < bestError) {
                bestError = error;
                best = j;
            }
        }
        // The two end points are not candidates, so a limit below 2 throws when more set cells
        // than that exist; a negative limit counts as 0.
        if (best == 0) throw std::runtime_error("LookUpTable internal error (cannot export)");
        points.erase(points.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return points;
}

void LookUpTable::dump() const {
    std::ostringstream text;
    text << "LookUpTable :\n";
    for (int i = 0; i < cellCount(); ++i) {
        text << i * step + firstAbscissa << " " << cells[static_cast<std::size_t>(i)].value << "\n";
    }
    std::cerr << text.str() << std::endl;
}

double LookUpTable::getValue(int index) const { return cellAt(index).value; }

// Does not mark the cell as set: on an unset cell the value can be replaced by the next
// prediction, and exportTable passes it over.
void LookUpTable::setValue(int index, double value) { cellAt(index).value = value; }

double LookUpTable::getStddev(int index) const { return std::sqrt(cellAt(index).variance); }

void LookUpTable::setStddev(int index, double stddev) { cellAt(index).variance = stddev * stddev; }

// An int argument selects the overload by index, a double this one by abscissa. Unlike get it does
// not predict first, so an unset cell reports the variance stored last.
double LookUpTable::getStddev(double t) const {
    int index;
    if (!getCell(t, index)) return defaultValue;
    return std::sqrt(cells[static_cast<std::size_t>(index)].variance);
}

}  // namespace fq::pfil
