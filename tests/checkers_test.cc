// checkers_test.cc - the library's checkers of stored forms (handle table,
// free chain, literals): damaged forms and the reason each gives, read from a
// file image held in memory and from the banks of the running program.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "coreutil.h"

namespace {

// Pages of banks as a file holds them; reads outside them are refused and
// counted, so a checker that strays shows up.
struct ImagePages {
    uint32_t block = kPelkSystemBlock;
    std::map<int, std::vector<std::vector<uint8_t>>> banks;
    int refused = 0;
    std::vector<std::string> problems;

    HandleList *Entry(uint32_t n) {
        auto &pages = banks[0];
        while (pages.size() <= n / 256)
            pages.emplace_back(block, 0);
        return reinterpret_cast<HandleList *>(pages[n / 256].data() + (n % 256) * sizeof(HandleList));
    }
    void Link(uint32_t n, uint32_t next) { Entry(n)->free = next; }

    static int Read(void *ctx, int bank, uint32_t page, uint32_t off, uint32_t n, void *out) {
        ImagePages *im = static_cast<ImagePages *>(ctx);
        auto it = im->banks.find(bank);
        if (it == im->banks.end() || page >= it->second.size() || off > im->block || n > im->block - off) {
            im->refused++;
            return 0;
        }
        memcpy(out, it->second[page].data() + off, n);
        return 1;
    }
    static void Problem(void *ctx, const char *why) {
        static_cast<ImagePages *>(ctx)->problems.push_back(why);
    }
    PelkReader Reader() {
        PelkReader rd;
        memset(&rd, 0, sizeof rd);
        rd.read = Read;
        rd.problem = Problem;
        rd.ctx = this;
        return rd;
    }
};

struct TableCase {
    const char *what;
    uint32_t first_free, count, top;
    std::vector<std::pair<uint32_t, uint32_t>> links; // entry, its free link
    const char *reason;                               // "" when sound
    std::vector<uint32_t> chain;
};

TEST(Checkers, HandleTableOfAFileImage) {
    const TableCase cases[] = {
        {"sound, chain of two", 3, 4, 6, {{3, 1}, {1, PELK_FREE_END}}, "", {3, 1}},
        {"sound, empty chain", PELK_FREE_END, 4, 4, {}, "", {}},
        {"counters crossed", PELK_FREE_END, 5, 4, {}, "handle_count 5 above top_handle 4", {}},
        {"top at the end marker", PELK_FREE_END, 4, PELK_FREE_END, {}, "beyond the last handle number", {}},
        {"table beyond its pages", PELK_FREE_END, 300, 300, {}, "handle 300 needs system page 1", {}},
        {"head out of range", 9, 4, 4, {}, "free chain: head 9 outside 1 to handle_count 4", {}},
        {"link out of range", 2, 4, 4, {{2, 77}}, "free chain: entry 2 links to 77, outside", {2}},
        {"loop",
         2,
         4,
         4,
         {{2, 3}, {3, 2}},
         "free chain: loop, entry 2 reached again (after 2 entries)",
         {2, 3}},
        {"marked free off the chain", PELK_FREE_END, 4, 4, {{4, 1}}, "entry 4 is marked free", {}},
        {"linked beyond the count",
         PELK_FREE_END,
         4,
         6,
         {{6, 1}},
         "entry 6 beyond handle_count 4 is linked",
         {}},
    };
    for (const TableCase &c : cases) {
        ImagePages im;
        im.Entry(255); // one whole system page
        for (auto [n, next] : c.links)
            im.Link(n, next);
        PelkReader rd = im.Reader();
        std::vector<uint8_t> marks(c.count / 8 + 1);
        std::vector<uint32_t> chain(8);
        uint32_t links = 0;
        PelkCheckHandleTable(&rd, c.first_free, c.count, c.top, 256, marks.data(), chain.data(), 8, &links);
        EXPECT_NE(std::string(rd.first).find(c.reason), std::string::npos) << c.what << ": " << rd.first;
        EXPECT_EQ(*c.reason == 0, rd.problems == 0) << c.what << ": " << rd.first;
        EXPECT_EQ(rd.problems, im.problems.size()) << c.what;
        chain.resize(std::min<size_t>(links, 8));
        EXPECT_EQ(chain, c.chain) << c.what;
        EXPECT_EQ(im.refused, 0) << c.what;
    }
}

TEST(Checkers, HandleTableCountersFromDiskStayInsideTheImage) {
    ImagePages im;
    im.Entry(0);
    PelkReader rd = im.Reader();
    std::vector<uint8_t> marks(256 / 8 + 1);
    uint32_t links = 0;
    // Counters that name far more entries than the image holds.
    EXPECT_EQ(PelkCheckHandleTable(&rd, 200, 0xfffffff0u, 0xfffffff0u, 256, marks.data(), nullptr, 0, &links),
              1);
    EXPECT_GE(rd.problems, 2u);
    EXPECT_EQ(im.refused, 0);
}

Vaddress At(int bank, int page, int offset) {
    Vaddress a;
    memset(&a, 0, sizeof a);
    a.id = static_cast<uint32_t>(bank) & 7;
    a.index = static_cast<uint16_t>(page);
    a.offset = static_cast<uint16_t>(offset);
    return a;
}

TEST(Checkers, LiteralsOfAFileImage) {
    ImagePages im;
    im.block = 64;
    im.banks[1].assign(1, std::vector<uint8_t>(64, 'x'));
    std::vector<uint8_t> &pg = im.banks[1][0];
    memcpy(pg.data(), "ab\0cd\0", 6);
    struct Case {
        const char *what;
        int offset;
        uint32_t limit;
        int table;
        int32_t end;
        const char *reason;
    } cases[] = {
        {"ends in its page", 0, 64, 0, 2, ""},
        {"ends in its chunk", 3, 6, 1, 5, ""},
        {"runs past its chunk", 3, 5, 1, -1,
         "line 7: literal at page 0 offset 3 does not end inside its 2-byte chunk"},
        {"runs off its page", 6, 64, 0, -1,
         "line 7: literal at page 0 offset 6 does not end inside its page"},
        {"beyond the page", 70, 80, 0, -1, "line 7: page 0 cannot be read"},
    };
    for (const Case &c : cases) {
        PelkReader rd = im.Reader();
        EXPECT_EQ(PelkCheckLiteral(&rd, At(1, 0, c.offset), c.limit, 7, c.table), c.end) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }

    const struct LineCase {
        const char *what;
        uint32_t h;
        const char *reason;
    } lines[] = {
        {"its literal", (1u << 29) | 3, ""},
        {"null handle", 0, "line 7: null handle"},
        {"other bank", (2u << 29) | 3, "line 7: handle 0x40000003 names bank 2, not 1"},
        {"beyond the pages", (1u << 29) | (1u << 16),
         "line 7: literal at page 1 offset 0 outside the bank's pages"},
    };
    for (const LineCase &c : lines) {
        PelkReader rd = im.Reader();
        PelkLiteralSpan span{};
        EXPECT_EQ(PelkCheckLineLiteral(&rd, c.h, 1, 0, 0, 1, 64, 7, &span), *c.reason == 0) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
        if (*c.reason == 0) {
            EXPECT_EQ(span.end, 5u) << c.what;
        }
    }

    const struct PairCase {
        const char *what;
        PelkLiteralSpan p, q;
        const char *reason;
    } pairs[] = {
        {"apart", {0, 0, 2, 1}, {0, 3, 5, 2}, ""},
        {"other pages", {0, 0, 9, 1}, {1, 3, 5, 2}, ""},
        {"one literal, two lines",
         {0, 3, 5, 1},
         {0, 3, 5, 2},
         "line 2: the literal at page 0 offset 3 is also line 1's"},
        {"terminator at the next one's start",
         {0, 0, 3, 1},
         {0, 3, 5, 2},
         "line 1: literal at page 0 offset 0 runs into the literal of line 2"},
        {"terminator gone",
         {0, 0, 5, 4},
         {0, 3, 5, 2},
         "line 4: literal at page 0 offset 0 runs into the literal of line 2"},
    };
    for (const PairCase &c : pairs) {
        PelkReader rd = im.Reader();
        PelkCheckLiteralPair(&rd, &c.p, &c.q);
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }
}

TEST(Checkers, TableHandlesOfAFileImage) {
    ImagePages im;
    im.block = 256;
    HandleList *e = im.Entry(1);
    e->address = At(1, 2, 200);
    e->length = 40;
    im.Entry(2)->address = At(1, 2, 240);
    im.Entry(2)->length = 20; // crosses the page's end
    im.Entry(3)->address = At(2, 0, 0);
    im.Link(4, PELK_FREE_END);
    const uint32_t b1 = 1u << 29;
    const struct Case {
        const char *what;
        uint32_t h;
        const char *reason;
    } cases[] = {
        {"in use", b1 | 1, ""},
        {"other bank's handle", (2u << 29) | 1, "line 3: handle 0x40000001 names bank 2, not 1"},
        {"number past the count", b1 | 5, "line 3: handle number 5 outside 1 to handle_count 4"},
        {"zero number", b1, "line 3: handle number 0 outside"},
        {"crosses its page", b1 | 2, "line 3: handle 2: chunk at page 2 offset 240 length 20 outside"},
        {"entry of another bank", b1 | 3, "line 3: handle 3: its entry names bank 2, not 1"},
        {"free", b1 | 4, "line 3: handle 4 is on the free chain"},
    };
    for (const Case &c : cases) {
        PelkReader rd = im.Reader();
        Vaddress a = At(0, 0, 0);
        uint16_t len = 0;
        EXPECT_EQ(PelkCheckTableHandle(&rd, "line 3: ", c.h, 1, 4, 3, 256, &a, &len), *c.reason == 0)
            << c.what;
        EXPECT_NE(std::string(rd.first).find(c.reason), std::string::npos) << c.what << ": " << rd.first;
    }
    PelkReader rd = im.Reader();
    Vaddress a;
    uint16_t len = 0;
    EXPECT_EQ(PelkCheckTableHandle(&rd, "", b1 | 300, 1, 400, 3, 256, &a, &len), 0);
    EXPECT_STREQ(rd.first, "handle 300: its entry is not in the system bank's file");
}

// The rules the inspection tool applies to the table's chunks and to an
// array's first object and page list; they read no pages.
TEST(Checkers, ChunksFirstObjectAndPageListRoom) {
    ImagePages im;
    const struct ChunkCase {
        const char *what;
        Vaddress a;
        uint16_t length;
        const char *reason;
    } chunks[] = {
        {"inside its page", At(1, 2, 200), 56, ""},
        {"no chunk", At(0, 0, 0), 0, ""},
        {"in the system bank", At(0, 1, 0), 8, "entry 9: a chunk of 8 bytes in the system bank"},
        {"beyond the pages", At(1, 3, 0), 8, "entry 9: page 3 beyond the 3 pages of bank 1"},
        {"crosses its page", At(1, 2, 200), 57,
         "entry 9: offset 200 + length 57 crosses the end of its 256-byte page"},
    };
    for (const ChunkCase &c : chunks) {
        PelkReader rd = im.Reader();
        HandleList e{};
        e.address = c.a;
        e.length = c.length;
        EXPECT_EQ(PelkCheckEntryChunk(&rd, 9, &e, 3, 256), *c.reason == 0) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }

    Vaddress array = At(1, 0, 0);
    array.vl = 1;
    const uint16_t header = sizeof(VLArray);
    const struct FirstCase {
        const char *what;
        Vaddress a;
        uint16_t length;
        int readable;
        const char *reason;
    } firsts[] = {
        {"an array header", array, header, 1, ""},
        {"vl clear", At(1, 0, 0), header, 1, "first object: handle 1 is not marked as an array (vl clear)"},
        {"too short", array, static_cast<uint16_t>(header - 1), 0, "first object: handle 1 holds"},
    };
    for (const FirstCase &c : firsts) {
        PelkReader rd = im.Reader();
        EXPECT_EQ(PelkCheckFirstObject(&rd, c.a, c.length), c.readable) << c.what;
        EXPECT_EQ(std::string(rd.first).rfind(c.reason, 0), 0u) << c.what << ": " << rd.first;
    }

    const struct RoomCase {
        const char *what;
        int32_t npages;
        uint32_t room;
        const char *reason;
    } rooms[] = {
        {"fits exactly", 5, 10, ""},
        {"no pages", 0, 0, ""},
        {"one entry over", 6, 10, "array: page list of 6 entries (12 bytes) exceeds its chunk of 10 bytes"},
        {"huge count", 0x7fffffff, 65535,
         "array: page list of 2147483647 entries (4294967294 bytes) exceeds its chunk of 65535 bytes"},
    };
    for (const RoomCase &c : rooms) {
        PelkReader rd = im.Reader();
        EXPECT_EQ(PelkCheckPageListRoom(&rd, c.npages, c.room), *c.reason == 0) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }
    EXPECT_EQ(im.refused, 0);
}

#ifdef PELK_DEBUG
class LiveCheckers : public CoreTest {};

// The live reader brings the pages it reads in without counting accesses;
// damage made in the running table is found with the file image's reasons.
TEST_F(LiveCheckers, DamageInTheRunningTable) {
    NewBank(1, 256, 2, 1);
    uint32_t h[4];
    for (uint32_t &x : h)
        x = GetPelkChunk(8);
    ReleaseHandle(h[1]);
    ASSERT_EQ(CheckLiveTable().problem, "");
    std::vector<uint16_t> weights(pelk[0]->page_weight, pelk[0]->page_weight + pelk[0]->n_mem_pages);
    ASSERT_EQ(CheckLiveTable().chain.size(), 1u);
    EXPECT_EQ(std::vector<uint16_t>(pelk[0]->page_weight, pelk[0]->page_weight + pelk[0]->n_mem_pages),
              weights)
        << "checking counts no access";

    const uint32_t n1 = h[1] & 0x1fffffff, n2 = h[2] & 0x1fffffff;
    const uint32_t saved = LocateHandle(n1)->free;
    LocateHandle(n1)->free = n1;
    EXPECT_NE(CheckLiveTable().problem.find("free chain: loop, entry"), std::string::npos);
    LocateHandle(n1)->free = saved;
    LocateHandle(n2)->free = PELK_FREE_END;
    EXPECT_NE(CheckLiveTable().problem.find("is marked free"), std::string::npos);
    LocateHandle(n2)->free = 0;
    EXPECT_EQ(CheckLiveTable().problem, "");
}
#endif

} // namespace
