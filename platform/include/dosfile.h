// dosfile.h - the low-level DOS file services the library uses: the
// contract each platform's dosfile.cc fulfils. Every service is required
// but the one marked optional, which a platform provides when its
// pelk_caps.h says so. Where a rule differs, it is given for this host and
// for DOS.
//
// Files are opened without text translation; handles are small signed
// integers as DOS gives them. Every call reports failure with -1 and touches
// nothing else, so callers can check each transfer.
#pragma once

#include <stdint.h>

enum { DOS_RDONLY = 0, DOS_RDWR = 2 };

// Opens an existing file for reading only or for reading and writing.
// Never waits: a name that is a FIFO or a device opens at once or fails.
// No open here or below goes through a symbolic link at the name's last
// part (it fails as DOS_OPEN_LINK), and none gives a handle 0, 1 or 2, so a
// file never takes the place of a closed standard stream.
// Opening for writing (here and in the three below) makes a write past the
// process's file-size limit fail as a write instead of ending the program
// (SIGXFSZ is ignored unless the program set a handler of its own).
int16_t dos_open(const char *name, int mode);
// Creates or truncates a file for reading and writing. `mode` is the
// permission of a file created (less the umask); DOS ignores it.
int16_t dos_create(const char *name, unsigned mode = 0666);
// Creates a file for reading and writing that must not exist yet (nothing
// at the name, not even a link): fails as DOS_OPEN_EXISTS otherwise.
int16_t dos_create_new(const char *name, unsigned mode = 0666);
// Opens a file for reading and writing, creating it when it is missing, and
// keeps its contents (so a lock can be taken before anything is cut).
int16_t dos_open_create(const char *name, unsigned mode = 0666);
// Why the last failed open or create failed.
enum {
    DOS_OPEN_MISSING = 1,     // no such file, or a part of the path is missing
    DOS_OPEN_DENIED = 2,      // no permission
    DOS_OPEN_READ_ONLY = 3,   // writing asked for on a read-only file system
    DOS_OPEN_NOT_REGULAR = 4, // a directory, or a device that can't be opened so
    DOS_OPEN_LINK = 5,        // a symbolic link (or a loop of them) at the name
    DOS_OPEN_EXISTS = 6,      // dos_create_new: something is at the name
    DOS_OPEN_OTHER = 7,
};
int dos_open_error(void);
// Cuts an open file to `length` bytes. 0 on success, -1 on failure.
int dos_truncate(int16_t fd, uint32_t length);

// What a name is, looked at without opening it and without waiting (a link
// at the name is followed by stat, never opened through).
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

// Files on this host have symbolic links, hard links and owners; DOS files
// have none of them, and there the library leaves out the checks that could
// refuse nothing (PELK_HAS_LINKS_AND_OWNERS 0). The calls below are required
// all the same, with the answers given for a platform without them.

// What stands between a file and its use as a bank file that this program
// writes: an open file (dos_file_kind) or a name looked at without following
// a link (dos_name_kind). The first that applies, in this order. DOS has no
// links and no owners: there only MISSING, PLAIN, NOT_REGULAR and DEVICE
// occur.
enum {
    DOS_FILE_PLAIN = 0,       // a regular file of the running user, with one name
    DOS_FILE_MISSING = 1,     // (names only) nothing at the name
    DOS_FILE_LINK = 2,        // (names only) a symbolic link
    DOS_FILE_NOT_REGULAR = 3, // a directory, a FIFO, a socket
    DOS_FILE_FOREIGN = 4,     // owned by another user
    DOS_FILE_LINKED = 5,      // more than one hard link
    DOS_FILE_DEVICE = 6,      // a character device (on DOS any name of one, whatever
                              // its extension: COM1.ZZZ is COM1); open files only on DOS
};
int dos_file_kind(int16_t fd);
int dos_name_kind(const char *name);
// Takes from the open file's permission every bit that `mode` lacks (never
// adds one), so that a file reused for new contents is no more readable
// than `mode` allows (the umask is not applied). 0 on success, -1 on
// failure; nothing to do on DOS.
int dos_narrow_mode(int16_t fd, unsigned mode);
// The open file's permission bits (0666 on DOS, whose files have none).
unsigned dos_file_mode(int16_t fd);
// 1 when the two open files have the same owner (always on DOS), else 0.
int dos_same_owner(int16_t fd, int16_t other);
// 1 when `name` (not followed) is still the open file, 0 when the name has
// gone or names another file meanwhile. Always 1 on DOS.
int dos_names_file(int16_t fd, const char *name);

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
// Makes what was written through the handle reach the disk, the file's
// length with it, so that it outlasts a stop of the machine and a second
// handle on the file sees it. A real DOS keeps both in its buffers until the
// handle is committed (INT 21h 68h) or closed; on this host the kernel has
// every write the moment it returns, whatever becomes of the program, so
// there is nothing to do. 0 on success, -1 on failure.
int dos_commit(int16_t fd);
// Renames a file over another, atomically: a reader sees the old file or the
// new one, never a part. 0 on success, -1 on failure. (On DOS the target
// is deleted first, so the replacement is not atomic there.) On DOS this
// and the removals below write DOS's buffers out before they return, so a
// name's change is on the disk once the call is done.
int dos_rename(const char *from, const char *to);
// Removes a file; a missing file is not an error (returns 0 then too).
int dos_remove(const char *name);
// Removes the file open as `fd` and closes the handle. On this host the name
// goes first, while the handle's lock still keeps other programs out, and
// only when it still names that file; DOS can't delete an open file, so
// there the handle is closed first. 0 on success, -1 on failure.
int dos_remove_open(int16_t fd, const char *name);

// Optional, where PELK_HAS_VECTORED_WRITE is 1 (this host: pwritev; not on
// DOS, which writes page by page): writes `count` buffers of `size` bytes
// each back to back from `offset`, in one call; the byte count done, or -1.
int32_t dos_write_pages(int16_t fd, uint32_t offset, const void *const *bufs, uint32_t count, uint32_t size);
