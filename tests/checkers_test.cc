// checkers_test.cc - the library's judgement of a state record and its
// checkers of stored forms (handle table, free chain, array headers, page
// lists, table handles, literals): inputs at the edge of every rule with the
// verdict each must get, read from a file image held in memory and from the
// banks of the running program.
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "coreutil.h"

namespace {

// Pages of banks as a file holds them; reads outside them are refused and
// counted, so a checker that strays shows up.
struct ImagePages {
    // Page size in bytes. Entry sizes new pages from it and Read checks offsets against it, so a
    // test that wants another size sets it before it adds pages.
    uint32_t block = kPelkSystemBlock;
    std::map<int, std::vector<std::vector<uint8_t>>> banks;
    int refused = 0;
    std::vector<std::string> problems;

    // Gives entry n of the handle table in bank 0, adding zero-filled pages until page n / 256
    // exists: entry 300 is slot 44 of page 1. The divisor stays 256 whatever block is, so with a
    // small block only low numbers fit their page.
    HandleList *Entry(uint32_t n) {
        auto &pages = banks[0];
        // Pages are added up to and including n / 256, so Entry(255) leaves one page and
        // Entry(256) two.
        while (pages.size() <= n / 256)
            pages.emplace_back(block, 0);
        return reinterpret_cast<HandleList *>(pages[n / 256].data() + (n % 256) * sizeof(HandleList));
    }
    // Sets the free link alone. An entry nobody links keeps the zero of its new page, which the
    // checkers take as not free.
    void Link(uint32_t n, uint32_t next) { Entry(n)->free = next; }

    // Copies n bytes and returns 1, or leaves out untouched, counts the refusal and returns 0. It
    // looks the bank up with find, because operator[] would create the missing bank.
    static int Read(void *ctx, int bank, uint32_t page, uint32_t off, uint32_t n, void *out) {
        ImagePages *im = static_cast<ImagePages *>(ctx);
        auto it = im->banks.find(bank);
        // off is compared with the block first, so that block - off cannot wrap: with a block of
        // 64 and off 70 the difference would be 4294967290 and nearly every n would pass.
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
    // Builds a reader with no problem counted and an empty first message, so each case takes a
    // fresh one. Its ctx points at this image, which must outlive the reader.
    PelkReader Reader() {
        PelkReader rd;
        memset(&rd, 0, sizeof rd);
        rd.read = Read;
        rd.problem = Problem;
        rd.ctx = this;
        return rd;
    }
};

// One handle table and its verdict. The first three numbers are the counters handed to the
// checker, links are written into an otherwise zeroed page, and reason is a piece of the first
// message.
struct TableCase {
    const char *what;
    uint32_t first_free, count, top;
    std::vector<std::pair<uint32_t, uint32_t>> links; // entry, its free link
    const char *reason;                               // "" when sound
    // The entries walked, including those before a fault: when entry 2 links to 77 with a count of
    // 4, the chain is {2}.
    std::vector<uint32_t> chain;
};

// The image has one system page, entries 0 to 255, so a table of 255 handles fits and one of 300
// needs page 1. Heads and links are bounded by handle_count, not by top_handle: head 5 with count
// 4 is refused although top is 5.
TEST(Checkers, HandleTableOfAFileImage) {
    const TableCase cases[] = {
        {"sound, chain of two", 3, 4, 6, {{3, 1}, {1, PELK_FREE_END}}, "", {3, 1}},
        {"sound, empty chain", PELK_FREE_END, 4, 4, {}, "", {}},
        {"counters crossed", PELK_FREE_END, 5, 4, {}, "handle_count 5 above top_handle 4", {}},
        {"top at the end marker", PELK_FREE_END, 4, PELK_FREE_END, {}, "beyond the last handle number", {}},
        {"table beyond its pages", PELK_FREE_END, 300, 300, {}, "handle 300 needs system page 1", {}},
        {"head at the count", 4, 4, 4, {{4, PELK_FREE_END}}, "", {4}},
        {"head one beyond the count", 5, 4, 5, {}, "free chain: head 5 outside 1 to handle_count 4", {}},
        {"head zero", 0, 4, 4, {}, "free chain: head 0 outside 1 to handle_count 4", {}},
        {"link to the count", 2, 4, 4, {{2, 4}, {4, PELK_FREE_END}}, "", {2, 4}},
        {"link one beyond the count", 2, 4, 5, {{2, 5}}, "free chain: entry 2 links to 5, outside", {2}},
        {"table at its pages' last entry", PELK_FREE_END, 255, 255, {}, "", {}},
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
        // Called for its growth of the bank; without it the cases that have no links would run
        // against an image with no system page.
        im.Entry(255); // one whole system page
        for (auto [n, next] : c.links)
            im.Link(n, next);
        PelkReader rd = im.Reader();
        // At least one bit for each number from 0 to count: 255 gives 32 bytes, 300 gives 38.
        std::vector<uint8_t> marks(c.count / 8 + 1);
        std::vector<uint32_t> chain(8);
        uint32_t links = 0;
        // 256 is the number of entries the image's single page holds; 8 is the room in chain.
        PelkCheckHandleTable(&rd, c.first_free, c.count, c.top, 256, marks.data(), chain.data(), 8, &links);
        // An empty reason is found in every string, so for a sound table this line proves nothing;
        // the next one demands that no problem was counted.
        EXPECT_NE(std::string(rd.first).find(c.reason), std::string::npos) << c.what << ": " << rd.first;
        EXPECT_EQ(*c.reason == 0, rd.problems == 0) << c.what << ": " << rd.first;
        // Each problem must be both counted in the reader and handed to the callback.
        EXPECT_EQ(rd.problems, im.problems.size()) << c.what;
        // Drops the unwritten zeros behind the walked entries before comparing, and keeps the size
        // within the 8 slots should links be larger.
        chain.resize(std::min<size_t>(links, 8));
        EXPECT_EQ(chain, c.chain) << c.what;
        // Even a table said to reach handle 300 must be judged without asking for the page that is
        // not there.
        EXPECT_EQ(im.refused, 0) << c.what;
    }
}

// The counters claim 4294967280 handles while the image has 256 entries. The check has to bound
// its reads and its marks by what the pages hold, not by the counters.
TEST(Checkers, HandleTableCountersFromDiskStayInsideTheImage) {
    ImagePages im;
    im.Entry(0);
    PelkReader rd = im.Reader();
    // Sized for the image's 256 entries, 33 bytes; a check that marked by the count would need
    // half a gigabyte and write past the end.
    std::vector<uint8_t> marks(256 / 8 + 1);
    uint32_t links = 0;
    // Counters that name far more entries than the image holds.
    EXPECT_EQ(PelkCheckHandleTable(&rd, 200, 0xfffffff0u, 0xfffffff0u, 256, marks.data(), nullptr, 0, &links),
              1);
    // More than one problem shows that the check goes on after its first finding.
    EXPECT_GE(rd.problems, 2u);
    EXPECT_EQ(im.refused, 0);
}

// Builds an address with the other bits, vl among them, cleared. The bank number is cut to three
// bits, the width it also has at the top of a handle.
Vaddress At(int bank, int page, int offset) {
    Vaddress a;
    memset(&a, 0, sizeof a);
    a.id = static_cast<uint32_t>(bank) & 7;
    a.index = static_cast<uint16_t>(page);
    a.offset = static_cast<uint16_t>(offset);
    return a;
}

// The page holds "ab" at offset 0 with its terminator at 2, "cd" at 3 with its terminator at 5,
// and from 6 on x bytes with no terminator before the page ends.
TEST(Checkers, LiteralsOfAFileImage) {
    ImagePages im;
    im.block = 64;
    im.banks[1].assign(1, std::vector<uint8_t>(64, 'x'));
    std::vector<uint8_t> &pg = im.banks[1][0];
    // Six bytes by count, as a string copy would stop at the terminator after "ab".
    memcpy(pg.data(), "ab\0cd\0", 6);
    struct Case {
        const char *what;
        int offset;
        // The offset at which the search stops, itself excluded. From offset 3 a limit of 6 takes
        // in the terminator at 5, while a limit of 5 leaves a chunk of 2 bytes without one.
        uint32_t limit;
        // Nonzero when the limit is the end of a chunk; it makes the message speak of the chunk
        // instead of the page.
        int table;
        // Offset of the terminator within the page, or -1 when none is found or the page cannot be
        // read.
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
        // 7 is the line number that the messages quote.
        EXPECT_EQ(PelkCheckLiteral(&rd, At(1, 0, c.offset), c.limit, 7, c.table), c.end) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }

    // These handles carry the address itself: bank in the top three bits, page from bit 16, offset
    // in the low 16 bits. So 0x40000003 is bank 2, page 0, offset 3. With one page of 64 bytes,
    // page 1 and offset 64 are the first values outside.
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
        {"at the page's end", (1u << 29) | 64,
         "line 7: literal at page 0 offset 64 outside the bank's pages"},
    };
    for (const LineCase &c : lines) {
        PelkReader rd = im.Reader();
        PelkLiteralSpan span{};
        EXPECT_EQ(PelkCheckLineLiteral(&rd, c.h, 1, 0, 0, 1, 64, 7, &span), *c.reason == 0) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
        // The span is looked at only for an accepted handle; a refused one promises nothing about
        // it.
        if (*c.reason == 0) {
            // The literal at offset 3 is "cd", whose terminator lies at 5.
            EXPECT_EQ(span.end, 5u) << c.what;
        }
    }

    // A span is page, start, offset of the terminator, and line. Two on one page are apart when
    // the first's terminator lies before the second's start: 2 against 3 passes, 3 against 3 does
    // not. On different pages the offsets are not compared, so an end of 9 beside a start of 3 is
    // sound.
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

// Here a handle is a bank number and an entry number, and the chunk's address comes from the entry
// in bank 0. The image holds no page of bank 1: the verdicts rest on the addresses and lengths in
// the entries.
TEST(Checkers, TableHandlesOfAFileImage) {
    ImagePages im;
    // Set before the first Entry call, since it sizes the system page too; the few entries used
    // here lie at its start.
    im.block = 256;
    // A sound chunk: 200 + 40 = 240, inside the page of 256 bytes.
    HandleList *e = im.Entry(1);
    e->address = At(1, 2, 200);
    e->length = 40;
    im.Entry(2)->address = At(1, 2, 240);
    im.Entry(2)->length = 20; // crosses the page's end
    // The handle will name bank 1 while its entry says bank 2; the two must agree.
    im.Entry(3)->address = At(2, 0, 0);
    // The end marker is a nonzero link, so this entry counts as free although nothing follows it
    // on the chain.
    im.Link(4, PELK_FREE_END);
    im.Entry(5)->address = At(1, 2, 216);
    im.Entry(5)->length = 40; // ends at the page's end
    im.Entry(6)->address = At(1, 3, 0);
    im.Entry(6)->length = 8; // the bank has pages 0 to 2
    // Bank 1 in the top three bits; a handle number is put in below it.
    const uint32_t b1 = 1u << 29;
    const struct Case {
        const char *what;
        uint32_t h;
        const char *reason;
    } cases[] = {
        {"in use", b1 | 1, ""},
        {"other bank's handle", (2u << 29) | 1, "line 3: handle 0x40000001 names bank 2, not 1"},
        {"ends at its page's end", b1 | 5, ""},
        {"number at the count, its chunk beyond the pages", b1 | 6,
         "line 3: handle 6: chunk at page 3 offset 0 length 8 outside"},
        {"number past the count", b1 | 7, "line 3: handle number 7 outside 1 to handle_count 6"},
        {"zero number", b1, "line 3: handle number 0 outside"},
        {"crosses its page", b1 | 2, "line 3: handle 2: chunk at page 2 offset 240 length 20 outside"},
        {"entry of another bank", b1 | 3, "line 3: handle 3: its entry names bank 2, not 1"},
        {"free", b1 | 4, "line 3: handle 4 is on the free chain"},
    };
    for (const Case &c : cases) {
        PelkReader rd = im.Reader();
        Vaddress a = At(0, 0, 0);
        uint16_t len = 0;
        // The arguments after the handle are bank 1, a handle count of 6, 3 pages and 256 bytes to
        // a page. So number 6 passes the count and fails on its chunk at page 3, while number 7
        // fails on the count.
        EXPECT_EQ(PelkCheckTableHandle(&rd, "line 3: ", c.h, 1, 6, 3, 256, &a, &len), *c.reason == 0)
            << c.what;
        // Looks for a piece of the message, because some of the reasons above leave out its tail.
        EXPECT_NE(std::string(rd.first).find(c.reason), std::string::npos) << c.what << ": " << rd.first;
    }
    PelkReader rd = im.Reader();
    Vaddress a;
    uint16_t len = 0;
    // With a count of 400 the number 300 passes the range check, but its entry would be on system
    // page 1 and the image has page 0 only. The empty prefix leaves the message without a line
    // number.
    EXPECT_EQ(PelkCheckTableHandle(&rd, "", b1 | 300, 1, 400, 3, 256, &a, &len), 0);
    EXPECT_STREQ(rd.first, "handle 300: its entry is not in the system bank's file");
}

// The rules the inspection tool applies to the table's chunks and to an
// array's first object and page list; they read no pages.
TEST(Checkers, ChunksFirstObjectAndPageListRoom) {
    // Left without pages, so that a read by one of these checkers would be refused and show in the
    // count at the end.
    ImagePages im;
    // On a page of 256 bytes a chunk at offset 200 may have 56 bytes and not 57. An address in
    // bank 0 passes when its length is 0, which means the entry has no chunk, and is a fault with
    // a length of 8.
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
    // The shortest chunk that can hold an array header; one byte less makes it unreadable.
    const uint16_t header = sizeof(VLArray);
    const struct FirstCase {
        const char *what;
        Vaddress a;
        uint16_t length;
        // Says whether the header can be read, not whether the object is sound: a clear vl is
        // reported and still gives 1, because the chunk is long enough.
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
        // rfind from position 0 matches at the start of the message alone, so the reason may leave
        // out the rest of the text.
        EXPECT_EQ(std::string(rd.first).rfind(c.reason, 0), 0u) << c.what << ": " << rd.first;
    }

    // A page list takes two bytes per entry: 5 entries fill 10 bytes and 6 need 12. The largest
    // count needs 4294967294 bytes, which a signed 32-bit product could not hold.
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

// The judgement of a state record, at both sides of each of its bounds.
struct RecordInput {
    // The input of one judgement: the record and, beside it, what the caller knows of the file and
    // the bank.
    save_pelk r;
    // Bytes of the record that were read; 35 is a whole one, and 34 is already too short.
    int32_t got = 35;
    // Length of the whole file. It has no default here; the two builders below set it.
    int64_t file_length;
    int system_bank = 0, preset_buffers = 0;
};

// A sound user bank: three pages of 4096 bytes, all written, 100 bytes used
// of the newest.
RecordInput UserRecord() {
    RecordInput in;
    memset(&in.r, 0, sizeof in.r);
    in.r.block_size = 4096;
    // Page indexes start at 0, so index 2 is the third page.
    in.r.next.index = 2;
    in.r.next.offset = 100;
    in.r.size = 3 * 4096;
    // Offset and avail together make up the newest page; a sum above the page size is refused.
    in.r.avail = 4096 - 100;
    in.r.n_file_pages = 100;
    in.r.bump_file_pages = 20;
    in.r.n_mem_pages = 4;
    // Index of the highest page written; the file must then hold top_write + 1 pages, here 12288
    // bytes.
    in.r.top_write = 2;
    in.r.free = PELK_FREE_END;
    // The pages followed by the 35 bytes of the record. The length rule asks for the pages alone,
    // as a case below with exactly 3 * 4096 shows.
    in.file_length = 3 * 4096 + 35;
    return in;
}

// A sound system bank: two pages of 2560 bytes, 300 handle numbers.
RecordInput SystemRecord() {
    // Starts from the user record and replaces what differs, so a new field given a sound value
    // there is sound here too unless it depends on the kind of bank.
    RecordInput in = UserRecord();
    in.system_bank = 1;
    in.r.block_size = 2560;
    in.r.next.index = 1;
    // The newest page is full, hence an avail of 0.
    in.r.next.offset = 2560;
    in.r.avail = 0;
    in.r.n_mem_pages = 60;
    in.r.top_write = 1;
    // Entries are numbered from 0 and 256 fit a page, so 300 needs the second page, and the two
    // pages end at entry 511.
    in.r.count = in.r.top = 300;
    in.file_length = 2 * 2560 + 35;
    return in;
}

// Each case bends a sound record at one bound. Where that would break a second rule as well, the
// change moves the other fields along, so that the reason returned belongs to the bound under
// test.
TEST(RecordJudgement, EdgesOfEveryRule) {
    using Change = std::function<void(RecordInput &)>;
    const struct Case {
        const char *what;
        bool system;
        Change change;
        const char *reason; // null: the bank can be rebuilt from it
    } cases[] = {
        {"sound user bank", false, [](RecordInput &) {}, nullptr},
        {"a byte short", false, [](RecordInput &in) { in.got = 34; }, "too short"},
        {"nothing read", false, [](RecordInput &in) { in.got = 0; }, "too short"},
        {"smallest pages", false,
         [](RecordInput &in) {
             // The offset comes down with the page size, since the builder's 100 would lie outside
             // a page of 16 bytes.
             in.r.block_size = 16;
             in.r.next.offset = 16;
             in.r.avail = 0;
         },
         nullptr},
        {"pages below 16 bytes", false,
         [](RecordInput &in) {
             in.r.block_size = 15;
             in.r.next.offset = 15;
             in.r.avail = 0;
         },
         "an impossible block_size"},
        {"largest pages", false,
         [](RecordInput &in) {
             // Offset and avail still add up to 4096, which is allowed: they may stay below the
             // page size, not exceed it. The file grows because three pages now take 98304 bytes.
             in.r.block_size = 32768;
             in.file_length = 3 * 32768;
         },
         nullptr},
        {"pages above 32768 bytes", false,
         [](RecordInput &in) {
             in.r.block_size = 32769;
             // Long enough for three such pages, so the block size is what gets refused.
             in.file_length = 3 * 32769;
         },
         "an impossible block_size"},
        {"two buffers", false, [](RecordInput &in) { in.r.n_mem_pages = 2; }, nullptr},
        {"one buffer", false, [](RecordInput &in) { in.r.n_mem_pages = 1; }, "an impossible n_mem_pages"},
        {"most buffers", false, [](RecordInput &in) { in.r.n_mem_pages = 16383; }, nullptr},
        {"a buffer too many", false, [](RecordInput &in) { in.r.n_mem_pages = 16384; },
         "an impossible n_mem_pages"},
        {"no buffers, the descriptor fixes them", false,
         [](RecordInput &in) {
             // A count of zero passes here with preset_buffers set, when the record's number is
             // not needed.
             in.r.n_mem_pages = 0;
             in.preset_buffers = 1;
         },
         nullptr},
        {"page table of one entry", false,
         [](RecordInput &in) {
             // A table of one entry covers page 0 alone, so the newest page and top_write both
             // move to 0.
             in.r.n_file_pages = 1;
             in.r.next.index = 0;
             in.r.top_write = 0;
         },
         nullptr},
        {"page table just holding the newest page", false, [](RecordInput &in) { in.r.n_file_pages = 3; },
         nullptr},
        {"page table without the newest page", false,
         [](RecordInput &in) {
             // Two entries cover pages 0 and 1 while the newest page is still 2. top_write goes
             // down to 1 so that it stays inside the table.
             in.r.n_file_pages = 2;
             in.r.top_write = 1;
         },
         "a next page beyond its page table"},
        {"no page table", false, [](RecordInput &in) { in.r.n_file_pages = 0; },
         "an impossible n_file_pages"},
        {"largest page table", false, [](RecordInput &in) { in.r.n_file_pages = 16383; }, nullptr},
        {"page table an entry too long", false, [](RecordInput &in) { in.r.n_file_pages = 16384; },
         "an impossible n_file_pages"},
        {"growth of one page", false, [](RecordInput &in) { in.r.bump_file_pages = 1; }, nullptr},
        {"no growth", false, [](RecordInput &in) { in.r.bump_file_pages = 0; },
         "an impossible bump_file_pages"},
        {"growth of a whole bank", false, [](RecordInput &in) { in.r.bump_file_pages = 4096; }, nullptr},
        {"growth beyond a bank", false, [](RecordInput &in) { in.r.bump_file_pages = 4097; },
         "an impossible bump_file_pages"},
        {"nothing written yet", false,
         [](RecordInput &in) {
             // -1 means no page has reached the file, which may then be no longer than its record.
             in.r.top_write = -1;
             in.file_length = 35;
         },
         nullptr},
        {"top_write below -1", false, [](RecordInput &in) { in.r.top_write = -2; },
         "an impossible top_write"},
        {"top_write beyond the table", false,
         [](RecordInput &in) {
             // Three entries end at page 2, so 3 is the first bad value; the file gets a fourth
             // page to keep its length from being the fault.
             in.r.n_file_pages = 3;
             in.r.top_write = 3;
             in.file_length = 4 * 4096;
         },
         "an impossible top_write"},
        {"file of exactly the pages written", false, [](RecordInput &in) { in.file_length = 3 * 4096; },
         nullptr},
        {"file a byte short of them", false, [](RecordInput &in) { in.file_length = 3 * 4096 - 1; },
         "fewer pages than its top_write"},
        {"negative size", false, [](RecordInput &in) { in.r.size = -1; }, "an impossible next chunk"},
        {"negative avail", false, [](RecordInput &in) { in.r.avail = -1; }, "an impossible next chunk"},
        {"newest page full", false,
         [](RecordInput &in) {
             in.r.next.offset = 4096;
             in.r.avail = 0;
         },
         nullptr},
        {"offset and avail a byte over the page", false, [](RecordInput &in) { in.r.avail = 4096 - 99; },
         "an impossible next chunk"},
        {"no pages", false,
         [](RecordInput &in) {
             // Index 0xfff with nothing written and no bytes in use stands for a bank without
             // pages.
             in.r.next.index = 0xfff;
             in.r.next.offset = 0;
             in.r.avail = 0;
             in.r.top_write = -1;
         },
         nullptr},
        {"no pages, yet bytes used", false,
         [](RecordInput &in) {
             // The offset stays at the builder's 100, which contradicts a bank without pages.
             in.r.next.index = 0xfff;
             in.r.avail = 0;
             in.r.top_write = -1;
         },
         "an impossible next chunk"},
        {"all 4096 pages", false,
         [](RecordInput &in) {
             // The same 0xfff is also the index of the last of 4096 pages. With a table of 4096
             // entries and top_write at 4095 it is taken as a real page, and the offset of 100 is
             // fine.
             in.r.next.index = 0xfff;
             in.r.n_file_pages = 4096;
             in.r.top_write = 4095;
             in.file_length = 4096 * 4096;
         },
         nullptr},
        {"sound system bank", true, [](RecordInput &) {}, nullptr},
        {"system pages of another size", true,
         [](RecordInput &in) {
             // The offset and the file length follow the new size, leaving the size itself as the
             // fault; the same size is sound in a user bank.
             in.r.block_size = 4096;
             in.r.next.offset = 4096;
             in.file_length = 2 * 4096;
         },
         "a system bank whose pages are not 2560 bytes"},
        {"count one above top", true, [](RecordInput &in) { in.r.count = 301; },
         "impossible handle-table counters"},
        {"count below top", true, [](RecordInput &in) { in.r.count = 299; }, nullptr},
        {"top at the last entry of the pages", true, [](RecordInput &in) { in.r.top = 511; }, nullptr},
        {"top one entry beyond the pages", true, [](RecordInput &in) { in.r.top = 512; },
         "impossible handle-table counters"},
        {"top in a bank without pages", true,
         [](RecordInput &in) {
             // top stays at 300, but without pages there is no room for entries.
             in.r.next.index = 0xfff;
             in.r.next.offset = 0;
             in.r.top_write = -1;
         },
         "impossible handle-table counters"},
        {"empty table in a bank without pages", true,
         [](RecordInput &in) {
             in.r.next.index = 0xfff;
             in.r.next.offset = 0;
             in.r.top_write = -1;
             // With both counters at 0 the table needs no page.
             in.r.count = in.r.top = 0;
         },
         nullptr},
        {"top at the last number of 4096 pages", true,
         [](RecordInput &in) {
             // 4096 pages of 256 entries hold the numbers 0 to 1048575, so the highest top is 4096
             // * 256 - 1.
             in.r.next.index = 0xfff;
             in.r.n_file_pages = 4096;
             in.r.top_write = 4095;
             in.file_length = 4096 * 2560;
             in.r.count = in.r.top = 4096 * 256 - 1;
         },
         nullptr},
        {"top beyond 4096 pages", true,
         [](RecordInput &in) {
             in.r.next.index = 0xfff;
             in.r.n_file_pages = 4096;
             in.r.top_write = 4095;
             in.file_length = 4096 * 2560;
             // 1048576 would be the first entry of a page past the last possible index.
             in.r.count = in.r.top = 4096 * 256;
         },
         "impossible handle-table counters"},
        {"free chain head at the count", true, [](RecordInput &in) { in.r.free = 300; }, nullptr},
        {"free chain head beyond the count", true, [](RecordInput &in) { in.r.free = 301; },
         "impossible handle-table counters"},
        {"counters of a user bank are not judged", false,
         [](RecordInput &in) {
             // In a system bank these values would fail twice: the count is above top, and the
             // chain head is beyond the count.
             in.r.count = 9;
             in.r.top = 1;
             in.r.free = 77;
         },
         nullptr},
    };
    for (const Case &c : cases) {
        // A new record for each case, so that no change carries over to the next.
        RecordInput in = c.system ? SystemRecord() : UserRecord();
        c.change(in);
        const char *why = PelkRecordProblem(&in.r, in.got, in.file_length, in.system_bank, in.preset_buffers);
        // EXPECT_STREQ takes two null pointers as equal and a null against a text as a failure, so
        // it covers the sound cases as well.
        EXPECT_STREQ(why, c.reason) << c.what;
    }
}

// An array header of a bank of 64-byte pages, at both sides of each bound;
// `sane` says whether its records can be located from it.
TEST(Checkers, ArrayHeaderEdges) {
    using Change = std::function<void(VLArray &)>;
    const struct Case {
        const char *what;
        Change change;
        // Independent of the reason: a wrong page count or bank_id is reported with sane still 1,
        // as neither is needed to find a record.
        int sane;
        const char *reason;
    } cases[] = {
        {"sound: 10 records of 4 bytes", [](VLArray &) {}, 1, ""},
        {"records of one byte",
         [](VLArray &h) {
             h.size = 1;
             h.recl = 64;
         },
         1, ""},
        {"records of no bytes", [](VLArray &h) { h.size = 0; }, 0,
         "array: size 0 outside 1 to block_size 64"},
        {"records of a whole page",
         [](VLArray &h) {
             // One record fills a page here, so 10 records take 10 full pages, and the rule of one
             // page more gives 10 / 1 + 1 = 11.
             h.size = 64;
             h.recl = 64;
             h.npages = 11;
         },
         1, ""},
        {"records a byte over the page", [](VLArray &h) { h.size = 65; }, 0,
         "array: size 65 outside 1 to block_size 64"},
        {"page length of whole records",
         [](VLArray &h) {
             // recl is the part of a page taken up by whole records: 64 / 3 is 21 records, and 21
             // * 3 = 63.
             h.size = 3;
             h.recl = 63;
         },
         1, ""},
        {"page length with a part record",
         [](VLArray &h) {
             h.size = 3;
             h.recl = 64;
         },
         0, "array: recl 64, expected 63 for size 3"},
        {"no pages", [](VLArray &h) { h.npages = 0; }, 0, "array: npages 0 is not positive"},
        {"records fill their page: one page more",
         [](VLArray &h) {
             // A page holds 64 / 4 = 16 records, so 16 / 16 + 1 = 2 pages are expected; with 15
             // records it is 15 / 16 + 1 = 1.
             h.nitems = 16;
             h.npages = 2;
         },
         1, ""},
        {"records fill their page, no page more", [](VLArray &h) { h.nitems = 16; }, 1,
         "array: npages 1 does not match nitems 16 (expected 2)"},
        {"a record short of the page", [](VLArray &h) { h.nitems = 15; }, 1, ""},
        {"highest index at the capacity", [](VLArray &h) { h.max = 10; }, 1, ""},
        {"highest index beyond the capacity", [](VLArray &h) { h.max = 11; }, 0,
         "array: max 11 above nitems 10"},
        {"another bank's header", [](VLArray &h) { h.bank_id = 2; }, 1, "array: bank_id 2, not 1"},
    };
    for (const Case &c : cases) {
        VLArray h;
        memset(&h, 0, sizeof h);
        h.npages = 1;
        h.nitems = 10;
        // All ones passes although a max of 11 is refused against 10 items, so the bound does not
        // apply to this value.
        h.max = 0xffffffffu;
        h.size = 4;
        h.recl = 64;
        h.bank_id = 1;
        c.change(h);
        ImagePages im;
        PelkReader rd = im.Reader();
        EXPECT_EQ(PelkCheckArrayHeader(&rd, &h, 1, 64), c.sane) << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }
}

// An array's page list in a bank of `pages` pages whose header sits on page
// 0 and list on page `list`.
TEST(Checkers, PageListEdges) {
    // 0x7fff marks an unused entry and is exempt from the range rule. Other entries must lie below
    // the bank's page count and may not exceed 4095, the last page index: 4096 is refused even in
    // a bank of 5000 pages.
    const struct Case {
        const char *what;
        std::vector<uint16_t> plist;
        uint32_t pages, list;
        const char *reason;
    } cases[] = {
        {"pages of their own, an unused entry", {1, 2, 0x7fff}, 4, 0, ""},
        {"the bank's last page", {3}, 4, 0, ""},
        {"a page beyond the bank", {1, 4}, 4, 0, "array page list entry 1: page 4 beyond the bank's 4 pages"},
        {"the last page index", {4095}, 5000, 0, ""},
        {"beyond the last page index",
         {4096},
         5000,
         0,
         "array page list entry 0: page 4096 beyond the bank's 5000 pages"},
        {"a page twice", {1, 2, 1}, 4, 0, "array page list entries 0 and 2 share bank page 1"},
        {"the header's page",
         {1, 0},
         4,
         0,
         "array page list entry 1: page 0 also holds the array header or page list"},
        {"the list's page",
         {3},
         4,
         3,
         "array page list entry 0: page 3 also holds the array header or page list"},
    };
    for (const Case &c : cases) {
        ImagePages im;
        PelkReader rd = im.Reader();
        // The 0 before c.list is the page of the array header; entries may name neither that page
        // nor the list's own.
        EXPECT_EQ(
            PelkCheckPageList(&rd, c.plist.data(), static_cast<uint32_t>(c.plist.size()), c.pages, 0, c.list),
            *c.reason == 0)
            << c.what;
        EXPECT_STREQ(rd.first, c.reason) << c.what;
    }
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
    // Puts one entry on the free chain, so the sound table to start from has a chain of one.
    ReleaseHandle(h[1]);
    ASSERT_EQ(CheckLiveTable().problem, "");
    // Copied after a first check, which has already brought in the pages it needs; the second
    // check then has nothing to load and must leave the weights as they are.
    std::vector<uint16_t> weights(pelk[0]->page_weight, pelk[0]->page_weight + pelk[0]->n_mem_pages);
    ASSERT_EQ(CheckLiveTable().chain.size(), 1u);
    EXPECT_EQ(std::vector<uint16_t>(pelk[0]->page_weight, pelk[0]->page_weight + pelk[0]->n_mem_pages),
              weights)
        << "checking counts no access";

    // The low 29 bits are the handle number; the bank number above them is cut off.
    const uint32_t n1 = h[1] & 0x1fffffff, n2 = h[2] & 0x1fffffff;
    // Kept so that the link can be put back; each kind of damage must be the only one in the table
    // when it is checked.
    const uint32_t saved = LocateHandle(n1)->free;
    // An entry that links to itself is the shortest loop: the walk reaches it a second time after
    // one step.
    LocateHandle(n1)->free = n1;
    EXPECT_NE(CheckLiveTable().problem.find("free chain: loop, entry"), std::string::npos);
    LocateHandle(n1)->free = saved;
    // This handle is in use and not on the chain, so a nonzero link marks it free where the walk
    // from the head never comes.
    LocateHandle(n2)->free = PELK_FREE_END;
    EXPECT_NE(CheckLiveTable().problem.find("is marked free"), std::string::npos);
    // Zero is the link of an entry in use; with it the table must be sound again.
    LocateHandle(n2)->free = 0;
    EXPECT_EQ(CheckLiveTable().problem, "");
}
#endif

// The debug library runs the bank check at the end of a flush, a detach, an
// attach and an access change, so that a broken invariant is reported where
// it happens; the release library trusts its own state.
struct SelfCheckCase {
    // Also the suffix of the test's name, so it has to consist of letters and digits.
    const char *name;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*op)();
    // The words the error message puts after "inconsistent after".
    const char *where;
};

// On a read-only bank, whose detach and switch to writable do not flush.
const SelfCheckCase kSelfChecks[] = {
    {"Flush", [] { FlushPelk(); }, "a flush"},
    {"Detach", [] { DetachPelk(); }, "a detach"},
    {"AccessChange", [] { ChangeBankAccess(1); }, "an access change"},
};

class SelfCheck : public CoreTest, public ::testing::WithParamInterface<SelfCheckCase> {};

// Plants one fault in the page list of an attached bank and runs the operation. With PELK_DEBUG
// the program must end with the message for that operation; without it the operation must simply
// return.
TEST_P(SelfCheck, BrokenInvariantEndsTheDebugProgram) {
    NewBank(1, 64, 3);
    AddPelkBlock();
    AddPelkBlock();
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    // Taken after the second attach, so that it belongs to the read-only bank.
    memory_pelk *b = pelk[1];
    // Brings page 0 into a buffer, so that the false claim below collides with a page that is
    // really there.
    FaultPage(0);
    b->file_page_list[5] = 0; // a page never added that claims buffer 0
#ifdef PELK_DEBUG
    EXPECT_PELK_EXIT(GetParam().op(), std::string("!!! Error:  Bank 1 is inconsistent after ") +
                                          GetParam().where +
                                          ": a resident page names a buffer holding another.\n");
#else
    GetParam().op();
#endif
    // Takes the false claim back, so that what runs after the test body does not meet it.
    b->file_page_list[5] = PELK_PAGE_UNUSED;
}

INSTANTIATE_TEST_SUITE_P(Checks, SelfCheck, ::testing::ValuesIn(kSelfChecks),
                         [](const ::testing::TestParamInfo<SelfCheckCase> &i) {
                             // Names each instance after its operation, for example
                             // Checks/SelfCheck.BrokenInvariantEndsTheDebugProgram/Flush, in place
                             // of a bare index.
                             return std::string(i.param.name);
                         });

} // namespace
