// dosfile.cc - the library's file services as DOS calls (INT 21h).
//
// Writers open with the sharing mode deny-write, so that where SHARE is
// loaded a second writer is kept out; the advisory lock is a region lock on
// one byte far beyond any data (DOS region locks are exclusive and enforced,
// so locking real data would stop readers). Without SHARE the lock call is
// an invalid function and counts as taken.
#include "dosfile.h"

#include <string.h>

#include "counters.h"
#include "crt/dossys.h"
#include "dosname.h"

namespace {

enum : uint8_t { kReadDenyNone = 0x40, kReadWriteDenyWrite = 0x22 };
enum : uint16_t {
    kErrInvalidFunction = 1,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrAccessDenied = 5,
    kErrFileExists = 0x50,
    kErrLockViolation = 0x21
};
const uint32_t kLockOffset = 0x7ffffffeu;

int last_open_error;

int16_t handle_or_fail(int h) {
    if (h >= 0 && h <= INT16_MAX)
        return static_cast<int16_t>(h);
    switch (-h) {
    case kErrFileNotFound:
    case kErrPathNotFound:
        last_open_error = DOS_OPEN_MISSING;
        break;
    case kErrAccessDenied:
        last_open_error = DOS_OPEN_DENIED;
        break;
    case kErrFileExists:
        last_open_error = DOS_OPEN_EXISTS;
        break;
    default:
        last_open_error = DOS_OPEN_OTHER;
    }
    return -1;
}

// Every name passes through here, so the 8.3 name (dosname.h) is used
// alike by create, rename and delete.
struct DosName {
    char text[128];
};

const char *fold(const char *name, DosName *out) {
    return dos_short_name(name, out->text, sizeof out->text, 0);
}

int32_t seek_set(int16_t fd, uint32_t offset) {
    PELK_COUNT(dos_seeks, offset <= 0x7fffffffu);
    return offset > 0x7fffffffu ? -1 : dos_sys_seek(fd, static_cast<int32_t>(offset), 0);
}

// The transfers, counted in the benchmark build.
int32_t counted_read(int16_t fd, void *buf, uint32_t n) {
    int32_t got = dos_sys_read(fd, buf, n);
    PELK_COUNT(dos_reads, 1);
    PELK_COUNT(read_bytes, got > 0 ? got : 0);
    return got;
}

int32_t counted_write(int16_t fd, const void *buf, uint32_t n) {
    PELK_COUNT(dos_writes, 1);
    PELK_COUNT(write_bytes, n);
    return dos_sys_write(fd, buf, n);
}

} // namespace

// The runtime's plain open gives no error code: what is at the name tells
// why it failed.
static int16_t open_or_tell(const char *name, uint8_t mode) {
    PELK_COUNT(dos_other, 1);
    int h = dos_sys_open(name, mode);
    if (h >= 0)
        return handle_or_fail(h);
    int attr = dos_sys_attributes(name);
    if (attr == -kErrFileNotFound || attr == -kErrPathNotFound)
        last_open_error = DOS_OPEN_MISSING;
    else if (attr >= 0 && (attr & 0x18))
        last_open_error = DOS_OPEN_NOT_REGULAR; // a directory or a volume label
    else if (attr >= 0 && (attr & 0x01) && mode != kReadDenyNone)
        last_open_error = DOS_OPEN_DENIED; // marked read-only
    else
        last_open_error = DOS_OPEN_OTHER;
    return -1;
}

int16_t dos_open(const char *name, int mode) {
    DosName n;
    name = fold(name, &n);
    return open_or_tell(name, mode == DOS_RDWR ? kReadWriteDenyWrite : kReadDenyNone);
}

int16_t dos_create(const char *name, unsigned) {
    DosName n;
    return handle_or_fail(dos_sys_create(fold(name, &n)));
}

int16_t dos_create_new(const char *name, unsigned) {
    DosName n;
    name = fold(name, &n);
    // Extended open: create when missing, fail when present.
    int h = dos_sys_extended_open(name, kReadWriteDenyWrite, 0x10);
    if (h != -kErrInvalidFunction)
        return handle_or_fail(h);
    if (dos_sys_attributes(name) >= 0)
        return handle_or_fail(-kErrFileExists);
    return handle_or_fail(dos_sys_create(name));
}

int dos_open_error(void) {
    return last_open_error;
}

int16_t dos_open_create(const char *name, unsigned) {
    DosName n;
    name = fold(name, &n);
    // Extended open (DOS 4 and later): open when present, else create.
    int h = dos_sys_extended_open(name, kReadWriteDenyWrite, 0x11);
    if (h != -kErrInvalidFunction)
        return handle_or_fail(h);
    h = dos_sys_open(name, kReadWriteDenyWrite);
    if (h < 0)
        h = dos_sys_create(name);
    return handle_or_fail(h);
}

int dos_truncate(int16_t fd, uint32_t length) {
    if (fd < 0 || seek_set(fd, length) < 0)
        return -1;
    return dos_sys_write(fd, nullptr, 0) < 0 ? -1 : 0; // a write of nothing cuts at the position
}

int dos_probe(const char *name) {
    DosName n;
    name = fold(name, &n);
    int attr = dos_sys_attributes(name);
    bool missing = attr == -kErrFileNotFound || attr == -kErrPathNotFound;
    if (attr < 0 && !missing)
        return DOS_PATH_UNREADABLE;
    if (attr >= 0 && (attr & 0x18))
        return DOS_PATH_OTHER; // directory or volume label
    // Device names (CON, NUL) may have no attributes, yet they open.
    int h = dos_sys_open(name, kReadDenyNone);
    if (h < 0)
        return missing ? DOS_PATH_MISSING : DOS_PATH_UNREADABLE;
    int info = dos_sys_device_info(h);
    dos_sys_close(h);
    return info >= 0 && (info & 0x80) ? DOS_PATH_OTHER : DOS_PATH_REGULAR;
}

int dos_is_regular(int16_t fd) {
    if (fd < 0)
        return 0;
    int info = dos_sys_device_info(fd);
    return info >= 0 && !(info & 0x80) ? 1 : 0;
}

int dos_file_kind(int16_t fd) {
    if (fd < 0)
        return DOS_FILE_NOT_REGULAR;
    int info = dos_sys_device_info(fd);
    return info < 0 ? DOS_FILE_NOT_REGULAR : info & 0x80 ? DOS_FILE_DEVICE : DOS_FILE_PLAIN;
}

int dos_name_kind(const char *name) {
    switch (dos_probe(name)) {
    case DOS_PATH_MISSING:
        return DOS_FILE_MISSING;
    case DOS_PATH_OTHER:
        return DOS_FILE_NOT_REGULAR;
    default:
        return DOS_FILE_PLAIN; // an unreadable file is the open's to refuse
    }
}

int dos_narrow_mode(int16_t, unsigned) {
    return 0;
}

unsigned dos_file_mode(int16_t) {
    return 0666;
}

int dos_same_owner(int16_t, int16_t) {
    return 1; // DOS files have no owners
}

int dos_names_file(int16_t, const char *) {
    return 1;
}

int dos_lock(int16_t fd, int exclusive) {
    if (fd < 0)
        return DOS_LOCK_TAKEN;
    int err = dos_sys_lock(fd, kLockOffset, 1);
    if (err == kErrLockViolation)
        return DOS_LOCK_IN_USE;
    if (err == 0 && !exclusive) {
        // A reader only looks: DOS has no shared locks, and holding the byte
        // would keep other readers out.
        dos_regs r = {0x5c01,
                      static_cast<uint16_t>(fd),
                      static_cast<uint16_t>(kLockOffset >> 16),
                      static_cast<uint16_t>(kLockOffset),
                      0,
                      1,
                      0,
                      0};
        dos_int21_regs(&r);
    }
    return DOS_LOCK_TAKEN;
}

int32_t dos_read_at(int16_t fd, uint32_t offset, void *buf, uint32_t n) {
    if (fd < 0 || seek_set(fd, offset) < 0)
        return -1;
    return counted_read(fd, buf, n);
}

int32_t dos_write_at(int16_t fd, uint32_t offset, const void *buf, uint32_t n) {
    if (fd < 0 || seek_set(fd, offset) < 0)
        return -1;
    return n ? counted_write(fd, buf, n) : 0;
}

int32_t dos_read(int16_t fd, void *buf, uint32_t n) {
    return fd < 0 ? -1 : counted_read(fd, buf, n);
}

int32_t dos_write(int16_t fd, const void *buf, uint32_t n) {
    if (fd < 0)
        return -1;
    return n ? counted_write(fd, buf, n) : 0;
}

int32_t dos_seek_end(int16_t fd, uint32_t back) {
    if (fd < 0)
        return -1;
    int32_t len = dos_sys_seek(fd, 0, 2);
    if (len < 0 || static_cast<uint32_t>(len) < back)
        return -1;
    return dos_sys_seek(fd, len - static_cast<int32_t>(back), 0);
}

int32_t dos_file_length(int16_t fd) {
    if (fd < 0)
        return -1;
    PELK_COUNT(dos_seeks, 3);
    int32_t here = dos_sys_seek(fd, 0, 1); // the position is kept, as on other systems
    int32_t len = here < 0 ? -1 : dos_sys_seek(fd, 0, 2);
    if (len < 0 || dos_sys_seek(fd, here, 0) < 0)
        return -1;
    return len;
}

int dos_close(int16_t fd) {
    PELK_COUNT(dos_other, 1);
    return fd < 0 ? -1 : dos_sys_close(fd);
}

// Commit (function 68h, DOS 3.3 and later); before it, the way DOS always
// had: a duplicate of the handle closed writes the file's buffers and its
// directory entry and leaves the handle as it was.
int dos_commit(int16_t fd) {
    if (fd < 0)
        return -1;
    dos_regs r = {0x6800, static_cast<uint16_t>(fd), 0, 0, 0, 0, 0, 0};
    if ((dos_int21_regs(&r) & DOS_CARRY) == 0)
        return 0;
    if (r.ax != kErrInvalidFunction)
        return -1;
    dos_regs d = {0x4500, static_cast<uint16_t>(fd), 0, 0, 0, 0, 0, 0};
    if (dos_int21_regs(&d) & DOS_CARRY)
        return -1;
    return dos_sys_close(d.ax) == 0 ? 0 : -1;
}

namespace {

// A change of names sits in DOS's buffers (the directory's sectors) until
// they are needed for something else; the disk reset (function 0Dh) writes
// every one out, so a removal or rename is on the disk once it returns.
void write_buffers_out() {
    dos_regs r = {0x0d00, 0, 0, 0, 0, 0, 0, 0};
    dos_int21_regs(&r);
}

int remove_name(const char *name) {
    DosName n;
    name = fold(name, &n);
    int err = dos_sys_delete(name);
    return err == 0 || err == kErrFileNotFound || err == kErrPathNotFound ? 0 : -1;
}

} // namespace

int dos_remove(const char *name) {
    int done = remove_name(name);
    write_buffers_out();
    return done;
}

int dos_remove_open(int16_t fd, const char *name) {
    dos_close(fd);
    return dos_remove(name);
}

// DOS renames only to a free name, so the target is deleted first. This is
// not atomic on DOS: a crash between the two steps leaves `from` alone under
// its own name and no file at `to`.
int dos_rename(const char *from, const char *to) {
    if (remove_name(to) != 0)
        return -1;
    DosName f, t;
    int done = dos_sys_rename(fold(from, &f), fold(to, &t)) == 0 ? 0 : -1;
    write_buffers_out();
    return done;
}
