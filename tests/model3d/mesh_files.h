// Mesh fixtures for the 3-D model tests and benchmark: facet lists of a cube and a latitude-
// longitude sphere (whose pole facets collapse), written as binary or ASCII STL or as "v/f" text.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace wq::test {

// Values are held as floats, as binary STL stores them, so binary_stl can copy the normal (12
// bytes) and each corner (12 bytes) straight out. The normal is written as given and is not
// recomputed from the corners, which lets a test pair a facet with an arbitrary normal.
struct Facet {
    std::array<float, 3> normal;
    std::array<std::array<float, 3>, 3> corners;
};

// 12 facets of the cube [0, s]³.
inline std::vector<Facet> cube_facets(float s) {
    // Corners 0 to 3 go round the square at z = 0, and corner k + 4 lies directly above corner k.
    const float v[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
    // Each row runs counter-clockwise seen from outside, so it agrees with the normal of the same
    // row: 0, 3, 2 turns towards -z. Reordering one table means reordering the other.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    std::vector<Facet> out;
    for (int f = 0; f < 6; ++f) {
        const auto corner = [&](int k) { return std::array<float, 3>{v[faces[f][k]][0], v[faces[f][k]][1], v[faces[f][k]][2]}; };
        const std::array<float, 3> n{normals[f][0], normals[f][1], normals[f][2]};
        // Both halves share the diagonal from corner 0 to corner 2 and keep the winding; face 0
        // becomes 0, 3, 2 and 0, 2, 1.
        out.push_back({n, {corner(0), corner(1), corner(2)}});
        out.push_back({n, {corner(0), corner(2), corner(3)}});
    }
    return out;
}

// 2·stacks·slices facets of a sphere of radius r (millimetres) centred at c; the facets touching
// the poles have two equal corners.
inline std::vector<Facet> sphere_facets(int stacks, int slices, float r, Eigen::Vector3f c = Eigen::Vector3f::Zero()) {
    const auto point = [&](int i, int j) {
        // Wrapping j makes the last column reuse longitude 0 itself. Computed at 2π, the seam
        // corners could differ in their last bits and would not merge as equal vertices.
        const double th = M_PI * i / stacks, ph = 2 * M_PI * (j % slices) / slices;
        return std::array<float, 3>{float(c.x() + r * std::sin(th) * std::cos(ph)), float(c.y() + r * std::sin(th) * std::sin(ph)),
                                    float(c.z() + r * std::cos(th))};
    };
    std::vector<Facet> out;
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            const auto a = point(i, j), b = point(i + 1, j), d = point(i + 1, j + 1), e = point(i, j + 1);
            const Eigen::Vector3f n = Eigen::Vector3f(a[0] + d[0], a[1] + d[1], a[2] + d[2]).normalized();
            const std::array<float, 3> nn{n.x(), n.y(), n.z()};
            out.push_back({nn, {a, b, d}});
            out.push_back({nn, {a, d, e}});
        }
    }
    return out;
}

inline std::vector<std::uint8_t> binary_stl(const std::vector<Facet>& facets, const std::string& header = "binary") {
    // 84 bytes are the 80-byte header and the 4-byte facet count; each 50-byte record is a normal,
    // three corners and a 2-byte attribute left at zero. A cube of 12 facets takes 684 bytes.
    std::vector<std::uint8_t> bytes(84 + 50 * facets.size(), 0);
    // A longer header is cut at 80 bytes so that it cannot run into the count; a shorter one is
    // padded by the zeros already there.
    std::memcpy(bytes.data(), header.data(), std::min<std::size_t>(header.size(), 80));
    const std::uint32_t n = std::uint32_t(facets.size());
    std::memcpy(bytes.data() + 80, &n, 4);
    for (std::size_t f = 0; f < facets.size(); ++f) {
        std::uint8_t* p = bytes.data() + 84 + 50 * f;
        std::memcpy(p, facets[f].normal.data(), 12);
        for (int k = 0; k < 3; ++k) std::memcpy(p + 12 + 12 * k, facets[f].corners[std::size_t(k)].data(), 12);
    }
    return bytes;
}

inline std::string ascii_stl(const std::vector<Facet>& facets) {
    std::ostringstream out;
    // Nine significant digits bring every float back unchanged, so corners that are equal in the
    // binary file are equal in the text file too.
    out.precision(9);
    out << "solid fixture\n";
    for (const Facet& f : facets) {
        out << "  facet normal " << f.normal[0] << ' ' << f.normal[1] << ' ' << f.normal[2] << "\n    outer loop\n";
        for (const auto& c : f.corners) out << "      vertex " << c[0] << ' ' << c[1] << ' ' << c[2] << "\n";
        out << "    endloop\n  endfacet\n";
    }
    out << "endsolid fixture\n";
    return out.str();
}

}  // namespace wq::test
