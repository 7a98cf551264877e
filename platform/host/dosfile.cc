// dosfile.cc - DOS file services emulated with POSIX calls.
//
// No file is opened through a symbolic link at its name (O_NOFOLLOW), and
// no handle below 3 is given out: a program started with a standard stream
// closed would otherwise find its output or input in a bank file.
//
// Where a file is opened for writing, a write past the process's file-size
// limit must fail as a write (as a full disk does on DOS) rather than end the
// program by SIGXFSZ: the signal is ignored from then on, unless the program
// has chosen a disposition of its own.
//
// Every service takes a name as it is given: which spelling of a bank's
// files is meant (a bank copied from DOS is spelled ZZZSWP1.ZZZ) is decided
// once for the whole bank by the library, never here file by file.
#include "dosfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

void IgnoreFileSizeSignal() {
    struct sigaction old;
    if (::sigaction(SIGXFSZ, nullptr, &old) != 0)
        return;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

int last_open_error;

int OpenErrorOf(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return DOS_OPEN_MISSING;
    case EACCES:
    case EPERM:
        return DOS_OPEN_DENIED;
    case EROFS:
        return DOS_OPEN_READ_ONLY;
    case EISDIR:
    case ENXIO:
    case ENODEV:
        return DOS_OPEN_NOT_REGULAR;
    case ELOOP:
        return DOS_OPEN_LINK;
    case EEXIST:
        return DOS_OPEN_EXISTS;
    default:
        return DOS_OPEN_OTHER;
    }
}

int16_t OpenFailed(int e) {
    last_open_error = OpenErrorOf(e);
    return -1;
}

// Opens without ever waiting (a FIFO or a device opens at once or fails) and
// gives a handle in DOS's range, above the standard streams. Transfers on a
// regular file never wait anyway, so the flag goes again for those; anything
// else must not be waited on later either, so it stays.
int16_t OpenHandle(const char *name, int flags, unsigned mode = 0666) {
    if (flags & (O_RDWR | O_WRONLY))
        IgnoreFileSizeSignal();
    int fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, static_cast<mode_t>(mode & 07777));
    if (fd < 0)
        return OpenFailed(errno);
    if (fd <= STDERR_FILENO) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        int e = errno;
        ::close(fd);
        if (high < 0)
            return OpenFailed(e);
        fd = high;
    }
    if (fd > INT16_MAX) {
        ::close(fd);
        return OpenFailed(EMFILE);
    }
    struct stat st;
    int fl = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fl >= 0) {
        // A page read need not stamp the file's access time (a tenth of a
        // fault's system call); only the owner may ask for that.
        if (::fcntl(fd, F_SETFL, (fl & ~O_NONBLOCK) | O_NOATIME) != 0)
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return static_cast<int16_t>(fd);
}

} // namespace

// ---- Services ----------------------------------------------------------------

int16_t dos_open(const char *name, int mode) {
    return OpenHandle(name, mode == DOS_RDWR ? O_RDWR : O_RDONLY);
}

int16_t dos_open_create(const char *name, unsigned mode) {
    return OpenHandle(name, O_RDWR | O_CREAT, mode);
}

int16_t dos_create_new(const char *name, unsigned mode) {
    return OpenHandle(name, O_RDWR | O_CREAT | O_EXCL, mode);
}

int dos_open_error(void) {
    return last_open_error;
}

int dos_truncate(int16_t fd, uint32_t length) {
    if (fd < 0)
        return -1;
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int dos_probe(const char *name) {
    struct stat st;
    if (::stat(name, &st) != 0) {
        // Nothing at the name (a part of the path that is a file counts as
        // nothing too), unless a link is there that leads nowhere.
        if (errno != ENOENT && errno != ENOTDIR)
            return DOS_PATH_UNREADABLE; // a looping link, no search right
        struct stat lst;
        return ::lstat(name, &lst) != 0 ? DOS_PATH_MISSING : DOS_PATH_UNREADABLE;
    }
    if (!S_ISREG(st.st_mode))
        return DOS_PATH_OTHER;
    // Whether it can be read is asked without opening it: a link at the
    // name is never opened through.
    return ::faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0 ? DOS_PATH_REGULAR : DOS_PATH_UNREADABLE;
}

int dos_is_regular(int16_t fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// flock: the lock belongs to the open file description, so it conflicts with
// a lock through any other open of the file, also one in the same process,
// and a process forked without exec shares it.
int dos_lock(int16_t fd, int exclusive) {
    if (fd < 0)
        return DOS_LOCK_TAKEN;
    int r;
    do {
        r = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0)
        return DOS_LOCK_TAKEN;
    return errno == EWOULDBLOCK ? DOS_LOCK_IN_USE : DOS_LOCK_TAKEN;
}

int16_t dos_create(const char *name, unsigned mode) {
    return OpenHandle(name, O_RDWR | O_CREAT | O_TRUNC, mode);
}

static int KindOf(const struct stat &st) {
    if (S_ISLNK(st.st_mode))
        return DOS_FILE_LINK;
    if (S_ISCHR(st.st_mode))
        return DOS_FILE_DEVICE;
    if (!S_ISREG(st.st_mode))
        return DOS_FILE_NOT_REGULAR;
    if (st.st_uid != ::geteuid())
        return DOS_FILE_FOREIGN;
    if (st.st_nlink > 1)
        return DOS_FILE_LINKED;
    return DOS_FILE_PLAIN;
}

int dos_file_kind(int16_t fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return DOS_FILE_NOT_REGULAR;
    return KindOf(st);
}

int dos_name_kind(const char *name) {
    struct stat st;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? DOS_FILE_MISSING : DOS_FILE_NOT_REGULAR;
    return KindOf(st);
}

int dos_narrow_mode(int16_t fd, unsigned mode) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return -1;
    const mode_t narrowed = st.st_mode & 07777 & static_cast<mode_t>(mode | ~0777u);
    if (narrowed == (st.st_mode & 07777))
        return 0;
    return ::fchmod(fd, narrowed) == 0 ? 0 : -1;
}

unsigned dos_file_mode(int16_t fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777u : 0;
}

int dos_same_owner(int16_t fd, int16_t other) {
    struct stat a, b;
    return fd >= 0 && other >= 0 && ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && a.st_uid == b.st_uid;
}

int dos_names_file(int16_t fd, const char *name) {
    struct stat open_st, name_st;
    if (fd < 0 || ::fstat(fd, &open_st) != 0 || ::lstat(name, &name_st) != 0)
        return 0;
    return open_st.st_nlink > 0 && open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino;
}

static int32_t transfer_result(ssize_t done, uint32_t total) {
    (void)total;
    return done < 0 ? -1 : static_cast<int32_t>(done);
}

// Reads until n bytes have come or the end of the file: `io(done)` reads
// the rest after the first `done` bytes. The bytes read, or -1 on a failure;
// an interrupted read is taken again.
template <class Io> static int64_t ReadFully(uint32_t n, Io io) {
    uint32_t got = 0;
    while (got < n) {
        ssize_t r = io(got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<uint32_t>(r);
    }
    return got;
}

int32_t dos_read_at(int16_t fd, uint32_t offset, void *buf, uint32_t n) {
    if (fd < 0)
        return -1;
    const int64_t got = ReadFully(n, [&](uint32_t done) {
        return ::pread(fd, static_cast<char *>(buf) + done, n - done, static_cast<off_t>(offset) + done);
    });
    return got < 0 ? -1 : transfer_result(static_cast<ssize_t>(got), n);
}

int32_t dos_write_at(int16_t fd, uint32_t offset, const void *buf, uint32_t n) {
    if (fd < 0)
        return -1;
    uint32_t put = 0;
    while (put < n) {
        ssize_t r =
            ::pwrite(fd, static_cast<const char *>(buf) + put, n - put, static_cast<off_t>(offset) + put);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return put ? static_cast<int32_t>(put) : -1;
        put += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(put);
}

int32_t dos_read(int16_t fd, void *buf, uint32_t n) {
    if (fd < 0)
        return -1;
    const int64_t got =
        ReadFully(n, [&](uint32_t done) { return ::read(fd, static_cast<char *>(buf) + done, n - done); });
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t dos_write(int16_t fd, const void *buf, uint32_t n) {
    if (fd < 0)
        return -1;
    uint32_t put = 0;
    while (put < n) {
        ssize_t r = ::write(fd, static_cast<const char *>(buf) + put, n - put);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return put ? static_cast<int32_t>(put) : -1;
        put += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(put);
}

int32_t dos_seek_end(int16_t fd, uint32_t back) {
    if (fd < 0)
        return -1;
    off_t len = ::lseek(fd, 0, SEEK_END);
    if (len < 0 || len < static_cast<off_t>(back) || len - static_cast<off_t>(back) > INT32_MAX)
        return -1;
    off_t pos = ::lseek(fd, len - static_cast<off_t>(back), SEEK_SET);
    return pos < 0 ? -1 : static_cast<int32_t>(pos);
}

int32_t dos_file_length(int16_t fd) {
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(st.st_size);
}

int dos_close(int16_t fd) {
    return fd < 0 ? -1 : ::close(fd);
}

// The kernel holds every write already; what a killed program wrote stays.
int dos_commit(int16_t fd) {
    return fd < 0 ? -1 : 0;
}

int dos_remove(const char *name) {
    if (::unlink(name) == 0 || errno == ENOENT)
        return 0;
    return -1;
}

int dos_remove_open(int16_t fd, const char *name) {
    int r = dos_names_file(fd, name) ? dos_remove(name) : 0;
    dos_close(fd);
    return r;
}

int dos_rename(const char *from, const char *to) {
    return ::rename(from, to) == 0 ? 0 : -1;
}

int32_t dos_write_pages(int16_t fd, uint32_t offset, const void *const *bufs, uint32_t count, uint32_t size) {
    if (fd < 0)
        return -1;
    const uint32_t kMaxIov = 64;
    uint32_t put = 0;
    for (uint32_t i = 0; i < count;) {
        struct iovec iov[kMaxIov];
        const uint32_t n = count - i < kMaxIov ? count - i : kMaxIov;
        for (uint32_t k = 0; k < n; k++)
            iov[k] = {const_cast<void *>(bufs[i + k]), size};
        const ssize_t r = ::pwritev(fd, iov, static_cast<int>(n), static_cast<off_t>(offset) + put);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return put ? static_cast<int32_t>(put) : -1;
        if (static_cast<uint64_t>(r) < static_cast<uint64_t>(n) * size) {
            // A short write: the rest of the page it stopped in, then the
            // remaining pages, one at a time.
            put += static_cast<uint32_t>(r);
            const uint32_t page = put / size, within = put % size;
            for (uint32_t k = page; k < count; k++) {
                const uint32_t from = k == page ? within : 0;
                const int32_t w =
                    dos_write_at(fd, offset + put, static_cast<const uint8_t *>(bufs[k]) + from, size - from);
                if (w > 0)
                    put += static_cast<uint32_t>(w);
                if (w != static_cast<int32_t>(size - from))
                    return put ? static_cast<int32_t>(put) : -1;
            }
            return static_cast<int32_t>(put);
        }
        put += static_cast<uint32_t>(r);
        i += n;
    }
    return static_cast<int32_t>(put);
}
