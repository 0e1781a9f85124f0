// STL files, binary and ASCII: facets read into corners merged by exact coordinates, degenerate
// facets dropped, and every facet's normal in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace w {

struct StlMesh {
    std::vector<float> vertices;       // x, y, z per merged corner, numbered by first appearance
    std::vector<float> normals;        // nx, ny, nz per facet of the file, dropped ones included
    std::vector<std::uint32_t> triangles;  // three vertex indices per kept facet, in file order
};

// Binary when the size is exactly 84 + 50·n bytes for the facet count n at bytes 80-83 (even
// when the header begins with "solid"), ASCII otherwise. Corners with exactly equal coordinates
// (+0 and −0 equal) share one vertex; a facet with two equal corners after that is dropped.
// Failures (unopenable file, binary size or ASCII grammar broken, a non-finite corner) throw
// std::runtime_error naming the file and the fault; nothing is allocated beyond what the file holds.
StlMesh read_stl_file(const std::string& path);

// The same reading over bytes in memory; `name` only labels the messages.
StlMesh read_stl(const std::string& bytes, const std::string& name);

}  // namespace w
