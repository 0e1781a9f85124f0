// The 3-D model's files: the input as a text mesh and as an STL file, read into meshes and loaded
// into a model. A mesh that loads never holds a face index outside its vertices; a refused load
// (false or the STL reader's std::runtime_error) leaves the model's content as it was.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/model3d/model3d.h"

#include <stdexcept>
#include <string>

namespace wq::fuzz {

namespace {

void checkIndices(const w::Container3D& mesh, const char* what) {
    for (const auto& [a, b, c] : mesh.triangles)
        for (int i : {a, b, c})
            if (i < 0 || std::size_t(i) >= mesh.vertices.size()) finding(what);
    if (mesh.normals.size() != mesh.vertices.size()) finding("a loaded mesh has one normal per vertex no more");
}

// A model loaded from a fixed mesh, against which refused loads are compared.
w::Model3D reference() {
    const std::string path = writeScratchFile("reference.txt", "v 0 0 0 v 1 0 0 v 0 1 0 v 0 0 1 f 1 2 3 f 1 3 4", 47);
    w::Model3D model;
    w::load3(model, path, "");
    return model;
}

void loadInto(const std::string& path) {
    w::Model3D model = reference();
    const auto mesh = model.mesh;
    const auto vertices = mesh->vertices;
    const double diameter = model.diameter;
    bool ok = false;
    try {
        ok = w::load3(model, path, "");
    } catch (const std::runtime_error&) {
    }
    if (ok) {
        checkIndices(*model.mesh, "a loaded model holds a face index outside its vertices");
        checkIndices(*model.dmesh, "a loaded model's second mesh holds a face index outside its vertices");
        if (!model.index || model.mesh->vertices.empty()) finding("a loaded model has no index or no vertex");
        model.flann(Eigen::Vector3d(0.1, 0.2, 0.3));
    } else if (model.mesh != mesh || model.mesh->vertices != vertices || model.diameter != diameter) {
        finding("a refused load changed the model");
    }
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = writeScratchFile("mesh.txt", data, size);
    const std::string stl = writeScratchFile("mesh.stl", data, size);
    w::Container3D mesh;
    if (w::load_fq(mesh, text)) checkIndices(mesh, "a text mesh holds a face index outside its vertices");
    w::Container3D fromStl;
    try {
        if (w::load_fq_stl(fromStl, stl)) checkIndices(fromStl, "an STL mesh holds a face index outside its vertices");
    } catch (const std::runtime_error&) {
    }
    loadInto(text);
    loadInto(stl);
}

}  // namespace wq::fuzz
