// memory_test.cc - guarded allocation and its recovery point.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pelkint.h"

namespace {
int fail_all(int, size_t) {
    return 1;
}
int fail_buffers(int kind, size_t) {
    return kind == PELK_HEAP_BUFFER;
}
} // namespace

TEST(Qalloc, NegativeSizeGivesItsAbsoluteValueZeroed) {
    uint8_t *p = static_cast<uint8_t *>(Qalloc(-5));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(Qfree(p), 1);
}

TEST(Qalloc, ReallocKeepsContents) {
    char *p = static_cast<char *>(Qalloc(4));
    memcpy(p, "abc", 4);
    p = static_cast<char *>(Qrealloc(p, 4000));
    EXPECT_STREQ(p, "abc");
    Qfree(p);
    p = static_cast<char *>(Qrealloc(nullptr, 8)); // null behaves as a fresh block
    ASSERT_NE(p, nullptr);
    Qfree(p);
    EXPECT_EQ(Qfree(nullptr), 1); // and Qfree lets null pass
}

TEST(Qalloc, ExhaustionJumpsToTheRecoveryPoint) {
    struct Case {
        bool realloc_call;
        int16_t size;
        int value;
    } cases[] = {{false, 1000, 1001}, {false, -7, 8}, {true, 1000, 10}, {true, 3, 10}};
    for (const Case &c : cases) {
        volatile int got = 0;
        void *volatile keep = Qalloc(16);
        if (int v = setjmp(alloc_fail)) {
            got = v;
        } else {
            pelk_heap_fails = fail_all;
            if (c.realloc_call)
                Qrealloc(keep, c.size);
            else
                Qalloc(c.size);
            ADD_FAILURE() << "allocation did not fail";
        }
        pelk_heap_fails = nullptr;
        EXPECT_EQ(got, c.value);
        Qfree(keep); // a failed Qrealloc leaves the old block allocated
    }
}

// A program that never armed alloc_fail gets a message saying so and status
// 1 (the message goes to standard output, caught here on standard error).
TEST(QallocDeathTest, ExhaustionWithTheRecoveryPointNeverSetSaysSo) {
    for (int call = 0; call < 3; call++)
        EXPECT_EXIT(
            {
                memset(alloc_fail, 0, sizeof alloc_fail); // as a program that never called setjmp has it
                dup2(2, 1);
                pelk_heap_fails = fail_all;
                if (call == 0)
                    Qalloc(100);
                else if (call == 1)
                    Qrealloc(nullptr, 100);
                else
                    PelkQallocN(100);
                fflush(stdout);
                _exit(0);
            },
            ::testing::ExitedWithCode(1), "alloc_fail was never set")
            << call;
}

TEST(Qalloc, PageBuffersComeFromThePlainHeap) {
    pelk_heap_fails = fail_buffers;
    EXPECT_EQ(PelkBufferAlloc(4096), nullptr); // no jump: the caller copes
    void *p = Qalloc(8);                       // guarded requests still succeed
    EXPECT_NE(p, nullptr);
    Qfree(p);
    pelk_heap_fails = nullptr;
    uint8_t *b = PelkBufferAlloc(16);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i <= 16; i++)
        EXPECT_EQ(b[i], 0) << i; // one zero byte past the end
    PelkBufferFree(b);
}
