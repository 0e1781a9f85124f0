// The converter's CSV reader: what it accepts (comments, CR line ends, blanks around fields, exact
// values against strtod), and the table of rows it refuses, each message with its line and field.
#include "tools/euroc2rec/euroc_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

// A header's names come back in the messages without the leading #: a bad second field under this
// one is reported as "field 2 (w_x)", and the first as "field 1 (timestamp [ns])". Changing a name
// here changes the messages expected in the refusal table.
const char* const imu_header = "#timestamp [ns],w_x,w_y,w_z,a_x,a_y,a_z\n";
const char* const list_header = "#timestamp [ns],filename\n";

// Both readers take the stream and a name. The name only labels errors, so the tests need no file
// on disk.
TEST(EurocCsv, AcceptsTheLayoutWithExactValues) {
    // Line by line: the header, a row ending in CR LF, an empty line, a comment, then a row with
    // blanks round its fields and numbers in several notations. Two rows must come out, so the
    // empty line and the comment are skipped rather than counted as rows with missing fields.
    std::istringstream imu(std::string(imu_header) +
                           "1403715273262142976,-0.0020943951023931952,0.017453292519943295,0.07749261878854824,"
                           "9.0874956666666655,0.13075533333333333,-3.6938381666666662\r\n"
                           "\n"
                           "# a comment between rows\n"
                           " 1403715273267142912 , 1e-3 ,-0,2.5E+2,  0.1,4,5 \n");
    // The two numbers are the fewest and the most values allowed after the time, so 6 and 6 mean
    // exactly 7 fields per row.
    const auto rows = wq::euroc::read_numeric_csv(imu, "imu0/data.csv", 6, 6);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].t_ns, 1403715273262142976);
    EXPECT_EQ(rows[1].t_ns, 1403715273267142912);
    // Correctly rounded decimal conversion: the same doubles as strtod.
    const char* texts[] = {"-0.0020943951023931952", "0.017453292519943295", "0.07749261878854824",
                           "9.0874956666666655",     "0.13075533333333333",  "-3.6938381666666662"};
    // Compared with EXPECT_EQ and not a tolerance: a conversion that is off by one unit in the
    // last place fails here.
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(rows[0].values[k], std::strtod(texts[k], nullptr)) << k;
    EXPECT_EQ(rows[1].values, (std::vector<double>{1e-3, -0.0, 250.0, 0.1, 4.0, 5.0}));

    // The second name has blanks at both ends and one inside. The outer ones are trimmed and the
    // inner one is kept, giving "b c.png"; the first row shows that the CR does not end up in the
    // name.
    std::istringstream list(std::string(list_header) + "1403715273262142976,1403715273262142976.png\r\n"
                                                       "1403715273312143104, b c.png \n");
    const auto images = wq::euroc::read_image_list(list, "cam0/data.csv");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].t_ns, 1403715273312143104);
    EXPECT_EQ(images[0].file, "1403715273262142976.png");
    EXPECT_EQ(images[1].file, "b c.png");
}

// A table test: the row under test sits between good lines, and the reader must throw
// std::runtime_error with a text that contains the case's message.
TEST(EurocCsv, RefusedRowsNameTheFileTheLineAndTheField) {
    enum Reader { Imu, List, Truth };
    struct Case {
        const char* name;
        Reader reader;
        const char* row;  // line 3, after the header and a good row at time 1000
        // A part of the expected text, not the whole: some cases leave out the file and line,
        // others stop before the end of the sentence.
        const char* message;
    } cases[] = {
        {"trailing letter", Imu, "2000,0.12x,0,0,0,0,0", "imu0/data.csv:3: field 2 (w_x) \"0.12x\" is not a number"},
        {"trailing word", Imu, "2000,0,0,0,0.5abc,0,0", "imu0/data.csv:3: field 5 (a_x) \"0.5abc\" is not a number"},
        {"nan", Imu, "2000,0,nan,0,0,0,0", "imu0/data.csv:3: field 3 (w_y) \"nan\" is not a finite number"},
        {"infinity", Imu, "2000,0,0,0,0,0,-inf", "field 7 (a_z) \"-inf\" is not a finite number"},
        {"beyond double", Imu, "2000,0,0,1e400,0,0,0", "field 4 (w_z) \"1e400\" is not a finite number"},
        {"empty field", Imu, "2000,0,,0,0,0,0", "imu0/data.csv:3: field 3 (w_y) \"\" is not a number"},
        {"semicolon in a seven-field row", Imu, "2000,0.1;0.2,0,0,0,0,0", "field 2 (w_x) \"0.1;0.2\" is not a number"},
        {"semicolon merging two fields", Imu, "2000,0.1;0.2,0,0,0,0",
         "imu0/data.csv:3: 6 fields where 7 are expected"},
        {"one field too many", Imu, "2000,0,0,0,0,0,0,0", "imu0/data.csv:3: 8 fields where 7 are expected"},
        {"time in exponent form", Imu, "1e9,0,0,0,0,0,0",
         "imu0/data.csv:3: field 1 (timestamp [ns]) \"1e9\" is not a time in non-negative integer nanoseconds"},
        {"time with a fraction", Imu, "2000.5,0,0,0,0,0,0", "field 1 (timestamp [ns]) \"2000.5\" is not a time"},
        {"negative time", Imu, "-2000,0,0,0,0,0,0", "field 1 (timestamp [ns]) \"-2000\" is not a time"},
        {"time beyond 64 bits", Imu, "99999999999999999999,0,0,0,0,0,0", "\"99999999999999999999\" is not a time"},
        {"time repeated", Imu, "1000,0,0,0,0,0,0",
         "imu0/data.csv:3: field 1 (timestamp [ns]) 1000 is not after the time 1000 of line 2"},
        {"time going back", Imu, "999,0,0,0,0,0,0", "field 1 (timestamp [ns]) 999 is not after the time 1000 of line 2"},
        {"list without a name", List, "2000", "cam0/data.csv:3: 1 field where 2 are expected"},
        {"list with an empty name", List, "2000, ", "cam0/data.csv:3: field 2 (filename) is empty"},
        {"list naming an absolute path", List, "2000,/etc/a.png", "field 2 (filename) \"/etc/a.png\" names a file outside"},
        {"list climbing out of data/", List, "2000,x/../../a.png", "field 2 (filename) \"x/../../a.png\" names a file outside"},
        {"list with a third field", List, "2000,a.png,b.png", "cam0/data.csv:3: 3 fields where 2 are expected"},
        {"list time in exponent form", List, "2e3,a.png", "cam0/data.csv:3: field 1 (timestamp [ns]) \"2e3\" is not a time"},
        {"list going back", List, "500,a.png", "cam0/data.csv:3: field 1 (timestamp [ns]) 500 is not after the time 1000"},
        {"ground truth short", Truth, "2000,1,2,3,1,0,0", "truth.csv:3: 7 fields where 8 to 17 are expected"},
    };
    // The checks inside do not stop the test on failure, so one run reports each case that goes
    // wrong, by its name.
    for (const Case& c : cases) {
        std::string text;
        if (c.reader == Imu) text = std::string(imu_header) + "1000,0,0,0,0,0,0\n";
        if (c.reader == List) text = std::string(list_header) + "1000,1000.png\n";
        if (c.reader == Truth) text = "#timestamp [ns],x,y,z,qw,qx,qy,qz\n1000,1,2,3,1,0,0,0\n";
        std::istringstream in(text + c.row + "\n4000,0,0,0,0,0,0\n");
        try {
            if (c.reader == Imu) wq::euroc::read_numeric_csv(in, "imu0/data.csv", 6, 6);
            if (c.reader == List) wq::euroc::read_image_list(in, "cam0/data.csv");
            // Limits of 7 and 16 values are reported with the time counted in: "8 to 17 are
            // expected".
            if (c.reader == Truth) wq::euroc::read_numeric_csv(in, "truth.csv", 7, 16);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(EurocCsv, FieldsAreNumberedWithoutAHeaderAndLongFieldsAreCut) {
    std::istringstream in("1000,0,0,0,0,0,0\n2000,0,0,0,0,0," + std::string(500, '7') + "x\n");
    try {
        wq::euroc::read_numeric_csv(in, "imu.csv", 6, 6);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // The whole message is compared here, which shows two things a search would miss: no name
        // in brackets follows "field 7", and the quoted field stops after 40 characters with "..."
        // in place of the rest.
        EXPECT_EQ(message, "imu.csv:2: field 7 \"" + std::string(40, '7') + "...\" is not a number");
    }
}

}  // namespace
