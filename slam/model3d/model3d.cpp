/*
 * Loads triangle meshes, centres them and answers size, nearest-vertex and distance queries. load3
 * fills two containers through load_fq or load_fq_stl, subtracts the first one's centroid from
 * both, and runs update_size and genere_index on a copy before replacing the caller's model.
 * flann, distance and face_distance bring their point into mesh units, search the kd-tree and
 * scale the distance back. That tree is built over a copy of the vertices, so moving them calls
 * for genere_index again, as in apply_scale. mesh_diameter uses a separate, temporary tree made
 * for farthest pairs.
 */
#include "slam/model3d/model3d.h"

#include "slam/impl/files/file_utils.h"
#include "slam/impl/log/logger.h"
#include "slam/model3d/flann3d_index.h"
#include "slam/model3d/stl_file.h"
#include "slam/planes/plane_from_3_points.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string_view>

namespace w {

// The one instantiation that the header's extern template declaration relies on.
template class Flann3dIndex<double>;

// Vertex i starts at 3 * i, so y of vertex 2 is element 7. The buffer gets its full size first
// because matrix keeps a bare pointer into it; growing it later would leave that pointer dangling.
VertexBuffer::VertexBuffer(const Vertices3d& vertices) : coordinates(vertices.size() * 3) {
    for (std::size_t i = 0; i < vertices.size(); ++i)
        for (int k = 0; k < 3; ++k) coordinates[3 * i + std::size_t(k)] = vertices[i][k];
    matrix = flann::Matrix<double>(coordinates.data(), vertices.size(), 3, 3 * sizeof(double));
}

namespace {

// A kd-tree over the vertices for the farthest pair: pairs of boxes whose farthest corners are no
// farther apart than the best pair so far are skipped, so the answer stays exact.
class FarthestTree {
public:
    // Keeps a reference to v, which must outlive the tree, and needs at least one vertex because
    // build reads the first of its slice. The reserve is only a hint: 100 vertices reserve 27
    // nodes but split into 16 leaves, 31 nodes in all.
    explicit FarthestTree(const Vertices3d& v) : v_(v), order_(v.size()) {
        std::iota(order_.begin(), order_.end(), 0u);
        nodes_.reserve(2 * v.size() / kLeaf + 2);
        build(0, order_.size());
    }

    // Raises best2 to the largest squared distance between two vertices when that beats it.
    void farthest_pair(double& best2) const { visit(0, 0, best2); }

private:
    static constexpr std::size_t kLeaf = 8;
    struct Node {
        Eigen::Vector3d lo, hi;
        std::size_t begin, end;
        // Zero can mark a leaf because node 0 is the root and so never anyone's child.
        std::size_t left = 0, right = 0;  // 0: leaf
    };

    // Makes the node for order_[begin, end) with its tight box, then splits it at the median of
    // the longest axis. The node is stored before its children, which puts the root at index 0,
    // where farthest_pair starts.
    std::size_t build(std::size_t begin, std::size_t end) {
        Eigen::Vector3d lo = v_[order_[begin]], hi = lo;
        for (std::size_t i = begin; i < end; ++i) {
            lo = lo.cwiseMin(v_[order_[i]]);
            hi = hi.cwiseMax(v_[order_[i]]);
        }
        const std::size_t id = nodes_.size();
        nodes_.push_back(Node{lo, hi, begin, end});
        if (end - begin > kLeaf) {
            int axis;
            (hi - lo).maxCoeff(&axis);
            // Splitting by count leaves both halves non-empty, so the recursion ends even when all
            // vertices coincide.
            const std::size_t mid = begin + (end - begin) / 2;
            std::nth_element(order_.begin() + std::ptrdiff_t(begin), order_.begin() + std::ptrdiff_t(mid),
                             order_.begin() + std::ptrdiff_t(end),
                             [&](std::uint32_t a, std::uint32_t b) { return v_[a][axis] < v_[b][axis]; });
            const std::size_t left = build(begin, mid);
            const std::size_t right = build(mid, end);
            // Reached by index, not through a reference kept from above, because the recursive
            // calls may have reallocated nodes_.
            nodes_[id].left = left;
            nodes_[id].right = right;
        }
        return id;
    }

    // The largest squared distance between a point of box a and a point of box b.
    static double bound2(const Node& a, const Node& b) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) {
            // For extents [0, 1] and [3, 5] this is max(1 - 3, 5 - 0) = 5. The two differences add
            // up to the widths of both boxes, so the larger one is not negative and its square is
            // a true bound.
            const double d = std::max(a.hi[k] - b.lo[k], b.hi[k] - a.lo[k]);
            s += d * d;
        }
        return s;
    }

    void visit(std::size_t ia, std::size_t ib, double& best2) const {
        const Node& a = nodes_[ia];
        const Node& b = nodes_[ib];
        // Ties are skipped as well, since an equal distance cannot raise best2.
        if (bound2(a, b) <= best2) return;
        if (a.left == 0 && b.left == 0) {
            for (std::size_t i = a.begin; i < a.end; ++i)
                for (std::size_t j = (ia == ib ? i + 1 : b.begin); j < b.end; ++j)
                    best2 = std::max(best2, (v_[order_[i]] - v_[order_[j]]).squaredNorm());
            return;
        }
        if (ia == ib) {  // pairs within one node: both halves, and across them
            // Across first: the halves lie apart along the longest axis, so a large distance found
            // there may let both inner visits end at their bound test.
            visit(a.left, a.right, best2);
            visit(a.left, a.left, best2);
            visit(a.right, a.right, best2);
            return;
        }
        // Split the node with more vertices (a leaf is never split), the more promising pair first.
        const bool splitA = b.left == 0 || (a.left != 0 && a.end - a.begin >= b.end - b.begin);
        const Node& s = splitA ? a : b;
        const Node& other = splitA ? b : a;
        // Passing the pair in swapped order changes nothing, as the bound and the distances are
        // symmetric.
        const std::size_t io = splitA ? ib : ia;
        const bool leftFirst = bound2(nodes_[s.left], other) >= bound2(nodes_[s.right], other);
        visit(leftFirst ? s.left : s.right, io, best2);
        visit(leftFirst ? s.right : s.left, io, best2);
    }

    const Vertices3d& v_;
    // Vertex numbers, permuted so that each node owns one contiguous slice. Their 32 bits are why
    // mesh_diameter limits the vertex count.
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

void log_error(const std::string& path, const std::string& fault) {
    FQ_LOG(fq::log::ERROR) << "mesh file " << path << ": " << fault;
}

// Compares characters directly, so no locale is involved and a negative char is fine, where
// std::isspace would be undefined.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// The exact largest distance between two vertices, or 0 for fewer than two. Two linear sweeps give
// a lower bound, and the tree then looks only for pairs that beat it.
double mesh_diameter(const Vertices3d& vertices) {
    const std::size_t n = vertices.size();
    if (n < 2) return 0.0;
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("mesh_diameter: too many vertices");
    // A good first pair: the vertex farthest from vertex 0, then the one farthest from that.
    std::size_t far = 0;
    // Not reset between sweeps, so the second can only improve it. For x = 0, 4, -3 the first
    // sweep finds 4 (16) and the second, from 4, finds -3 (49); the root's bound is also 49, so
    // the tree search ends at once.
    double best2 = 0.0;
    for (int sweep = 0; sweep < 2; ++sweep) {
        const Eigen::Vector3d from = vertices[far];
        for (std::size_t i = 0; i < n; ++i) {
            const double d2 = (vertices[i] - from).squaredNorm();
            if (d2 > best2) {
                best2 = d2;
                far = i;
            }
        }
    }
    FarthestTree(vertices).farthest_pair(best2);
    return std::sqrt(best2);
}

// Takes the steps of vertex() backwards: into the frame of pose first, then the division by
// scale_factor, which must not be 0.
Eigen::Vector3d Model3D::in_mesh_units(const Eigen::Vector3d& p) const {
    return to_coordinate_system_of(pose, p) / scale_factor;
}

Eigen::Vector3d Model3D::vertex(std::size_t i) const {
    if (!mesh) throw std::out_of_range("Model3D::vertex: no mesh");
    return from_coordinate_system_of(pose, Eigen::Vector3d(scale_factor * mesh->vertices.at(i)));
}

// Indices here count in dmesh. Those returned by flann and nearest count in mesh and need not name
// the same vertex, since the two may come from different files.
Eigen::Vector3d Model3D::dvertex(std::size_t i) const {
    if (!dmesh) throw std::out_of_range("Model3D::dvertex: no mesh");
    return from_coordinate_system_of(pose, Eigen::Vector3d(scale_factor * dmesh->vertices.at(i)));
}

// q must already be in mesh units, and the distances come back squared in those units. The FLANN
// matrices are views of the caller's vectors, so the search writes directly into them; a slot it
// leaves unfilled keeps -1 and 0.
void Model3D::knn(const Eigen::Vector3d& q, std::size_t k, std::vector<int>& indices, std::vector<double>& d2) const {
    if (!index) throw std::logic_error("Model3D: no index (load the model first)");
    indices.assign(k, -1);
    d2.assign(k, 0.0);
    flann::Matrix<double> query(const_cast<double*>(q.data()), 1, 3);
    flann::Matrix<int> I(indices.data(), 1, k);
    flann::Matrix<double> D(d2.data(), 1, k);
    index->knnSearch(query, I, D, k, exact_search_params());
}

std::pair<std::size_t, double> Model3D::flann(const Eigen::Vector3d& p) const {
    if (!index) throw std::logic_error("Model3D::flann: no index (load the model first)");
    const Eigen::Vector3d q = in_mesh_units(p);
    int i = -1;
    double d2 = 0.0;
    flann::Matrix<double> query(const_cast<double*>(q.data()), 1, 3);
    flann::Matrix<int> I(&i, 1, 1);
    flann::Matrix<double> D(&d2, 1, 1);
    index->knnSearch(query, I, D, 1, exact_search_params());
    // Back from squared mesh units: d2 = 9 with scale_factor 2 gives 6.
    return {static_cast<std::size_t>(i), std::sqrt(d2) * scale_factor};
}

// Linear scan that needs no index. Among equally near vertices the lowest index wins; without a
// mesh, or with an empty one, both values stay at their type's maximum.
std::pair<std::size_t, double> Model3D::nearest(const Eigen::Vector3d& p) const {
    std::pair<std::size_t, double> best{std::numeric_limits<std::size_t>::max(), std::numeric_limits<double>::max()};
    if (!mesh) return best;
    const Eigen::Vector3d q = in_mesh_units(p);
    for (std::size_t i = 0; i < mesh->vertices.size(); ++i) {
        const double d = (q - mesh->vertices[i]).norm();
        if (d < best.second) best = {i, d};
    }
    return best;
}

Eigen::Vector3d Model3D::barycenter(const Eigen::Vector3d& q) const {
    // With fewer than three vertices knn could not fill its three slots, and an index of -1 would
    // remain.
    if (!mesh || mesh->vertices.size() < 3) throw std::out_of_range("Model3D::barycenter: fewer than 3 vertices");
    std::vector<int> I;
    std::vector<double> D;
    knn(q, 3, I, D);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double E = 0.0;
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d& P = mesh->vertices.at(static_cast<std::size_t>(I[std::size_t(k)]));
        const double e = (P - q).norm();
        sum += e * P;
        E += e;
    }
    return sum / E;
}

double Model3D::distance(const Eigen::Vector3d& p) const {
    const Eigen::Vector3d q = in_mesh_units(p);
    return (barycenter(q) - q).norm() * scale_factor;
}

std::pair<double, bool> Model3D::distance(const Eigen::Vector3d& p, double factor) const {
    return {distance(p) * factor, true};
}

// No final factor here: the vertex is scaled up instead of the point being divided, so the norm
// already includes the scale.
double Model3D::distance(const Eigen::Vector3d& p, std::size_t i) const {
    if (!mesh) throw std::out_of_range("Model3D::distance: no mesh");
    return (scale_factor * mesh->vertices.at(i) - to_coordinate_system_of(pose, p)).norm();
}

double Model3D::distance_barycenter(const Eigen::Vector3d& p, std::size_t) const { return distance(p); }

// Measures to the unbounded plane through the three nearest vertices, not to a triangle of the
// mesh. k is capped at the vertex count so that knn can fill every slot.
double Model3D::face_distance(const Eigen::Vector3d& p, std::size_t k) const {
    if (k < 3 || !mesh || mesh->vertices.size() < 3)
        throw std::out_of_range("Model3D::face_distance: needs k >= 3 and 3 vertices");
    const Eigen::Vector3d q = in_mesh_units(p);
    std::vector<int> I;
    std::vector<double> D;
    knn(q, std::min(k, mesh->vertices.size()), I, D);
    const auto at = [&](std::size_t n) -> const Eigen::Vector3d& { return mesh->vertices.at(std::size_t(I[n])); };
    const Eigen::Vector4d plane = plane_from_3_points(at(0), at(1), at(2));
    // A distance only if the plane's normal has unit length: for (0, 0, 1, -1) and q at z = 3 it
    // is |3 - 1| = 2 before scaling. The absolute value drops the side of the plane.
    return std::abs(plane.head<3>().dot(q) + plane[3]) * scale_factor;
}

// Sets the scale back to 1 because the diameter is measured on the vertices as they are stored.
void Model3D::update_size() {
    diameter = mesh ? mesh_diameter(mesh->vertices) : 0.0;
    scale_factor = 1.0;
}

// Bakes f into the vertices themselves: factors 3 and then 2 leave them 6 times as large with
// scale_factor at 1. mesh and dmesh must be separate containers, as load3 makes them, or f would
// be applied twice.
void Model3D::apply_scale(double f) {
    std::cout << " apply_scale with " << f << std::endl;
    for (const auto& m : {mesh, dmesh})
        if (m)
            for (auto& v : m->vertices) v *= f;
    update_size();
    genere_index();
}

void Model3D::genere_index() {
    if (!mesh || mesh->vertices.empty()) {
        index.reset();
        vertex_buffer.reset();
        return;
    }
    // Both are built before either member is replaced, so an exception here leaves the old pair in
    // place. The tree is built over the buffer's matrix, which is why the model keeps the two
    // together.
    auto buffer = boost::shared_ptr<VertexBuffer>(new VertexBuffer(mesh->vertices));
    auto tree = boost::shared_ptr<Flann3dIndex<double>>(new Flann3dIndex<double>(buffer->matrix, 1));
    vertex_buffer = std::move(buffer);
    index = std::move(tree);
}

// Reads the file as a stream of words, whatever its line breaks, and gathers the result in a local
// container. mesh is touched only after every word and index has passed, so a failure leaves it as
// it was.
bool load_fq(Container3D& mesh, std::string path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // The regular-file test is needed because opening a directory can succeed on some platforms;
    // the error_code overload keeps it from throwing.
    if (!in || !std::filesystem::is_regular_file(path, ec)) {
        log_error(path, "cannot be opened as a file");
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        log_error(path, "read error");
        return false;
    }
    std::size_t pos = 0;
    // Returns the next word as a view into text, or an empty view at the end of the file, which is
    // what ends the loop below.
    const auto next = [&]() -> std::string_view {
        while (pos < text.size() && is_space(text[pos])) ++pos;
        const std::size_t begin = pos;
        while (pos < text.size() && !is_space(text[pos])) ++pos;
        return std::string_view(text).substr(begin, pos - begin);
    };
    const auto shown = [](std::string_view t) { return "\"" + std::string(t.substr(0, 40)) + "\""; };

    Container3D read;
    // Words other than v, f and s are passed over one at a time: "vn 0 0 1" is skipped as four
    // unknown words.
    for (std::string_view t = next(); !t.empty(); t = next()) {
        if (t == "v") {
            Eigen::Vector3d v;
            for (int k = 0; k < 3; ++k) {
                const std::string_view n = next();
                // from_chars takes no leading '+', which text meshes may carry.
                const char* first = n.data() + (n.size() > 1 && n[0] == '+' && n[1] != '-' ? 1 : 0);
                const auto [end, ec] = std::from_chars(first, n.data() + n.size(), v[k]);
                // from_chars stops at the first character it cannot use and accepts "inf" and
                // "nan". The end test therefore refuses "1.5x", and isfinite refuses the other
                // two.
                if (n.empty() || ec != std::errc() || end != n.data() + n.size() || !std::isfinite(v[k])) {
                    log_error(path, n.empty() ? std::string("vertex cut short by the end of the file")
                                              : "vertex coordinate " + shown(n) + " is not a finite number");
                    return false;
                }
            }
            read.vertices.push_back(v);
            read.normals.push_back(v);
        } else if (t == "f") {
            int idx[3];
            for (int& value : idx) {
                const std::string_view word = next();
                // Only the first run of digits counts: "7/2/5" yields 7, stored as 6 once the
                // file's 1-based number is lowered. A 0 becomes -1 and is refused by the range
                // check after the loop.
                const std::size_t first = word.find_first_of("0123456789");
                if (word.empty() || first == std::string_view::npos) {
                    log_error(path, word.empty() ? std::string("face cut short by the end of the file")
                                                 : "face word " + shown(word) + " holds no vertex number");
                    return false;
                }
                std::size_t last = first;
                while (last < word.size() && word[last] >= '0' && word[last] <= '9') ++last;
                const auto [end, ec] = std::from_chars(word.data() + first, word.data() + last, value);
                if (ec != std::errc()) {
                    log_error(path, "face word " + shown(word) + " is beyond the int range");
                    return false;
                }
                value -= 1;
            }
            read.triangles.emplace_back(idx[0], idx[1], idx[2]);
        } else if (t == "s") {
            // Consumes the word after s, so that it is not itself taken for a keyword.
            next();
        }
    }
    // Checked only after the whole file is read, so faces may come before their vertices. With 10
    // vertices already in mesh and 5 in the file, numbers 1 to 15 are valid.
    const std::size_t count = mesh.vertices.size() + read.vertices.size();
    for (const auto& [a, b, c] : read.triangles) {
        for (int i : {a, b, c}) {
            if (i < 0 || std::size_t(i) >= count) {
                log_error(path, "face index " + std::to_string(i + 1) + " outside the " + std::to_string(count) +
                                    " vertices");
                return false;
            }
        }
    }
    // Indices of the file count from the first vertex of the mesh, as they are.
    mesh.vertices.insert(mesh.vertices.end(), read.vertices.begin(), read.vertices.end());
    mesh.normals.insert(mesh.normals.end(), read.normals.begin(), read.normals.end());
    mesh.triangles.insert(mesh.triangles.end(), read.triangles.begin(), read.triangles.end());
    return true;
}

// Appends to mesh and, unlike load_fq, shifts the file's indices by the vertices already there:
// with 10 present, index 0 becomes 10. Coordinates are divided by 1000, so 1500 becomes 1.5.
bool load_fq_stl(Container3D& mesh, std::string path) {
    const StlMesh stl = read_stl_file(path);
    const std::size_t first = mesh.vertices.size();
    const std::size_t added = stl.vertices.size() / 3;
    // Triangles store their indices as int, so the combined count has to fit one.
    if (first + added > std::size_t(INT_MAX)) throw std::runtime_error("STL file " + path + ": too many vertices");
    mesh.vertices.reserve(first + added);
    for (std::size_t i = 0; i < added; ++i)
        mesh.vertices.emplace_back(double(stl.vertices[3 * i]) / 1000.0, double(stl.vertices[3 * i + 1]) / 1000.0,
                                   double(stl.vertices[3 * i + 2]) / 1000.0);
    // Gives each new vertex a zero normal, which stays if no triangle uses it.
    mesh.normals.resize(mesh.vertices.size(), Eigen::Vector3d::Zero());
    const std::size_t triangles = stl.triangles.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        // Normal t of the file's list: after a dropped facet the later triangles take the normals
        // of the facets before them.
        const Eigen::Vector3d n(stl.normals[3 * t], stl.normals[3 * t + 1], stl.normals[3 * t + 2]);
        for (int k = 0; k < 3; ++k) mesh.normals[first + stl.triangles[3 * t + std::size_t(k)]] = n;
    }
    for (std::size_t t = 0; t < triangles; ++t)
        mesh.triangles.emplace_back(int(first + stl.triangles[3 * t]), int(first + stl.triangles[3 * t + 1]),
                                    int(first + stl.triangles[3 * t + 2]));
    return true;
}

// The extension of file1 selects the reader for both files. When file2 is empty or absent, file1
// is read twice, into two separate containers.
bool load3(Model3D& model, std::string file1, std::string file2) {
    if (file2.empty() || !exists(file2)) file2 = file1;
    if (!exists(file1)) std::cout << "1 file " << file1 << " does not exist" << std::endl;
    if (!exists(file2)) std::cout << "2 file " << file2 << " does not exist" << std::endl;

    auto mesh = boost::shared_ptr<Container3D>(new Container3D);
    auto dmesh = boost::shared_ptr<Container3D>(new Container3D);
    if (extension(file1) == ".stl") {
        load_fq_stl(*mesh, file1);
        load_fq_stl(*dmesh, file2);
    } else if (!load_fq(*mesh, file1) || !load_fq(*dmesh, file2)) {
        return false;
    }
    // Must precede the centring, which divides by the vertex count.
    if (mesh->vertices.empty()) {
        FQ_LOG(fq::log::ERROR) << "3-D model " << file1 << ": the mesh has no vertex";
        return false;
    }
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (const auto& v : mesh->vertices) c += v;
    c /= double(mesh->vertices.size());
    // Both meshes move by the centroid of the first, so they stay aligned with each other:
    // vertices at x = 1 and 3 go to -1 and 1, and dmesh also shifts by -2.
    for (auto& v : mesh->vertices) v -= c;
    for (auto& v : dmesh->vertices) v -= c;

    // Works on a copy that keeps the model's other members, so the caller's model changes only
    // once everything has succeeded. Size and index come after the centring, because the index
    // copies the vertices as they are then.
    Model3D loaded = model;
    loaded.mesh = mesh;
    loaded.dmesh = dmesh;
    loaded.update_size();
    loaded.genere_index();
    model = std::move(loaded);
    return true;
}

}  // namespace w

// One model for the whole program, created at the first call. The language guards only its
// construction; threads that load and query it at the same time must synchronise themselves.
w::Model3D& fqslam_get_model3d() {
    static w::Model3D model;
    return model;
}
