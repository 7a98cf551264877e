// pelkinfo_test.cc - end-to-end tests of the bank inspection tool: banks
// made by this configuration's linestore (consistent), a bank whose user was
// killed (the state file reported), damaged copies (each damage reported on
// a line of its own, exit status 1, every file left as it was), randomly
// corrupted copies (never a crash) and the command line.
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pelk.h"
#include "progutil.h"
#include "testutil.h"

namespace {

// PELK_BIN_DIR has to be a string literal, because the preprocessor's result is joined to
// "/pelkinfo" at compile time.
const char kTool[] = PELK_BIN_DIR "/pelkinfo";
const char kBank[] = "zzzswp1.zzz";
const char kSystem[] = "zzzswp0.zzz";
// Each bank file ends with one such record after its last page, so the record's place is found by
// counting back kRec bytes from the end of the file.
const uint32_t kRec = sizeof(save_pelk);

#ifdef PELK_DEBUG
const bool kTable = true; // linestore's bank 1 gives out table handles
#else
const bool kTable = false;
#endif

// Runs pelkinfo in `dir`; its output goes to scratch files outside it, so
// that the directory holds only the bank's files.
RunOutcome RunTool(const std::string &dir, const std::vector<std::string> &args) {
    return RunToEnd(dir, kTool, args);
}

// Splits at newlines. A final newline adds no empty last element, but a blank line inside the text
// is kept, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Whether one line of `text` holds every part.
bool HasLineWith(const std::string &text, const std::vector<std::string> &parts) {
    // The parts are plain substrings and may stand in any order within the line, but all of them
    // must be in the same one; parts spread over two lines don't match.
    for (const auto &l : Lines(text)) {
        bool all = true;
        for (const auto &p : parts)
            all = all && l.find(p) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

std::string TextOf(size_t n, size_t width) {
    std::string s;
    for (size_t k = 0; k < n; k++) {
        std::string l = "line " + std::to_string(k) + " ";
        while (l.size() < width)
            l += static_cast<char>('a' + (l.size() + k) % 26);
        s += l.substr(0, width) + "\n";
    }
    return s;
}

// Little-endian fields inside a byte string.
template <typename T> T Get(const std::string &b, size_t at) {
    // A field that does not fit inside the string reads as zero rather than past its end.
    T v{};
    if (at + sizeof v <= b.size())
        memcpy(&v, b.data() + at, sizeof v);
    return v;
}
// Must return void, as ASSERT_LE needs. A failed assertion leaves only this function, so the
// caller goes on; the test notices it through ASSERT_NO_FATAL_FAILURE around the whole harm.
template <typename T> void Set(std::string &b, size_t at, T v) {
    ASSERT_LE(at + sizeof v, b.size());
    memcpy(&b[at], &v, sizeof v);
}

// The files of one bank as linestore left them, to be damaged in memory.
struct BankBytes {
    std::string bank, system;
    // Worked out from the present size on each call, so a harm that resizes the string must take
    // the offsets it needs first. The string must hold at least kRec bytes, or the subtraction
    // wraps.
    size_t Record() const { return bank.size() - kRec; }
    size_t SysRecord() const { return system.size() - kRec; }
    uint16_t Block() const { return Get<uint16_t>(bank, Record() + offsetof(save_pelk, block_size)); }
    // Handle entries lie one after another from the start of the system bank's file, so the entry
    // number alone gives the position.
    size_t Entry(uint32_t n) const { return static_cast<size_t>(n) * sizeof(HandleList); }
    // Byte position in the bank file of a chunk's handle (direct or table).
    size_t Chunk(uint32_t h) const {
        // Both configurations end in a Vaddress. With table handles, the low 29 bits of h pick an
        // entry whose first bytes are the address; otherwise the handle's own bits are the
        // address. Page 2, offset 10 in 4096-byte pages gives 2 * 4096 + 10 = 8202. The entry must
        // lie inside `system`, as nothing here checks it.
        Vaddress a;
        if (kTable) {
            memcpy(&a, system.data() + Entry(h & 0x1fffffff), sizeof a);
        } else {
            memcpy(&a, &h, sizeof a);
        }
        return static_cast<size_t>(a.index) * Block() + a.offset;
    }
    VLArray Header() const { return Get<VLArray>(bank, 0); } // the first chunk
    // hplist is a handle like any other, so it goes through Chunk and, with table handles, needs
    // the system bank's bytes intact.
    size_t PageList() const { return Chunk(Header().hplist); }
    // Follows only the first entry of the page list, so k must be below Block() / 4, which is 1024
    // for 4096-byte pages. Each record is a 4-byte handle.
    size_t LineRecord(uint32_t k) const {
        uint16_t p = Get<uint16_t>(bank, PageList());
        return static_cast<size_t>(p) * Block() + 4 * k;
    }
    uint32_t LineHandle(uint32_t k) const { return Get<uint32_t>(bank, LineRecord(k)); }
};

class Pelkinfo : public ProgramDirTest {
  protected:
    // Runs inside the test's directory, so files can be named without a path, and the messages
    // carry the same short names.
    RunOutcome Tool(const std::vector<std::string> &args) const { return RunTool(dir_, args); }

    // linestore stores `text` and detaches the bank at the end of input;
    // the end of input also answers "Reattach? ".
    void StoreAndDetach(const std::string &text) {
        Put("text.txt", text);
        ProgramResult r = Run("linestore", {"text.txt", "detach"}, "");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The prompt shows that linestore got as far as detaching; the exit status alone would not
        // tell.
        ASSERT_NE(r.out.find("Reattach? "), std::string::npos) << r.out;
        Remove("text.txt");
    }

    // Maps each file name to its bytes, so comparing two snapshots finds a file added, removed or
    // changed.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto &n : Names())
            files[n] = Bytes(n);
        return files;
    }

    // Runs the tool over `file` in all its forms; the files must not change.
    void ExpectConsistent(const std::string &file) {
        // Taken before the first run and compared after the last, so a write by any of the three
        // forms shows up. The checks are EXPECTs, so one failing form does not hide the others.
        auto before = Snapshot();
        RunOutcome c = Tool({"--check", file});
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        EXPECT_EQ(c.out, file + ": consistent\n");
        RunOutcome j = Tool({"--check", "--json", file});
        EXPECT_EQ(j.status, 0) << j.out;
        EXPECT_NE(j.out.find("\"consistent\": true"), std::string::npos) << j.out;
        RunOutcome rep = Tool({file});
        EXPECT_EQ(rep.status, 0) << rep.out << rep.err;
        EXPECT_NE(rep.out.find("problems: none"), std::string::npos) << rep.out;
        EXPECT_EQ(Snapshot(), before);
    }
};

// ---- Banks made by the programs --------------------------------------------

struct MadeBank {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char *name;
    size_t lines, width;
};

// googletest finds this by argument type, so it must stay in the namespace of MadeBank; without it
// a failure would print the struct as raw bytes.
void PrintTo(const MadeBank &m, std::ostream *os) {
    *os << m.name;
}

class PelkinfoMade : public Pelkinfo, public ::testing::WithParamInterface<MadeBank> {};

TEST_P(PelkinfoMade, IsConsistentAndDescribed) {
    const MadeBank &m = GetParam();
    // A fatal failure inside the helper returns from the helper only; this wrapper also ends the
    // test, which would otherwise go on without a bank.
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(TextOf(m.lines, m.width)));
    ExpectConsistent(kBank);
    if (kTable)
        ExpectConsistent(kSystem);

    // Lines of 80 characters and more arrive as pieces of 79.
    const size_t per_line = m.width >= 80 ? (m.width + 78) / 79 : 1;
    // For width 100, (100 + 78) / 79 = 2 pieces a line, so ten lines make 20 records, each with a
    // literal of its own.
    const size_t records = m.lines * per_line;
    RunOutcome rep = Tool({kBank});
    EXPECT_TRUE(HasLineWith(rep.out, {"records: " + std::to_string(records)})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"literals: " + std::to_string(records)})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"record_from: swap file"})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"in_use: no"})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"size: 4"})) << rep.out;
    // Compares two truth values, so the line must be there with table handles and must be absent
    // without them.
    EXPECT_EQ(HasLineWith(rep.out, {"handle_count: "}), kTable) << rep.out;
    RunOutcome js = Tool({"--json", kBank});
    EXPECT_EQ(js.status, 0);
    // The comma after the number keeps 20 from matching a longer number such as 200.
    EXPECT_NE(js.out.find("\"records\": " + std::to_string(records) + ","), std::string::npos) << js.out;
    EXPECT_EQ(js.out.substr(0, 2), "{\n");
}

// The sizes are chosen for the array's steps: no record at all, 300 records where a small bank has
// room for 100, and 2000 records of 4 bytes, whose 8000 bytes need a second 4096-byte page.
INSTANTIATE_TEST_SUITE_P(Banks, PelkinfoMade,
                         ::testing::Values(MadeBank{"ThreeLines", 3, 5}, MadeBank{"EmptyText", 0, 5},
                                           MadeBank{"ArrayGrows", 300, 12},
                                           MadeBank{"LongLinesSplit", 10, 100},
                                           MadeBank{"TwoArrayPages", 2000, 30}),
                         [](const ::testing::TestParamInfo<MadeBank> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Pelkinfo, BankWrittenBackByLinereattachStaysConsistent) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(TextOf(40, 20)));
    ProgramResult r = Run("linereattach", {"rw"}, "0 2\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // The files checked here are the ones linereattach left behind after its "rw" run, no longer
    // those straight from linestore.
    ExpectConsistent(kBank);
    if (kTable)
        ExpectConsistent(kSystem);
}

TEST_F(Pelkinfo, KilledUserLeavesStateFileReported) {
    Put("text.txt", TextOf(5, 10));
    {
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, "linestore", {"text.txt"}));
        // The kill must wait for this prompt: it comes after the text is loaded and the state
        // saved. An earlier kill could leave no state file, or one without the five records.
        ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
        p.Kill(SIGKILL);
        // Wait gives a death by signal as 128 plus its number, here 128 + 9 = 137. SIGKILL can't
        // be caught, so linestore has no chance to detach the bank or remove its state file.
        EXPECT_EQ(p.Wait(), 128 + SIGKILL);
    }
    ASSERT_TRUE(Exists("zzzswp1.zrc"));
    RunOutcome rep = Tool({kBank});
    // A bank left in use is described but is not a problem in itself, hence status 0.
    EXPECT_EQ(rep.status, 0);
    EXPECT_TRUE(HasLineWith(rep.out, {"in_use: yes"})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"record_from: state file"})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"zzzswp1.zrc", "present yes"})) << rep.out;
    EXPECT_TRUE(HasLineWith(rep.out, {"records: 5"})) << rep.out;
    if (kTable) {
        EXPECT_TRUE(HasLineWith(rep.out, {"zzzswp0.zrc", "present yes"})) << rep.out;
    }
    RunOutcome js = Tool({"--json", kBank});
    EXPECT_NE(js.out.find("\"in_use\": true"), std::string::npos) << js.out;
    // linestore saved the state after loading, so the bank rebuilt from the
    // state file is whole.
    ExpectConsistent(kBank);
}

// ---- Damaged copies ----------------------------------------------------------

struct Damage {
    // Used as the test's name, under googletest's rules for names: unique, and only letters,
    // digits and underscores.
    const char *name;
    bool table_only;                       // needs the system bank's handle table
    std::function<void(BankBytes &)> harm; // changes the bytes of the bank's files
    std::vector<std::string> parts;        // what one line of the report says
    const char *state_file = nullptr;      // bytes of a state file to add, when set
};

class PelkinfoDamaged : public Pelkinfo, public ::testing::WithParamInterface<Damage> {};

// Stores three lines, damages the bytes in memory, writes them back and runs three forms of the
// tool. Both --check forms must exit 1, while the plain report exits 0 even though it lists the
// same problem. In the JSON only the first part is looked for.
TEST_P(PelkinfoDamaged, IsReportedOnItsOwnLine) {
    const Damage &d = GetParam();
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach("alpha\nbeta\ngamma\n"));
    BankBytes b{Bytes(kBank), kTable ? Bytes(kSystem) : std::string()};
    // Stops the test when a harm could not be applied, for example when Set was given a place
    // outside the string or the free chain was empty.
    ASSERT_NO_FATAL_FAILURE(d.harm(b));
    Put(kBank, b.bank);
    // A harm that empties the system bank's bytes means that the file is to be gone, so it is
    // removed instead of being written with no bytes.
    if (kTable && b.system.empty())
        Remove(kSystem);
    else if (kTable)
        Put(kSystem, b.system);
    if (d.state_file)
        Put("zzzswp1.zrc", d.state_file);
    // Must come after every change to the files, the added state file included, since the tool's
    // runs are measured against it.
    const auto before = Snapshot();

    RunOutcome c = Tool({"--check", kBank});
    EXPECT_EQ(c.status, 1) << c.out << c.err;
    EXPECT_TRUE(HasLineWith(c.out, d.parts)) << c.out;
    // Every problem starts with a bank file's name, so a line that starts otherwise, even a blank
    // one, means that a message was broken over two lines or something else was printed.
    for (const auto &l : Lines(c.out))
        EXPECT_EQ(l.compare(0, 6, "zzzswp"), 0) << "not one problem a line: " << l;

    RunOutcome j = Tool({"--check", "--json", kBank});
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.out.find("\"consistent\": false"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find(d.parts[0]), std::string::npos) << j.out;

    RunOutcome rep = Tool({kBank});
    EXPECT_EQ(rep.status, 0);
    EXPECT_TRUE(HasLineWith(rep.out, d.parts)) << rep.out;
    EXPECT_EQ(Snapshot(), before);
}

// Passed on as a C string, so ten bytes reach the file, without the terminator: fewer than the 35
// of a state record.
const char kState10[] = "0123456789";

void PrintTo(const Damage &d, std::ostream *os) {
    *os << d.name;
}

// The damages that this configuration's banks can have.
std::vector<Damage> Damages() {
    const std::vector<Damage> all = {
        Damage{"TruncatedFile",
               false,
               [](BankBytes &b) { b.bank.resize(20); },
               {"zzzswp1.zzz: no state record: the file has 20 bytes"}},
        Damage{"PageCutOut",
               false,
               [](BankBytes &b) { b.bank.erase(b.Record() - b.Block(), b.Block()); },
               {"zzzswp1.zzz: record: top_write", "the file holds"}},
        Damage{"BadBlockSize",
               false,
               [](BankBytes &b) { Set<uint16_t>(b.bank, b.Record() + offsetof(save_pelk, block_size), 10); },
               {"zzzswp1.zzz: record: block_size 10 outside 16 to 32768"}},
        Damage{"TopWriteBeyondFile",
               false,
               [](BankBytes &b) { Set<int16_t>(b.bank, b.Record() + offsetof(save_pelk, top_write), 9); },
               {"zzzswp1.zzz: record: top_write 9 needs 40960 bytes of pages"}},
        Damage{"CutStateFile",
               false,
               [](BankBytes &) {},
               {"zzzswp1.zzz: state file zzzswp1.zrc: 10 bytes, a state record has 35"},
               kState10},
        Damage{"BumpFilePagesBeyondTheBank",
               false,
               [](BankBytes &b) {
                   // 4116 still fits an int16_t, so the tool reads it back as this number and not
                   // as a negative one.
                   Set<int16_t>(b.bank, b.Record() + offsetof(save_pelk, bump_file_pages), 4116);
               },
               {"zzzswp1.zzz: record unusable: an impossible bump_file_pages"}},
        Damage{"HeaderSizeZero",
               false,
               [](BankBytes &b) { Set<int16_t>(b.bank, offsetof(VLArray, size), 0); },
               {"zzzswp1.zzz: array: size 0 outside 1 to block_size 4096"}},
        Damage{"MaxAboveCapacity",
               false,
               [](BankBytes &b) { Set<uint32_t>(b.bank, offsetof(VLArray, max), 500); },
               {"zzzswp1.zzz: array: max 500 above nitems 100"}},
        Damage{"PageListEntryBeyondBank",
               false,
               [](BankBytes &b) { Set<uint16_t>(b.bank, b.PageList(), 80); },
               {"zzzswp1.zzz: array page list entry 0: page 80 beyond the bank's"}},
        Damage{"PageListTooLong",
               false,
               [](BankBytes &b) { Set<int16_t>(b.bank, offsetof(VLArray, npages), 5000); },
               {"zzzswp1.zzz: array: page list of 5000 entries (10000 bytes) exceeds its chunk"}},
        Damage{"LiteralUnterminated",
               false,
               [](BankBytes &b) {
                   size_t at = b.Chunk(b.LineHandle(0));
                   // Rounds up to the end of the literal's page: from position 100 it gives (0 +
                   // 1) * 4096 = 4096. Filling all of that leaves no zero byte in the page to end
                   // the string.
                   size_t end = (at / b.Block() + 1) * b.Block();
                   for (size_t k = at; k < end; k++)
                       b.bank[k] = 'x';
               },
               {"zzzswp1.zzz: line 0: literal at page", "does not end inside its"}},
        Damage{"LiteralRunsIntoTheNext",
               false,
               [](BankBytes &b) {
                   // Looks for the terminator instead of counting five letters, so the harm
                   // doesn't depend on the literal's length.
                   size_t at = b.Chunk(b.LineHandle(0));
                   while (b.bank[at] != 0)
                       at++;
                   b.bank[at] = 'x'; // "alpha" now runs on into "beta"
               },
               // A table handle's chunk length catches it first.
               {"zzzswp1.zzz: line 0: literal at page",
                kTable ? "does not end inside its" : "runs into the literal of line 1"}},
        Damage{"LiteralEndsAtTheNextStart",
               false,
               [](BankBytes &b) {
                   // "alpha" runs on to where "beta" began, which is now its
                   // terminator (and an empty line 1).
                   const size_t next = b.Chunk(b.LineHandle(1));
                   for (size_t k = b.Chunk(b.LineHandle(0)); k < next; k++)
                       b.bank[k] = 'x';
                   b.bank[next] = 0;
               },
               {"zzzswp1.zzz: line 0: literal at page",
                kTable ? "does not end inside its" : "runs into the literal of line 1"}},
        Damage{"TwoLinesOneLiteral",
               false,
               [](BankBytes &b) { Set<uint32_t>(b.bank, b.LineRecord(2), b.LineHandle(1)); },
               {"zzzswp1.zzz: line 2: the literal at page", "is also line 1's"}},
        Damage{"NullLineHandle",
               false,
               [](BankBytes &b) { Set<uint32_t>(b.bank, b.LineRecord(1), 0); },
               {"zzzswp1.zzz: line 1: null handle"}},
        Damage{"LineHandleOfAnotherBank",
               false,
               [](BankBytes &b) {
                   // The top three bits of a handle are the bank number. Only they change, from 1
                   // to 3, so the rest of the handle stays valid and the bank is the one thing to
                   // report.
                   Set<uint32_t>(b.bank, b.LineRecord(2), (b.LineHandle(2) & 0x1fffffffu) | (3u << 29));
               },
               {"zzzswp1.zzz: line 2: handle", "names bank 3, not 1"}},
        Damage{"EntryPastItsPage",
               true,
               [](BankBytes &b) {
                   // The chunk is "alpha" with its terminator, 6 bytes. From offset 4094 it would
                   // reach 4100, past the 4096 bytes of the page.
                   Set<uint16_t>(b.system, b.Entry(b.LineHandle(0) & 0x1fffffff), 4094); // offset, lock clear
               },
               {"zzzswp0.zzz: entry", "offset 4094 + length 6 crosses the end of its 4096-byte page"}},
        Damage{"EntryBeyondBankPages",
               true,
               [](BankBytes &b) {
                   // The second half of an entry holds the page in its low bits and the bank from
                   // bit 13 up. The value keeps bank 1 and names page 40, so only the page is
                   // wrong.
                   Set<uint16_t>(b.system, b.Entry(b.LineHandle(1) & 0x1fffffff) + 2, (1u << 13) | 40);
               },
               {"zzzswp0.zzz: entry", "page 40 beyond the 2 pages of bank 1"}},
        Damage{"FreeChainLoop",
               true,
               [](BankBytes &b) {
                   uint32_t head = Get<uint32_t>(b.system, b.SysRecord() + offsetof(save_pelk, free));
                   ASSERT_NE(head, PELK_FREE_END) << "the bank's free chain is empty";
                   // The first free entry now links to itself, the shortest loop there is. The
                   // chain must not be empty, because the end mark is no entry to write to.
                   Set<uint32_t>(b.system, b.Entry(head) + offsetof(HandleList, free), head);
               },
               {"zzzswp0.zzz: free chain: loop, entry"}},
        Damage{"FreeLinkBeyondCount",
               true,
               [](BankBytes &b) {
                   uint32_t head = Get<uint32_t>(b.system, b.SysRecord() + offsetof(save_pelk, free));
                   ASSERT_NE(head, PELK_FREE_END) << "the bank's free chain is empty";
                   // A link must be an entry from 1 to handle_count or the end mark. 77 is more
                   // handles than three lines need.
                   Set<uint32_t>(b.system, b.Entry(head) + offsetof(HandleList, free), 77);
               },
               {"zzzswp0.zzz: free chain: entry", "links to 77, outside 1 to handle_count"}},
        Damage{"CountAboveTop",
               true,
               [](BankBytes &b) {
                   uint32_t top = Get<uint32_t>(b.system, b.SysRecord() + offsetof(save_pelk, top));
                   // The count may not pass the top, so it is set relative to the top found in the
                   // record; this holds however many handles the bank has.
                   Set<uint32_t>(b.system, b.SysRecord() + offsetof(save_pelk, count), top + 3);
               },
               {"zzzswp0.zzz: handle_count", "above top_handle"}},
        Damage{"SystemBankMissing",
               true,
               [](BankBytes &b) { b.system.clear(); },
               {"zzzswp1.zzz: the bank uses table handles but its system bank zzzswp0.zzz cannot be opened"}},
        Damage{"FirstObjectNotMarked",
               true,
               [](BankBytes &b) {
                   uint16_t hi = Get<uint16_t>(b.system, b.Entry(1) + 2);
                   // Clears only bit 12, the array mark, and leaves the page below it and the bank
                   // above it as they were. Entry 1 is the bank's first object.
                   Set<uint16_t>(b.system, b.Entry(1) + 2, static_cast<uint16_t>(hi & ~0x1000u));
               },
               {"zzzswp1.zzz: first object: handle 1 is not marked as an array"}}};
    std::vector<Damage> mine;
    // Cases that need the handle table are left out of the suite where there is none, so they
    // don't appear as tests at all.
    for (const Damage &d : all)
        if (kTable || !d.table_only)
            mine.push_back(d);
    return mine;
}

INSTANTIATE_TEST_SUITE_P(Damages, PelkinfoDamaged, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// A state file the attach refuses (no file, or one that can't be read): the
// tool says why in the attach's words, and the attach refuses the bank.
TEST_F(Pelkinfo, StateFileTheAttachRefusesIsReported) {
    struct Case {
        const char *name;
        std::function<int(const std::string &)> make; // puts it at the path; 0 on success
        const char *tool_says;
        const char *attach_says;
    };
    const Case cases[] = {
        {"a directory", [](const std::string &p) { return mkdir(p.c_str(), 0755); },
         "zzzswp1.zzz: state file zzzswp1.zrc is not a regular file",
         "!!! Error:  Bank 1: zzzswp1.zrc is not a regular file.\n"},
        {"a dangling link", [](const std::string &p) { return symlink("nowhere.zrc", p.c_str()); },
         "zzzswp1.zzz: state file zzzswp1.zrc exists but can't be read",
         "!!! Error:  Bank 1: state file zzzswp1.zrc exists but can't be read.\n"},
    };
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach("alpha\nbeta\n"));
    const std::string state = dir_ + "/zzzswp1.zrc";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(state), 0);
        // Here --json exits 1 even without --check, unlike the plain report on a damaged bank,
        // which exits 0.
        for (const char *mode : {"--check", "--json"}) {
            RunOutcome t = Tool({mode, kBank});
            EXPECT_EQ(t.status, 1) << t.out << t.err;
            EXPECT_NE(t.out.find(c.tool_says), std::string::npos) << t.out;
        }
        // Ties the two together: what the tool reports must be what linereattach refuses, so a
        // change to either one's rules or wording shows here.
        ProgramResult r = Run("linereattach", {}, "");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.attach_says), std::string::npos) << r.out;
        // rmdir removes the directory but fails on the link, which unlink then removes without
        // touching its target. The path must be free again, or the next case could not create its
        // own file.
        if (rmdir(state.c_str()) != 0)
            unlink(state.c_str());
    }
    // Once the state file is gone, the bank is whole again.
    EXPECT_EQ(Tool({"--check", kBank}).status, 0);
}

// Random damage to the places that matter (the records, the array header and
// page list, the handle table) never crashes the tool or changes a file; a
// file cut short is always found.
TEST_F(Pelkinfo, RandomDamageNeverCrashes) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach("alpha\nbeta\ngamma\ndelta\n"));
    const BankBytes clean{Bytes(kBank), kTable ? Bytes(kSystem) : std::string()};
    // The fixed seed gives the same damage on every run, so the round number in a failure message
    // is enough to repeat it.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 40; round++) {
        BankBytes b = clean;
        // With table handles, odd rounds damage the system bank and even rounds the bank itself.
        // The reference points into b, so what is changed through it is what gets written below.
        std::string &target = kTable && round % 2 ? b.system : b.bank;
        // Kind 0 cuts the file, kind 1 writes random bytes, and kinds 2 and 3 both flip single
        // bits, so about half the rounds are bit flips.
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) {
            // The new length runs from 0 up to and including the full size, so a round of this
            // kind can leave the file whole.
            target.resize(rng() % (target.size() + 1));
        } else {
            // The bound is drawn anew on each pass, so at least one byte and at most four are
            // changed.
            for (int k = 0; k < 1 + static_cast<int>(rng() % 4); k++) {
                size_t zone = rng() % 3;
                // A third of the hits go to the record at the end, a third to the first 96 bytes,
                // and the rest anywhere. Evenly spread hits would seldom touch the few bytes that
                // describe the bank.
                size_t at = zone == 0   ? target.size() - kRec + rng() % kRec
                            : zone == 1 ? rng() % 96
                                        : rng() % target.size();
                target[at] = static_cast<char>(kind == 1 ? rng() : target[at] ^ (1u << (rng() % 8)));
            }
        }
        Put(kBank, b.bank);
        if (kTable)
            Put(kSystem, b.system);
        // Goes by the sizes, not by the kind, because a cut to the full length cuts nothing.
        // Changed bytes may land where nothing is checked, so only a real cut must give status 1.
        const bool cut = b.bank.size() < clean.bank.size() || b.system.size() < clean.system.size();
        const auto before = Snapshot();
        for (const auto &args :
             std::vector<std::vector<std::string>>{{"--check", kBank}, {"--json", kBank}, {kBank}}) {
            RunOutcome r = Tool(args);
            EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << " status " << r.status << "\n"
                                                        << r.out << r.err;
            EXPECT_EQ(r.err, "") << "round " << round; // a sanitizer's report, for one
            if (cut && args[0] == "--check") {
                EXPECT_EQ(r.status, 1) << "round " << round << ": a cut file called consistent\n" << r.out;
            }
        }
        if (kTable) {
            RunOutcome r = Tool({"--check", kSystem});
            EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << " status " << r.status;
        }
        EXPECT_EQ(Snapshot(), before) << "round " << round;
    }
}

// ---- A bank of another program -------------------------------------------------

// A program other than linestore keeps what it likes as its first object. The
// attach takes such a bank, and so does --check --bank-only, which judges
// what the attach judges; the plain check reads the first object as
// linereattach does and reports it. The record is still checked.
class PelkinfoOtherProgram : public PelkTest {
  protected:
    void MakeBankOfLiterals() {
        // The 30 literals with their terminators take 10 * 10 + 20 * 11 = 320 bytes, at least five
        // pages of 64 bytes. With two buffers, pages already go to the file while the bank is
        // being filled.
        NewBank(1, 64, 2);
        for (int i = 0; i < 30; i++)
            AddPelkLiteral(("literal " + std::to_string(i)).c_str());
        DetachPelk();
        // cp selects the bank that the calls work on, so it is set again before FreePelk, whatever
        // DetachPelk left in it.
        cp = 1;
        FreePelk();
    }
};

TEST_F(PelkinfoOtherProgram, BankOnlyJudgesWhatTheAttachJudges) {
    MakeBankOfLiterals();
    // Shows first that the library itself attaches this bank, so the plain check's complaint below
    // concerns the first object and not the bank. It is detached and freed again before the tool
    // looks at the files.
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    DetachPelk();
    cp = 1;
    FreePelk();

    RunOutcome whole = RunTool(dir_, {"--check", kBank});
    EXPECT_EQ(whole.status, 1) << whole.out << whole.err;
    EXPECT_TRUE(HasLineWith(whole.out, {"zzzswp1.zzz: array:"})) << whole.out;

    RunOutcome bank = RunTool(dir_, {"--check", "--bank-only", kBank});
    EXPECT_EQ(bank.status, 0) << bank.out << bank.err;
    EXPECT_EQ(bank.out, "zzzswp1.zzz: consistent\n");

    RunOutcome report = RunTool(dir_, {"--json", "--bank-only", kBank});
    EXPECT_EQ(report.status, 0) << report.out << report.err;
    // With --bank-only the array is left out of the JSON altogether, not given as empty.
    EXPECT_EQ(report.out.find("\"array\""), std::string::npos) << report.out;
}

TEST_F(PelkinfoOtherProgram, BankOnlyStillChecksTheRecord) {
    MakeBankOfLiterals();
    // 64 * 2 + 3 = 131 bytes: two whole pages and 3 bytes over, too few for a record.
    ASSERT_EQ(truncate(Path(kBank).c_str(), 64 * 2 + 3), 0); // the record cut off
    RunOutcome r = RunTool(dir_, {"--check", "--bank-only", kBank});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(HasLineWith(r.out, {"zzzswp1.zzz: "})) << r.out;
    // As a substring search, this rules out "inconsistent" as well as "consistent".
    EXPECT_EQ(r.out.find("consistent"), std::string::npos) << r.out;
}

// ---- Command line --------------------------------------------------------------

struct Usage {
    const char *name;
    std::vector<std::string> args;
    // 0 for help, 2 for a command line that makes no sense, 1 for a file that can't be opened.
    int status;
    const char *says; // in standard output or error
};

void PrintTo(const Usage &u, std::ostream *os) {
    *os << u.name;
}

class PelkinfoUsage : public Pelkinfo, public ::testing::WithParamInterface<Usage> {};

TEST_P(PelkinfoUsage, ExitsAsDocumented) {
    const Usage &u = GetParam();
    // Made for every case, though only "Directory" uses it; the others name files that must not
    // exist or are never reached.
    mkdir(Path("adir").c_str(), 0700);
    RunOutcome r = Tool(u.args);
    EXPECT_EQ(r.status, u.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(u.says), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, PelkinfoUsage,
    ::testing::Values(Usage{"Help", {"--help"}, 0, "usage: pelkinfo [--check] [--bank-only] [--json]"},
                      Usage{"NoFile", {}, 2, "no swap file given"},
                      Usage{"UnknownOption", {"--frob", "x.zzz"}, 2, "unknown option --frob"},
                      Usage{"TwoFiles", {"a.zzz", "b.zzz"}, 2, "only one swap file"},
                      Usage{"SystemWithoutFile", {"x.zzz", "--system"}, 2, "--system needs a file"},
                      Usage{"BadBank", {"--bank", "9", "x.zzz"}, 2, "--bank needs a number from 0 to 7"},
                      Usage{"MissingFile", {"missing.zzz"}, 1, "missing.zzz: cannot open"},
                      Usage{"CheckMissingFile", {"--check", "missing.zzz"}, 1, "missing.zzz: cannot open"},
                      Usage{"Directory", {"--check", "adir"}, 1, "adir: cannot open: not a regular file"}),
    [](const ::testing::TestParamInfo<Usage> &i) { return std::string(i.param.name); });

} // namespace
