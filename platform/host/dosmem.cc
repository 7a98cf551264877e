// dosmem.cc - this host's far addresses: a registry that gives
// conventional-memory buffers 32-bit far addresses, one segment per region
// (segments 0001h-9FFFh), always at offset 0, as the emulated XMS driver
// (xmsdrv.cc) reads them in a move descriptor; and the conventional memory
// a run may take, never short here.
//
// Far addresses are exact: seg:off names byte `off` of the region that owns
// `seg`, and nothing else; an alias such as (seg-1):(off+16) names nothing.
// All state is plain globals and heap blocks owned through raw pointers, so
// nothing here has a static destructor: the library may look far addresses
// up from exit paths.
#include "dosmem.h"

#include <stdlib.h>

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

} // namespace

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
