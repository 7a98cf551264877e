// core_random_test.cc - thousands of mixed core operations (chunks, literals,
// writes, resizes, releases, arrays, held locks, flushes and resets) on banks
// with two to four page buffers, checked byte for byte against a plain
// in-memory model, with the page-table invariants (and, in the debug
// configuration, the handle table's free chain) checked after every step.
#include <string.h>

#include <map>
#include <random>

#include "coreutil.h"

namespace {

struct ChunkModel {
    uint32_t h;
    std::vector<uint8_t> bytes; // what the chunk's first bytes must hold
};

struct ArrayModel {
    uint32_t h;
    int16_t size;
    uint32_t nitems;
    std::map<uint32_t, std::vector<uint8_t>> records; // records never written read as zeros
};

struct BankModel {
    int id;
    uint16_t block;
    uint16_t buffers;
    uint8_t compress;
    bool arrays;  // has room for an array's header, list and data page
    bool holding; // may keep one chunk locked across steps
    std::vector<ChunkModel> chunks;
    std::vector<ArrayModel> vls;
    int held = -1; // index into chunks of the chunk kept locked
    const uint8_t *held_ptr = nullptr;
};

class CoreRandom : public CoreTest {
  protected:
    std::mt19937 rng{20240611u};
    std::vector<BankModel> banks;
    int step = 0;

    int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool Table(const BankModel &m) const {
#ifdef PELK_DEBUG
        return m.compress != 0;
#else
        (void)m;
        return false;
#endif
    }
    static uint16_t Even(int n) {
        return static_cast<uint16_t>(n + 1 - (n - 1) % 2);
    }

    void Fill(uint8_t *p, std::vector<uint8_t> &model, size_t from, size_t n) {
        for (size_t i = from; i < from + n; i++)
            p[i] = model[i] = static_cast<uint8_t>(rng());
    }

    void ExpectChunk(const BankModel &m, const ChunkModel &c) {
        const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(c.h, 0));
        ASSERT_EQ(memcmp(p, c.bytes.data(), c.bytes.size()), 0) << "step " << step << " bank " << m.id;
        ASSERT_EQ(CheckHandle(c.h), 1);
    }

    void ExpectArray(const ArrayModel &a) {
        VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(a.h, 1));
        ASSERT_EQ(+hdr->nitems, a.nitems) << "step " << step;
        for (uint32_t i = 0; i <= a.nitems && i < 400; i += 1 + static_cast<uint32_t>(Pick(3))) {
            const uint8_t *r = static_cast<const uint8_t *>(IndexPelk(hdr, i, 0));
            ASSERT_NE(r, nullptr);
            auto it = a.records.find(i);
            std::vector<uint8_t> want = it == a.records.end() ? std::vector<uint8_t>(a.size, 0) : it->second;
            ASSERT_EQ(memcmp(r, want.data(), want.size()), 0) << "step " << step << " record " << i;
        }
        UnlockPelkAddrs(a.h);
    }

    void ExpectAll() {
        for (BankModel &m : banks) {
            for (const ChunkModel &c : m.chunks)
                ExpectChunk(m, c);
            for (const ArrayModel &a : m.vls)
                ExpectArray(a);
        }
    }

    void ExpectSound() {
        ASSERT_EQ(CheckAllBanks(), "") << "step " << step;
#ifdef PELK_DEBUG
        ASSERT_EQ(CheckLiveTable().problem, "") << "step " << step;
#endif
        for (BankModel &m : banks)
            if (m.held >= 0) {
                const ChunkModel &c = m.chunks[m.held];
                ASSERT_EQ(memcmp(m.held_ptr, c.bytes.data(), c.bytes.size()), 0)
                    << "a locked page moved, step " << step;
            }
    }

    void Forget(BankModel &m, int i) {
        if (m.held == i)
            m.held = -1;
        if (m.held > i)
            m.held--;
        m.chunks.erase(m.chunks.begin() + i);
    }

    void NewChunk(BankModel &m) {
        int len = Pick(m.block / 2 + 1);
        uint32_t h = GetPelkChunk(static_cast<int16_t>(len));
        ChunkModel c{h, std::vector<uint8_t>(Even(len))};
        uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(h, 0));
        for (uint8_t b : std::vector<uint8_t>(p, p + c.bytes.size()))
            ASSERT_EQ(b, 0) << "a new chunk reads zeros";
        Fill(p, c.bytes, 0, static_cast<size_t>(Pick(static_cast<int>(c.bytes.size()) + 1)));
        m.chunks.push_back(c);
    }

    void NewLiteral(BankModel &m) {
        std::string s(static_cast<size_t>(Pick(std::min(60, m.block - 1))), ' ');
        for (char &ch : s)
            ch = static_cast<char>('a' + Pick(26));
        uint32_t h = AddPelkLiteral(s.c_str());
        ChunkModel c{h, std::vector<uint8_t>(Even(static_cast<int>(s.size()) + 1), 0)};
        memcpy(c.bytes.data(), s.c_str(), s.size());
        m.chunks.push_back(c);
    }

    void Rewrite(BankModel &m) {
        ChunkModel &c = m.chunks[Pick(static_cast<int>(m.chunks.size()))];
        uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(c.h, 0));
        size_t from = static_cast<size_t>(Pick(static_cast<int>(c.bytes.size())));
        Fill(p, c.bytes, from, static_cast<size_t>(Pick(static_cast<int>(c.bytes.size() - from) + 1)));
    }

    void Resize(BankModel &m) {
        int i = Pick(static_cast<int>(m.chunks.size()));
        if (i == m.held)
            return; // a held table handle cannot be locked again
        ChunkModel &c = m.chunks[i];
        int nsize = std::min<int>(m.block, static_cast<int>(c.bytes.size()) + 1 + Pick(m.block / 2));
        int8_t before = cp;
        cp = static_cast<int8_t>(m.id == 1 ? 2 : 1); // the chunk's bank need not be current
        uint32_t n =
            ResizePelkChunk(c.h, static_cast<uint16_t>(c.bytes.size()), static_cast<uint16_t>(nsize));
        ASSERT_EQ(cp, m.id == 1 ? 2 : 1);
        cp = before;
        ASSERT_EQ(GetHandleID(n), m.id);
        if (n == c.h)
            return; // a recorded length already large enough
        c.h = n;
        c.bytes.resize(Even(nsize), 0);
    }

    void Release(BankModel &m) {
        int i = Pick(static_cast<int>(m.chunks.size()));
        if (i == m.held)
            return;
        if (Table(m))
            ReleaseHandle(m.chunks[i].h);
        Forget(m, i); // with direct handles the space is only dropped
    }

    void Hold(BankModel &m) {
        if (m.held >= 0) {
            UnlockPelkAddrs(m.chunks[m.held].h);
            m.held = -1;
            return;
        }
        m.held = Pick(static_cast<int>(m.chunks.size()));
        m.held_ptr = static_cast<const uint8_t *>(LockPelkAddrs(m.chunks[m.held].h, 1));
    }

    void NewArray(BankModel &m) {
        ArrayModel a{0, static_cast<int16_t>(1 + Pick(8)), static_cast<uint32_t>(Pick(41)), {}};
        a.h = GetVlarray(a.nitems, a.size);
        m.vls.push_back(a);
    }

    void UseArray(BankModel &m) {
        ArrayModel &a = m.vls[Pick(static_cast<int>(m.vls.size()))];
        VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(a.h, 1));
        for (int k = 0, n = 1 + Pick(6); k < n; k++) {
            uint32_t idx =
                static_cast<uint32_t>(Pick(static_cast<int>(std::min<uint32_t>(2 * a.nitems + 3, 400))));
            bool reachable = idx <= 2 * a.nitems;
            int how = Pick(3);
            if (how == 2) { // through the cursor
                hdr->current = idx | (Pick(2) ? 0x10000u : 0u);
                std::vector<uint8_t> rec(a.size);
                for (uint8_t &b : rec)
                    b = static_cast<uint8_t>(rng());
                if (!reachable)
                    continue; // the debug configuration would end the program
                ASSERT_EQ(VlarrayPut(hdr, rec.data()), 0);
                a.records[idx] = rec;
                std::vector<uint8_t> back(a.size);
                ASSERT_EQ(VlarrayGet(hdr, back.data()), 0);
                ASSERT_EQ(back, rec);
            } else {
                uint8_t *r = static_cast<uint8_t *>(IndexPelk(hdr, idx, static_cast<uint8_t>(how)));
                ASSERT_EQ(r != nullptr, reachable) << "step " << step << " index " << idx;
                if (!r)
                    continue;
                std::vector<uint8_t> rec(a.size);
                for (int b = 0; b < a.size; b++)
                    r[b] = rec[b] = static_cast<uint8_t>(rng());
                a.records[idx] = rec;
                if (how == 1)
                    IndexPelkUnlock(hdr, idx);
            }
            if (idx > a.nitems)
                a.nitems *= 2;
            ASSERT_EQ(+hdr->nitems, a.nitems);
        }
        UnlockPelkAddrs(a.h);
    }

    void ReleaseArray(BankModel &m) {
        int i = Pick(static_cast<int>(m.vls.size()));
        ReleaseHandle(m.vls[i].h);
        m.vls.erase(m.vls.begin() + i);
    }

    void Flush(BankModel &m) {
        FlushPelk();
        if (m.held >= 0) {
            UnlockPelkAddrs(m.chunks[m.held].h); // clears the lock bit; the page is out
            m.held = -1;
        }
    }

    void HoldAny(BankModel &m) {
        if (m.chunks.empty())
            return;
        m.held = Pick(static_cast<int>(m.chunks.size()));
        m.held_ptr = static_cast<const uint8_t *>(LockPelkAddrs(m.chunks[m.held].h, 1));
    }

    void LetGo(BankModel &m) {
        if (m.held >= 0)
            UnlockPelkAddrs(m.chunks[m.held].h);
        m.held = -1;
    }

    // A look with every bank read-only (the system bank too): reads of
    // everything, records never written included, while evicted pages are
    // dropped rather than written back, and then every bank writable again.
    // Held locks cross the system bank's switches both ways, and change
    // hands a few times while it is read-only, with reads between them that
    // evict (drop) its table pages.
    void ReadOnlyLook() {
        for (BankModel &m : banks) {
            cp = static_cast<int8_t>(m.id);
            LetGo(m);
            ChangeBankAccess(2);
            HoldAny(m);
        }
#ifdef PELK_DEBUG
        cp = 0;
        ChangeBankAccess(2);
#endif
        for (int round = 0; round < 3; round++) {
            ExpectAll();
            ExpectSound();
            for (BankModel &m : banks) {
                cp = static_cast<int8_t>(m.id);
                LetGo(m);
                HoldAny(m);
            }
        }
        ExpectAll();
        ExpectSound();
#ifdef PELK_DEBUG
        cp = 0;
        ChangeBankAccess(1);
#endif
        for (BankModel &m : banks) {
            cp = static_cast<int8_t>(m.id);
            LetGo(m);
            ChangeBankAccess(1);
        }
    }

    void Reset(BankModel &m) {
        ResetPelk();
        m.held = -1;
        m.chunks.clear();
        m.vls.clear();
    }

    void Step() {
        BankModel &m = banks[Pick(static_cast<int>(banks.size()))];
        cp = static_cast<int8_t>(m.id);
        const bool any = !m.chunks.empty();
        int op = Pick(100);
        if (op < 20 || !any)
            NewChunk(m);
        else if (op < 30)
            NewLiteral(m);
        else if (op < 32) {
            // Now and then many at once, so that the handle table spans
            // more pages than its buffers.
            if (m.block >= 256)
                for (int k = Pick(600); k > 0; k--)
                    NewLiteral(m);
        } else if (op < 45)
            Rewrite(m);
        else if (op < 55)
            Resize(m);
        else if (op < 63)
            Release(m);
        else if (op < 70) {
            if (m.holding)
                Hold(m);
        } else if (op < 74) {
            if (m.arrays)
                NewArray(m);
        } else if (op < 90) {
            if (m.arrays && !m.vls.empty())
                UseArray(m);
        } else if (op < 93) {
            if (Table(m) && !m.vls.empty())
                ReleaseArray(m);
        } else if (op < 96)
            Flush(m);
        else if (op < 97) {
            ReadOnlyLook();
            cp = static_cast<int8_t>(m.id);
        } else if (op < 98) {
            if (m.held >= 0)
                ExpectChunk(m, m.chunks[m.held]);
        } else
            Reset(m);
        ASSERT_EQ(cp, m.id) << "step " << step;
    }
};

TEST_F(CoreRandom, MixedOperationsMatchAPlainModel) {
    banks = {
        {1, 64, 2, 1, false, false, {}, {}},
        {2, 128, 3, 0, false, true, {}, {}},
        {3, 256, 4, 1, true, true, {}, {}},
    };
    for (const BankModel &m : banks)
        NewBank(m.id, m.block, m.buffers, m.compress);
#ifdef PELK_DEBUG
    // Few buffers for the handle table too, so that its pages are evicted
    // (read-only: dropped) while the table handles in them are locked.
    pelk[0]->n_mem_pages = 6;

#endif
    for (step = 0; step < 4000; step++) {
        Step();
        if (HasFatalFailure())
            return;
        ExpectSound();
        if (HasFatalFailure())
            return;
        if (step % 97 == 0)
            ExpectAll();
        if (HasFatalFailure())
            return;
    }
    ExpectAll();
    size_t live = 0;
    for (const BankModel &m : banks)
        live += m.chunks.size() + m.vls.size();
    EXPECT_GT(live, 10u) << "the run kept a useful amount of data alive";
    for (const BankModel &m : banks)
        EXPECT_GT(pelk[m.id]->top_write, 0) << "bank " << m.id << " paged";
#ifdef PELK_DEBUG
    EXPECT_GT(pelk[0]->top_write, 2) << "the handle table paged";
#endif
}

} // namespace
