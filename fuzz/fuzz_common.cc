// fuzz_common.cc - shared pieces of the fuzz targets (see fuzz_common.h).
#include "fuzz_common.h"

#include "libreset.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps one scratch directory per process and points standard output at a log inside it, so the
// library's messages can be read back by file name. A target clears the directory and log, resets
// the library and picks one of two exit hooks before making calls; afterwards it releases the
// banks and may close leftover descriptors. Faults end in a report on standard error, which stays
// apart from the redirected output, followed by an abort.
jmp_buf pelk_trap;

namespace {

std::string *scratch;
const char kLog[] = "library.log";

// The target's setjmp on pelk_trap must still be in an active frame here. The jump abandons the
// library call midway, so its banks and open files are left for the caller to release.
void JumpBack() {
    longjmp(pelk_trap, 1);
}

void AbortOnError() {
    fflush(stdout);
    Finding("the library took its error exit (PELK_Error) on calls it must accept");
}

} // namespace

const std::string &ScratchDir() {
    if (!scratch) {
        char tmpl[] = "/tmp/pelkfuzz-XXXXXX";
        const char *base = getenv("PELK_FUZZ_TMP"); // e.g. /dev/shm for speed
        std::string t = std::string(base ? base : "/tmp") + "/pelkfuzz-XXXXXX";
        // mkdtemp rewrites the X's in place, so it needs a writable, null-terminated copy.
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        char *d = mkdtemp(buf.data());
        if (!d)
            d = mkdtemp(tmpl);
        if (!d) {
            perror("mkdtemp");
            abort();
        }
        // Lives until the process ends, because swap_path keeps pointing into its characters.
        scratch = new std::string(std::string(d) + "/");
        if (!freopen((*scratch + kLog).c_str(), "w+", stdout))
            abort();
        // The fuzzer's own descriptor 0 must not be a terminal: the console
        // service would wait for a key there.
        if (isatty(STDIN_FILENO)) {
            int fd = open("/dev/null", O_RDONLY);
            if (fd >= 0)
                dup2(fd, STDIN_FILENO), close(fd);
        }
    }
    return *scratch;
}

void ClearScratch() {
    const std::string &dir = ScratchDir();
    DIR *d = opendir(dir.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            // Standard output still has the log open, and LogTail and LogFrom reopen it by name,
            // so it is emptied rather than unlinked.
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || !strcmp(e->d_name, kLog))
                continue;
            unlink((dir + e->d_name).c_str());
        }
        closedir(d);
    }
    // Pending text must reach the file before the truncation, or it would turn up in the next
    // input's log. The rewind matters as well: writing on from the old offset would leave a gap of
    // zero bytes at the start.
    fflush(stdout);
    if (ftruncate(fileno(stdout), 0) != 0)
        abort();
    rewind(stdout);
}

std::string LogTail(size_t tail) {
    fflush(stdout);
    std::vector<uint8_t> all;
    ReadWhole(ScratchDir() + kLog, &all);
    size_t from = all.size() > tail ? all.size() - tail : 0;
    return std::string(all.begin() + static_cast<long>(from), all.end());
}

long LogMark() {
    fflush(stdout);
    return ftell(stdout);
}

std::string LogFrom(long mark) {
    fflush(stdout);
    std::vector<uint8_t> all;
    ReadWhole(ScratchDir() + kLog, &all);
    size_t from = mark > 0 && static_cast<size_t>(mark) < all.size() ? static_cast<size_t>(mark) : 0;
    // Tells a mark at the end from no mark, since both leave from at 0: in a 100-byte log, mark 40
    // gives bytes 40 to 99, mark 100 gives nothing and mark 0 gives everything.
    if (mark > 0 && static_cast<size_t>(mark) >= all.size())
        return "";
    return std::string(all.begin() + static_cast<long>(from), all.end());
}

void ResetLibrary(const XmsSettings &xms) {
    ResetLibraryGlobals();
    // A stale IndexPelkUnlock shortcut must never match in a later input.
    for (auto &l : last_index)
        l = 0xffffffffu;
    for (auto &p : ipage)
        p = -1;
    swap_path = const_cast<char *>(ScratchDir().c_str());
    xms_emu_configure(xms);
}

void ReleaseAllBanks() {
    for (int i = 0; i < 8; i++)
        PelkDropBank(i);
}

int FirstFreeFd() {
    // dup picks the lowest free number; a failure returns -1, which CloseFilesFrom ignores.
    int fd = dup(0);
    if (fd >= 0)
        close(fd);
    return fd;
}

void CloseFilesFrom(int first) {
    if (first < 0)
        return;
    for (int fd = first; fd < first + 64; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            close(fd);
}

void TrapLibraryExit() {
    PELK_uclean_up = JumpBack;
}

void ErrorExitIsAFault() {
    PELK_uclean_up = AbortOnError;
}

bool ReadWhole(const std::string &path, std::vector<uint8_t> *bytes) {
    bytes->clear();
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        bytes->insert(bytes->end(), buf, buf + n);
    }
    close(fd);
    return true;
}

void WriteWhole(const std::string &path, const uint8_t *data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        abort();
    size_t done = 0;
    // write may accept only part of the data, so the loop resumes after the bytes already taken.
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w <= 0)
            abort();
        done += static_cast<size_t>(w);
    }
    close(fd);
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Finding(const char *fmt, ...) {
    std::string tail = LogTail();
    fprintf(stderr, "\n==== pelk fuzz finding: ");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n---- the library's last output:\n%s\n----\n", tail.c_str());
    abort();
}

bool Known(const char *fault) {
    static const char *known = getenv("PELK_FUZZ_KNOWN");
    // Matches substrings, so the variable may list several names with any separator.
    return known && (strstr(known, fault) || strstr(known, "all"));
}

std::vector<std::string> SplitAt(const uint8_t *data, size_t size, const std::string &sep) {
    std::vector<std::string> out;
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (;;) {
        size_t hit = all.find(sep, at);
        if (hit == std::string::npos) {
            // The rest after the last separator is kept even when empty: "a" plus a separator
            // gives "a" and "".
            out.push_back(all.substr(at));
            return out;
        }
        out.push_back(all.substr(at, hit - at));
        at = hit + sep.size();
    }
}
