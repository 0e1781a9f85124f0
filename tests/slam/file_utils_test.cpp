// Path texts, file operations in a temporary folder, and whitespace-separated stream values.
#include "misc_test_support.h"

#include "slam/impl/files/file_utils.h"
#include "tests/support/no_new_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>

namespace {

using namespace misc_test;
namespace fs = std::filesystem;

// Creates the file or replaces its content, and closes it on return so that the bytes can be read
// back at once. Binary mode and the string's own length keep zero bytes intact. The parent folder
// must exist already; a failed open is not reported.
void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

TEST(PathText, Table) {
    // rm_slash takes off a single slash, so "a//" becomes "a/". extension cuts at the last dot of
    // the whole text, even one in a folder name: "dir.old/file" gives ".old/file".
    const std::pair<std::string, std::string> table[] = {
        {add_slash(""), "./"},
        {add_slash("data"), "data/"},
        {add_slash("data/"), "data/"},
        {add_slash("/"), "/"},
        {slash("", "cfg"), "./cfg"},
        {slash("a", "cfg"), "a/cfg"},
        {slash("a/", "cfg"), "a/cfg"},
        {rm_slash("a//"), "a/"},
        {rm_slash("a"), "a"},
        {rm_slash(""), ""},
        {rm_slash("/"), ""},
        {extension("calib.txt"), ".txt"},
        {extension("calib"), ""},
        {extension("dir.old/file"), ".old/file"},
        {extension("archive.tar.gz"), ".gz"},
        {extension(".hidden"), ".hidden"},
        {extension("name."), "."},
        {replace("a-b-c", '-', '_'), "a_b_c"},
        {replace("a-b-c", '-', '-'), "a-b-c"},
        {replace("", '-', '_'), ""},
        {replace_pipe("a|b||c"), "a_b__c"},
        {replace_pipe("abc"), "abc"},
    };
    for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);
}

// GoogleTest builds a new fixture object for each test, so every test works in its own temporary
// folder.
class Files : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir / name; }
    TempDir dir;
};

TEST_F(Files, ExistsAndSize) {
    put_file(at("empty.bin"), "");
    // The length is passed explicitly because construction from a plain literal would stop at the
    // zero byte and store 2 bytes instead of 5.
    put_file(at("five.bin"), std::string("ab\0cd", 5));
    fs::create_directory(at("folder"));

    EXPECT_TRUE(exists(at("empty.bin")));
    EXPECT_TRUE(exists(at("five.bin")));
    EXPECT_FALSE(exists(at("missing")));
    // Only files count here; a folder is present on disk but still gives false.
    EXPECT_FALSE(exists(at("folder")));
    EXPECT_FALSE(exists(""));

    EXPECT_EQ(get_binary_file_size(at("empty.bin")), 0u);
    EXPECT_EQ(get_binary_file_size(at("five.bin")), 5u);
    // This is 2^64 - 1, the largest 64-bit value, used as the failure result so that a missing
    // file differs from an empty one, whose size is 0.
    EXPECT_EQ(get_binary_file_size(at("missing")), 18446744073709551615u);
    EXPECT_EQ(get_binary_file_size(at("folder")), std::numeric_limits<std::uint64_t>::max());

    StreamCapture out(std::cout);
    // Silence for a present file is checked first, because the captured text accumulates.
    file_doesnt_exists(at("five.bin"));
    EXPECT_EQ(out.text(), "");
    file_doesnt_exists(at("missing"));
    EXPECT_EQ(out.text(), at("missing") + "  doesn't exists \n");
}

// A name that is there but cannot be read: a dangling link, a link loop, a regular file that cannot
// be opened (no descriptor left, which holds for root too) and, unless root, one without read
// permission.
TEST_F(Files, UnreadableFile) {
    constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
    put_file(at("file"), "x");
    fs::create_symlink(at("nowhere"), at("dangling"));
    // The link names itself, so resolving it never reaches a file and the system gives up with an
    // error.
    fs::create_symlink(at("loop"), at("loop"));
    for (const char* name : {"dangling", "loop"}) {
        EXPECT_FALSE(exists(at(name))) << name;
        EXPECT_EQ(get_binary_file_size(at(name)), kNoSize) << name;
    }

    // Both start with the opposite of the expected results, so the checks cannot pass on values
    // that were never assigned. They are compared after the block, once files can be opened again.
    bool present = true;
    std::uint64_t size = 0;
    {
        wq::test::NoNewFiles noFiles;
        present = exists(at("file"));
        size = get_binary_file_size(at("file"));
    }
    EXPECT_FALSE(present);
    EXPECT_EQ(size, kNoSize);
    EXPECT_EQ(get_binary_file_size(at("file")), 1u);  // readable again

    if (geteuid() != 0) {  // root reads files whatever their permissions
        // On POSIX systems deleting a file needs rights on its folder, not on the file, so this
        // does not hinder the removal of the temporary folder.
        fs::permissions(at("file"), fs::perms::none);
        EXPECT_FALSE(exists(at("file")));
        EXPECT_EQ(get_binary_file_size(at("file")), kNoSize);
    }
}

TEST_F(Files, CopyFile) {
    put_file(at("src.txt"), "one");
    copy_file(at("src.txt"), at("dst.txt"));
    EXPECT_EQ(read_file(at("dst.txt")), "one");
    // The source gets new content so that the second copy can be told from the first.
    put_file(at("src.txt"), "two");
    copy_file(at("src.txt"), at("dst.txt"));  // overwritten
    EXPECT_EQ(read_file(at("dst.txt")), "two");
    fs::create_directory(at("into"));
    // When the destination is an existing folder, the file is placed inside it under its own name.
    copy_file(at("src.txt"), at("into"));
    EXPECT_EQ(read_file(at("into/src.txt")), "two");
    copy_file(at("missing.txt"), at("never.txt"));  // no throw, nothing created
    EXPECT_FALSE(fs::exists(at("never.txt")));
}

TEST_F(Files, CopyDirectory) {
    // Creates tree as well as sub, which put_file needs since it makes no folders.
    fs::create_directories(at("tree/sub"));
    put_file(at("tree/a"), "a");
    put_file(at("tree/sub/b"), "b");

    copy_directory(at("tree"), at("copy"));  // destination does not exist: it becomes the copy
    EXPECT_EQ(read_file(at("copy/a")), "a");
    EXPECT_EQ(read_file(at("copy/sub/b")), "b");

    fs::create_directory(at("holder"));
    // The trailing slash on the source makes no difference: the folder itself arrives under
    // holder, not just its content.
    copy_directory(at("tree/"), at("holder"));  // an existing folder receives tree/
    EXPECT_EQ(read_file(at("holder/tree/a")), "a");
    EXPECT_EQ(read_file(at("holder/tree/sub/b")), "b");
}

TEST_F(Files, CreateAndRemove) {
    create_directory(at("one"));
    EXPECT_TRUE(fs::is_directory(at("one")));
    create_directory(at("two/three"));  // one level only
    EXPECT_FALSE(fs::exists(at("two")));
    create_directory(at("one"));  // existing: nothing happens

    put_file(at("one/f"), "f");
    remove_file(at("one/f"));
    EXPECT_FALSE(fs::exists(at("one/f")));
    // The folder is empty by now, so it is kept because it is a folder and not because of
    // something inside it.
    remove_file(at("one"));  // a folder is not a file
    EXPECT_TRUE(fs::is_directory(at("one")));
    // Must return quietly; an escaping exception would fail the test.
    remove_file(at("missing"));

    remove_directory(at("missing"));  // not an error
    fs::create_directories(at("one/deep/er"));
    put_file(at("one/deep/er/x"), "x");
    // Removes the whole tree, including the nested folders and the file at the bottom.
    remove_directory(at("one"));
    EXPECT_FALSE(fs::exists(at("one")));
}

TEST_F(Files, RemoveDirectoryDoesNotFollowLinks) {
    fs::create_directory(at("outside"));
    put_file(at("outside/keep"), "keep");
    fs::create_directory(at("victim"));
    // Two cases share one target: a link found inside the removed folder, and a link passed as the
    // argument itself. The target has to survive the first removal for the second to mean
    // anything.
    fs::create_directory_symlink(at("outside"), at("victim/link"));
    fs::create_directory_symlink(at("outside"), at("top_link"));

    remove_directory(at("victim"));
    EXPECT_FALSE(fs::exists(at("victim")));
    EXPECT_EQ(read_file(at("outside/keep")), "keep");

    remove_directory(at("top_link"));  // the link goes, its target stays
    // is_symlink looks at the link itself, whereas exists would follow it to the target and say
    // nothing about whether the link is gone.
    EXPECT_FALSE(fs::is_symlink(at("top_link")));
    EXPECT_EQ(read_file(at("outside/keep")), "keep");
}

TEST(StreamValues, WriteThenRead) {
    std::ostringstream out;
    // Each value is followed by one blank. Without it, 3 and 2.5 would run together as "32.5" and
    // could not be separated on reading.
    write(out, 3);
    write(out, 2.5);
    EXPECT_EQ(out.str(), "3 2.5 ");
    // 0.25 and 2.5 are exact in binary and short in decimal, so they survive the default output
    // precision unchanged and can be compared for equality.
    write(out, 0.25f);
    write(out, std::uint64_t(18446744073709551615u));
    write(out, -4);

    std::istringstream in(out.str());
    int i = 0, j = 0;
    double d = 0;
    float f = 0;
    std::uint64_t u = 0;
    // The text carries no type information, so the values must be read back in the order and with
    // the types they were written.
    read(in, i);
    read(in, d);
    read(in, f);
    read(in, u);
    read(in, j);
    EXPECT_TRUE(in);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(u, 18446744073709551615u);
    EXPECT_EQ(j, -4);

    std::istringstream bad("x 1");
    int v = 7;
    // read hands back the stream, so a caller can test the result directly. The letter cannot
    // start an int, and the later 1 is not searched for.
    EXPECT_TRUE(read(bad, v).fail());
    std::istringstream empty("");
    double e = 0;
    EXPECT_TRUE(read(empty, e).fail());
}

}  // namespace
