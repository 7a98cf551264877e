// dosfile.cc - DOS file services emulated with POSIX calls.
#include "dosfile.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Maps DOS-style file calls onto POSIX descriptors narrowed to 16-bit handles; a descriptor above
// INT16_MAX is closed again and reported as a failure, since the cast would change its value.
// Transfers loop until the count is done and retry when a signal interrupts them. A negative
// handle gives -1 without a system call, so a failed open can be passed on.
int16_t dos_open(const char *name, int mode) {
    int fd = ::open(name, (mode == DOS_RDWR ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || fd > INT16_MAX) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return static_cast<int16_t>(fd);
}

int16_t dos_create(const char *name) {
    int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || fd > INT16_MAX) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return static_cast<int16_t>(fd);
}

static int32_t transfer_result(ssize_t done, uint32_t total) {
    (void)total;
    return done < 0 ? -1 : static_cast<int32_t>(done);
}

int32_t dos_read_at(int16_t fd, uint32_t offset, void *buf, uint32_t n) {
    if (fd < 0) return -1;
    uint32_t got = 0;
    while (got < n) {
        // pread leaves the file position alone. The offset is widened to off_t before got is
        // added, so with a 64-bit off_t the sum does not wrap at 4 GB.
        ssize_t r = ::pread(fd, static_cast<char *>(buf) + got, n - got, static_cast<off_t>(offset) + got);
        if (r < 0 && errno == EINTR) continue;
        // An error gives -1 even after some bytes have arrived, whereas the end of the file gives
        // the count so far.
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<uint32_t>(r);
    }
    return transfer_result(got, n);
}

int32_t dos_write_at(int16_t fd, uint32_t offset, const void *buf, uint32_t n) {
    if (fd < 0) return -1;
    uint32_t put = 0;
    while (put < n) {
        ssize_t r = ::pwrite(fd, static_cast<const char *>(buf) + put, n - put, static_cast<off_t>(offset) + put);
        if (r < 0 && errno == EINTR) continue;
        // A write that stops partway returns the short count, and -1 only when nothing was
        // written, so callers must compare the result with n.
        if (r <= 0) return put ? static_cast<int32_t>(put) : -1;
        put += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(put);
}

int32_t dos_read(int16_t fd, void *buf, uint32_t n) {
    if (fd < 0) return -1;
    uint32_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, static_cast<char *>(buf) + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(got);
}

int32_t dos_write(int16_t fd, const void *buf, uint32_t n) {
    if (fd < 0) return -1;
    uint32_t put = 0;
    while (put < n) {
        ssize_t r = ::write(fd, static_cast<const char *>(buf) + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return put ? static_cast<int32_t>(put) : -1;
        put += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(put);
}

int32_t dos_seek_end(int16_t fd, uint32_t back) {
    if (fd < 0) return -1;
    off_t len = ::lseek(fd, 0, SEEK_END);
    // For a 12-byte file, back 6 gives position 6 and back 35 is refused. On refusal the position
    // stays at the end, where the first lseek put it.
    if (len < 0 || len < static_cast<off_t>(back) || len - static_cast<off_t>(back) > INT32_MAX) return -1;
    off_t pos = ::lseek(fd, len - static_cast<off_t>(back), SEEK_SET);
    return pos < 0 ? -1 : static_cast<int32_t>(pos);
}

int32_t dos_file_length(int16_t fd) {
    if (fd < 0) return -1;
    struct stat st;
    // fstat reads the size without moving the file position.
    if (::fstat(fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
    return static_cast<int32_t>(st.st_size);
}

int dos_close(int16_t fd) { return fd < 0 ? -1 : ::close(fd); }

int dos_remove(const char *name) {
    if (::unlink(name) == 0 || errno == ENOENT) return 0;
    return -1;
}

int dos_rename(const char *from, const char *to) { return ::rename(from, to) == 0 ? 0 : -1; }
