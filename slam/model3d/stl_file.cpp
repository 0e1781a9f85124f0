/*
 * Reads a whole STL file into one string, decides from its size whether it is binary or ASCII, and
 * turns it into vertices, facet normals and index triples. Both readers pass each facet to a
 * CornerIndex, which numbers the corners and appends to the reader's mesh. The ASCII reader works
 * on views into the string, so the string has to stay alive and unchanged while it runs. Faults
 * leave as exceptions through one function, and the partly built mesh is then dropped.
 */
#include "slam/model3d/stl_file.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace w {

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& fault) {
    throw std::runtime_error("STL file " + name + ": " + fault);
}

// Merges corners by their exact float values.
class CornerIndex {
public:
    // Keeps references to both arguments, so the mesh and the name must outlive the index.
    CornerIndex(StlMesh& mesh, const std::string& name) : mesh_(mesh), name_(name) {}

    void reserve(std::size_t corners) { map_.reserve(corners); }

    // Returns the vertex number of the corner at c, appending the corner when its key is new. The
    // number is the vertex count before insertion: with 6 floats stored, a new corner becomes
    // vertex 2.
    std::uint32_t add(const float* c) {
        Key key;
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(c[k])) fail(name_, "corner coordinate not finite");
            const float v = c[k] == 0.0f ? 0.0f : c[k];  // −0 and +0 are one coordinate
            // With NaN refused and the two zeros folded together, equal bits mean equal floats, so
            // keys can be compared and hashed as integers.
            std::memcpy(&key.bits[k], &v, sizeof(float));
        }
        const auto [it, inserted] = map_.try_emplace(key, static_cast<std::uint32_t>(mesh_.vertices.size() / 3));
        // The floats of c go in rather than those of the key, so a zero keeps the sign of its
        // first appearance.
        if (inserted) mesh_.vertices.insert(mesh_.vertices.end(), c, c + 3);
        return it->second;
    }

    void facet(const float* normal, const float corners[9]) {
        // Appended before the degenerate test: three facets of which one is dropped give 3 normals
        // but 2 triangles. The corners of a dropped facet stay in vertices.
        mesh_.normals.insert(mesh_.normals.end(), normal, normal + 3);
        // Each declarator is finished before the next begins, so corners are numbered in file
        // order.
        const std::uint32_t a = add(corners), b = add(corners + 3), c = add(corners + 6);
        if (a == b || b == c || a == c) return;
        mesh_.triangles.insert(mesh_.triangles.end(), {a, b, c});
    }

private:
    struct Key {
        std::uint32_t bits[3];
        bool operator==(const Key& o) const { return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2]; }
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = k.bits[0];
            h = h * 0x9E3779B97F4A7C15ull ^ k.bits[1];
            h = h * 0x9E3779B97F4A7C15ull ^ k.bits[2];
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    StlMesh& mesh_;
    const std::string& name_;
    std::unordered_map<Key, std::uint32_t, Hash> map_;
};

StlMesh read_binary(const std::string& bytes, std::uint32_t count, const std::string& name) {
    StlMesh mesh;
    CornerIndex index(mesh, name);
    // The count matched the file size, so these reservations are bounded by the bytes present.
    mesh.normals.reserve(std::size_t(count) * 3);
    mesh.triangles.reserve(std::size_t(count) * 3);
    // A closed triangle mesh has about half as many vertices as facets, so 1000 facets reserve 501
    // entries; with more corners the map simply grows.
    index.reserve(std::size_t(count) / 2 + 1);
    const char* p = bytes.data() + 84;
    for (std::uint32_t f = 0; f < count; ++f, p += 50) {
        // Each 50-byte record begins with 48 bytes of floats, the normal and then three corners;
        // its last 2 bytes are stepped over. The copy is needed because records are not aligned
        // for float.
        float values[12];
        std::memcpy(values, p, sizeof(values));  // little-endian floats, as the host's
        index.facet(values, values + 3);
    }
    return mesh;
}

// Splits the text at whitespace without copying; the views returned point into the text.
class Tokens {
public:
    Tokens(const std::string& text, std::size_t start) : text_(text), pos_(start) {}

    // An empty view means the end of the text, and further calls return it again.
    std::string_view next() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
        return std::string_view(text_).substr(begin, pos_ - begin);
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    const std::string& text_;
    std::size_t pos_;
};

void expect(Tokens& tokens, std::string_view word, const std::string& name) {
    const std::string_view t = tokens.next();
    if (t != word)
        fail(name, "expected \"" + std::string(word) + "\", found \"" + std::string(t.substr(0, 40)) + "\"");
}

// Accepts a token only if all of it is one number, so "1.5x" fails. from_chars does not depend on
// the locale; it also takes "nan" and "inf", which are refused later for corners but kept in
// normals.
float number(Tokens& tokens, const std::string& name) {
    const std::string_view t = tokens.next();
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        fail(name, "expected a number, found \"" + std::string(t.substr(0, 40)) + "\"");
    return v;
}

StlMesh read_ascii(const std::string& bytes, const std::string& name) {
    std::size_t pos = 0;
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    if (bytes.compare(pos, 5, "solid") != 0)
        fail(name, "neither binary (" + std::to_string(bytes.size()) +
                       " bytes do not match 84 + 50 per facet) nor ASCII (no \"solid\")");
    // The solid's name is the rest of its line.
    const std::size_t eol = bytes.find('\n', pos);
    if (eol == std::string::npos) fail(name, "ASCII file ends on its \"solid\" line");
    StlMesh mesh;
    CornerIndex index(mesh, name);
    Tokens tokens(bytes, eol + 1);
    for (;;) {
        const std::string_view t = tokens.next();
        // Reading stops at the first "endsolid"; whatever follows it is not looked at.
        if (t == "endsolid") return mesh;
        if (t != "facet") fail(name, t.empty() ? "missing \"endsolid\"" : "expected \"facet\" or \"endsolid\", found \"" +
                                                                             std::string(t.substr(0, 40)) + "\"");
        expect(tokens, "normal", name);
        float normal[3], corners[9];
        for (float& v : normal) v = number(tokens, name);
        expect(tokens, "outer", name);
        expect(tokens, "loop", name);
        for (int c = 0; c < 3; ++c) {
            expect(tokens, "vertex", name);
            for (int k = 0; k < 3; ++k) corners[3 * c + k] = number(tokens, name);
        }
        expect(tokens, "endloop", name);
        expect(tokens, "endfacet", name);
        index.facet(normal, corners);
    }
}

}  // namespace

StlMesh read_stl(const std::string& bytes, const std::string& name) {
    if (bytes.size() >= 84) {
        std::uint32_t count = 0;
        std::memcpy(&count, bytes.data() + 80, sizeof(count));
        // For 2 facets the size must be 184 bytes. The product is taken in 64 bits because 50·n
        // overflows 32 bits from about 86 million facets on.
        if (std::uint64_t(bytes.size()) == 84 + 50 * std::uint64_t(count)) return read_binary(bytes, count, name);
    }
    return read_ascii(bytes, name);
}

StlMesh read_stl_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) fail(path, "cannot be opened");
    std::error_code ec;
    // On some platforms a directory opens as a stream and reports a meaningless size, so the type
    // is checked before the size is used for an allocation.
    if (!std::filesystem::is_regular_file(path, ec)) fail(path, "not a regular file");
    const std::streamoff size = in.tellg();
    if (size < 0) fail(path, "size unknown");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    // A read that delivers fewer than size bytes sets the fail state, so a file that shrank in
    // between is refused.
    if (!in.read(bytes.data(), size)) fail(path, "read error");
    return read_stl(bytes, path);
}

}  // namespace w
