// The binary map file: the writer (through cereal's binary output archive), the session reader
// (layout versions 1 and 2, header required), the archive reader (header optional) and the
// re-expression of a stored map about the vertical axis.
#pragma once

#include "slam/core/transform.h"

#include <iosfwd>
#include <streambuf>
#include <string>

class Solution;

namespace cereal {
class BinaryOutputArchive;
class BinaryInputArchive;
}  // namespace cereal

// File layout: ten records, each a little-endian u64 element count followed by its elements:
// header (19 ranges carrying the 600-byte MapVersion), ranges, cameras, 3-D points, poses, 2-D
// points, descriptors, 2-D→3-D links, 3-D→2-D link lists, unused_inlier3d_. Every field is
// encoded and decoded explicitly little-endian, so the bytes never depend on the host.
//
// The readers treat their input as hostile: every count is checked against the bytes left (or,
// on a source of unknown length, containers only grow as bytes arrive), the records are staged
// and validated (validate_map_records) and only then moved into the caller's map. Every failure
// is a std::runtime_error "map file: <record>: <problem>" (or "Map version not supported <v>")
// and leaves the caller's map untouched.

// Writers; a camera whose model has no flat form throws "Calibration::export_var type not
// supported", a stream that does not take every byte throws the archive's write error. A null
// buffer or a file that cannot be created throws std::runtime_error.
void serialize_to_buf(std::streambuf* buffer, const Solution& map);
std::string serialize_to_string(Solution& map);
void serialize_to_file(std::string name, const Solution& map);
void save(cereal::BinaryOutputArchive& archive, const Solution& map);

// Session reader: header with magic words and version 1 or 2 required. Replaces the header (its
// version set to 2), ranges, cameras, points, poses, 2-D points, descriptors and links; reads only
// the count of unused_inlier3d_ and leaves that list, and everything else, as it was.
void parse_solution_from_stream(std::istream& in, Solution& map);
// A null buffer leaves the map as it is.
void parse_solution_from_buf(std::streambuf* buffer, Solution& map);
// "map file: cannot open <name>" when the file cannot be opened.
void parse_solution_from_file(std::string name, Solution& map);

// Archive reader: a first record without the magic words is the ranges record of a file without
// header (the map gets MapVersion::get_empty(), version 0). Transfers all ten records and calls
// update_size. A version-1 file is read as the session reader reads it, its header set to
// version 2. `load` reads through the archive (length unknown), `buf_to_object` the buffer itself.
void load(cereal::BinaryInputArchive& archive, Solution& map);
void buf_to_object(std::streambuf* buffer, Solution& map);

// Throws "map file: <record>: <problem>" unless every index that the map's unchecked accessors
// rely on lies inside its table: ranges = cameras × poses, each range's pose and camera in the
// tables, runs ordered, non-overlapping and within the 2-D points; the three 2-D tables of one
// length; one link list per point; every link inside the table it points into. Links that
// disagree without leaving a table (an i2d in two lists, a back-link that differs) are counted in
// one WARNING line, and their count returned.
std::size_t validate_map_records(const Solution& map);

namespace fq {

// Reads a map with buf_to_object, keeps only the rotation about the vertical (y) axis of T,
// re-expresses poses and points in the frame T then gives, and writes the map to out (nothing
// when out is null). Every failure, a null input included, is false.
bool redefineMapCoordinate(fq::Transform_<double> T, std::streambuf* in, std::streambuf* out);

}  // namespace fq
