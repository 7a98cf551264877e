// ops_fuzz.cc - fuzz target: a byte string decoded into a sequence of
// library calls on banks with very few page buffers and a tiny emulated
// extended memory, checked against a plain in-memory model after every call.
//
// Input: a header (XMS settings, then one to three user banks: page size,
// buffers, page-table size and growth, table handles in the debug
// configuration, own or default file name), then operations, one opcode byte
// and a few parameter bytes each: chunks, literals, resizes, releases,
// arrays (create, index with and without a lock, unlock of an index, get and
// put at the cursor), locks, unlocks, writes through held pointers, flushes,
// state saves, resets, access changes, detach and attach (also read-only,
// and in the debug configuration of the system bank with all user banks),
// a checkpoint followed by a simulated crash and recovery, and freeing a bank
// to set it up again with other parameters.
//
// The decoder only makes calls the library's contract allows: live handles
// of allocated banks, lengths up to the page size, arrays whose header is
// locked, page lists that fit a page, never every buffer of a bank locked,
// no writes into a read-only bank. So every error exit is a fault. After
// every call the model is compared with the library: every byte of every
// chunk and literal, every record written to an array (records never
// written must read as zeros), the array headers, the lock count of every
// resident page against the locks the harness holds (a locked page must
// never be out), and the page-table invariants (PelkCheckBank).
//
// Faults already reported are avoided when PELK_FUZZ_KNOWN names them (see
// Known), so that a long run can look past them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace {

// ---- Input ------------------------------------------------------------------

struct Reader {
    const uint8_t *p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t U8() {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
};

// Bytes written into chunks and records: a deterministic stream, so that
// the input needs no room for them.
struct Pattern {
    uint32_t s = 0x2545f491u;
    uint8_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<uint8_t>(s >> 11);
    }
    uint8_t NonZero() {
        uint8_t b = Next();
        return b ? b : 'x';
    }
};

// Reported faults stepped around when PELK_FUZZ_KNOWN names them:
// xms-record, xms-places, list-bit.
bool trace = false; // PELK_FUZZ_TRACE set: each operation on standard error

// ---- Model --------------------------------------------------------------------

enum Kind { kChunk, kLiteral, kArray };

struct Obj {
    Kind kind;
    int bank;
    uint32_t h;
    uint16_t cap = 0;           // chunk: its true length (recorded length for table handles)
    std::vector<uint8_t> bytes; // chunk and literal: all cap bytes
    int locks = 0;              // locks held and still counted on the page
    bool bit = false;           // table handle: lock bit set in its entry
    uint8_t *ptr = nullptr;     // pointer from a lock, valid while locks > 0
    // Arrays.
    int16_t size = 0;
    uint16_t recl = 0;
    uint32_t nitems = 0;
    uint32_t max = 0xffffffffu;
    std::map<uint32_t, std::vector<uint8_t>> recs; // records written
    bool list_bit = false;                         // table handles: the page list's lock bit
    std::vector<uint32_t> rec_locks;               // indexes locked with IndexPelk(.., 1)
    VLArray *Hdr() const { return locks > 0 ? reinterpret_cast<VLArray *>(ptr) : nullptr; }
};

struct BankModel {
    bool active = false;   // allocated or attached
    bool detached = false; // detached, to be attached again
    uint16_t block_size = 16;
    uint16_t n_mem_pages = 2;
    int16_t n_file_pages = 0, bump = 0;
    bool table = false; // table handles (debug configuration)
    uint8_t access = 1;
    bool disk_clean = false;    // the swap file ends with a record of the bank as it is
    const char *name = nullptr; // own swap-file name, or null for the default
};

char own_names[8][16];

struct Model {
    BankModel banks[8];
    std::vector<Obj> objs;
    Pattern pat;
    XmsSettings xms{};
} m;

const size_t kMaxObjs = 40;
const uint32_t kMaxNitems = 3000;

uint16_t Even(uint16_t len) {
    return static_cast<uint16_t>(len + 1 - (static_cast<int16_t>(len) - 1) % 2);
}

bool Table(int bank) {
#ifdef PELK_DEBUG
    return m.banks[bank].table;
#else
    (void)bank;
    return false;
#endif
}

// Page index of a handle's chunk.
uint16_t PageOfHandle(uint32_t h) {
#ifdef PELK_DEBUG
    if (Table(static_cast<int>((h >> 29) & 7)))
        return GetHandleAddress(h).index;
#endif
    return static_cast<uint16_t>((h >> 16) & 0xfff);
}

int LockedBuffers(int bank) {
    const memory_pelk *b = pelk[bank];
    int n = 0;
    for (int16_t i = 0; i < b->mem_pages_used; i++)
        if (b->page_locks[i])
            n++;
    return n;
}

// Whether an operation can run without every buffer of the bank being
// locked: `need` counts the pages it pins for a while, the pages it leaves
// locked and the free buffer that must remain afterwards (every check reads
// through one).
bool Room(int bank, int need) {
    return LockedBuffers(bank) + need <= m.banks[bank].n_mem_pages;
}

bool Writable(int bank) {
    return m.banks[bank].active && m.banks[bank].access == 1;
}

// Every lock the harness holds on the bank is gone (a flush, reset,
// detach or access change to read-only): lock bits of table handles stay.
void DropPins(int bank) {
    for (Obj &o : m.objs) {
        if (o.bank != bank)
            continue;
        o.locks = 0;
        o.ptr = nullptr;
        o.rec_locks.clear();
    }
}

void DropObjects(int bank) {
    m.objs.erase(
        std::remove_if(m.objs.begin(), m.objs.end(), [bank](const Obj &o) { return o.bank == bank; }),
        m.objs.end());
}

std::vector<int> ActiveBanks() {
    std::vector<int> v;
    for (int b = 1; b < 8; b++)
        if (m.banks[b].active)
            v.push_back(b);
    return v;
}

// ---- Checks ---------------------------------------------------------------------

const char *OpName = "set-up";

void CheckBytes(const Obj &o, const uint8_t *got, const std::vector<uint8_t> &want, const char *what) {
    if (want.empty() || memcmp(got, want.data(), want.size()) == 0)
        return;
    for (size_t i = 0; i < want.size(); i++)
        if (got[i] != want[i])
            Finding("after %s: %s of handle %08x (bank %d) differs at byte %zu: %02x, model %02x", OpName,
                    what, o.h, o.bank, i, got[i], want[i]);
}

// Page list entry n of a locked array.
uint16_t ListEntry(const Obj &o, uint32_t n) {
    const VLArray *hdr = o.Hdr();
    const uint8_t *list = static_cast<const uint8_t *>(LockPelkAddrs(hdr->hplist, 0));
    uint16_t v;
    memcpy(&v, list + 2 * n, 2);
    return v;
}

void CheckHeader(const Obj &o) {
    const VLArray *hdr = o.Hdr();
    VLArray v;
    memcpy(&v, hdr, sizeof v);
    const uint32_t npages = static_cast<uint32_t>(o.size) * o.nitems / o.recl + 1;
    if (v.nitems != o.nitems || v.max != o.max || v.size != o.size ||
        v.recl != static_cast<int16_t>(o.recl) || v.bank_id != o.bank ||
        static_cast<uint32_t>(v.npages) != npages)
        Finding("after %s: array %08x header: nitems %u max %u size %d recl %d bank %d npages %d; model %u "
                "%u %d %u "
                "%d %u",
                OpName, o.h, v.nitems, v.max, v.size, v.recl, v.bank_id, v.npages, o.nitems, o.max, o.size,
                o.recl, o.bank, npages);
}

// Every record when `all`, else a window of them that moves on each call
// (checking every record after every call would make long runs quadratic).
unsigned check_round = 0;
void CheckArrayRecords(const Obj &o, bool all = true) {
    VLArray *hdr = o.Hdr();
    const size_t window = 24;
    size_t skip = all || o.recs.size() <= window ? 0 : (check_round * window) % o.recs.size();
    size_t n = 0;
    for (auto it = o.recs.begin(); it != o.recs.end(); ++it, n++) {
        if (!all && o.recs.size() > window && (n < skip || n >= skip + window))
            continue;
        const auto &r = *it;
        const uint8_t *p = static_cast<const uint8_t *>(IndexPelk(hdr, r.first, 0));
        if (!p)
            Finding("after %s: array %08x record %u is out of reach", OpName, o.h, r.first);
        CheckBytes(o, p, r.second, "record");
    }
    CheckHeader(o);
}

// Lock counts of resident pages against the locks the harness holds.
void CheckPins(int bank) {
    const memory_pelk *b = pelk[bank];
    std::map<uint16_t, int> want;
    for (const Obj &o : m.objs) {
        if (o.bank != bank || o.locks == 0)
            continue;
        want[PageOfHandle(o.h)] += o.locks;
        if (o.kind != kArray)
            continue;
        const VLArray *hdr = o.Hdr();
        want[PageOfHandle(hdr->hplist)] += 1;
        for (uint32_t idx : o.rec_locks) {
            uint32_t n = static_cast<uint32_t>(o.size) * idx / o.recl;
            want[ListEntry(o, n)] += 1;
        }
    }
    for (int16_t v = 0; v < b->n_file_pages; v++) {
        const uint16_t e = b->file_page_list[v];
        const int expect = want.count(static_cast<uint16_t>(v)) ? want[static_cast<uint16_t>(v)] : 0;
        if (e & PELK_PAGE_OUT) {
            if (expect)
                Finding("after %s: page %d of bank %d holds %d locks but is in no buffer", OpName, v, bank,
                        expect);
            continue;
        }
        const int got = b->page_locks[e & PELK_PAGE_SLOT];
        if (got != expect)
            Finding("after %s: page %d of bank %d has lock count %d, the harness holds %d", OpName, v, bank,
                    got, expect);
    }
}

void CheckAll() {
    check_round++;
    for (int bank = 0; bank < 8; bank++) {
        if (!pelk[bank] || !pelk[bank]->full_name)
            continue;
        if (const char *why = PelkCheckBank(pelk[bank]))
            Finding("after %s: bank %d: %s", OpName, bank, why);
    }
    for (int bank : ActiveBanks())
        CheckPins(bank);
    for (const Obj &o : m.objs) {
        if (!m.banks[o.bank].active)
            continue;
        if (!CheckHandle(o.h))
            Finding("after %s: handle %08x of bank %d is not valid", OpName, o.h, o.bank);
        if (o.kind == kArray) {
            if (o.Hdr())
                CheckArrayRecords(o, false);
            continue;
        }
        const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(o.h, 0));
        CheckBytes(o, p, o.bytes, o.kind == kChunk ? "chunk" : "literal");
    }
}

// ---- Operations -------------------------------------------------------------------

// A live object of an active bank, chosen by a parameter byte, that
// satisfies `ok`; null when there is none.
template <class F> Obj *Pick(Reader &in, F ok) {
    std::vector<Obj *> c;
    for (Obj &o : m.objs)
        if (m.banks[o.bank].active && ok(o))
            c.push_back(&o);
    uint8_t k = in.U8();
    return c.empty() ? nullptr : c[k % c.size()];
}

int PickBank(Reader &in) {
    std::vector<int> v = ActiveBanks();
    uint8_t k = in.U8();
    return v.empty() ? 0 : v[k % v.size()];
}

uint16_t RecordedLength(uint32_t h, uint16_t fallback) {
#ifdef PELK_DEBUG
    if (Table(static_cast<int>((h >> 29) & 7)))
        return LocateHandle(h)->length;
#else
    (void)h;
#endif
    return fallback;
}

void ExpectZeros(const Obj &o, const uint8_t *p, size_t n, const char *what) {
    static const std::vector<uint8_t> zeros(65536, 0);
    if (n == 0 || memcmp(p, zeros.data(), n) == 0)
        return;
    for (size_t i = 0; i < n; i++)
        if (p[i])
            Finding("after %s: new %s %08x of bank %d is not zero at byte %zu", OpName, what, o.h, o.bank, i);
}

void OpChunk(Reader &in) {
    int bank = PickBank(in);
    uint16_t len = in.U16();
    if (!bank || !Writable(bank) || m.objs.size() >= kMaxObjs || !Room(bank, 1))
        return;
    len = static_cast<uint16_t>(len % (m.banks[bank].block_size + 1));
    cp = static_cast<int8_t>(bank);
    Obj o;
    o.kind = kChunk;
    o.bank = bank;
    o.h = GetPelkChunk(static_cast<int16_t>(len));
    o.cap = RecordedLength(o.h, Even(len));
    uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(o.h, 0));
    ExpectZeros(o, p, o.cap, "chunk");
    o.bytes.assign(o.cap, 0);
    uint16_t fill = static_cast<uint16_t>(len ? in.U8() % (len + 1) : 0);
    for (uint16_t i = 0; i < fill; i++)
        o.bytes[i] = p[i] = m.pat.Next();
    m.objs.push_back(o);
}

void OpLiteral(Reader &in) {
    int bank = PickBank(in);
    uint8_t len = in.U8();
    if (!bank || !Writable(bank) || m.objs.size() >= kMaxObjs || !Room(bank, 1))
        return;
    len = static_cast<uint8_t>(len % std::min<int>(m.banks[bank].block_size, 200));
    std::string s;
    for (int i = 0; i < len; i++)
        s += static_cast<char>(m.pat.NonZero());
    cp = static_cast<int8_t>(bank);
    Obj o;
    o.kind = kLiteral;
    o.bank = bank;
    o.h = AddPelkLiteral(s.c_str());
    o.cap = RecordedLength(o.h, Even(static_cast<uint16_t>(len + 1)));
    o.bytes.assign(o.cap, 0);
    memcpy(o.bytes.data(), s.c_str(), s.size() + 1);
    m.objs.push_back(o);
}

// The page list's lock bit left set (see OpUnlock) makes the next lock of
// the header fail: a reported fault, avoided only with PELK_FUZZ_KNOWN.
bool ListBitBlocks(const Obj &o) {
    return Known("list-bit") && o.list_bit;
}

bool Unlocked(const Obj &o) {
    return o.locks == 0 && !o.bit && !ListBitBlocks(o);
}

void OpResize(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.kind != kArray && Unlocked(x) && Writable(x.bank); });
    uint16_t nsize = in.U16();
    if (!o || !Room(o->bank, 2))
        return;
    nsize = static_cast<uint16_t>(nsize % (m.banks[o->bank].block_size + 1));
    const int8_t before = cp = static_cast<int8_t>(1 + in.U8() % 7); // any current bank
    uint32_t hnew = ResizePelkChunk(o->h, o->cap, nsize);
    if (cp != before)
        Finding("ResizePelkChunk left cp at %d instead of %d", cp, before);
    if (nsize <= o->cap) {
        if (hnew != o->h)
            Finding("ResizePelkChunk to %u of a %u-byte chunk moved it", nsize, o->cap);
        return;
    }
    if (hnew == o->h)
        Finding("ResizePelkChunk to %u of a %u-byte chunk did not move it", nsize, o->cap);
    Obj n = *o;
    n.kind = kChunk;
    n.h = hnew;
    n.cap = RecordedLength(hnew, Even(nsize));
    n.bytes.resize(n.cap, 0);
    *o = n;
}

void OpRelease(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return Unlocked(x) && Writable(x.bank); });
    if (!o || !Room(o->bank, 2))
        return;
    cp = static_cast<int8_t>(o->bank);
    ReleaseHandle(o->h);
    if (cp != o->bank)
        Finding("ReleaseHandle left cp at %d instead of %d", cp, o->bank);
    m.objs.erase(m.objs.begin() + (o - m.objs.data()));
}

bool CanLock(const Obj &o) {
    if (Table(o.bank))
        return !o.bit && !ListBitBlocks(o);
    return o.locks < (o.kind == kArray ? 1 : 2);
}

void OpLock(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return CanLock(x); });
    if (!o || !Room(o->bank, o->kind == kArray ? 3 : 2))
        return;
    const int8_t before = cp = static_cast<int8_t>(1 + in.U8() % 7);
    o->ptr = static_cast<uint8_t *>(LockPelkAddrs(o->h, 1));
    if (cp != before)
        Finding("LockPelkAddrs left cp at %d instead of %d", cp, before);
    o->locks++;
    if (Table(o->bank)) {
        o->bit = true;
        if (o->kind == kArray)
            o->list_bit = true;
    }
    if (o->kind == kArray)
        CheckHeader(*o);
}

// Whether no lock the harness holds counts on page v of the bank.
bool NoPinsOn(int bank, uint16_t v) {
    for (const Obj &o : m.objs) {
        if (o.bank != bank || o.locks == 0)
            continue;
        if (PageOfHandle(o.h) == v)
            return false;
        if (o.kind == kArray) {
            if (PageOfHandle(o.Hdr()->hplist) == v)
                return false;
            for (uint32_t idx : o.rec_locks)
                if (ListEntry(o, static_cast<uint32_t>(o.size) * idx / o.recl) == v)
                    return false;
        }
    }
    return true;
}

bool PageOut(int bank, uint16_t v) {
    return pelk[bank]->file_page_list[v] & PELK_PAGE_OUT;
}

void OpUnlock(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.locks > 0 || x.bit; });
    if (!o)
        return;
    // A lock bit left by a flush: the unlock takes one count from whatever
    // the page now holds, so it is made only where the harness holds none.
    // An array header whose page is back in a buffer also unlocks its page
    // list, whose page must be free of the harness's locks as well.
    bool stale = o->locks == 0;
    bool header_in = false;
    if (stale) {
        uint16_t v = PageOfHandle(o->h);
        if (!NoPinsOn(o->bank, v))
            return;
        header_in = !PageOut(o->bank, v);
        if (o->kind == kArray && header_in) {
            // The page list's page is found through the header.
            const VLArray *hdr = static_cast<const VLArray *>(LockPelkAddrs(o->h, 0));
            if (!NoPinsOn(o->bank, PageOfHandle(hdr->hplist)))
                return;
        }
    }
    const int8_t before = cp = static_cast<int8_t>(1 + in.U8() % 7);
    UnlockPelkAddrs(o->h);
    if (cp != before)
        Finding("UnlockPelkAddrs left cp at %d instead of %d", cp, before);
    if (o->locks > 0)
        o->locks--;
    if (o->locks == 0)
        o->ptr = nullptr;
    o->bit = false;
    if (o->kind == kArray) {
        o->rec_locks.clear(); // the header's unlock drops every record lock
        if (!stale || header_in)
            o->list_bit = false;
    }
}

void OpWriteHeld(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.kind != kArray && x.locks > 0 && Writable(x.bank); });
    uint16_t at = in.U16();
    uint8_t n = in.U8();
    if (!o)
        return;
    at = static_cast<uint16_t>(at % o->cap);
    n = static_cast<uint8_t>(std::min<int>(n, o->cap - at));
    for (int i = 0; i < n; i++)
        o->bytes[at + i] = o->ptr[at + i] = m.pat.Next();
}

void OpWriteDirect(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.kind != kArray && Writable(x.bank); });
    uint16_t at = in.U16();
    uint8_t n = in.U8();
    if (!o || !Room(o->bank, 1))
        return;
    uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(o->h, 0));
    at = static_cast<uint16_t>(at % o->cap);
    n = static_cast<uint8_t>(std::min<int>(n, o->cap - at));
    for (int i = 0; i < n; i++)
        o->bytes[at + i] = p[at + i] = m.pat.Next();
}

void OpArray(Reader &in) {
    int bank = PickBank(in);
    uint8_t sz = in.U8();
    uint16_t want = in.U16();
    if (!bank || !Writable(bank) || m.objs.size() >= kMaxObjs || !Room(bank, 2))
        return;
    const uint16_t bs = m.banks[bank].block_size;
    if (bs < 28)
        return; // the header's chunk is 28 bytes
    Obj o;
    o.kind = kArray;
    o.bank = bank;
    o.size = static_cast<int16_t>(1 + sz % std::min<int>(bs, 64));
    o.recl = static_cast<uint16_t>(bs - bs % o.size);
    const uint32_t most = (static_cast<uint32_t>(bs / 2 - 1) * o.recl) / static_cast<uint32_t>(o.size);
    o.nitems = std::min<uint32_t>(want % (most + 1), kMaxNitems);
    cp = static_cast<int8_t>(bank);
    o.h = GetVlarray(o.nitems, o.size);
    m.objs.push_back(o);
}

// Whether growing the array for index idx keeps its page list within a page.
bool GrowthFits(const Obj &o, uint32_t idx) {
    if (idx <= o.nitems)
        return true;
    if (idx > 2 * o.nitems)
        return true; // out of reach: nothing changes
    const uint32_t np = static_cast<uint32_t>(o.size) * (2 * o.nitems) / o.recl + 1;
    return np * 2 <= m.banks[o.bank].block_size;
}

// IndexPelk on a locked array, checked against the model; writes the record
// when `put`. Returns false when the model expected no record.
void IndexOn(Obj &o, uint32_t idx, bool lock, bool put, bool unlock_now) {
    const bool reach = idx <= 2 * o.nitems;
    const int8_t before = cp = static_cast<int8_t>(1 + (idx % 7));
    uint8_t *p = static_cast<uint8_t *>(IndexPelk(o.Hdr(), idx, lock));
    if (cp != before)
        Finding("IndexPelk left cp at %d instead of %d", cp, before);
    if (!reach) {
        if (p)
            Finding("after %s: IndexPelk(%u) of an array of %u items gave a record", OpName, idx, o.nitems);
        CheckHeader(o);
        return;
    }
    if (!p)
        Finding("after %s: IndexPelk(%u) of an array of %u items gave null", OpName, idx, o.nitems);
    if (idx > o.nitems)
        o.nitems *= 2;
    if (o.max == 0xffffffffu || o.max < idx)
        o.max = idx;
    auto it = o.recs.find(idx);
    if (it != o.recs.end())
        CheckBytes(o, p, it->second, "record");
    else
        ExpectZeros(o, p, static_cast<size_t>(o.size), "record");
    if (put) {
        std::vector<uint8_t> v(static_cast<size_t>(o.size));
        for (auto &b : v)
            b = m.pat.Next();
        memcpy(p, v.data(), v.size());
        o.recs[idx] = v;
    }
    if (lock) {
        if (unlock_now)
            IndexPelkUnlock(o.Hdr(), idx);
        else
            o.rec_locks.push_back(idx);
    }
    CheckHeader(o);
}

void OpIndex(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.kind == kArray && x.Hdr(); });
    uint16_t r = in.U16();
    uint8_t mode = in.U8();
    if (!o)
        return;
    const uint32_t idx = r % (2 * o->nitems + 3);
    const bool lock = mode & 1, put = mode & 2, unlock_now = mode & 4;
    const bool grows = idx > o->nitems && idx <= 2 * o->nitems;
    // Reading may add a page or change the header: only in a writable bank.
    // A read-only bank reads the records written before.
    if (!Writable(o->bank) && (put || !o->recs.count(idx)))
        return;
    const bool keeps_lock = lock && !unlock_now;
    if (!GrowthFits(*o, idx) || !Room(o->bank, 1 + (grows ? 1 : 0) + (keeps_lock ? 1 : 0)))
        return;
    IndexOn(*o, idx, lock, put, unlock_now);
}

void OpIndexUnlock(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.kind == kArray && x.Hdr() && !x.rec_locks.empty(); });
    uint8_t k = in.U8();
    if (!o)
        return;
    size_t at = k % o->rec_locks.size();
    uint32_t idx = o->rec_locks[at];
    o->rec_locks.erase(o->rec_locks.begin() + static_cast<long>(at));
    const int8_t before = cp = static_cast<int8_t>(1 + k % 7);
    IndexPelkUnlock(o->Hdr(), idx);
    if (cp != before)
        Finding("IndexPelkUnlock left cp at %d instead of %d", cp, before);
}

void OpCursor(Reader &in) {
    Obj *o = Pick(in, [](const Obj &x) { return x.kind == kArray && x.Hdr() && Writable(x.bank); });
    uint32_t cur = in.U32();
    bool put = in.U8() & 1;
    if (!o)
        return;
    cur = (cur & 0xffff0000u) | (cur & 0xffff) % (2 * o->nitems + 3);
    const uint32_t idx = cur & 0xffff;
    const bool reach = idx <= 2 * o->nitems;
    const bool grows = idx > o->nitems && reach;
#ifdef PELK_DEBUG
    if (!reach)
        return; // the debug configuration ends the program there
#endif
    if (!GrowthFits(*o, idx) || !Room(o->bank, 1 + (grows ? 1 : 0)))
        return;
    o->Hdr()->current = cur;
    std::vector<uint8_t> v(static_cast<size_t>(o->size));
    for (auto &b : v)
        b = m.pat.Next();
    std::vector<uint8_t> got(v.size(), 0xa5);
    uint8_t r = put ? VlarrayPut(o->Hdr(), v.data()) : VlarrayGet(o->Hdr(), got.data());
    if (!reach) {
        if (r == 0)
            Finding("Vlarray%s at cursor %u of an array of %u items did not report it", put ? "Put" : "Get",
                    idx, o->nitems);
        return;
    }
    if (r != 0)
        Finding("Vlarray%s at cursor %u reported no record", put ? "Put" : "Get", idx);
    if (grows)
        o->nitems *= 2;
    if (o->max == 0xffffffffu || o->max < idx)
        o->max = idx;
    if (put) {
        o->recs[idx] = v;
    } else {
        auto it = o->recs.find(idx);
        std::vector<uint8_t> want = it != o->recs.end() ? it->second : std::vector<uint8_t>(v.size(), 0);
        CheckBytes(*o, got.data(), want, "record got");
    }
}

void OpFlush(Reader &in) {
    int bank = PickBank(in);
    if (!bank)
        return;
    cp = static_cast<int8_t>(bank);
    FlushPelk();
    DropPins(bank);
}

void OpSave(Reader &in) {
    int bank = PickBank(in);
    uint8_t all = in.U8() & 1;
    if (!bank)
        return;
    cp = static_cast<int8_t>(bank);
    SavePelkState(all);
}

void OpReset(Reader &in) {
    int bank = PickBank(in);
    if (!bank || !Writable(bank))
        return;
    cp = static_cast<int8_t>(bank);
    ResetPelk();
    DropObjects(bank);
}

void OpAccess(Reader &in) {
    int bank = PickBank(in);
    if (!bank)
        return;
    cp = static_cast<int8_t>(bank);
    BankModel &bm = m.banks[bank];
    if (bm.access == 1) {
        ChangeBankAccess(2);
        DropPins(bank);
        bm.access = 2;
        bm.disk_clean = false;
    } else {
        ChangeBankAccess(1);
        bm.access = 1;
    }
}

char *NameOf(int bank) {
    return const_cast<char *>(m.banks[bank].name);
}

void Detach(int bank) {
    BankModel &bm = m.banks[bank];
    if (trace)
        fprintf(stderr, "  detach bank %d (access %d)\n", bank, bm.access);
    cp = static_cast<int8_t>(bank);
    DetachPelk();
    DropPins(bank);
    if (bm.access == 1)
        bm.disk_clean = true;
    bm.active = false;
    bm.detached = true;
}

// Reported fault: a bank detached while its extended-memory record held no
// block keeps the record, and the next attach makes a new one over it.
// Reported fault: a read-only detach releases the bank's extended memory
// but leaves page entries naming places in it, and the next attach into the
// slot keeps them.
void ForgetStaleXmsRecord(int bank) {
    memory_pelk *b = pelk[bank];
    if (!b || b->full_name)
        return;
    if (Known("xms-record") && b->ext_rec)
        XMS_Cleanup(b);
    if (!Known("xms-places"))
        return;
    for (int16_t p = 0; b->file_page_list && p < b->n_file_pages; p++)
        if (b->file_page_list[p] & PELK_PAGE_INXMS)
            b->file_page_list[p] = PELK_PAGE_UNUSED;
}

void Attach(int bank, uint8_t access) {
    BankModel &bm = m.banks[bank];
    ForgetStaleXmsRecord(bank);
    if (trace)
        fprintf(stderr, "  attach bank %d with access %d\n", bank, access);
    cp = static_cast<int8_t>(bank);
    if (AttachPelk(NameOf(bank), access) != 0)
        Finding("AttachPelk of bank %d (access %d) refused it", bank, access);
    bm.active = true;
    bm.detached = false;
    bm.access = access;
    if (access == 1)
        bm.disk_clean = false;
}

// A bank may be detached when its swap file will end with a record of it:
// a writable bank writes one; a read-only bank only keeps the one it has.
bool CanDetach(int bank) {
    return m.banks[bank].access == 1 || m.banks[bank].disk_clean;
}

void OpDetach(Reader &in) {
    int bank = PickBank(in);
    uint8_t mode = in.U8();
    if (!bank || !CanDetach(bank))
        return;
    Detach(bank);
    if (mode & 1)
        Attach(bank, (mode & 2) ? 2 : 1); // else it stays detached for a while
}

void OpAttach(Reader &in) {
    std::vector<int> v;
    for (int b = 1; b < 8; b++)
        if (m.banks[b].detached)
            v.push_back(b);
    uint8_t k = in.U8();
    if (v.empty())
        return;
    int bank = v[k % v.size()];
    Attach(bank, (k & 0x80) ? 2 : 1);
}

#ifdef PELK_DEBUG
// The system bank with every user bank: users detached first, the system
// bank last; attached again in the other order.
void OpSystemCycle(Reader &in) {
    uint8_t mode = in.U8();
    std::vector<int> banks = ActiveBanks();
    for (int b : banks)
        if (!CanDetach(b))
            return;
    std::vector<uint8_t> access;
    for (int b : banks) {
        access.push_back(m.banks[b].access);
        Detach(b);
    }
    DetachSystem();
    if (cp != 0)
        Finding("DetachSystem left cp at %d", cp);
    ForgetStaleXmsRecord(0);
    if (AttachSystem(nullptr) != 0)
        Finding("AttachSystem refused the system bank");
    if (cp != 1)
        Finding("AttachSystem left cp at %d", cp);
    for (size_t i = 0; i < banks.size(); i++)
        Attach(banks[i], (mode & (1u << i)) && m.banks[banks[i]].disk_clean ? 2 : access[i]);
}
#endif

// Checkpoint every bank (flush and state files), then "crash": the process
// state is dropped without a detach, and every bank is attached again from
// its state file.
void OpCrash(Reader &in) {
    (void)in;
    std::vector<int> banks = ActiveBanks();
    for (int b : banks) {
        if (m.banks[b].access != 1) {
            cp = static_cast<int8_t>(b);
            ChangeBankAccess(1);
            m.banks[b].access = 1;
        }
    }
    for (int b : banks) {
        cp = static_cast<int8_t>(b);
        FlushPelk();
        DropPins(b);
    }
#ifdef PELK_DEBUG
    cp = 0;
    FlushPelk();
#endif
    SavePelkState(1);
    ReleaseAllBanks();
    ResetLibrary(m.xms);
    const long mark = LogMark();
    for (Obj &o : m.objs) {
        o.bit = false; // the system bank's recovery unlocks every handle
        o.list_bit = false;
    }
#ifdef PELK_DEBUG
    if (AttachSystem(nullptr) != 0)
        Finding("AttachSystem refused the crashed system bank");
    if (LogFrom(mark).find("!!! BANK 0 crashed last usage") == std::string::npos)
        Finding("the crashed system bank came back without the crash notice");
#endif
    for (int b : banks) {
        Attach(b, 1);
        char notice[80];
        snprintf(notice, sizeof notice, "!!! BANK %d crashed last usage", b);
        if (LogFrom(mark).find(notice) == std::string::npos)
            Finding("crashed bank %d came back without the crash notice", b);
    }
    // Banks that were detached before stay detached: their slots are empty now.
}

void SetUpBank(int bank, Reader &in);

void OpRenew(Reader &in) {
    int bank = PickBank(in);
    if (!bank)
        return;
    cp = static_cast<int8_t>(bank);
    std::string swap = pelk[bank]->full_name;
    FreePelk();
    if (pelk[bank])
        Finding("FreePelk left the slot of bank %d set", bank);
    if (Exists(swap))
        Finding("FreePelk left the swap file %s", swap.c_str());
    DropObjects(bank);
    m.banks[bank].active = false;
    SetUpBank(bank, in);
}

// ---- Set-up and teardown ---------------------------------------------------------

void SetUpBank(int bank, Reader &in) {
    BankModel &bm = m.banks[bank];
    uint8_t a = in.U8(), b = in.U8();
    bm = BankModel{};
    bm.block_size = static_cast<uint16_t>(16u << (a % 10));
    bm.n_mem_pages = static_cast<uint16_t>(2 + (a >> 4) % 4);
    bm.n_file_pages = static_cast<int16_t>(b & 7); // 0: the default 100
    bm.bump = static_cast<int16_t>((b >> 3) & 3);  // 0: the default 20
    bm.table = (b & 0x20) != 0;
    if (b & 0x40) {
        snprintf(own_names[bank], sizeof own_names[bank], "bank%d.dat", bank);
        bm.name = own_names[bank];
    }
    memory_pelk *d = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    d->block_size = bm.block_size;
    d->n_mem_pages = bm.n_mem_pages;
    d->n_file_pages = bm.n_file_pages;
    d->bump_file_pages = bm.bump;
    d->swap_file_name = bm.name ? own_names[bank] : nullptr;
#ifdef PELK_DEBUG
    d->compress_flag = bm.table ? 1 : 0;
#endif
    cp = static_cast<int8_t>(bank);
    pelk[bank] = d;
    if (AllocPelk() != 0)
        Finding("AllocPelk of bank %d failed", bank);
    bm.active = true;
    bm.access = 1;
}

void CheckAtEnd() {
    // Every array is looked at once more: locked for it where that is allowed.
    for (size_t i = 0; i < m.objs.size(); i++) {
        Obj &o = m.objs[i];
        if (o.kind != kArray || !m.banks[o.bank].active)
            continue;
        if (o.Hdr()) {
            CheckArrayRecords(o);
            continue;
        }
        if (!CanLock(o) || !Room(o.bank, 3))
            continue;
        o.ptr = static_cast<uint8_t *>(LockPelkAddrs(o.h, 1));
        o.locks = 1;
        if (Table(o.bank))
            o.bit = o.list_bit = true;
        CheckArrayRecords(o);
        UnlockPelkAddrs(o.h);
        o.locks = 0;
        o.ptr = nullptr;
        o.bit = o.list_bit = false;
        o.rec_locks.clear();
    }
}

void TearDown() {
    for (int b = 1; b < 8; b++) {
        if (!pelk[b])
            continue;
        cp = static_cast<int8_t>(b);
        bool attached = pelk[b]->full_name != nullptr;
        std::string swap = attached ? pelk[b]->full_name : "";
        FreePelk();
        if (attached && Exists(swap))
            Finding("FreePelk left the swap file %s", swap.c_str());
    }
#ifdef PELK_DEBUG
    if (pelk[0])
        ClosePelk();
#endif
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    trace = getenv("PELK_FUZZ_TRACE") != nullptr;
    ScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    ClearScratch();
    m = Model{};
    const uint8_t x = in.U8();
    const uint16_t kbs[4] = {0, 200, 400, 600};
    const uint16_t handles[4] = {1, 2, 4, 8};
    m.xms = XmsSettings{(x & 3) != 0, kbs[x & 3], handles[(x >> 2) & 3], false};
    ResetLibrary(m.xms);
    ErrorExitIsAFault();
    if (setjmp(alloc_fail) != 0)
        Finding("heap exhausted (alloc_fail)");
#ifdef PELK_DEBUG
    InitPelk(nullptr);
#endif
    const int nbanks = 1 + (x >> 4) % 3;
    for (int b = 1; b <= nbanks; b++)
        SetUpBank(b, in);
    OpName = "set-up";
    CheckAll();

    typedef void (*Op)(Reader &);
    static const struct {
        Op fn;
        const char *name;
    } kOps[] = {
        {OpChunk, "chunk"},
        {OpChunk, "chunk"},
        {OpLiteral, "literal"},
        {OpResize, "resize"},
        {OpRelease, "release"},
        {OpLock, "lock"},
        {OpUnlock, "unlock"},
        {OpWriteHeld, "write-held"},
        {OpWriteDirect, "write"},
        {OpArray, "array"},
        {OpIndex, "index"},
        {OpIndex, "index"},
        {OpIndexUnlock, "index-unlock"},
        {OpCursor, "cursor"},
        {OpFlush, "flush"},
        {OpSave, "save"},
        {OpReset, "reset"},
        {OpAccess, "access"},
        {OpDetach, "detach"},
        {OpAttach, "attach"},
        {OpCrash, "crash"},
        {OpRenew, "renew"},
#ifdef PELK_DEBUG
        {OpSystemCycle, "system-cycle"},
#endif
    };
    const size_t n_ops = sizeof kOps / sizeof kOps[0];
    int steps = 0;
    while (!in.Empty() && steps++ < 400) {
        const auto &op = kOps[in.U8() % n_ops];
        OpName = op.name;
        if (trace) {
            fprintf(stderr, "op %d %s;", steps, op.name);
            for (int b : ActiveBanks())
                fprintf(stderr, " bank %d locked %d/%u", b, LockedBuffers(b), m.banks[b].n_mem_pages);
            fprintf(stderr, "\n");
        }
        op.fn(in);
        CheckAll();
    }
    OpName = "the end";
    CheckAtEnd();
    TearDown();
    ReleaseAllBanks();
    return 0;
}
