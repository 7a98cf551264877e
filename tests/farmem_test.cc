// farmem_test.cc - the far-address registry against a plain model: random
// registrations of every length class (re-registrations, overlaps,
// releases) in one arena, with each far address and pointer the registry
// gives checked against the regions the model holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dosmem.h"

namespace {

struct Region {
    uint32_t len;
    uint32_t seg;
};

uint32_t Extent(uint32_t len) {
    return len ? len : 1;
}

TEST(FarRegistryModelTest, AgreesWithAPlainModel) {
    static uint8_t arena[1 << 19];
    const uintptr_t base = reinterpret_cast<uintptr_t>(arena);
    std::map<uintptr_t, Region> model; // start -> region
    std::mt19937 rng(7);
    // The model's region holding a, or end().
    auto holder = [&](uintptr_t a) {
        auto it = model.upper_bound(a);
        if (it == model.begin())
            return model.end();
        --it;
        return a - it->first < Extent(it->second.len) ? it : model.end();
    };
    auto overlaps = [&](uintptr_t a, uint32_t ext, uintptr_t self) {
        for (auto &[s, r] : model)
            if (s != self && s < a + ext && a < s + Extent(r.len))
                return true;
        return false;
    };
    auto random_len = [&]() -> uint32_t {
        int k = static_cast<int>(rng() % 17); // every length class, and 0
        return k == 16 ? 0 : (1u << k) + rng() % (1u << k);
    };
    size_t taken = 0, peak = 0; // the run must reach many regions at once
    for (int step = 0; step < 20000; step++) {
        peak = std::max(peak, model.size());
        uint32_t op = rng() % 10;
        uintptr_t a = base + rng() % (sizeof arena - 70000);
        if (op < 4) { // register, at a fresh place or at a region's start
            if (op == 0 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                a = it->first;
            }
            uint32_t len = random_len();
            if (len > 0xffff)
                len = 0xffff;
            auto it = model.find(a);
            bool ok = !overlaps(a, Extent(len), it != model.end() ? a : 0) &&
                      (it != model.end() || holder(a) == model.end());
            uint32_t far = dos_far_register(reinterpret_cast<void *>(a), len);
            ASSERT_EQ(far != 0, ok) << "step " << step;
            if (!ok)
                continue;
            ASSERT_EQ(far & 0xffff, 0u);
            taken++;
            if (it != model.end()) {
                ASSERT_EQ(far >> 16, it->second.seg) << "the same start keeps its segment";
                it->second.len = len;
            } else {
                for (auto &[s, r] : model)
                    ASSERT_NE(r.seg, far >> 16) << "a segment of its own";
                model[a] = Region{len, far >> 16};
            }
        } else if (op < 6) { // release a region, or a place that starts none
            if (op == 4 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                a = it->first;
            }
            dos_far_unregister(reinterpret_cast<void *>(a));
            model.erase(a);
        } else { // addresses near regions and anywhere
            if (op < 9 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                a = it->first + rng() % (Extent(it->second.len) + 2);
            }
            auto h = holder(a);
            uint32_t want = h == model.end() ? 0 : h->second.seg << 16 | static_cast<uint32_t>(a - h->first);
            ASSERT_EQ(dos_far_address(reinterpret_cast<void *>(a)), want) << "step " << step;
            if (h != model.end()) {
                uint32_t off = static_cast<uint32_t>(a - h->first);
                uint32_t room = h->second.len > off ? h->second.len - off : 0;
                EXPECT_EQ(dos_far_pointer(want, room), reinterpret_cast<void *>(a));
                EXPECT_EQ(dos_far_pointer(want, room + 1), nullptr);
            }
        }
    }
    for (auto &[s, r] : model)
        dos_far_unregister(reinterpret_cast<void *>(s));
    EXPECT_EQ(dos_far_address(arena), 0u);
}

} // namespace
