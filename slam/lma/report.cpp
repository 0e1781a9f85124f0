/*
 * Builds the pieces of the iteration report as strings and leaves writing them to the caller.
 */
#include "slam/lma/report.h"

#include <fmt/printf.h>

namespace lma::report {

std::string count_line(const std::string& name, int count, bool bold_count) {
    // Code 22 ends only the bold, so a colour the caller set earlier stays active.
    return bold_count ? fmt::sprintf("%s (\033[1m%d\033[22m)\n", name, count) : fmt::sprintf("%s (%d)\n", name, count);
}

std::string table_header() {
    // Widths must match table_row: 68 columns of fields plus seven two-space gaps make 82, the
    // length of the caller's dashed rule.
    return fmt::sprintf("%3s  %7s  %10s  %11s  %10s  %11s  %8s  %8s", "#", "D", "Cost", "dCost", "RMS", "dRMS", "IT",
                        "TT");
}

std::string table_row(const char* prefix, int iteration, double lambda, double cost, double dcost, double rms,
                      double drms, double iteration_time, double total_time) {
    // The prefix sits outside the padded fields, so colour codes leave the columns aligned.
    return fmt::sprintf("%s%3d  %7.1g  %10.5g  %+11.5g  %10.5g  %+11.5g  %8.3g  %8.3g", prefix, iteration, lambda, cost,
                        dcost, rms, drms, iteration_time, total_time);
}

std::string closing_line(const char* label, double value, bool color) {
    return color ? fmt::sprintf("\033[36m%-21s: %g\033[m\n", label, value) : fmt::sprintf("%-21s: %g\n", label, value);
}

}  // namespace lma::report
