// chunks_test.cc - carving chunks from a bank, even lengths, the page-size
// limit, literals, moving a chunk to grow it, and reusing released chunks.
#include <string.h>

#include <string>

#include "coreutil.h"

namespace {

// Checks the chunk allocator by its visible results: the handle returned, the bank's next offset
// and avail, and the bytes read back through LockPelkAddrs. GetPelkChunk and AddPelkLiteral are
// given no bank and work in the one cp selects, which NewBank has just made current, so the order
// of NewBank calls matters. The debug tests pass a fourth argument of 1 to NewBank; handles then
// name table entries, which Entry reads back. The closing table pairs a setup lambda with the call
// it returns, which has to end the program with the given message.
class Chunks : public CoreTest {};

TEST_F(Chunks, LengthsAreMadeEvenAndCarvedInOrder) {
    struct Case {
        int16_t request, length;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {7, 8}, {10, 10}, {63, 64}};
    for (const Case &c : cases) {
        memory_pelk *b = NewBank(1, 128, 2);
        GetPelkChunk(c.request);
        EXPECT_EQ(b->next.offset, c.length) << c.request;
        EXPECT_EQ(b->avail, 128 - c.length) << c.request;
        // Bank 1 is made anew for each case, so the old one goes first; every chunk then starts at
        // offset 0 and the next offset equals its length.
        FreePelk();
    }
}

TEST_F(Chunks, DirectChunksFollowEachOther) {
    memory_pelk *b = NewBank(1, 64, 2);
    EXPECT_EQ(GetPelkChunk(10), Direct(1, 0, 0));
    EXPECT_EQ(GetPelkChunk(6), Direct(1, 0, 10));
    EXPECT_EQ(b->next.offset, 16);
    EXPECT_EQ(cp, 1);
}

TEST_F(Chunks, ExactlyTheRestFitsAndTheNextStartsAPage) {
    memory_pelk *b = NewBank(1, 64, 2);
    GetPelkChunk(24);
    // 24 + 40 is exactly 64, so the chunk still belongs to page 0 and leaves nothing over.
    uint32_t h = GetPelkChunk(40);
    EXPECT_EQ(GetHandleAddress(h).index, 0);
    EXPECT_EQ(b->avail, 0);
    uint32_t n = GetPelkChunk(2);
    EXPECT_EQ(GetHandleAddress(n).index, 1);
    EXPECT_EQ(GetHandleAddress(n).offset, 0);
    EXPECT_EQ(b->avail, 62);
}

TEST_F(Chunks, AWholePageIsTheLargestChunk) {
    memory_pelk *b = NewBank(1, 64, 2);
    GetPelkChunk(10);
    // Page 0 has 54 bytes left after the first chunk, so a full 64 can only start page 1.
    uint32_t h = GetPelkChunk(64);
    EXPECT_EQ(GetHandleAddress(h).index, 1);
    EXPECT_EQ(b->avail, 0);
    // 65 is made even before it is compared with the limit, hence 66 in the message.
    EXPECT_PELK_EXIT(GetPelkChunk(65),
                     "!!! Error:  Chunk allocation larger than block_size.\n    Bank ID: 1\n"
                     "    Block_size = 64, Allocation request = 66\n");
    // Rounding as n + 1 - (n - 1) % 2 turns -4 into -2, because the remainder of -5 is -1; as
    // unsigned 16 bits, -2 prints as 65534.
    EXPECT_PELK_EXIT(GetPelkChunk(-4),
                     "!!! Error:  Chunk allocation larger than block_size.\n    Bank ID: 1\n"
                     "    Block_size = 64, Allocation request = 65534\n");
}

// A request whose even length is 32768 is negative in 16 bits: refused even
// by a bank of 32768-byte pages, directly or through a resize.
TEST_F(Chunks, EvenLengthsThatTurnNegativeAreRefused) {
    NewBank(1, 32768, 2);
    const char *message = "!!! Error:  Chunk allocation larger than block_size.\n    Bank ID: 1\n"
                          "    Block_size = 32768, Allocation request = 32768\n";
    EXPECT_PELK_EXIT(GetPelkChunk(32767), message);
    uint32_t h = GetPelkChunk(10);
    EXPECT_PELK_EXIT(ResizePelkChunk(h, 10, 32767), message);
    // The 10-byte chunk already sits on page 0, leaving 32758 bytes there, so this one begins page
    // 1.
    EXPECT_EQ(GetHandleAddress(GetPelkChunk(32766)).index, 1) << "the largest positive request fits";
}

// A literal's length goes to the allocation as a 16-bit request, so the
// message shows that request made even.
TEST_F(Chunks, OversizedLiteralsReportTheirEvenRequest) {
    struct Case {
        uint16_t block;
        size_t chars;
        // The terminator counts too: 40000 characters make 40001 bytes and 39999 make 40000, and
        // both round to 40002, since as negative 16-bit numbers even lengths move up by two.
        const char *request;
    } cases[] = {{32768, 32766, "32768"}, {1024, 40000, "40002"}, {1024, 39999, "40002"}, {64, 64, "66"}};
    for (const Case &c : cases) {
        NewBank(1, c.block, 2);
        std::string text(c.chars, 'z');
        const std::string tail =
            "    Block_size = " + std::to_string(c.block) + ", Allocation request = " + c.request + "\n";
        EXPECT_PELK_EXIT(AddPelkLiteral(text.c_str()), tail) << c.chars;
        FreePelk();
    }
}

TEST_F(Chunks, LiteralsKeepTheirTerminator) {
    memory_pelk *b = NewBank(1, 64, 2);
    // An empty literal still stores its terminator, one byte made even, so it takes 2.
    uint32_t e = AddPelkLiteral("");
    EXPECT_EQ(b->next.offset, 2);
    uint32_t h = AddPelkLiteral("hello"); // 6 bytes
    EXPECT_EQ(b->next.offset, 8);
    uint32_t o = AddPelkLiteral("odd!"); // 5 bytes in 6
    EXPECT_EQ(b->next.offset, 14);
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(e, 0)), "");
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(h, 0)), "hello");
    const char *p = static_cast<const char *>(LockPelkAddrs(o, 0));
    EXPECT_STREQ(p, "odd!");
    // Byte 4 is the terminator and byte 5 the padding that made the length even; it has to read
    // zero as well.
    EXPECT_EQ(p[5], 0);
    // 63 characters and the terminator fill a 64-byte page, so with 14 bytes used on page 0 the
    // literal starts a fresh page at offset 0.
    std::string longest(63, 'x');
    uint32_t l = AddPelkLiteral(longest.c_str());
    EXPECT_EQ(GetHandleAddress(l).offset, 0);
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(l, 0)), longest.c_str());
    std::string too_long(64, 'x');
    EXPECT_PELK_EXIT(AddPelkLiteral(too_long.c_str()), "Allocation request = 66\n");
    std::string huge(70000, 'y');
    EXPECT_PELK_EXIT(AddPelkLiteral(huge.c_str()), "Chunk allocation larger than block_size");
}

TEST_F(Chunks, ResizeMovesOnlyToGrow) {
    NewBank(1, 64, 2);
    uint32_t h = GetPelkChunk(10);
    memcpy(LockPelkAddrs(h, 0), "0123456789", 10);
    EXPECT_EQ(ResizePelkChunk(h, 10, 10), h);
    EXPECT_EQ(ResizePelkChunk(h, 10, 4), h);
    EXPECT_EQ(cp, 1);
    uint32_t n = ResizePelkChunk(h, 10, 30);
    EXPECT_NE(n, h);
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(n, 0));
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    for (int i = 10; i < 30; i++)
        EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(pelk[1]->page_locks[0], 0) << "both chunks are unlocked again";
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Chunks, ResizeWorksInTheChunksBank) {
    NewBank(2, 64, 2);
    uint32_t h = GetPelkChunk(20);
    memset(LockPelkAddrs(h, 0), 0x5a, 20);
    // Making bank 1 moves cp away from bank 2, so the resize can learn the chunk's bank only from
    // its handle.
    NewBank(1, 64, 2);
    uint32_t n = ResizePelkChunk(h, 20, 60);
    EXPECT_EQ(cp, 1);
    EXPECT_EQ(GetHandleID(n), 2);
    EXPECT_EQ(GetHandleAddress(n).index, 1) << "60 bytes do not fit the rest of bank 2's page 0";
    EXPECT_EQ(pelk[1]->next.index, 0xfff) << "bank 1 is untouched";
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(n, 0));
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(p[i], 0x5a);
}

TEST_F(Chunks, ResizeWhileTheOldPageWouldBeEvicted) {
    // Two buffers, the old chunk's page the least weighted: it stays pinned
    // while the new page comes in.
    memory_pelk *b = NewBank(1, 64, 2);
    uint32_t h = GetPelkChunk(40);
    memset(LockPelkAddrs(h, 0), 'o', 40);
    // Only 24 bytes remain on page 0, so this takes page 1 and both buffers are now in use.
    GetPelkChunk(60); // page 1
    // Raising page 1's weight leaves page 0, which holds the data to be copied, as the lighter
    // candidate for eviction.
    b->page_weight[BufferOf(b, 1)] = 50;
    // 64 bytes need a third page, so one of the two buffers has to be given up during the copy.
    uint32_t n = ResizePelkChunk(h, 40, 64);
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(n, 0));
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(p[i], 'o');
    EXPECT_EQ(CheckAllBanks(), "");
}

#ifdef PELK_DEBUG
TEST_F(Chunks, TableChunksRecordAddressAndLength) {
    NewBank(1, 64, 2, 1);
    uint32_t h = GetPelkChunk(11);
    EXPECT_EQ(h, BankBits(1) | 1u);
    HandleList e = Entry(h);
    // Unary plus hands the macro a plain value instead of a reference to the field.
    EXPECT_EQ(+e.length, 12);
    EXPECT_EQ(e.address.index, 0);
    EXPECT_EQ(e.address.offset, 0);
    EXPECT_EQ(e.address.id, 1);
    EXPECT_EQ(e.address.vl, 0);
    EXPECT_EQ(+e.free, 0u);
}

TEST_F(Chunks, ReusedChunkReadsZerosOverItsRecordedLength) {
    NewBank(1, 128, 2, 1);
    uint32_t h = GetPelkChunk(40);
    memset(LockPelkAddrs(h, 0), 0xaa, 40);
    ReleaseHandle(h);
    uint32_t n = GetPelkChunk(30); // 10 spare: no split
    EXPECT_EQ(n, h);
    // The entry keeps its 40 bytes although 30 were asked for, so the zeros must cover all 40, not
    // just the request.
    EXPECT_EQ(+Entry(n).length, 40);
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(n, 0));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(p[i], 0) << i;
}

TEST_F(Chunks, TableResizeUsesTheRecordedLengthAndReleasesTheOld) {
    NewBank(1, 64, 2, 1);
    uint32_t h = GetPelkChunk(20);
    memset(LockPelkAddrs(h, 0), 'r', 20);
    // The recorded length is 20, so a request for 20 needs no move; going by the 2 passed in would
    // have forced one.
    EXPECT_EQ(ResizePelkChunk(h, 2, 20), h) << "the caller's size is ignored";
    // A size of 0 is passed, yet all 20 recorded bytes must arrive in the new chunk.
    uint32_t n = ResizePelkChunk(h, 0, 30);
    EXPECT_NE(n, h);
    // The mask strips the bank bits from the handle, since the free chain holds bare entry
    // numbers: 0x20000001 becomes 1.
    EXPECT_EQ(handle_first_free, h & 0x1fffffff) << "the old chunk is free";
    EXPECT_EQ(Entry(h).address.lock, 0);
    EXPECT_EQ(Entry(n).address.lock, 0);
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(n, 0));
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(p[i], 'r');
    for (int i = 20; i < 30; i++)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(CheckLiveTable().problem, "");
}

// The ways chunk allocation in the debug configuration ends the program.
const std::vector<FatalRow<Chunks>> kChunksFatal = {
    {"ChunkInAnEmptySlot",
     [](Chunks &) -> std::function<void()> {
         // No bank was made in this slot, so the allocation must stop at the bank check.
         cp = 6;
         return [] { GetPelkChunk(4); };
     },
     "!!! Error:  Invalid bank 6 in Chunk Allocation.\n"},
    // Releasing a locked handle is the caller's fault; the entry keeps its
    // lock bit, and only the array mark and the bank are set on reuse.
    {"ReusedChunkKeepsTheLockBitItWasReleasedWith",
     [](Chunks &) -> std::function<void()> {
         NewBank(1, 128, 2, 1);
         uint32_t h = GetPelkChunk(40);
         LockPelkAddrs(h, 1);
         ReleaseHandle(h);
         // The request matches the released length, so the same entry comes back whole.
         uint32_t n = GetPelkChunk(40);
         EXPECT_EQ(n, h);
         HandleList e = Entry(n);
         EXPECT_EQ(e.address.lock, 1);
         EXPECT_EQ(e.address.vl, 0);
         EXPECT_EQ(e.address.id, 1);
         // The handle is captured by value because the setup lambda has returned by the time this
         // runs; the lock bit left in the entry makes a first lock after reuse count as a second.
         return [n] { LockPelkAddrs(n, 1); };
     },
     "!!! Error:  Handle 20000001 already locked in lock attempt\n"},
};
PELK_FATAL_TABLE(ChunksFatal, Chunks, kChunksFatal);
#endif

} // namespace
