// xmsdrv.cc - the emulated machine's XMS side: an XMS 3.0 driver behind a
// far entry point, which this host's interrupt 2Fh and far calls
// (dosint.cc) reach, over the conventional-memory buffers that the far
// address registry (dosmem.cc) names.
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
//   00000h-9FFFFh  conventional memory: regions registered in dosmem.cc,
//                  one segment each (segments 0001h-9FFFh), at offset 0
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
// extended memory it can't have. The test controls (xmsdrv.h) are in
// xmsemu_controls.cc, reaching the driver through xmsemu.h.
#include "xmsdrv.h"
#include "xmsemu.h"

#include <stdlib.h>
#include <string.h>

namespace {

// ---- Settings -------------------------------------------------------------

constexpr XmsSettings kDefaults{true, 4096, 32, false};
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

void Driver(DosRegs *r) {
    driver(r);
}

bool Installed() {
    ensure_settings();
    return settings.installed;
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
