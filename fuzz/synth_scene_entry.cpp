// A synthetic sequence's synth-sequence.yaml through the room reader: an accepted file gives
// positive room sizes and six room faces plus five per box, each with a finite unit normal.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "tests/support/synth_scene.h"

#include <cmath>
#include <string>

namespace wq::fuzz {

void prepare() { silenceStandardStreams(); }

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = writeScratchFile("synth-sequence.yaml", data, size);
    std::string error;
    const auto scene = wq::test::SynthScene::read(path, error);
    if (!scene) {
        if (error.empty()) finding("a refused file without an error");
        return;
    }
    if (!(scene->room_size().minCoeff() > 0)) finding("an accepted room without positive sizes");
    const auto& faces = scene->faces();
    if (faces.size() < 6 || (faces.size() - 6) % 5 != 0) finding("the faces are not six plus five per box");
    for (const auto& f : faces)
        if (!f.normal.allFinite() || std::abs(f.normal.norm() - 1) > 1e-9 || !(f.width > 0) || !(f.height > 0))
            finding("a face without a unit normal or a positive size");
}

}  // namespace wq::fuzz
