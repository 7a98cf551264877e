// attach_fuzz.cc - fuzz target: arbitrary bytes as the files of a detached
// bank, attached read-only and walked the way linereattach walks it.
//
// Input: one flag byte, then the files, separated by kSep:
//   bank 1's swap file | bank 1's state file | bank 0's swap file | bank 0's state file
// The last two matter in the debug configuration only (the system bank).
// Flag bits:
//   0   emulated XMS driver present (tiny: 400 KB, 2 handles)
//   1   bank 1's state file exists (its last user "crashed")
//   2   bank 0's state file exists
//   3   debug: the system bank attached read-only too (instead of AttachSystem)
//   4-5 n buffers preset in bank 1's descriptor before the attach (0: none)
//
// The library may refuse the bank (AttachPelk returns 1) or end through
// PELK_Error with a message; both are fine here, and the error exit is
// trapped and the banks released. It must never crash, read or write out of
// bounds, hang, or change a file that it attached read-only: bank 1's swap
// file must be byte-for-byte as given, and its state file as given or
// deleted (an attach that accepts the crash record deletes it).
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_common.h"

namespace {

const std::string kSep = "\xfe\xedPELK\xfe\xed";

struct Files {
    std::string swap1, state1, swap0, state0;
};

std::string Name(int bank, const char *ext) {
    return ScratchDir() + "zzzswp" + std::to_string(bank) + "." + ext;
}

// Walks bank 1 as linereattach does for the request "0 -1": every record of
// the line array, each record's handle locked for its text.
void Walk() {
    uint32_t htext = GetPelkFirst(1);
#ifndef PELK_DEBUG
    // Reported fault: a header whose page list handle carries the array mark
    // makes LockPelkAddrs lock it as a header again, without end.
    if (Known("vl-page-list") && pelk[1]->block_size >= sizeof(VLArray)) {
        uint32_t hplist;
        memcpy(&hplist, static_cast<uint8_t *>(LockPelkAddrs(htext, 0)) + offsetof(VLArray, hplist),
               sizeof hplist);
        if (hplist & 0x10000000u)
            return;
    }
#endif
    VLArray *text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));
    uint32_t top = text->max;
    size_t total = 0;
    for (uint32_t index = 0; index < 65535 && index < top + 1; index++) {
        uint8_t *hloc = static_cast<uint8_t *>(IndexPelk(text, static_cast<uint16_t>(index), 1));
        if (!hloc)
            break;
        uint32_t h;
        memcpy(&h, hloc, sizeof h); // as linereattach reads it (unaligned where the header says so)
        const char *line = static_cast<const char *>(LockPelkAddrs(h, 0));
        total += strlen(line);
        IndexPelkUnlock(text, static_cast<uint16_t>(index));
    }
    UnlockPelkAddrs(htext);
    // Keeps the reads from being optimised away.
    if (total == 0xffffffffu)
        fputc('.', stdout);
}

// Reported fault (release configuration): LockPelkAddrs accepts a page
// index between the bank's newest page and the end of its page table, and
// faults in a page the bank never added.
void CheckAfterWalk() {
    const char *why = PelkCheckBank(pelk[1]);
    if (!why)
        return;
#ifndef PELK_DEBUG
    if (Known("beyond-next") && !strcmp(why, "a buffer holds a page the bank has not added"))
        return;
#endif
    Finding("after the walk: %s", why);
}

void CheckUnchanged(const std::string &path, const std::string &given, bool may_be_deleted) {
    std::vector<uint8_t> now;
    if (!ReadWhole(path, &now)) {
        if (may_be_deleted)
            return;
        Finding("%s was deleted by a read-only attach", path.c_str());
    }
    if (now.size() != given.size() || (!now.empty() && memcmp(now.data(), given.data(), now.size()) != 0))
        Finding("%s changed by a read-only attach (%zu bytes given, %zu now)", path.c_str(), given.size(),
                now.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::vector<std::string> parts = SplitAt(data + 1, size - 1, kSep);
    parts.resize(4);
    Files f{parts[0], parts[1], parts[2], parts[3]};
    const bool has_state1 = flags & 2;
#ifdef PELK_DEBUG
    const bool has_state0 = flags & 4;
    const bool system_ro = flags & 8;
#endif
    const uint16_t preset = (flags >> 4) & 3;

#ifdef PELK_DEBUG
    // Reported fault: a system bank whose record gives another page size
    // than the handle table's 2560 bytes is attached, and every look-up in
    // the table then reaches past its page buffer.
    if (Known("system-page-size")) {
        const std::string &rec = has_state0 ? f.state0 : f.swap0;
        if (rec.size() >= 35) {
            const size_t at = has_state0 ? 0 : rec.size() - 35;
            const uint16_t bs =
                static_cast<uint16_t>(static_cast<uint8_t>(rec[at]) | static_cast<uint8_t>(rec[at + 1]) << 8);
            if (bs != 2560)
                return 0;
        }
    }
#endif
    ClearScratch();
    WriteWhole(Name(1, "zzz"), reinterpret_cast<const uint8_t *>(f.swap1.data()), f.swap1.size());
    if (has_state1)
        WriteWhole(Name(1, "zrc"), reinterpret_cast<const uint8_t *>(f.state1.data()), f.state1.size());
#ifdef PELK_DEBUG
    WriteWhole(Name(0, "zzz"), reinterpret_cast<const uint8_t *>(f.swap0.data()), f.swap0.size());
    if (has_state0)
        WriteWhole(Name(0, "zrc"), reinterpret_cast<const uint8_t *>(f.state0.data()), f.state0.size());
#endif

    ResetLibrary(XmsSettings{(flags & 1) != 0, 400, 2, false});
    TrapLibraryExit();
    const int first_fd = FirstFreeFd();
    if (setjmp(pelk_trap) == 0) {
        if (setjmp(alloc_fail) != 0)
            longjmp(pelk_trap, 2); // a heap failure ends like the error exit
#ifdef PELK_DEBUG
        uint8_t r;
        if (system_ro) {
            cp = 0;
            r = AttachPelk(nullptr, 2);
            cp = 1;
        } else {
            r = AttachSystem(nullptr);
        }
        if (r == 0) {
#endif
            if (preset) {
                pelk[1] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
                pelk[1]->n_mem_pages = static_cast<uint16_t>(preset + 1);
            }
            cp = 1;
            if (AttachPelk(nullptr, 2) == 0) {
                if (PelkCheckBank(pelk[1]))
                    Finding("after the attach: %s", PelkCheckBank(pelk[1]));
                Walk();
                CheckAfterWalk();
                DetachPelk();
            }
#ifdef PELK_DEBUG
            DetachSystem();
        }
#endif
    }
    ReleaseAllBanks();
    CloseFilesFrom(first_fd);

    CheckUnchanged(Name(1, "zzz"), f.swap1, false);
    if (has_state1)
        CheckUnchanged(Name(1, "zrc"), f.state1, true);
#ifdef PELK_DEBUG
    if (system_ro) {
        CheckUnchanged(Name(0, "zzz"), f.swap0, false);
        if (has_state0)
            CheckUnchanged(Name(0, "zrc"), f.state0, true);
    }
#endif
    return 0;
}
