// error_test.cc - the error exit: hook order and exit status.
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pelkint.h"

namespace {
// Prints which kind of argument arrived, so the expected text also proves that the hook was passed
// a null bank.
void ext_hook(memory_pelk *b) {
    fprintf(stderr, "ext(%s)", b ? "bank" : "null");
}
void user_hook() {
    fprintf(stderr, "user");
}
} // namespace

TEST(PelkErrorDeathTest, NoHooksExitsWithStatusOne) {
    EXPECT_EXIT(PELK_Error(), ::testing::ExitedWithCode(1), "^$");
}

TEST(PelkErrorDeathTest, ExtendedMemoryCleanUpRunsBeforeTheProgramsCallback) {
    // The hooks are set in the death test's child process, so the parent's globals stay as they
    // were.
    EXPECT_EXIT(
        {
            ext_clean_up = ext_hook;
            PELK_uclean_up = user_hook;
            PELK_Error();
        },
        ::testing::ExitedWithCode(1), "^ext\\(null\\)user$");
}
