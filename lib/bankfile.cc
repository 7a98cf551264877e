// bankfile.cc - the keeper of a bank's set of files: which names it uses,
// what each file at them may be, and the swap file's open and lock.
//
// A bank has three files, all beside each other under swap_path:
//
//   swap file   the name the program chose (default zzzswp<d>.zzz): pages,
//               and after a detach the state record in its last 35 bytes
//   state file  the swap file's name with extension "zrc": the record while
//               a program has the bank open for writing
//   temporary   the state file's name and "~": a new record before its
//               rename over the state file
//
// The swap file's spelling decides the whole set: the library's own
// spelling when anything is at the swap file's name, else DOS's (capitals,
// 8.3: ZZZSWP1.ZZZ, ZZZSWP1.ZRC, ZZZSWP1.ZR~) when a bank copied from DOS is
// there, else the library's again. A file of the other spelling is never
// read, renamed or removed. Every name is resolved here once per bank, and every file judged here
// before the set-up, the attach, the state file's writer or the inspection
// tool touches any of them.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdio.h>
#include <string.h>

#include "dosfile.h"
#include "dosname.h"
#include "pelkint.h"

// The default swap-file name; the bank's digit goes at position 6.
#define PELK_NAME_TEMPLATE "zzzswp .zzz"
static char file_name_text[] = PELK_NAME_TEMPLATE;
char *file_name = file_name_text;

// The names of each bank slot's files, while the bank is attached.
static PelkFileSet bank_files[8];

// ---- Names -----------------------------------------------------------------

int PelkDefaultNameId(const char *base) {
    // The template differs from a default name only in its digit, at 6.
    static const char kTemplate[] = PELK_NAME_TEMPLATE;
    if (!base || strlen(base) != sizeof kTemplate - 1 || strncmp(base, kTemplate, 6) != 0 ||
        strcmp(base + 7, kTemplate + 7) != 0)
        return -1;
    return base[6] >= '0' && base[6] <= '7' ? base[6] - '0' : -1;
}

const char *PelkDefaultName(int id) {
    file_name[6] = static_cast<char>('0' + (id & 7));
    return file_name;
}

void PelkStateName(char *full_name, char saved[4], int to_state) {
    char *base = strrchr(full_name, '/');
    base = base ? base + 1 : full_name;
    char *dot = strrchr(base, '.');
    if (!dot)
        return; // names are checked to carry an extension
    if (to_state) {
        memcpy(saved, dot + 1, 4); // at most three characters and the 0
        saved[3] = 0;
        strcpy(dot + 1, "zrc");
    } else {
        strcpy(dot + 1, saved);
    }
}

int PelkValidSwapName(const char *name) {
    // A plain file name with an extension of at most three characters
    // other than "zrc"; anything else would make the state file collide
    // with the swap file or overrun the name.
    if (!name || !*name || strchr(name, '/'))
        return 0;
    const char *dot = strrchr(name, '.');
    if (!dot || strlen(dot + 1) > 3)
        return 0;
    const char *e = dot + 1;
    if (strlen(e) == 3 && (e[0] | 0x20) == 'z' && (e[1] | 0x20) == 'r' && (e[2] | 0x20) == 'c')
        return 0;
    return 1;
}

// A copy of `text` followed by `extra` spare bytes (the 0 included).
static char *CopyName(const char *text, size_t extra) {
    size_t n = strlen(text) + extra;
    if (n > 32767) {
        PelkFail("!!! Error:  Swap file path too long for bank %d.\n", cp);
    }
    char *s = static_cast<char *>(Qalloc(static_cast<int16_t>(n)));
    strcpy(s, text);
    return s;
}

char *PelkFullName(const char *name) {
    char *full = CopyName(swap_path, strlen(name) + 5);
    strcat(full, name);
    return full;
}

// Puts the last part of `name` in DOS's spelling, in place (it never
// grows).
static void ToDosSpelling(char *name) {
    char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    char dos[8 + 1 + 3 + 1];
    const char *spelled = dos_short_name(base, dos, sizeof dos, 1);
    if (spelled != base)
        strcpy(base, spelled);
}

// Whether the set of files of the swap file `lib` (the library's spelling,
// in a buffer with room for its DOS spelling) takes DOS's spelling; `lib`
// is left as it came.
static int TakesDosSpelling(char *lib) {
    if (!PELK_NAMES_HAVE_CASE || dos_name_kind(lib) != DOS_FILE_MISSING)
        return 0;
    char *base = strrchr(lib, '/');
    base = base ? base + 1 : lib;
    char kept[64];
    if (strlen(base) >= sizeof kept)
        return 0;
    strcpy(kept, base);
    ToDosSpelling(lib);
    const int dos = strcmp(base, kept) != 0 && dos_name_kind(lib) != DOS_FILE_MISSING;
    strcpy(base, kept);
    return dos;
}

// Turns the swap file's name in `name` (with 6 bytes of room after it)
// into that of file `which` of its set, spelled as `dos` (-1: as the set
// decides).
static void SpellIn(char *name, int which, int dos) {
    if (dos < 0)
        dos = TakesDosSpelling(name);
    if (which != PELK_SWAP_FILE) {
        char saved[4];
        PelkStateName(name, saved, 1);
        if (which == PELK_TEMP_FILE)
            strcat(name, "~");
    }
    if (dos)
        ToDosSpelling(name);
}

int PelkSpellFile(const char *swap, int which, int dos, char *out, size_t room) {
    if (strlen(swap) + 6 > room)
        return 0;
    strcpy(out, swap);
    SpellIn(out, which, dos);
    return 1;
}

char *PelkBankFileName(int id, const char *name, int which, char *out, size_t room) {
    if (!name)
        name = PelkDefaultName(id);
    if (!out || strlen(swap_path) + strlen(name) + 6 > room || which < 0 || which > PELK_TEMP_FILE)
        return nullptr;
    strcpy(out, swap_path);
    strcat(out, name);
    SpellIn(out, which, -1);
    return out;
}

int PelkSpelledAsDos(const char *swap) {
    char *lib = CopyName(swap, 6);
    const int dos = TakesDosSpelling(lib);
    Qfree(lib);
    return dos;
}

void PelkFileSetMake(PelkFileSet *set, const char *swap) {
    const int dos = PelkSpelledAsDos(swap);
    for (int f = PELK_SWAP_FILE; f <= PELK_TEMP_FILE; f++) {
        set->name[f] = CopyName(swap, 6);
        PelkSpellFile(swap, f, dos, set->name[f], strlen(swap) + 6);
    }
}

void PelkFileSetFree(PelkFileSet *set) {
    for (char *&n : set->name) {
        Qfree(n);
        n = nullptr;
    }
}

const PelkFileSet *PelkFilesOf(int id) {
    return &bank_files[id & 7];
}

void PelkFilesTake(int id, char *swap) {
    PelkFileSetFree(&bank_files[id & 7]);
    PelkFileSetMake(&bank_files[id & 7], swap);
    strcpy(swap, bank_files[id & 7].name[PELK_SWAP_FILE]); // never longer
}

void PelkFilesForget(int id) {
    PelkFileSetFree(&bank_files[id & 7]);
}

const char *PelkStateFileOf(int id) {
    return bank_files[id & 7].name[PELK_STATE_FILE];
}

const char *PelkTempFileOf(int id) {
    return bank_files[id & 7].name[PELK_TEMP_FILE];
}

// ---- What a bank file may be -------------------------------------------------
//
// A program that writes a bank uses only plain files of its own: never a
// symbolic link (no file is opened through one), never a file with another
// name elsewhere (a hard link), never another user's file. A read-only look
// reads whatever the permissions let it open, links at the name excepted.

// Every reason a refusal of a bank file gives ("!!! Error:  Bank N: FILE
// <reason>."), listed once so that the manual pages can be held to it.
// A device's name (on DOS whatever its extension) would send a bank's pages
// to a port, or lose them without a word.
static const char kDevice[] = "is a device, not a file";
static const char kNotRegular[] = "is not a regular file";
static const char kLink[] = "is a symbolic link";
const char kPelkForeign[] = "belongs to another user";
static const char kLinked[] = "has more than one hard link";
static const char kMissing[] = "does not exist";
static const char kDeniedWriting[] = "can't be opened for writing (permission denied)";
static const char kDenied[] = "can't be opened (permission denied)";
static const char kReadOnlyFs[] = "can't be opened for writing (read-only file system)";
static const char kUnopenable[] = "can't be opened";
const char kPelkInUse[] = "is in use by another program";
const char kPelkStateUnreadable[] = "exists but can't be read";

const char *const kPelkFileRefusals[] = {kDevice,     kNotRegular, kLink,          kPelkForeign,
                                         kLinked,     kMissing,    kDeniedWriting, kDenied,
                                         kReadOnlyFs, kUnopenable, kPelkInUse,     kPelkStateUnreadable};
const int kPelkFileRefusalCount = sizeof kPelkFileRefusals / sizeof kPelkFileRefusals[0];

const char *PelkReaderRefusal(int16_t fd) {
    if (dos_is_regular(fd))
        return nullptr;
    return dos_file_kind(fd) == DOS_FILE_DEVICE ? kDevice : kNotRegular;
}

const char *PelkWriterRefusal(int kind) {
    if (kind == DOS_FILE_DEVICE)
        return kDevice;
    if (!PELK_HAS_LINKS_AND_OWNERS)
        return kind == DOS_FILE_NOT_REGULAR ? kNotRegular : nullptr;
    switch (kind) {
    case DOS_FILE_LINK:
        return kLink;
    case DOS_FILE_NOT_REGULAR:
        return kNotRegular;
    case DOS_FILE_FOREIGN:
        return kPelkForeign;
    case DOS_FILE_LINKED:
        return kLinked;
    default:
        return nullptr;
    }
}

const char *PelkNameRefusal(int kind) {
    return kind == DOS_FILE_NOT_REGULAR || kind == DOS_FILE_DEVICE ? nullptr : PelkWriterRefusal(kind);
}

const char *PelkOpenRefusal(int writing) {
    switch (dos_open_error()) {
    case DOS_OPEN_MISSING:
        return kMissing;
    case DOS_OPEN_DENIED:
        return writing ? kDeniedWriting : kDenied;
    case DOS_OPEN_READ_ONLY:
        return kReadOnlyFs;
    case DOS_OPEN_NOT_REGULAR:
        return kNotRegular;
    case DOS_OPEN_LINK:
        if (PELK_HAS_LINKS_AND_OWNERS)
            return kLink;
        break;
    }
    return kUnopenable;
}

void PelkPrintRefusal(const char *file, const char *why) {
    if (why == kPelkStateUnreadable)
        printf("!!! Error:  Bank %d: state file %s %s.\n", cp, file, why);
    else
        printf("!!! Error:  Bank %d: %s %s.\n", cp, file, why);
}

int PelkStateNamesUsable(const PelkFileSet *set) {
    if (!PELK_HAS_LINKS_AND_OWNERS)
        return 1; // nothing but a plain file or nothing is at a name there
    // Both are replaced or removed by name: whatever is at either must be a
    // plain file of ours before anything of the bank is touched.
    for (int f = PELK_STATE_FILE; f <= PELK_TEMP_FILE; f++) {
        const int kind = dos_name_kind(set->name[f]);
        const char *why = kind == DOS_FILE_MISSING ? nullptr : PelkWriterRefusal(kind);
        if (why) {
            PelkPrintRefusal(set->name[f], why);
            return 0;
        }
    }
    return 1;
}

int PelkSetUpUsable(const PelkFileSet *set) {
    const char *why = PelkNameRefusal(dos_name_kind(set->name[PELK_SWAP_FILE]));
    if (why) {
        PelkPrintRefusal(set->name[PELK_SWAP_FILE], why);
        return 0;
    }
    return PelkStateNamesUsable(set);
}

// Whether another program holds the existing swap file `swap` (its lock
// tried through a handle of its own, let go at once).
static int SwapFileHeld(const char *swap) {
    int16_t fd = dos_open(swap, DOS_RDONLY);
    if (fd < 0)
        return 0;
    const int held = dos_is_regular(fd) && dos_lock(fd, 1) != DOS_LOCK_TAKEN;
    dos_close(fd);
    return held;
}

uint8_t CheckPelkFiles(int id, const char *name) {
    if (!name)
        name = PelkDefaultName(id);
    if (!PelkValidSwapName(name)) {
        printf("!!! Error:  Invalid swap file name '%s' for bank %d.\n", name, id & 7);
        return 1;
    }
    const int8_t keep = cp;
    cp = static_cast<int8_t>(id & 7);
    char *full = PelkFullName(name);
    PelkFileSet set;
    PelkFileSetMake(&set, full);
    int usable = PelkSetUpUsable(&set);
    if (PELK_HAS_LINKS_AND_OWNERS && usable && SwapFileHeld(set.name[PELK_SWAP_FILE])) {
        PelkPrintRefusal(set.name[PELK_SWAP_FILE], kPelkInUse);
        usable = 0;
    }
    PelkFileSetFree(&set);
    Qfree(full);
    cp = keep;
    return usable ? 0 : 1;
}

// ---- The swap file's open ----------------------------------------------------

// Per bank: the swap-file descriptor that holds this program's exclusive
// lock, or -1. Kept so that the lock is taken once per descriptor (a second
// lock of the same handle conflicts on DOS).
static int16_t writer_fd[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

void PelkWriterIs(int id, int16_t fd) {
    writer_fd[id & 7] = fd;
}

void PelkHoldForWriting(int i) {
    memory_pelk *b = pelk[i & 7];
    if (!b || !b->full_name || b->swap_file < 0 || writer_fd[i & 7] == b->swap_file)
        return;
    const char *why = PelkWriterRefusal(dos_file_kind(b->swap_file));
    if (why) {
        PelkFail("!!! Error:  Bank %d: %s %s.\n", i, b->full_name, why);
    }
    int8_t keep = cp;
    cp = static_cast<int8_t>(i);
    int usable = PelkStateNamesUsable(PelkFilesOf(i));
    cp = keep;
    if (!usable)
        PELK_Error();
    if (dos_lock(b->swap_file, 1) != DOS_LOCK_TAKEN) {
        PelkFail("!!! Error:  Bank %d: %s is in use by another program.\n", i, b->full_name);
    }
    writer_fd[i & 7] = b->swap_file;
}

int16_t PelkReopenForWriting(int id, const char **why) {
    const memory_pelk *b = pelk[id & 7];
    int16_t fd = b && b->full_name ? dos_open(b->full_name, DOS_RDWR) : static_cast<int16_t>(-1);
    *why = fd < 0 ? PelkOpenRefusal(1) : nullptr;
    return fd;
}

// One try at opening and locking an attach's swap file: the handle, or -1
// with *why set (null for a missing file) or -2 when the lock was taken on
// a file whose name went meanwhile.
static int16_t OpenSwapOnce(const char *full, int writing, const char **why) {
    int16_t fd = dos_open(full, writing ? DOS_RDWR : DOS_RDONLY);
    *why = nullptr;
    if (fd < 0)
        *why = dos_open_error() == DOS_OPEN_MISSING ? nullptr : PelkOpenRefusal(writing);
    else
        *why = PelkReaderRefusal(fd);
    if (fd >= 0 && !*why && writing)
        *why = PelkWriterRefusal(dos_file_kind(fd));
    if (fd >= 0 && !*why && dos_lock(fd, writing) != DOS_LOCK_TAKEN)
        *why = kPelkInUse;
    if (PELK_HAS_LINKS_AND_OWNERS && fd >= 0 && !*why && !dos_names_file(fd, full)) {
        dos_close(fd);
        return -2;
    }
    if (fd >= 0 && *why) {
        dos_close(fd);
        fd = -1;
    }
    return fd;
}

int16_t PelkOpenSwap(const char *full, int writing) {
    // Only a regular file is a bank, and a writer's is a plain file of its
    // own. A writer locks others out, a reader only writers (what it reads
    // must not change under it). A live holder's state file is not a
    // crash, so the lock comes first; a lock taken on a file whose name went
    // meanwhile (a program freed the bank) is given up and the name opened
    // again.
    for (int tries = 0;; tries++) {
        const char *why;
        int16_t fd = OpenSwapOnce(full, writing, &why);
        if (fd == -2 && tries == 3)
            why = kPelkInUse;
        else if (fd == -2)
            continue;
        if (fd >= 0)
            return fd;
        if (!why)
            return -2; // a bank that is not there is no fault: the caller says nothing
        PelkPrintRefusal(full, why);
        return -1;
    }
}

// The permission a set-up gives its swap file: swap_file_mode, and always
// its owner's reading and writing (a bank of a read-only text is still its
// owner's to write back).
static unsigned SwapFileMode(void) {
    return swap_file_mode | 0600;
}

int16_t PelkCreateSwap(int id, const char *full) {
    // The swap file is locked before anything of it is cut: a bank another
    // program has open stays as it is, state file included. A program that
    // frees a bank removes the name while it holds the lock, so a lock taken
    // on a file whose name has gone meanwhile is given up and the name
    // opened again.
    for (int tries = 0;; tries++) {
        int16_t fd = dos_open_create(full, SwapFileMode());
        if (fd < 0) {
            if (PELK_HAS_LINKS_AND_OWNERS && dos_open_error() == DOS_OPEN_LINK)
                PelkFail("!!! Error:  Bank %d: %s is a symbolic link.\n", cp, full);
            PelkFail("!!! Error:  Can't create swap file %s for bank %d.\n", full, cp);
        }
        const char *why = PelkWriterRefusal(dos_file_kind(fd));
        if (why) {
            dos_close(fd);
            PelkFail("!!! Error:  Bank %d: %s %s.\n", cp, full, why);
        }
        pelk[id & 7]->swap_file = fd;
        PelkHoldForWriting(id);
        if (!PELK_HAS_LINKS_AND_OWNERS || dos_names_file(fd, full))
            return fd;
        dos_close(fd);
        pelk[id & 7]->swap_file = -1;
        writer_fd[id & 7] = -1;
        if (tries == 3) {
            PelkFail("!!! Error:  Bank %d: %s is in use by another program.\n", cp, full);
        }
    }
}

// Replaces the locked swap file of bank id by a new, empty file of the same
// name, locked before it takes the name: no descriptor opened on the earlier
// file sees the new bank. Made at the temporary's name (missing or a stale
// plain file of ours: the set-up judged it) and renamed over the swap file.
// The new file is no more open than the one it replaces. -1 when it can't.
static int NewSwapFile(int id) {
    memory_pelk *b = pelk[id & 7];
    const char *tmp = bank_files[id & 7].name[PELK_TEMP_FILE];
    const unsigned mode = SwapFileMode() & (dos_file_mode(b->swap_file) | 0600);
    if (dos_name_kind(tmp) == DOS_FILE_PLAIN)
        dos_remove(tmp);
    int16_t fd = dos_create_new(tmp, mode);
    if (fd < 0)
        return -1;
    if (dos_narrow_mode(fd, mode) != 0 || dos_lock(fd, 1) != DOS_LOCK_TAKEN ||
        dos_rename(tmp, b->full_name) != 0) {
        dos_close(fd);
        dos_remove(tmp);
        return -1;
    }
    dos_close(b->swap_file); // its lock goes only now
    b->swap_file = fd;
    writer_fd[id & 7] = fd;
    return 0;
}

void PelkStartSwapFile(int id) {
    memory_pelk *b = pelk[id & 7];
    // Where others may hold a descriptor of the file (this host), the bank
    // starts in a new file; on DOS the file is cut. A reused file keeps no
    // permission that the set-up's mode lacks, from before it receives
    // anything; one that is empty already is not cut (cutting it would cost
    // a write-back at its close on some file systems).
    int32_t length = dos_file_length(b->swap_file);
    int failed = length < 0;
    if (PELK_HAS_LINKS_AND_OWNERS && !failed)
        failed = NewSwapFile(id) != 0;
    else if (!failed)
        failed = dos_narrow_mode(b->swap_file, SwapFileMode()) != 0 ||
                 (length > 0 && dos_truncate(b->swap_file, 0) != 0);
    if (failed) {
        PelkFail("!!! Error:  Can't create swap file %s for bank %d.\n", b->full_name, cp);
    }
}

void PelkBankFilesReset(void) {
    strcpy(file_name_text, PELK_NAME_TEMPLATE);
    file_name = file_name_text;
    for (PelkFileSet &s : bank_files)
        for (char *&n : s.name)
            n = nullptr; // the banks were dropped first
    for (int16_t &fd : writer_fd)
        fd = -1;
}
