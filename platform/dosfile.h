// dosfile.h - the low-level DOS file services the library uses, on this host.
//
// Files are opened without text translation; handles are small signed
// integers as DOS gives them. Every call reports failure with -1 and touches
// nothing else, so callers can check each transfer.
#pragma once

#include <stdint.h>

enum { DOS_RDONLY = 0, DOS_RDWR = 2 };

// Opens an existing file for reading only or for reading and writing.
// Never waits: a name that is a FIFO or a device opens at once or fails.
// Opening for writing (here and in the two below) makes a write past the
// process's file-size limit fail as a write instead of ending the program
// (SIGXFSZ is ignored unless the program set a handler of its own).
int16_t dos_open(const char *name, int mode);
// Creates or truncates a file for reading and writing (permission rw).
int16_t dos_create(const char *name);
// Opens a file for reading and writing, creating it when it is missing, and
// keeps its contents (so a lock can be taken before anything is cut).
int16_t dos_open_create(const char *name);
// Cuts an open file to `length` bytes. 0 on success, -1 on failure.
int dos_truncate(int16_t fd, uint32_t length);

// What a name is, looked at without opening it for long and without waiting.
enum {
    DOS_PATH_MISSING = 0,    // nothing at the name, not even a dangling link
    DOS_PATH_REGULAR = 1,    // a regular file that can be opened for reading
    DOS_PATH_OTHER = 2,      // something else: a directory, a FIFO, a device
    DOS_PATH_UNREADABLE = 3, // there is something, but it can't be read
                             // (no permission, a dangling or looping link)
};
int dos_probe(const char *name);
// 1 when the open file is a regular file, else 0.
int dos_is_regular(int16_t fd);
// 1 when the open file is a character device (on DOS, also any name of one
// with an extension: COM1.ZZZ is COM1), else 0.
int dos_is_device(int16_t fd);

// Advisory lock on an open file, held until the handle is closed: exclusive
// for a writer (exclusive nonzero), shared for a reader. 0 when taken (or
// when the platform has no locking), 1 when another program holds a lock
// that conflicts. Never waits.
// On this host the lock is flock(2)'s and belongs to the open file, not to
// the process: a second open of the same file in the same program conflicts
// like another program's; a child forked without exec shares its parent's.
// Changing a held lock between shared and exclusive is not atomic: when the
// change is refused, the lock held before may be gone. The handles are
// closed on exec, so a program started meanwhile holds no lock of ours.
enum { DOS_LOCK_TAKEN = 0, DOS_LOCK_IN_USE = 1 };
int dos_lock(int16_t fd, int exclusive);
// Positioned transfers at a 32-bit absolute offset; the byte count done, or
// -1. A read that meets the end of the file returns fewer bytes.
int32_t dos_read_at(int16_t fd, uint32_t offset, void *buf, uint32_t n);
int32_t dos_write_at(int16_t fd, uint32_t offset, const void *buf, uint32_t n);
// Transfers at the file's current position.
int32_t dos_read(int16_t fd, void *buf, uint32_t n);
int32_t dos_write(int16_t fd, const void *buf, uint32_t n);
// Seeks to `back` bytes before the end; the new position or -1 (also when
// the file is shorter than `back`).
int32_t dos_seek_end(int16_t fd, uint32_t back);
// Seeks to the end; the file length or -1.
int32_t dos_file_length(int16_t fd);
int dos_close(int16_t fd);
// Renames a file over another, atomically: a reader sees the old file or the
// new one, never a part. 0 on success, -1 on failure. (On DOS the target
// is deleted first, so the replacement is not atomic there.)
int dos_rename(const char *from, const char *to);
// Removes a file; a missing file is not an error (returns 0 then too).
int dos_remove(const char *name);
