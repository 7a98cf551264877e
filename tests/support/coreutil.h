// coreutil.h - helpers for the tests of the paged store core: a fixture that
// starts the system bank where the configuration has one and frees every bank
// at the end, death-test helpers that match the library's messages literally,
// tables of the ways a subject ends the program, a heap seam that fails
// chosen page-buffer allocations, and checkers of the page tables and the
// handle table.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testutil.h"

// Fresh directory, no XMS driver, library globals as at program start; in
// the debug configuration also the system bank (InitPelk leaves cp at 1).
// Every bank still allocated at the end is freed, user banks first.
class CoreTest : public PelkTest {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Frees every allocated bank, user banks first, then the system bank.
void FreeAllBanks();

// A POSIX extended regular expression that matches `text` literally.
std::string Lit(const std::string &text);

// Sends the library's standard output to standard error, where death tests
// look for messages.
void StdoutToStderr();

// The statement must end the program with status 1 after printing `text`.
#define EXPECT_PELK_EXIT(statement, text)                                                                    \
    EXPECT_EXIT(                                                                                             \
        {                                                                                                    \
            StdoutToStderr();                                                                                \
            statement;                                                                                       \
        },                                                                                                   \
        ::testing::ExitedWithCode(1), Lit(text))

// The same with a regular expression (for messages naming a test's own
// temporary directory, which differs in the death-test child).
#define EXPECT_PELK_EXIT_RE(statement, regex)                                                                \
    EXPECT_EXIT(                                                                                             \
        {                                                                                                    \
            StdoutToStderr();                                                                                \
            statement;                                                                                       \
        },                                                                                                   \
        ::testing::ExitedWithCode(1), regex)

// A table of the ways a subject ends the program, one row per failure.
// `arrange` sets the scene on the test's fixture (its assertions count) and
// returns the call that must end the program with status 1 after printing
// `message`; `pattern`, when given, builds a regular expression instead (for
// messages naming the test's own temporary directory); `after`, when given,
// puts back what the scene changed beyond what the fixture cleans up.
template <class Fixture> struct FatalRow {
    const char *failure; // the row's name in the test list
    std::function<std::function<void()>(Fixture &)> arrange;
    std::string message;
    std::string (*pattern)() = nullptr;
    void (*after)() = nullptr;
};

template <class Fixture>
class FatalTable : public Fixture, public ::testing::WithParamInterface<FatalRow<Fixture>> {
  protected:
    void Check() {
        const FatalRow<Fixture> &row = this->GetParam();
        std::function<void()> fatal = row.arrange(*this);
        if (::testing::Test::HasFatalFailure())
            return;
        if (row.pattern)
            EXPECT_PELK_EXIT_RE(fatal(), row.pattern());
        else
            EXPECT_PELK_EXIT(fatal(), row.message);
        if (row.after)
            row.after();
    }
};

template <class Fixture> void PrintTo(const FatalRow<Fixture> &row, std::ostream *os) {
    *os << row.failure;
}

// One parameterized test over `rows` (a vector of FatalRow<Fixture>), its
// cases named by their failure.
#define PELK_FATAL_TABLE(Suite, Fixture, rows)                                                               \
    using Suite = FatalTable<Fixture>;                                                                       \
    TEST_P(Suite, EndsTheProgramWithItsMessage) {                                                            \
        Check();                                                                                             \
    }                                                                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        , Suite, ::testing::ValuesIn(rows),                                                                  \
        [](const ::testing::TestParamInfo<FatalRow<Fixture>> &i) { return std::string(i.param.failure); })

// Makes the page-buffer allocations with these 0-based sequence numbers
// (counted from this call) fail; an empty list removes the seam.
void FailBufferAllocations(const std::vector<int> &which);

// Buffer index that holds page `page` of bank `bank`, or -1 when it is out.
int BufferOf(const memory_pelk *bank, int page);

// Empty when the page tables of every allocated bank are sound, else the
// first broken invariant with its bank.
std::string CheckAllBanks();

#ifdef PELK_DEBUG
// A copy of the handle-table entry of number n.
HandleList Entry(uint32_t n);
// The library's check of the live handle table: its first problem ("" when
// none, or when there is no system bank) and the free chain, head first.
struct TableCheck {
    std::string problem;
    std::vector<uint32_t> chain;
};
TableCheck CheckLiveTable();
#endif

// Bank-relative handle helpers.
inline uint32_t BankBits(int bank) {
    return static_cast<uint32_t>(bank) << 29;
}
inline uint32_t Direct(int bank, int page, int offset) {
    return BankBits(bank) | (static_cast<uint32_t>(page) << 16) | static_cast<uint32_t>(offset);
}
