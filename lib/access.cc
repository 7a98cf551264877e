// access.cc - a bank's change of access (writable, read-only): the flush,
// the swap file's reopening and the state file that go with it. It sits at
// the top beside the set-up, whose flush and state records it uses.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include "dosfile.h"
#include "pelkint.h"

void ChangeBankAccess(uint8_t access) {
    memory_pelk *bank = pelk[cp];
    if (!bank)
        PelkFail("!!! Error:  Attempt to change the access of non-existent bank %d.\n", cp);
    if (access == bank->access_flag)
        return;
    if (access == 2) {
        FlushPelk();
        PelkLeaveWriting();
    }
    if (access == 1) {
        // The file may have been opened for reading only (a read-only
        // attach); write-backs from now on must reach it. What the old
        // handle wrote is committed first: a real DOS shows a second handle
        // the length on the disk, and keeps that length when the first
        // handle is closed.
        if (bank->swap_file >= 0 && dos_commit(bank->swap_file) != 0)
            PelkFail("!!! Error:  Can't reopen %s for writing - bank %d.\n",
                     bank->full_name ? bank->full_name : "(detached)", cp);
        const char *why;
        int16_t fd = PelkReopenForWriting(cp, &why);
        if (fd < 0)
            PelkFail("!!! Error:  Can't reopen %s for writing - bank %d.\n",
                     bank->full_name ? bank->full_name : "(detached)", cp);
        dos_close(bank->swap_file);
        bank->swap_file = fd;
        // The old handle's lock went with it; the new one takes the writer's
        // (ends the program when another program holds the file).
        PelkHoldForWriting(cp);
    }
    bank->access_flag = access;
    PelkSlotEvent(cp, PELK_SLOT_ACCESS);
    // A writable bank carries a state file, so that a crash is noticed.
    if (access == 1)
        SavePelkState(0);
    PelkSelfCheck("an access change");
}
