// replacement_test.cc - the replacement scan: every pass this build has (the
// one buffer at a time, each vector pass, the one FreePage uses) must choose
// the victim, leave the weights and give the sum that a plain model of the
// rule written here gives, on the worked cases and over random tables of
// every shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "pelkint.h"

namespace {

struct Tables {
    std::vector<uint16_t> wt, lk, mi;
};

// A bank's tables of n buffers: weights drawn from `weights` (0: any, 1: near
// 0, 2: near 65535, 3: all 65535), a share of locked and of free buffers.
Tables RandomTables(std::mt19937 &rng, uint32_t n, int weights, double locked, double free_share) {
    Tables t;
    t.wt.resize(n);
    t.lk.resize(n);
    t.mi.resize(n);
    std::uniform_real_distribution<double> u(0, 1);
    for (uint32_t b = 0; b < n; b++) {
        switch (weights) {
        case 0:
            t.wt[b] = static_cast<uint16_t>(rng());
            break;
        case 1:
            t.wt[b] = static_cast<uint16_t>(rng() % 3);
            break;
        case 2:
            t.wt[b] = static_cast<uint16_t>(65535 - rng() % 3);
            break;
        default:
            t.wt[b] = 65535;
        }
        t.lk[b] = u(rng) < locked ? static_cast<uint16_t>(1 + rng() % 3) : 0;
        t.mi[b] = u(rng) < free_share ? 0x7fff : static_cast<uint16_t>(rng() % 4096);
    }
    return t;
}

// The rule, stated plainly: the pass ends at the first unlocked free buffer
// (which then weighs 10) or after the last; it sums every weight up to there,
// locked or not; the victim is the first unlocked buffer of least weight;
// the weights of the unlocked buffers before the end drop by one, but not
// below 0.
PelkScan ModelScan(Tables &t) {
    const size_t n = t.wt.size();
    size_t end = 0;
    while (end < n && !(t.lk[end] == 0 && t.mi[end] == 0x7fff))
        end++;
    const bool free_buffer = end < n;
    const size_t summed = free_buffer ? end + 1 : n;
    const uint32_t sum = std::accumulate(t.wt.begin(), t.wt.begin() + static_cast<long>(summed), 0u);
    if (free_buffer) {
        for (size_t b = 0; b < end; b++)
            if (t.lk[b] == 0 && t.wt[b] > 0)
                t.wt[b]--;
        t.wt[end] = 10;
        return PelkScan{static_cast<int32_t>(end), 1, sum};
    }
    int32_t victim = -1;
    for (size_t b = 0; b < n; b++)
        if (t.lk[b] == 0 && (victim < 0 || t.wt[b] < t.wt[static_cast<size_t>(victim)]))
            victim = static_cast<int32_t>(b);
    for (size_t b = 0; b < n; b++)
        if (t.lk[b] == 0 && t.wt[b] > 0)
            t.wt[b]--;
    return PelkScan{victim, 0, sum};
}

struct Pass {
    pelk_scan_fn fn;
    const char *name;
};

// Every pass this build has: the scalar one, each vector one the library
// lists, and the one FreePage uses.
std::vector<Pass> EveryPass() {
    std::vector<Pass> passes = {{PelkScanScalar, "scalar"}, {PelkScanBuffers, "FreePage's"}};
    const char *name = nullptr;
    for (int i = 0; pelk_scan_fn fn = PelkScanVariant(i, &name); i++)
        passes.push_back({fn, name});
    return passes;
}

// Every pass against the model.
void ExpectModelScan(const Tables &t, const char *what) {
    Tables m = t;
    const PelkScan want = ModelScan(m);
    const uint32_t n = static_cast<uint32_t>(t.wt.size());
    for (const Pass &p : EveryPass()) {
        Tables v = t;
        const PelkScan got = p.fn(v.wt.data(), v.lk.data(), v.mi.data(), n);
        SCOPED_TRACE(p.name);
        ASSERT_EQ(got.buffer, want.buffer) << what << ", " << n << " buffers";
        ASSERT_EQ(got.free_buffer, want.free_buffer) << what << ", " << n << " buffers";
        if (!want.free_buffer) {
            ASSERT_EQ(got.cum_hits, want.cum_hits) << what << ", " << n << " buffers";
        }
        ASSERT_EQ(v.wt, m.wt) << what << ", " << n << " buffers";
        // Without a free buffer the caller may leave the page numbers out.
        if (!want.free_buffer) {
            Tables u = t;
            const PelkScan gu = p.fn(u.wt.data(), u.lk.data(), nullptr, n);
            ASSERT_EQ(gu.buffer, want.buffer) << what << ", no page numbers, " << n << " buffers";
            ASSERT_EQ(gu.free_buffer, 0) << what << ", no page numbers, " << n << " buffers";
            ASSERT_EQ(gu.cum_hits, want.cum_hits) << what << ", no page numbers, " << n << " buffers";
            ASSERT_EQ(u.wt, m.wt) << what << ", no page numbers, " << n << " buffers";
        }
    }
}

// The design's worked cases and the edges of the decay, on every pass.
TEST(ReplacementScan, DesignCases) {
    struct Case {
        std::vector<uint16_t> wt, lk, mi;
        int32_t buffer;
        uint8_t free_buffer;
        uint32_t cum_hits;
        std::vector<uint16_t> after;
    } cases[] = {
        {{5, 3, 7, 2}, {0, 0, 0, 0}, {0, 1, 2, 3}, 3, 0, 17, {4, 2, 6, 1}},
        {{0, 4, 4, 4}, {0, 0, 0, 0}, {0, 1, 2, 3}, 0, 0, 12, {0, 3, 3, 3}},
        // weight 1 decays to 0 like any other; 0 stays 0
        {{0, 1, 4, 4}, {0, 0, 0, 0}, {0, 1, 2, 3}, 0, 0, 9, {0, 0, 3, 3}},
        // seventeen of weight 1: whole vector blocks and a tail
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         0,
         0,
         17,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // the largest weight decays too, and the least of them is chosen
        {{65535, 65535, 65534}, {0, 0, 0}, {0, 1, 2}, 2, 0, 196604, {65534, 65534, 65533}},
        // a locked buffer counts in the sum but is neither decayed nor chosen
        {{1, 9, 4}, {1, 0, 0}, {0, 1, 2}, 2, 0, 14, {1, 8, 3}},
        // a free buffer ends the pass: later buffers keep their weights
        {{6, 0, 8, 1}, {0, 1, 0, 0}, {0, 1, 0x7fff, 3}, 2, 1, 0, {5, 0, 10, 1}},
        {{3, 3}, {1, 2}, {0, 1}, -1, 0, 6, {3, 3}},
    };
    for (auto &c : cases) {
        for (const Pass &p : EveryPass()) {
            SCOPED_TRACE(p.name);
            std::vector<uint16_t> wt = c.wt;
            const PelkScan r = p.fn(wt.data(), c.lk.data(), c.mi.data(), static_cast<uint32_t>(wt.size()));
            EXPECT_EQ(r.buffer, c.buffer);
            EXPECT_EQ(r.free_buffer, c.free_buffer);
            if (!r.free_buffer) {
                EXPECT_EQ(r.cum_hits, c.cum_hits);
            }
            EXPECT_EQ(wt, c.after);
        }
    }
}

// Random tables of 2 to 4095 buffers, with the counts around every vector
// width and the largest ones, whose sum needs 32 bits.
TEST(ReplacementScan, EveryPassMatchesTheModel) {
    std::mt19937 rng(1414);
    std::vector<uint32_t> counts;
    for (uint32_t n = 2; n <= 70; n++)
        counts.push_back(n);
    for (uint32_t n : {127u, 128u, 129u, 255u, 256u, 257u, 1000u, 4080u, 4095u})
        counts.push_back(n);
    for (int i = 0; i < 40; i++)
        counts.push_back(2 + rng() % 4094);
    struct Mix {
        int weights;
        double locked, free_share;
        const char *what;
    } mixes[] = {
        {0, 0.0, 0.0, "any weights, nothing locked"},
        {0, 0.3, 0.0, "any weights, some locked"},
        {0, 0.3, 0.002, "any weights, a rare free buffer"},
        {0, 0.9, 0.05, "mostly locked, some free"},
        {0, 1.0, 0.0, "every buffer locked"},
        {1, 0.2, 0.0, "weights near 0"},
        {2, 0.2, 0.0, "weights near 65535"},
        {3, 0.0, 0.0, "every weight 65535"},
        {3, 0.5, 0.0, "every weight 65535, half locked"},
    };
    for (uint32_t n : counts)
        for (const Mix &m : mixes)
            for (int rep = 0; rep < 3; rep++)
                ExpectModelScan(RandomTables(rng, n, m.weights, m.locked, m.free_share), m.what);
}

// A free buffer placed at every position of a table spanning a few vector
// blocks: every pass stops there.
TEST(ReplacementScan, FreeBufferAtEveryPosition) {
    std::mt19937 rng(7);
    for (uint32_t n : {2u, 9u, 40u}) {
        for (uint32_t at = 0; at < n; at++) {
            Tables t = RandomTables(rng, n, 0, 0.2, 0.0);
            t.mi[at] = 0x7fff;
            t.lk[at] = 0;
            ExpectModelScan(t, "one free buffer");
        }
    }
}

// The largest tables at the largest weights: the sum passes 2^16 * 4095.
TEST(ReplacementScan, SumNeedsThirtyTwoBits) {
    Tables t;
    t.wt.assign(4095, 65535);
    t.lk.assign(4095, 0);
    t.mi.assign(4095, 1);
    t.wt[4000] = 65534;
    Tables v = t;
    const PelkScan r = PelkScanBuffers(v.wt.data(), v.lk.data(), v.mi.data(), 4095);
    EXPECT_EQ(r.buffer, 4000);
    EXPECT_EQ(r.cum_hits, 4095u * 65535u - 1u);
    ExpectModelScan(t, "largest sum");
}

} // namespace
