/*
 * Turns the command line into an Options value in one pass from left to right. Three local helpers
 * fetch and check option values, and each writes its own message to err before it reports failure,
 * so the branches below them only have to return refused. The result tells the caller whether to
 * run, show the help or stop; after a refusal o may already hold the options read before it.
 */
#include "replay_options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <string_view>

namespace wq::replay {

void usage(std::ostream& out) {
    out << "usage: wqslam-replay RECORDING_DIR [--groundtruth CSV] [--trajectory OUT.tum]\n"
           "                     [--filter-trajectory OUT.tum] [--max-ate M] [--frames N] [--min-localised N]\n"
           "                     [--no-loop-closure] [--parallel] [--imu-bias] [--verbose]\n";
}

Parsed parse_options(int argc, const char* const* argv, Options& o, std::ostream& err) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on, so the loop does not look at the value again as an option. The next argument
        // is taken as it is, even when it starts with a dash.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                err << "wqslam-replay: " << name << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        auto count = [&](const char* name, std::optional<std::size_t>& out) {
            const char* v = value(name);
            if (!v) return false;
            const std::string_view text(v);
            std::size_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // Parsing has to use up the whole text: "12x" stops at the x and is refused. A minus
            // sign does not parse for an unsigned type, and a number too large for size_t sets ec.
            // out is written only after all of this, so a refused value leaves it unset.
            if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
                err << "wqslam-replay: " << name << " needs a whole number from 0 to "
                          << std::numeric_limits<std::size_t>::max() << ", not \"" << v << "\"\n";
                return false;
            }
            out = n;
            return true;
        };
        auto length = [&](const char* name, std::optional<double>& out) {
            const char* v = value(name);
            if (!v) return false;
            const std::string_view text(v);
            double x = 0.0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
            // from_chars also accepts "inf" and "nan", hence the isfinite test. "0.05" passes,
            // while "0.05m" fails because the unit is left over.
            if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(x) || x < 0) {
                err << "wqslam-replay: " << name << " needs a finite non-negative number of metres, not \"" << v
                          << "\"\n";
                return false;
            }
            out = x;
            return true;
        };
        // Ends the parse at once, so nothing after it is checked; a mistake before it has already
        // been refused.
        if (a == "-h" || a == "--help") {
            return Parsed::help;
        } else if (a == "--groundtruth") {
            const char* v = value("--groundtruth");
            if (!v) return Parsed::refused;
            o.groundtruth = v;
        } else if (a == "--trajectory") {
            const char* v = value("--trajectory");
            if (!v) return Parsed::refused;
            o.trajectory = v;
        } else if (a == "--filter-trajectory") {
            const char* v = value("--filter-trajectory");
            if (!v) return Parsed::refused;
            o.filter_trajectory = v;
        } else if (a == "--max-ate") {
            if (!length("--max-ate", o.max_ate)) return Parsed::refused;
        } else if (a == "--frames") {
            if (!count("--frames", o.frames)) return Parsed::refused;
        } else if (a == "--min-localised") {
            if (!count("--min-localised", o.min_localised)) return Parsed::refused;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--no-loop-closure") {
            o.loop_closure = false;
        } else if (a == "--parallel") {
            o.parallel = true;
        } else if (a == "--imu-bias") {
            o.imu_bias = true;
        } else if (!a.empty() && a[0] == '-') {
            // Reached only when no known option matched. A folder whose name starts with a dash
            // therefore has to be given with a path in front, such as ./-name.
            err << "wqslam-replay: unknown option " << a << "\n";
            return Parsed::refused;
        } else if (o.recording.empty()) {
            // The first argument that is not an option becomes the folder, wherever it stands
            // among the options; a second one is refused below.
            o.recording = a;
        } else {
            err << "wqslam-replay: one recording folder only\n";
            return Parsed::refused;
        }
    }
    // Can only be decided after the loop, since the folder may come last. An empty string given as
    // the folder ends up here as well.
    if (o.recording.empty()) {
        err << "wqslam-replay: no recording folder\n";
        return Parsed::refused;
    }
    return Parsed::run;
}

}  // namespace wq::replay
