// coreutil.cc - helpers for the tests of the paged store core.
#include "coreutil.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <set>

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
    fflush(stdout);
    dup2(2, 1);
}

namespace {
std::set<int> failing;
int buffer_requests;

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

std::vector<uint32_t> FreeChain() {
    std::vector<uint32_t> out;
    for (uint32_t n = handle_first_free; n != PELK_FREE_END && out.size() <= handle_count + 1;
         n = Entry(n).free)
        out.push_back(n);
    return out;
}

std::string CheckHandleTable() {
    if (!pelk[0])
        return "";
    std::set<uint32_t> seen;
    uint32_t n = handle_first_free;
    while (n != PELK_FREE_END) {
        if (n == 0 || n > handle_count)
            return "chain holds number " + std::to_string(n);
        if (!seen.insert(n).second)
            return "chain visits " + std::to_string(n) + " twice";
        n = Entry(n).free;
    }
    for (uint32_t i = 1; i <= handle_count; i++) {
        bool linked = Entry(i).free != 0;
        if (linked != (seen.count(i) != 0))
            return "number " + std::to_string(i) +
                   (linked ? " has a link but is off the chain" : " is on the chain without a link");
    }
    if (handle_count > top_handle)
        return "handle_count above top_handle";
    return "";
}
#endif
