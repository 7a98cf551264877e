// coreutil.cc - helpers for the tests of the paged store core.
#include "coreutil.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>

// Gives each core test fresh library globals with cp at 1, and supplies helpers to inject buffer
// failures and inspect banks. The globals are reset before the base fixture starts; teardown
// switches injection off, then frees the banks, and only then runs the base teardown. Injection
// works through the pelk_heap_fails hook, which shares its set and counter with
// FailBufferAllocations.
void CoreTest::SetUp() {
    ResetLibraryGlobals();
    PelkTest::SetUp();
#ifdef PELK_DEBUG
    InitPelk(nullptr);
#endif
    cp = 1;
}

void CoreTest::TearDown() {
    FailBufferAllocations({});
    FreeAllBanks();
    PelkTest::TearDown();
}

void FreeAllBanks() {
    for (int i = 7; i >= 1; i--)
        if (pelk[i]) {
            // FreePelk works on the bank in cp, so cp must be set for each one.
            cp = static_cast<int8_t>(i);
            FreePelk();
        }
#ifdef PELK_DEBUG
    if (pelk[0])
        ClosePelk();
#endif
    cp = 1;
}

std::string Lit(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

void StdoutToStderr() {
    // Pending text must go to the old stdout before the descriptor changes.
    fflush(stdout);
    dup2(2, 1);
}

namespace {
std::set<int> failing;
int buffer_requests;

// Requests of other kinds pass uncounted. After FailBufferAllocations({1}) the first buffer
// request succeeds and the second fails.
int FailChosen(int kind, size_t) {
    if (kind != PELK_HEAP_BUFFER)
        return 0;
    return failing.count(buffer_requests++) ? 1 : 0;
}
} // namespace

void FailBufferAllocations(const std::vector<int> &which) {
    failing = std::set<int>(which.begin(), which.end());
    buffer_requests = 0;
    pelk_heap_fails = which.empty() ? nullptr : FailChosen;
}

int BufferOf(const memory_pelk *bank, int page) {
    uint16_t e = bank->file_page_list[page];
    return (e & PELK_PAGE_OUT) ? -1 : (e & PELK_PAGE_SLOT);
}

std::string CheckAllBanks() {
    for (int i = 0; i < 8; i++) {
        if (!pelk[i] || !pelk[i]->full_name)
            continue;
        if (const char *why = PelkCheckBank(pelk[i]))
            return "bank " + std::to_string(i) + ": " + why;
    }
    return "";
}

#ifdef PELK_DEBUG
HandleList Entry(uint32_t n) {
    HandleList e;
    memcpy(&e, LocateHandle(n), sizeof e);
    return e;
}

TableCheck CheckLiveTable() {
    TableCheck out;
    if (!pelk[0])
        return out;
    const memory_pelk *sys = pelk[0];
    // Index 0xfff means no page yet; index 2 gives 3 pages, hence a limit of 768 entries.
    const uint32_t pages = sys->next.index == 0xfff ? 0 : sys->next.index + 1u;
    std::vector<uint8_t> marks(handle_count / 8 + 1);
    std::vector<uint32_t> chain(handle_count + 1);
    uint32_t links = 0;
    PelkReader rd = PelkLiveReader();
    PelkCheckHandleTable(&rd, handle_first_free, handle_count, top_handle, pages * 256, marks.data(),
                         chain.data(), static_cast<uint32_t>(chain.size()), &links);
    out.problem = rd.first;
    // The min keeps resize from growing the chain if links exceeds its length.
    chain.resize(std::min<size_t>(links, chain.size()));
    out.chain = std::move(chain);
    return out;
}
#endif
