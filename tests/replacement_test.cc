// replacement_test.cc - the replacement scan: the vector pass FreePage uses
// must choose the same victim, leave the same weights and give the same sum
// as the pass one buffer at a time, over random tables of every shape.
#include <gtest/gtest.h>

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

void ExpectSameScanOf(pelk_scan_fn fn, const char *name, const Tables &t, const char *what);

// Every vector pass of this build, and the one FreePage uses, against the
// scalar pass.
void ExpectSameScan(const Tables &t, const char *what) {
    const char *name = "FreePage's";
    for (int i = -1;; i++) {
        pelk_scan_fn fn = i < 0 ? PelkScanBuffers : PelkScanVariant(i, &name);
        if (!fn)
            break;
        ExpectSameScanOf(fn, name, t, what);
    }
}

void ExpectSameScanOf(pelk_scan_fn fn, const char *name, const Tables &t, const char *what) {
    Tables s = t, v = t;
    const uint32_t n = static_cast<uint32_t>(t.wt.size());
    const PelkScan rs = PelkScanScalar(s.wt.data(), s.lk.data(), s.mi.data(), n);
    const PelkScan rv = fn(v.wt.data(), v.lk.data(), v.mi.data(), n);
    SCOPED_TRACE(name);
    ASSERT_EQ(rs.buffer, rv.buffer) << what << ", " << n << " buffers";
    ASSERT_EQ(rs.free_buffer, rv.free_buffer) << what << ", " << n << " buffers";
    if (rs.buffer >= 0 && !rs.free_buffer) {
        ASSERT_EQ(rs.cum_hits, rv.cum_hits) << what << ", " << n << " buffers";
    }
    ASSERT_EQ(s.wt, v.wt) << what << ", " << n << " buffers";
    // Without a free buffer the caller may leave the page numbers out.
    if (!rs.free_buffer) {
        Tables u = t;
        const PelkScan ru = fn(u.wt.data(), u.lk.data(), nullptr, n);
        ASSERT_EQ(rs.buffer, ru.buffer) << what << ", no page numbers, " << n << " buffers";
        ASSERT_EQ(ru.free_buffer, 0) << what << ", no page numbers, " << n << " buffers";
        if (rs.buffer >= 0) {
            ASSERT_EQ(rs.cum_hits, ru.cum_hits) << what << ", no page numbers, " << n << " buffers";
        }
        ASSERT_EQ(s.wt, u.wt) << what << ", no page numbers, " << n << " buffers";
    }
}

// The design's worked cases, on the pass FreePage uses.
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
        // a locked buffer counts in the sum but is neither decayed nor chosen
        {{1, 9, 4}, {1, 0, 0}, {0, 1, 2}, 2, 0, 14, {1, 8, 3}},
        // a free buffer ends the pass: later buffers keep their weights
        {{6, 0, 8, 1}, {0, 1, 0, 0}, {0, 1, 0x7fff, 3}, 2, 1, 0, {5, 0, 10, 1}},
        {{3, 3}, {1, 2}, {0, 1}, -1, 0, 6, {3, 3}},
    };
    for (auto &c : cases) {
        std::vector<uint16_t> wt = c.wt;
        const PelkScan r =
            PelkScanBuffers(wt.data(), c.lk.data(), c.mi.data(), static_cast<uint32_t>(wt.size()));
        EXPECT_EQ(r.buffer, c.buffer);
        EXPECT_EQ(r.free_buffer, c.free_buffer);
        if (!r.free_buffer) {
            EXPECT_EQ(r.cum_hits, c.cum_hits);
        }
        EXPECT_EQ(wt, c.after);
    }
}

// Random tables of 2 to 4095 buffers, with the counts around every vector
// width and the largest ones, whose sum needs 32 bits.
TEST(ReplacementScan, VectorMatchesScalar) {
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
                ExpectSameScan(RandomTables(rng, n, m.weights, m.locked, m.free_share), m.what);
}

// A free buffer placed at every position of a table spanning a few vector
// blocks: the pass stops there in both.
TEST(ReplacementScan, FreeBufferAtEveryPosition) {
    std::mt19937 rng(7);
    for (uint32_t n : {2u, 9u, 40u}) {
        for (uint32_t at = 0; at < n; at++) {
            Tables t = RandomTables(rng, n, 0, 0.2, 0.0);
            t.mi[at] = 0x7fff;
            t.lk[at] = 0;
            ExpectSameScan(t, "one free buffer");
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
    ExpectSameScan(t, "largest sum");
}

} // namespace
