// benchutil.cc - shared set-up of the benchmarks and comparison workers:
// scratch directory, backing-store choice, bank set-up and teardown, and the
// reproducible text file.
#include "benchutil.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pelkint.h"
#include "xmsdrv.h"

namespace pb {

namespace {

char *swap_dir; // swap_path while a scratch directory is in use

int RemoveOne(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

} // namespace

std::string MakeTempDir(const char *tag) {
    const char *base = getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    std::string templ = std::string(base) + "/" + tag + ".XXXXXX";
    if (!mkdtemp(templ.data())) {
        perror("mkdtemp");
        exit(2);
    }
    free(swap_dir);
    swap_dir = strdup((templ + "/").c_str());
    swap_path = swap_dir;
    return templ;
}

void RemoveTree(const std::string &dir) {
    if (!dir.empty())
        nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

const char *BackingName(Backing b) {
    return b == Backing::kXms ? "xms" : "swap";
}

void UseBacking(Backing b) {
    write_page = DiskWritePage;
    read_page = DiskReadPage;
    ext_flush_pages = nullptr;
    ext_clean_up = nullptr;
    ext_init = 0;
    XmsSettings s{};
    s.installed = b == Backing::kXms;
    s.kb = s.installed ? 65535 : 0;
    s.handles = 255;
    s.vdisk = false;
    // The emulated machine is set up once, as a real one is: configuring
    // resets the driver and gives its memory back, so that every repetition
    // would touch fresh memory, which a program that reuses its heap (the
    // vector, the array) does not.
    const XmsSettings now = xms_emu_settings();
    if (now.installed != s.installed || now.kb != s.kb || now.handles != s.handles || now.vdisk != s.vdisk ||
        xms_emu_blocks_in_use() != 0)
        xms_emu_configure(s);
}

void OpenStore(Backing b, uint16_t block_size, uint16_t buffers, bool table_handles) {
    UseBacking(b);
    cp = 1;
#ifdef PELK_DEBUG
    InitPelk(nullptr);
#endif
    cp = 1;
    memory_pelk *d = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    d->block_size = block_size;
    d->n_mem_pages = buffers;
    d->compress_flag = table_handles ? 1 : 0;
    pelk[1] = d;
    AllocPelk();
}

void CloseStore() {
    cp = 1;
    if (pelk[1])
        FreePelk();
#ifdef PELK_DEBUG
    if (pelk[0])
        ClosePelk();
#endif
    cp = 1;
}

bool DebugConfig() {
#ifdef PELK_DEBUG
    return true;
#else
    return false;
#endif
}

const char *ConfigName() {
    return DebugConfig() ? "debug" : "release";
}

size_t WriteText(const std::string &path, uint32_t lines) {
    static const char *const kWords[] = {"page",   "buffer", "bank",  "handle", "swap",   "file",
                                         "weight", "lock",   "chunk", "array",  "record", "line",
                                         "memory", "store",  "fault", "evict",  "a",      "of",
                                         "the",    "in",     "to",    "and",    "is",     "it"};
    const uint32_t nwords = sizeof kWords / sizeof kWords[0];
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        perror(path.c_str());
        exit(2);
    }
    Rng rng(12345);
    size_t bytes = 0;
    char line[80];
    for (uint32_t i = 0; i < lines; i++) {
        const uint32_t want = rng.Below(79); // 0 to 78 characters
        uint32_t len = 0;
        while (len < want) {
            const char *w = kWords[rng.Below(nwords)];
            size_t wl = strlen(w);
            if (len + wl + (len ? 1 : 0) > want)
                break;
            if (len)
                line[len++] = ' ';
            memcpy(line + len, w, wl);
            len += static_cast<uint32_t>(wl);
        }
        line[len++] = '\n';
        fwrite(line, 1, len, f);
        bytes += len;
    }
    fclose(f);
    return bytes;
}

void AllocFailed(int value) {
    fprintf(stderr, "benchmark: the library's heap ran out (alloc_fail %d)\n", value);
    _exit(3);
}

} // namespace pb
