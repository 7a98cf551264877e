// error_test.cc - the error exit: hook order and exit status.
#include <stdio.h>
#include <unistd.h>

#include <ostream>

#include <gtest/gtest.h>

#include "pelkint.h"

namespace {
void ext_hook(memory_pelk *b) {
    fprintf(stderr, "ext(%s)", b ? "bank" : "null");
}
void user_hook() {
    fprintf(stderr, "user");
}

// The hooks set before the error exit, and all it may print: the extended
// memory's clean-up first, then the program's callback.
struct HookCase {
    const char *hooks;
    void (*ext)(memory_pelk *);
    void (*user)();
    const char *output; // a regular expression of the whole output
};

const HookCase kHookCases[] = {
    {"None", nullptr, nullptr, "^$"},
    {"ExtendedMemoryThenProgram", ext_hook, user_hook, "^ext\\(null\\)user$"},
};

void PrintTo(const HookCase &c, std::ostream *os) {
    *os << c.hooks;
}

class PelkErrorDeathTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(PelkErrorDeathTest, ExitsWithStatusOneAfterItsHooks) {
    const HookCase &c = GetParam();
    EXPECT_EXIT(
        {
            ext_clean_up = c.ext;
            PELK_uclean_up = c.user;
            PELK_Error();
        },
        ::testing::ExitedWithCode(1), c.output);
}

INSTANTIATE_TEST_SUITE_P(, PelkErrorDeathTest, ::testing::ValuesIn(kHookCases),
                         [](const ::testing::TestParamInfo<HookCase> &i) {
                             return std::string(i.param.hooks);
                         });
} // namespace
