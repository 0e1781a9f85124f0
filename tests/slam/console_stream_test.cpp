// Console utilities: colour sequences, the bounded text history, the command line with its
// report on standard output, and the console line helpers beside the logger.
#include "misc_test_support.h"

#include "slam/impl/files/command_line.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/threads/atomic_string.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <stdexcept>
#include <thread>

namespace {

using namespace misc_test;
namespace L = fq::log;

// Held as a std::string so that ESC + "[0m" concatenates; two plain literals cannot be added.
const std::string ESC = "\x1b";

// Restores the colour switch on exit.
class Colours {
public:
    // The initialiser list reads the switch before the body overwrites it, so the destructor puts
    // back the value found here. The switch is shared by the whole process, and guards that nest
    // unwind in reverse order.
    explicit Colours(bool enabled) : saved_(Couleur::color_is_enabled) {
        Couleur::color_is_enabled = enabled;
    }
    ~Colours() { Couleur::color_is_enabled = saved_; }

private:
    bool saved_;
};

TEST(Couleur, Sequences) {
    Colours on(true);
    const Couleur& c = couleur;
    // The entries are evaluated while the table is built, so the guard has to be constructed
    // first. The capitalised helpers put bold before the colour and reset after the text, while
    // red("r") has the colour and the reset only.
    const std::pair<std::string, std::string> table[] = {
        {c.reset(), ESC + "[0m"},
        {c.bold(), ESC + "[1m"},
        {c.italic(), ESC + "[3m"},
        {c.underline(), ESC + "[4m"},
        {c.background(), ESC + "[7m"},
        {c.barre(), ESC + "[9m"},
        {c.black(), ESC + "[30m"},
        {c.red(), ESC + "[31m"},
        {c.green(), ESC + "[32m"},
        {c.orange(), ESC + "[33m"},
        {c.blue(), ESC + "[34m"},
        {c.magenta(), ESC + "[35m"},
        {c.cyan(), ESC + "[36m"},
        {c.white(), ESC + "[37m"},
        {c.yellow(), ESC + "[00m"},
        {c.t_color<int>(-5), ESC + "[-5m"},
        {c.t_color<int>(0), ESC + "[0m"},
        {c.RED("err"), ESC + "[1m" + ESC + "[31m" + "err" + ESC + "[0m"},
        {c.BOLD("b"), ESC + "[1mb" + ESC + "[0m"},
        {c.GREEN("g"), ESC + "[1m" + ESC + "[32mg" + ESC + "[0m"},
        {c.CYAN("c"), ESC + "[1m" + ESC + "[36mc" + ESC + "[0m"},
        {c.red("r"), ESC + "[31mr" + ESC + "[0m"},
        {c.green("g"), ESC + "[32mg" + ESC + "[0m"},
        {c.yellow("y"), ESC + "[00my" + ESC + "[0m"},
    };
    for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);
}

TEST(Couleur, DisabledIsPlainText) {
    Colours off(false);
    const Couleur& c = couleur;
    // With the switch off, a bare sequence yields no bytes at all, so text composed from these
    // pieces carries no stray escapes.
    for (const std::string& s :
         {c.reset(), c.bold(), c.red(), c.yellow(), c.white(), c.t_color<int>(3)})
        EXPECT_EQ(s, "");
    for (const std::string& s : {c.RED("err"), c.BOLD("err"), c.GREEN("err"), c.CYAN("err"),
                                 c.red("err"), c.green("err"), c.yellow("err")})
        EXPECT_EQ(s, "err");
}

TEST(AtomicString, PinnedHistory) {
    // One entry is pinned and three are kept. A, B and C take indices 0 to 2; D would be a fourth,
    // so the oldest unpinned entry, B at index 1, goes and D lands at index 2.
    AtomicString h(1, 3);
    EXPECT_EQ(h("A"), 0);
    EXPECT_EQ(h("B"), 1);
    EXPECT_EQ(h("C"), 2);
    EXPECT_EQ(h("D"), 2);
    EXPECT_EQ(h.to_vector(), (std::vector<std::string>{"A", "C", "D"}));
    // Assignment appends just like the call operator and gives back the index. It does not replace
    // the history: C leaves, A stays pinned.
    EXPECT_EQ(h = std::string("E"), 2);
    EXPECT_EQ(h.to_vector(), (std::vector<std::string>{"A", "D", "E"}));

    // With nothing pinned the very first entry is the one to go: C pushes out A.
    AtomicString unpinned(0, 2);
    for (const char* t : {"A", "B", "C"}) unpinned(t);
    EXPECT_EQ(unpinned.to_vector(), (std::vector<std::string>{"B", "C"}));

    // At a maximum of one, each append replaces the sole entry, so the index stays 0.
    AtomicString single(0, 1);
    EXPECT_EQ(single("A"), 0);
    EXPECT_EQ(single("B"), 0);
    EXPECT_EQ(single.to_vector(), std::vector<std::string>{"B"});
}

TEST(AtomicString, ReplaceBoundsAndReset) {
    AtomicString h(0, 5);
    h("A");
    h("B");
    // Ids are checked against the current size, not the maximum: with two entries, 2 is ignored
    // although the bound is 5. Ids outside the range change nothing and do not throw.
    for (int id : {2, -1, 100}) h.replace(id, "X");
    EXPECT_EQ(h.to_vector(), (std::vector<std::string>{"A", "B"}));
    h.replace(1, "X").replace(0, "Y");
    EXPECT_EQ(h.to_vector(), (std::vector<std::string>{"Y", "X"}));
    // After a reset the numbering starts again at 0.
    h.reset();
    EXPECT_TRUE(h.to_vector().empty());
    EXPECT_EQ(h("Z"), 0);
}

TEST(AtomicString, RejectsBoundsThatWouldEraseOutOfRange) {
    // The accepted range is 0 <= pinned < maximum. The pair {3, 3} fails because a full history
    // would have no unpinned entry to drop; {2, 3} below is the tightest pair that passes.
    const std::pair<int, int> bad[] = {{-1, 3}, {0, 0}, {3, 3}, {4, 3}, {0, -2}};
    for (const auto& [pinned, maximum] : bad)
        EXPECT_THROW(AtomicString(pinned, maximum), std::invalid_argument)
            << pinned << " " << maximum;
    EXPECT_NO_THROW(AtomicString(2, 3));
}

TEST(AtomicString, LogsAtInfo) {
    // The levels are set before the append because the message is logged during the call. The text
    // is searched rather than compared whole, as other characters may precede the level name.
    LogLevels levels(L::INFO, L::NONE);
    AtomicString h(0, 2);
    StderrCapture capture;
    h("hello");
    const std::string text = capture.text();
    EXPECT_NE(text.find("   INFO: hello\n\n"), std::string::npos) << text;
}

TEST(AtomicString, ConcurrentAppendsKeepTheBound) {
    AtomicString h(2, 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&h, t] {
            for (int i = 0; i < 200; ++i) {
                // Other threads may append between this call and the next, so the index is checked
                // only against the bound, not against an expected position.
                const int id = h(std::to_string(t));
                ASSERT_GE(id, 0);
                ASSERT_LT(id, 50);
                // id % 3 is never larger than id and the history does not shrink here, so the slot
                // exists. It covers both pinned entries, 0 and 1, and the first unpinned one, 2.
                h.replace(id % 3, "r");
            }
        });
    for (auto& th : threads) th.join();
    // 4 threads times 200 appends make 800, far beyond 50, so the history must end exactly full.
    EXPECT_EQ(h.to_vector().size(), 50u);
}

// ---------------------------------------------------------------- command line

const std::string kRule = std::string(41, '=') + "\n";

// Builds an argv-like array whose pointers refer to the strings in texts. The object must outlive
// every use of argv, and texts must not be changed after construction.
struct Args {
    std::vector<std::string> texts;
    std::vector<const char*> argv;
    explicit Args(std::vector<std::string> t) : texts(std::move(t)) {
        // Pointers are taken from texts, not from t, which has been moved from by now.
        for (const auto& s : texts) argv.push_back(s.c_str());
    }
};

TEST(CommandLine, ListingAndBadIndexReport) {
    Colours on(true);
    const Args a({"prog", "12abc", "abc"});
    std::string listing;
    {
        // This capture ends with its block, before a second one is placed on the same stream. The
        // listing is printed by the constructor, so the capture has to come first.
        StreamCapture out(std::cout);
        const CommandLine cl(int(a.argv.size()), a.argv.data());
        listing = out.text();
    }
    const std::string lines = " [0]: prog\n [1]: 12abc\n [2]: abc\n";
    EXPECT_EQ(listing, kRule + lines);

    StreamCapture out(std::cout);
    const CommandLine cl(int(a.argv.size()), a.argv.data());
    EXPECT_EQ(cl.size(), 3);
    // Captured text accumulates, so the length so far is noted and cut off below to leave only
    // what the failed access printed.
    std::string before = out.text();
    // A try block is used because the message is compared too. Index 3 is one past the last of
    // three arguments.
    try {
        cl.to_string(3);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    const std::string report = out.text().substr(before.size());
    EXPECT_EQ(report, kRule + ESC + "[1m" + ESC + "[31m CommandLine::Invalid index 3 / 3" + ESC +
                          "[0m\n" + lines + kRule);

    // A negative index passes check silently and still throws.
    before = out.text();
    EXPECT_THROW(cl.to_int(-1), std::out_of_range);
    EXPECT_EQ(out.text(), before);
    // 2 is the last valid index, so nothing is reported.
    cl.check(2);
    EXPECT_EQ(out.text(), before);
}

TEST(CommandLine, Conversions) {
    // Positions matter: the calls below address these eleven texts by index, so a new one belongs
    // at the end, and the bad index 11 then has to move as well.
    const Args a({"prog", "12abc", "abc", "  -7", "99999999999", "2.5e3x", "1e999", "",
                  "-2147483648", "0x10", "-1e-2"});
    StreamCapture out(std::cout);
    const CommandLine cl(int(a.argv.size()), a.argv.data());
    EXPECT_EQ(cl.to_string(1), "12abc");
    // Conversion takes the leading number and ignores what follows, so "12abc" gives 12. Leading
    // blanks are skipped, as index 3 shows.
    EXPECT_EQ(cl.to_int(1), 12.0f);
    EXPECT_EQ(cl.to_int(3), -7.0f);
    EXPECT_EQ(cl.to_int(8), -2147483648.0f);
    EXPECT_EQ(cl.to_int(9), 0.0f);  // base 10: "0" then trailing text
    EXPECT_EQ(cl.to_float(5), 2500.0f);
    // The result equals the nearest float to -0.01; a double holding -0.01 would not compare equal
    // to this literal.
    EXPECT_EQ(cl.to_float(10), -0.01f);
    EXPECT_EQ(cl.to_float(1), 12.0f);

    // A deferred call with the exception kind and message it must produce. The two exception types
    // are siblings, so the order of the catch clauses does not matter.
    struct Bad {
        std::function<void()> call;
        bool out_of_range;
        const char* message;
    };
    // "99999999999" is too large for an int and "1e999" for a double, hence the range errors.
    // Index 11 fails at the lookup, before any conversion.
    const Bad bad[] = {
        {[&] { cl.to_int(2); }, false, "invalid stoi argument"},
        {[&] { cl.to_int(7); }, false, "invalid stoi argument"},
        {[&] { cl.to_int(4); }, true, "stoi argument out of range"},
        {[&] { cl.to_float(2); }, false, "invalid stod argument"},
        {[&] { cl.to_float(6); }, true, "stod argument out of range"},
        {[&] { cl.to_float(11); }, true, "invalid vector<T> subscript"},
    };
    for (const Bad& b : bad) {
        try {
            b.call();
            ADD_FAILURE() << "no exception for " << b.message;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(b.out_of_range);
            EXPECT_STREQ(e.what(), b.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(b.out_of_range);
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

// ---------------------------------------------------------------- console line helpers

TEST(AsyncCout, BlankAfterEveryValue) {
    std::ostringstream target;
    // Values gather inside the object and reach the target only at dump(), which adds the line
    // end.
    AsyncCout line(target);
    line << "abc" << 12;
    EXPECT_EQ(target.str(), "");
    line.dump();
    EXPECT_EQ(target.str(), "abc 12 \n");
    // A manipulator counts as a value: std::fixed prints nothing but still gets its blank, which
    // is why the second line starts with one.
    line << std::fixed << 1.5;
    line.dump();
    EXPECT_EQ(target.str(), "abc 12 \n 1.500000 \n");

    StreamCapture out(std::cout);
    async_cout << "x";
    async_cout.dump();
    async_cout_2 << 1 << 2;
    async_cout_2.dump();
    EXPECT_EQ(out.text(), "x \n1 2 \n");
}

TEST(DbgFun, Silent) {
    StreamCapture out(std::cout);
    StderrCapture err;
    {
        // This must stay on the line directly above the check, which compares against __LINE__ -
        // 1. The inner block ends the object's life before the outputs are examined, so its
        // destructor is covered too.
        const DbgFun scope(__FILE__, __LINE__, __PRETTY_FUNCTION__);
        EXPECT_EQ(scope.line, __LINE__ - 1);
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST(ThreadStream, FormatsLikeItsTargetAndWritesWhole) {
    std::ostringstream target;
    // Set before the ThreadStream is made: 1/3 prints as 0.333 only if the target's precision is
    // taken over, since the default of 6 would give 0.333333.
    target.precision(3);
    { ThreadStream(target) << 1.0 / 3 << " " << 2; }
    EXPECT_EQ(target.str(), "0.333 2");

    std::ostringstream shared;
    const std::string a(5000, 'a'), b(5000, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i) {
            // A new object for each line: its destruction at the end of the iteration hands the
            // line over in one piece. Writing character by character gives the other thread many
            // chances to interleave.
            ThreadStream s(shared);
            for (char ch : a) s << ch;
            s << '\n';
        }
    });
    std::thread t2([&] {
        for (int i = 0; i < 50; ++i) {
            ThreadStream s(shared);
            for (char ch : b) s << ch;
            s << '\n';
        }
    });
    t1.join();
    t2.join();
    // Read only after both joins, when no thread writes to the shared stream any more.
    const auto lines = split_lines(shared.str());
    ASSERT_EQ(lines.size(), 100u);
    // The order of the lines is left open; a mixed line would match neither text.
    for (const auto& line : lines) EXPECT_TRUE(line == a || line == b);
}

}  // namespace
