// xmsdrv.cc - the emulated machine's XMS side: the multiplex interrupt 2Fh,
// an XMS 3.0 driver behind a far entry point, and the registry that gives
// conventional-memory buffers 32-bit far addresses.
//
// The emulated machine (defaults, each overridable from the environment on
// first use, or by xms_emu_configure in tests):
//   - an XMS driver is installed                    (PELK_XMS_KB=0: none)
//   - 4096 KB of extended memory for blocks         (PELK_XMS_KB, 1..65535)
//   - 32 extended memory block handles              (PELK_XMS_HANDLES, 1..255)
//   - no VDISK device
// A value that is not a plain decimal number in range is ignored.
//
// Physical layout as the driver reports it:
//
//   00000h-9FFFFh  conventional memory: registered regions, one segment
//                  each (segments 0001h-9FFFh), always at offset 0
//   D0000h-DFFFFh  upper memory: 4096 paragraphs handed out as UMBs
//   100000h        the high memory area (64 KB - 16 bytes)
//   110000h        extended memory: blocks, first fit, in whole KB
//
// Far addresses are exact: seg:off names byte `off` of the region that owns
// `seg` (or of the UMB window), and nothing else; an alias such as
// (seg-1):(off+16) names nothing. A move that names a byte outside a
// registered region or an allocated UMB fails (A4h source, A6h destination)
// and touches no memory.
//
// Choices where the XMS standard leaves room:
//   - the checks of a move run in this order: odd length (A7h), source
//     handle (A3h), source range (A4h), destination handle (A5h),
//     destination range (A6h); overlapping moves copy as if through a
//     temporary; a descriptor that DS:SI does not name in full fails with
//     8Eh (general driver error);
//   - A20 is on while the global enable is set or local enables outnumber
//     local disables; a disable that leaves it on answers 94h; it starts off;
//   - the HMA starts free; /HMAMIN is 0, so 92h never occurs;
//   - zero-KB blocks are allowed (a handle without memory); a new or grown
//     block holds garbage (E5h), as real memory would;
//   - with a VDISK present every function that the standard lets answer 81h
//     does so (01h-0Fh); version and UMB calls still work;
//   - a UMB request of 0 paragraphs fails with B0h.
//
// Where the DOS machine of the DOS tests (DOSBox 0.74's driver, memsize 16,
// umb=false) answers otherwise, each difference is the machine's, not the
// standard's, and the library depends on none of them:
//   - handle values: DOSBox numbers its handles 1, 2, ...; ours start at
//     1000h in steps of 8, so that a made-up handle is refused; handle values
//     are opaque, each driver's own choice;
//   - the HMA: DOSBox offers none (version DX 0; requests and releases answer
//     90h); this machine has one, free (DX 1; 93h for the release of an HMA
//     not held); the library never uses the HMA;
//   - upper memory: DOSBox with umb=false answers 80h (function unknown); this
//     machine hands out UMBs from D000h; the library never uses UMBs;
//   - free memory and handles follow each machine's size: the DOS tests give
//     this machine DOSBox's (PELK_XMS_KB 15296 for memsize 16, 960 for
//     memsize 2; PELK_XMS_HANDLES 49), so those answers match exactly.
// tests/dos/dostest.py compares the two machines' answers call by call and
// lets exactly these differences through.
//
// All state is plain globals and heap blocks owned through raw pointers, so
// nothing here has a static destructor: the library may call the driver from
// exit paths. Nothing aborts when memory is short: the driver answers A0h for
// extended memory it can't have, and a buffer the far-address registry can't
// take gets no far address. The test controls (xmsdrv.h) are in
// xmsemu_controls.cc, reaching the driver through xmsemu.h.
#include "xmsdrv.h"
#include "xmsemu.h"

#include <stdlib.h>
#include <string.h>

namespace {

// ---- Far-address registry -------------------------------------------------
//
// Segment numbers index a table of regions directly (in chunks of 1024
// segments, allocated as segments are first handed out), so a far address
// becomes a pointer in one step. The way back, from a native address to its
// segment, goes through a hash of granules: a region whose length lies in
// [2^k, 2^(k+1)) is entered under every granule of 2^k bytes it touches (at
// most three), and no granule of that size can meet more than two regions of
// that class, since regions never overlap. A lookup asks one granule per
// class in use, so it costs a few probes whatever the number of regions.
// Nothing here aborts: when memory for the tables can't be had, a region
// simply gets no far address (0), and a move naming it fails.

constexpr uint32_t kFirstSeg = 0x0001;
constexpr uint32_t kLastSeg = 0x9fff;
constexpr uint32_t kChunkSegs = 1024;
constexpr uint32_t kChunks = (kLastSeg + kChunkSegs) / kChunkSegs;
constexpr int kClasses = 16; // lengths up to 65535

struct FarRegion {
    uint8_t *p; // null: segment free
    uint32_t len;
};

FarRegion *region_chunks[kChunks];
uint32_t next_seg = kFirstSeg;  // where the next free-segment search starts;
                                // handed out in turn, so a stale far address
                                // does not soon name a new region
uint32_t class_count[kClasses]; // regions of each length class
uint32_t generation;            // changes with every region registered or removed

// One granule of one class: the (at most two) segments whose regions touch it.
struct GranuleSlot {
    uint64_t key; // 0: empty
    uint16_t seg[2];
};
GranuleSlot *slots;
uint32_t slot_mask; // capacity - 1 (a power of two), or 0 before the first table
uint32_t slot_used;

FarRegion *region_at(uint32_t seg) {
    FarRegion *c = region_chunks[seg / kChunkSegs];
    return c ? &c[seg % kChunkSegs] : nullptr;
}

uint32_t extent(uint32_t len) {
    return len ? len : 1;
} // an empty region still owns its first byte
int class_of(uint32_t len) {
    return 31 - __builtin_clz(extent(len));
}
// Key of granule g (address >> k) of class k; never 0.
uint64_t granule_key(uintptr_t g, int k) {
    return (static_cast<uint64_t>(g) << 5) | static_cast<uint64_t>(k + 1);
}
uint32_t slot_hash(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 32);
}

GranuleSlot *find_slot(uint64_t key) {
    if (!slots)
        return nullptr;
    for (uint32_t i = slot_hash(key) & slot_mask;; i = (i + 1) & slot_mask) {
        if (slots[i].key == key)
            return &slots[i];
        if (!slots[i].key)
            return nullptr;
    }
}

void put_slot(GranuleSlot *table, uint32_t mask, const GranuleSlot &s) {
    uint32_t i = slot_hash(s.key) & mask;
    while (table[i].key)
        i = (i + 1) & mask;
    table[i] = s;
}

// Room for `more` new slots at a load of at most one half; false when the
// bigger table can't be had (nothing changed then).
bool reserve_slots(uint32_t more) {
    uint32_t cap = slots ? slot_mask + 1 : 0;
    if (2 * (slot_used + more) <= cap)
        return true;
    uint32_t ncap = cap ? cap : 64;
    while (2 * (slot_used + more) > ncap)
        ncap *= 2;
    GranuleSlot *t = static_cast<GranuleSlot *>(calloc(ncap, sizeof(GranuleSlot)));
    if (!t)
        return false;
    for (uint32_t i = 0; i < cap; i++)
        if (slots[i].key)
            put_slot(t, ncap - 1, slots[i]);
    free(slots);
    slots = t;
    slot_mask = ncap - 1;
    return true;
}

// Removes slot i, moving later members of its probe run back into the gap.
void erase_slot(uint32_t i) {
    uint32_t j = i;
    while (true) {
        j = (j + 1) & slot_mask;
        if (!slots[j].key)
            break;
        uint32_t home = slot_hash(slots[j].key) & slot_mask;
        // slot j may move to i when its home is not in the cyclic range (i, j]
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays)
            continue;
        slots[i] = slots[j];
        i = j;
    }
    slots[i] = GranuleSlot{};
    slot_used--;
}

// Enters (add) or removes segment seg under every granule its region touches.
// Adding needs reserve_slots(3) first and the region to overlap no other.
void index_region(uint32_t seg, const FarRegion &r, bool add) {
    int k = class_of(r.len);
    uintptr_t a = reinterpret_cast<uintptr_t>(r.p);
    for (uintptr_t g = a >> k; g <= (a + extent(r.len) - 1) >> k; g++) {
        uint64_t key = granule_key(g, k);
        GranuleSlot *s = find_slot(key);
        if (add) {
            if (!s) {
                put_slot(slots, slot_mask, GranuleSlot{key, {0, 0}});
                slot_used++;
                s = find_slot(key);
            }
            s->seg[s->seg[0] ? 1 : 0] = static_cast<uint16_t>(seg);
        } else if (s) {
            if (s->seg[1] == seg) {
                s->seg[1] = 0;
            } else if (s->seg[0] == seg) {
                s->seg[0] = s->seg[1];
                s->seg[1] = 0;
            }
            if (!s->seg[0])
                erase_slot(static_cast<uint32_t>(s - slots));
        }
    }
    class_count[k] += add ? 1 : static_cast<uint32_t>(-1);
}

bool region_holds(uint32_t seg, uintptr_t a) {
    const FarRegion *r = region_at(seg);
    uintptr_t start = reinterpret_cast<uintptr_t>(r->p);
    return a >= start && a - start < extent(r->len);
}

// Segment of the region that holds address a, or 0.
uint32_t region_of(uintptr_t a) {
    for (int k = kClasses - 1; k >= 0; k--) {
        if (!class_count[k])
            continue;
        const GranuleSlot *s = find_slot(granule_key(a >> k, k));
        if (!s)
            continue;
        for (uint16_t seg : s->seg)
            if (seg && region_holds(seg, a))
                return seg;
    }
    return 0;
}

// Whether [a, a + ext) meets a region other than segment `self`.
bool overlaps(uintptr_t a, uint32_t ext, uint32_t self) {
    uintptr_t last = a + ext - 1;
    for (int k = 0; k < kClasses; k++) {
        if (!class_count[k])
            continue;
        // A region of this class longer than the range meets it only where
        // it holds one of the range's ends; a shorter one may lie inside.
        bool longer = (1u << k) > ext;
        for (uintptr_t g = a >> k; g <= last >> k; g++) {
            if (longer && g != a >> k && g != last >> k)
                continue;
            const GranuleSlot *s = find_slot(granule_key(g, k));
            if (!s)
                continue;
            for (uint16_t seg : s->seg) {
                if (!seg || seg == self)
                    continue;
                const FarRegion *r = region_at(seg);
                uintptr_t rs = reinterpret_cast<uintptr_t>(r->p);
                if (rs <= last && a <= rs + extent(r->len) - 1)
                    return true;
            }
        }
    }
    return false;
}

// A free segment with its table chunk in place, or 0.
uint32_t take_segment() {
    for (uint32_t n = 0; n < kLastSeg; n++) {
        uint32_t seg = next_seg;
        next_seg = next_seg == kLastSeg ? kFirstSeg : next_seg + 1;
        FarRegion *&c = region_chunks[seg / kChunkSegs];
        if (!c)
            c = static_cast<FarRegion *>(calloc(kChunkSegs, sizeof(FarRegion)));
        if (!c)
            return 0;
        if (!c[seg % kChunkSegs].p)
            return seg;
    }
    return 0;
}

// ---- Settings -------------------------------------------------------------

constexpr XmsSettings kDefaults{true, 4096, 32, false};
constexpr uint32_t kEntry = 0xc8000004u; // C800:0004, the driver's entry point
constexpr uint16_t kHandleBase = 0x1000; // handle of slot i: base + step * i
constexpr uint16_t kHandleStep = 8;
constexpr uint32_t kExtBase = 0x110000; // linear address of extended memory
constexpr uint16_t kUmbSeg = 0xd000;    // first segment of the UMB window
constexpr uint16_t kUmbParas = 0x1000;  // paragraphs in the window
constexpr int kMaxUmbs = 64;
constexpr uint8_t kGarbage = 0xe5;

XmsSettings settings;
bool settings_ready;

// ---- Driver state ---------------------------------------------------------

struct Emb {
    bool used;
    uint8_t locks;
    uint16_t kb;
    uint32_t base_kb; // from the start of extended memory
};

struct Umb {
    bool used;
    uint16_t seg;
    uint16_t paras;
};

Emb embs[255];
uint8_t *xmem;    // settings.kb KB, allocated on the first block, on a cache line
void *xmem_block; // what holds it
bool hma_taken;
bool a20_global;
uint32_t a20_local;
Umb umbs[kMaxUmbs];
uint8_t *umb_mem; // the UMB window, allocated on the first UMB

void driver_reset() {
    free(xmem_block);
    xmem_block = nullptr;
    xmem = nullptr;
    memset(embs, 0, sizeof embs);
    hma_taken = false;
    a20_global = false;
    a20_local = 0;
    memset(umbs, 0, sizeof umbs);
    free(umb_mem);
    umb_mem = nullptr;
}

// A plain decimal number in [lo, hi], or -1.
long parse_env(const char *name, long lo, long hi) {
    const char *s = getenv(name);
    if (!s || !*s)
        return -1;
    long v = 0;
    for (const char *c = s; *c; c++) {
        if (*c < '0' || *c > '9')
            return -1;
        v = v * 10 + (*c - '0');
        if (v > hi)
            return -1;
    }
    return v < lo ? -1 : v;
}

XmsSettings settings_from_env() {
    XmsSettings s = kDefaults;
    long kb = parse_env("PELK_XMS_KB", 0, 65535);
    if (kb == 0) {
        s.installed = false;
        s.kb = 0;
    } else if (kb > 0) {
        s.kb = static_cast<uint16_t>(kb);
    }
    long h = parse_env("PELK_XMS_HANDLES", 1, 255);
    if (h > 0)
        s.handles = static_cast<uint16_t>(h);
    return s;
}

void apply(const XmsSettings &s) {
    settings = s;
    if (settings.handles > 255)
        settings.handles = 255;
    settings_ready = true;
    driver_reset();
}

void ensure_settings() {
    if (!settings_ready)
        apply(settings_from_env());
}

// ---- Extended memory blocks ----------------------------------------------

int emb_slot(uint16_t handle) {
    if (handle < kHandleBase || (handle - kHandleBase) % kHandleStep)
        return -1;
    int i = (handle - kHandleBase) / kHandleStep;
    return (i < settings.handles && embs[i].used) ? i : -1;
}

uint16_t emb_handle(int slot) {
    return static_cast<uint16_t>(kHandleBase + kHandleStep * slot);
}

// Used blocks with memory, sorted by base; `skip` is left out.
int used_ranges(int skip, int *order) {
    int n = 0;
    for (int i = 0; i < settings.handles; i++) {
        if (!embs[i].used || !embs[i].kb || i == skip)
            continue;
        int j = n++;
        while (j > 0 && embs[order[j - 1]].base_kb > embs[i].base_kb) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = i;
    }
    return n;
}

// First gap of at least `kb` KB with block `skip` counted as free; -1 if none.
// Also reports the largest and the total free amounts.
long find_gap(uint32_t kb, int skip, uint32_t *largest, uint32_t *total) {
    int order[255];
    int n = used_ranges(skip, order);
    uint32_t at = 0, big = 0, sum = 0;
    long found = -1;
    for (int k = 0; k <= n; k++) {
        uint32_t end = k < n ? embs[order[k]].base_kb : settings.kb;
        uint32_t gap = end - at;
        if (gap > big)
            big = gap;
        sum += gap;
        if (found < 0 && gap >= kb)
            found = static_cast<long>(at);
        if (k < n)
            at = embs[order[k]].base_kb + embs[order[k]].kb;
    }
    if (largest)
        *largest = big;
    if (total)
        *total = sum;
    return found;
}

bool ensure_xmem() {
    // On a cache line, as page buffers are: a move between addresses of
    // different alignment within a line takes up to twice as long.
    if (!xmem && settings.kb) {
        xmem_block = calloc(static_cast<size_t>(settings.kb) * 1024 + 63, 1);
        if (xmem_block)
            xmem =
                reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(xmem_block) + 63) & ~uintptr_t{63});
    }
    return xmem != nullptr;
}

// ---- Upper memory blocks --------------------------------------------------

// First free paragraph run of at least `paras`; reports the largest run.
long umb_gap(uint16_t paras, uint16_t *largest) {
    uint32_t at = kUmbSeg, big = 0;
    long found = -1;
    while (true) {
        // next used UMB at or after `at`
        uint32_t next = kUmbSeg + kUmbParas;
        int hit = -1;
        for (int i = 0; i < kMaxUmbs; i++)
            if (umbs[i].used && umbs[i].seg >= at && umbs[i].seg < next) {
                next = umbs[i].seg;
                hit = i;
            }
        uint32_t gap = next - at;
        if (gap > big)
            big = gap;
        if (found < 0 && paras && gap >= paras)
            found = static_cast<long>(at);
        if (hit < 0)
            break;
        at = umbs[hit].seg + umbs[hit].paras;
    }
    *largest = static_cast<uint16_t>(big > 0xffff ? 0xffff : big);
    return found;
}

// Native pointer for a conventional-memory far address and length, or null.
uint8_t *conventional(uint32_t far, uint32_t len) {
    uint16_t seg = static_cast<uint16_t>(far >> 16);
    if (seg >= kUmbSeg && seg < kUmbSeg + kUmbParas) {
        uint32_t lin = seg * 16u + (far & 0xffff);
        for (int i = 0; i < kMaxUmbs; i++) {
            if (!umbs[i].used)
                continue;
            uint32_t lo = umbs[i].seg * 16u, hi = lo + umbs[i].paras * 16u;
            if (lin >= lo && lin <= hi && len <= hi - lin)
                return umb_mem + (lin - kUmbSeg * 16u);
        }
        return nullptr;
    }
    return static_cast<uint8_t *>(dos_far_pointer(far, len));
}

uint32_t rd32(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
uint16_t rd16(const uint8_t *b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// One side of a move: native pointer, or null with the error code set.
uint8_t *move_side(uint16_t handle, uint32_t offset, uint32_t len, uint8_t bad_handle, uint8_t bad_offset,
                   uint8_t *err) {
    if (handle == 0) {
        uint8_t *p = conventional(offset, len);
        if (!p)
            *err = bad_offset;
        return p;
    }
    int i = emb_slot(handle);
    if (i < 0) {
        *err = bad_handle;
        return nullptr;
    }
    uint32_t size = embs[i].kb * 1024u;
    if (offset > size || len > size - offset) {
        *err = bad_offset;
        return nullptr;
    }
    return xmem + embs[i].base_kb * 1024u + offset;
}

// ---- The driver -----------------------------------------------------------

bool a20_on() {
    return a20_global || a20_local > 0;
}

void driver(DosRegs *r) {
    uint8_t fn = static_cast<uint8_t>(r->ax >> 8);
    auto ok = [r] { r->ax = 1; };
    auto fail = [r](uint8_t code) {
        r->ax = 0;
        r->bx = static_cast<uint16_t>((r->bx & 0xff00) | code);
    };
    if (settings.vdisk && fn >= 0x01 && fn <= 0x0f)
        return fail(0x81);

    switch (fn) {
    case 0x00: // get version
        r->ax = 0x0300;
        r->bx = 0x0301; // internal revision, as the DOS machine the tests compare with reports
        r->dx = 1;      // the HMA exists
        return;
    case 0x01: // request HMA
        if (hma_taken)
            return fail(0x91);
        hma_taken = true;
        return ok();
    case 0x02: // release HMA
        if (!hma_taken)
            return fail(0x93);
        hma_taken = false;
        return ok();
    case 0x03: // global enable A20
        a20_global = true;
        return ok();
    case 0x04: // global disable A20
        a20_global = false;
        return a20_on() ? fail(0x94) : ok();
    case 0x05: // local enable A20
        a20_local++;
        return ok();
    case 0x06: // local disable A20
        if (a20_local)
            a20_local--;
        return a20_on() ? fail(0x94) : ok();
    case 0x07: // query A20
        r->ax = a20_on() ? 1 : 0;
        r->bx = static_cast<uint16_t>(r->bx & 0xff00);
        return;
    case 0x08: { // query free extended memory
        uint32_t largest, total;
        find_gap(0, -1, &largest, &total);
        r->dx = static_cast<uint16_t>(total);
        if (total == 0) {
            fail(0xa0);
            return;
        }
        r->ax = static_cast<uint16_t>(largest);
        r->bx = static_cast<uint16_t>(r->bx & 0xff00);
        return;
    }
    case 0x09: { // allocate extended memory block
        int slot = -1;
        for (int i = 0; i < settings.handles && slot < 0; i++)
            if (!embs[i].used)
                slot = i;
        if (slot < 0) {
            r->dx = 0;
            return fail(0xa1);
        }
        long base = find_gap(r->dx, -1, nullptr, nullptr);
        if (base < 0 || (r->dx && !ensure_xmem())) {
            r->dx = 0;
            return fail(0xa0);
        }
        Emb &e = embs[slot];
        e = Emb{true, 0, r->dx, r->dx ? static_cast<uint32_t>(base) : 0};
        if (e.kb && xmsemu::fill_new)
            memset(xmem + e.base_kb * 1024u, kGarbage, e.kb * 1024u);
        r->dx = emb_handle(slot);
        return ok();
    }
    case 0x0a: { // free extended memory block
        int i = emb_slot(r->dx);
        if (i < 0)
            return fail(0xa2);
        if (embs[i].locks)
            return fail(0xab);
        embs[i] = Emb{};
        return ok();
    }
    case 0x0b: { // move extended memory block
        const uint8_t *d = conventional(static_cast<uint32_t>(r->ds) << 16 | r->si, 16);
        if (!d)
            return fail(0x8e);
        uint32_t len = rd32(d);
        uint16_t sh = rd16(d + 4), dh = rd16(d + 10);
        uint32_t so = rd32(d + 6), dof = rd32(d + 12);
        if (len & 1)
            return fail(0xa7);
        uint8_t err = 0;
        uint8_t *src = move_side(sh, so, len, 0xa3, 0xa4, &err);
        if (!src)
            return fail(err);
        uint8_t *dst = move_side(dh, dof, len, 0xa5, 0xa6, &err);
        if (!dst)
            return fail(err);
        if (xmsemu::move_fault) {
            uint8_t code = xmsemu::move_fault(sh, dh);
            if (code)
                return fail(code);
        }
        memmove(dst, src, len);
        return ok();
    }
    case 0x0c: { // lock extended memory block
        int i = emb_slot(r->dx);
        if (i < 0)
            return fail(0xa2);
        if (embs[i].locks == 0xff)
            return fail(0xac);
        embs[i].locks++;
        uint32_t lin = kExtBase + embs[i].base_kb * 1024u;
        r->dx = static_cast<uint16_t>(lin >> 16);
        r->bx = static_cast<uint16_t>(lin);
        return ok();
    }
    case 0x0d: { // unlock extended memory block
        int i = emb_slot(r->dx);
        if (i < 0)
            return fail(0xa2);
        if (!embs[i].locks)
            return fail(0xaa);
        embs[i].locks--;
        return ok();
    }
    case 0x0e: { // get handle information
        int i = emb_slot(r->dx);
        if (i < 0)
            return fail(0xa2);
        int free_handles = 0;
        for (int k = 0; k < settings.handles; k++)
            if (!embs[k].used)
                free_handles++;
        r->bx = static_cast<uint16_t>(embs[i].locks << 8 | free_handles);
        r->dx = embs[i].kb;
        return ok();
    }
    case 0x0f: { // reallocate extended memory block
        int i = emb_slot(r->dx);
        if (i < 0)
            return fail(0xa2);
        Emb &e = embs[i];
        if (e.locks)
            return fail(0xab);
        uint16_t nkb = r->bx;
        if (nkb <= e.kb) {
            e.kb = nkb;
            return ok();
        }
        // Grow in place when the space after the block is free, else move.
        int order[255];
        int n = used_ranges(i, order);
        uint32_t limit = settings.kb;
        for (int k = 0; k < n; k++)
            if (embs[order[k]].base_kb >= e.base_kb + e.kb) {
                limit = embs[order[k]].base_kb;
                break;
            }
        uint32_t base = e.base_kb;
        if (!e.kb || base + nkb > limit) {
            long gap = find_gap(nkb, i, nullptr, nullptr);
            if (gap < 0 || !ensure_xmem())
                return fail(0xa0);
            base = static_cast<uint32_t>(gap);
        }
        if (e.kb)
            memmove(xmem + base * 1024u, xmem + e.base_kb * 1024u, e.kb * 1024u);
        if (xmsemu::fill_new)
            memset(xmem + base * 1024u + e.kb * 1024u, kGarbage, (nkb - e.kb) * 1024u);
        e.base_kb = base;
        e.kb = nkb;
        return ok();
    }
    case 0x10: { // request upper memory block
        uint16_t largest;
        long seg = umb_gap(r->dx, &largest);
        int slot = -1;
        for (int i = 0; i < kMaxUmbs && slot < 0; i++)
            if (!umbs[i].used)
                slot = i;
        if (seg < 0 || slot < 0) {
            r->dx = slot < 0 ? 0 : largest;
            return fail(r->dx ? 0xb0 : 0xb1);
        }
        if (!umb_mem)
            umb_mem = static_cast<uint8_t *>(calloc(kUmbParas, 16));
        if (!umb_mem) {
            r->dx = 0;
            return fail(0xb1);
        }
        umbs[slot] = Umb{true, static_cast<uint16_t>(seg), r->dx};
        r->bx = static_cast<uint16_t>(seg);
        return ok();
    }
    case 0x11: // release upper memory block
        for (int i = 0; i < kMaxUmbs; i++)
            if (umbs[i].used && umbs[i].seg == r->dx) {
                umbs[i] = Umb{};
                return ok();
            }
        return fail(0xb2);
    default:
        return fail(0x80);
    }
}

} // namespace

// ---- Shared with the test controls --------------------------------------

namespace xmsemu {

bool fill_new;

xms_script_fn script;
uint8_t script_al;
xms_move_fault_fn move_fault;

void Apply(const XmsSettings &s) {
    apply(s);
}
XmsSettings FromEnvironment() {
    return settings_from_env();
}

XmsSettings Current() {
    ensure_settings();
    return settings;
}

unsigned BlocksInUse() {
    ensure_settings();
    unsigned n = 0;
    for (int i = 0; i < settings.handles; i++)
        if (embs[i].used)
            n++;
    return n;
}

} // namespace xmsemu

// ---- Public interface -----------------------------------------------------

uint32_t dos_far_register(void *p, uint32_t len) {
    if (!p || len > 0xffff)
        return 0;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a + extent(len) - 1 < a)
        return 0; // wraps around the address space
    uint32_t seg = region_of(a);
    if (seg && reinterpret_cast<uintptr_t>(region_at(seg)->p) != a)
        return 0; // inside another region
    // Overlapping another region would make addresses ambiguous.
    if (overlaps(a, extent(len), seg))
        return 0;
    if (!reserve_slots(3))
        return 0;
    if (seg) { // the same start again: new length, same segment
        index_region(seg, *region_at(seg), false);
    } else {
        seg = take_segment();
        if (!seg)
            return 0;
    }
    FarRegion *r = region_at(seg);
    *r = FarRegion{static_cast<uint8_t *>(p), len};
    index_region(seg, *r, true);
    generation++;
    return seg << 16;
}

uint32_t dos_far_generation(void) {
    return generation;
}

// Memory is never short on this host.
uint32_t dos_heap_room(void) {
    return 0xffffffffu;
}

uint32_t dos_memory_given(void) {
    return 0xffffffffu;
}

void dos_far_unregister(void *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uint32_t seg = p ? region_of(a) : 0;
    if (!seg)
        return;
    FarRegion *r = region_at(seg);
    if (reinterpret_cast<uintptr_t>(r->p) != a)
        return;
    index_region(seg, *r, false);
    *r = FarRegion{};
    generation++;
}

uint32_t dos_far_address(const void *p) {
    if (!p)
        return 0;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uint32_t seg = region_of(a);
    if (!seg)
        return 0;
    uintptr_t start = reinterpret_cast<uintptr_t>(region_at(seg)->p);
    return seg << 16 | static_cast<uint32_t>(a - start);
}

void *dos_far_pointer(uint32_t far, uint32_t len) {
    uint32_t seg = far >> 16, off = far & 0xffff;
    if (seg < kFirstSeg || seg > kLastSeg)
        return nullptr;
    const FarRegion *r = region_at(seg);
    if (!r || !r->p || off > r->len || len > r->len - off)
        return nullptr;
    return r->p + off;
}

void dos_int2f(DosRegs *r) {
    ensure_settings();
    bool present = xmsemu::script ? true : settings.installed;
    if (r->ax == 0x4300) {
        if (xmsemu::script)
            r->ax = static_cast<uint16_t>((r->ax & 0xff00) | xmsemu::script_al);
        else if (present)
            r->ax = static_cast<uint16_t>((r->ax & 0xff00) | 0x80);
    } else if (r->ax == 0x4310 && present) {
        r->es = static_cast<uint16_t>(kEntry >> 16);
        r->bx = static_cast<uint16_t>(kEntry);
    }
}

void dos_call_far(uint32_t entry, DosRegs *r) {
    ensure_settings();
    if (entry == kEntry && xmsemu::script)
        return xmsemu::script(r);
    if (entry == kEntry && settings.installed)
        return driver(r);
    r->ax = 0;
    r->bx = static_cast<uint16_t>((r->bx & 0xff00) | 0x80);
}
