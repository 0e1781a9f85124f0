// One camera's sensor.yaml: the PDM values and T_BS read from a file, and files whose entries no
// camera can have, or that are no YAML, refused at once with std::runtime_error naming the file
// and the entry.
#include "tools/euroc2rec/euroc_sensor.h"

#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The matrix is listed row by row. It is a quarter turn about z with the translation (0.1, -0.2,
// 0.03), so R(0, 1) is -1 while R(1, 0) is 1, and reading it by columns would show.
const char* const t_bs = "T_BS:\n  cols: 4\n  rows: 4\n"
                         "  data: [0.0, -1.0, 0.0, 0.1, 1.0, 0.0, 0.0, -0.2, 0.0, 0.0, 1.0, 0.03, 0.0, 0.0, 0.0, 1.0]\n";

// Both lists are passed as text, not numbers, so that a case can put in entries such as .nan, x480
// or a nested list. The rest of the file stays valid, which leaves the given entry as the only
// reason for a refusal.
std::string yaml(const std::string& resolution, const std::string& intrinsics = "[20.0, 21.0, 8.0, 6.0]") {
    return std::string("%YAML:1.0\n") + t_bs + "resolution: " + resolution + "\nintrinsics: " + intrinsics +
           "\ndistortion_coefficients: [-0.28, 0.07, 0.0002, 0.00002]\n";
}

TEST(EurocSensor, ReadsTheCameraAsPdmValues) {
    wq::test::TestFolder folder;
    const wq::euroc::EurocCamera camera = wq::euroc::read_euroc_camera(folder.write("sensor.yaml", yaml("[752, 480]")));
    // Must be an ASSERT: the lines below index the vector. Width and height come first, the
    // intrinsics start at index 2 (so index 3 is 21.0), and index 9 is the last distortion
    // coefficient.
    ASSERT_EQ(camera.values.size(), 13u);
    EXPECT_EQ(camera.values[0], 752.0);
    EXPECT_EQ(camera.values[1], 480.0);
    EXPECT_EQ(camera.values[3], 21.0);
    EXPECT_EQ(camera.values[9], 0.00002);
    EXPECT_EQ(camera.T_BS.R(0, 1), -1.0);
    // The eighth number of the data list: second row, last column.
    EXPECT_EQ(camera.T_BS.t[1], -0.2);
}

TEST(EurocSensor, EntriesNoCameraHasAreRefusedWithTheEntryNamed) {
    // The last case is a valid description followed by a comment line of over a million blanks, so
    // its size alone is the ground for refusing it.
    const struct {
        const char* name;
        std::string text;
        const char* entry;
    } cases[] = {
        {"resolution too large for an image", yaml("[1e300, 480]"), "resolution"},
        {"resolution not a number", yaml("[.nan, 480]"), "resolution"},
        {"resolution of no pixels", yaml("[752, 0]"), "resolution"},
        {"negative resolution", yaml("[-752, 480]"), "resolution"},
        {"fractional resolution", yaml("[752.5, 480]"), "resolution"},
        {"infinite focal length", yaml("[752, 480]", "[.inf, 21.0, 8.0, 6.0]"), "intrinsics"},
        {"T_BS a number, not a matrix", "%YAML:1.0\nT_BS: 1\n", "T_BS"},
        {"not YAML", "%YAML:1.0\n[[[", ""},
        // Text on which a YAML reader that waits for more input never returned.
        {"a stray sequence item and bytes that are no text", std::string("%YAML:1.\n -\xff\n\xff\n-", 16), ""},
        {"a list, not a map of entries", "%YAML:1.0\n- 1\n- 2\n", "map"},
        {"nesting deeper than any camera description", "%YAML:1.0\nT_BS: " + std::string(100000, '['), ""},
        {"a number list holding a text", yaml("[752, x480]"), "resolution"},
        {"a number list holding a list", yaml("[752, 480]", "[20.0, [21.0], 8.0, 6.0]"), "intrinsics"},
        {"larger than a camera description", yaml("[752, 480]") + "#" + std::string(1 << 20, ' ') + "\n", "bytes"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no file from an earlier case is there to be read.
        wq::test::TestFolder folder;
        const std::string file = folder.write("sensor.yaml", c.text);
        try {
            wq::euroc::read_euroc_camera(file);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // The full path has to be in the message, not just the file's name.
            EXPECT_NE(message.find(file), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.entry), std::string::npos) << c.name << ": " << message;
        } catch (const std::exception& e) {
            // Reached by exceptions that are not std::runtime_error, such as a parser's own type
            // let through. The order of the handlers matters: std::exception is the base class and
            // would catch the documented error too if it came first.
            ADD_FAILURE() << c.name << ": not the documented error: " << e.what();
        }
    }
}

}  // namespace
