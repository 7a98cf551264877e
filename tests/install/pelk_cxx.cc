// pelk_cxx.cc - a C++ program built against the installed library: sets up
// a bank in a fresh temporary directory, stores a literal, locks it and
// reads it back, releases it and frees the bank, which must leave the
// directory empty.
#include <pelk.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
char dir[] = "/tmp/pelk-cxx-XXXXXX";
char path[64];
const char kText[] = "stored from C++";
} // namespace

int main() {
    if (!mkdtemp(dir))
        return 1;
    std::snprintf(path, sizeof path, "%s/", dir);
    swap_path = path;
    if (setjmp(alloc_fail)) {
        std::printf("allocation failure\n");
        return 1;
    }
#ifdef PELK_DEBUG
    InitPelk(nullptr);
#endif
    pelk[cp] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    pelk[cp]->block_size = 512;
    pelk[cp]->n_mem_pages = 2;
#ifdef PELK_DEBUG
    pelk[cp]->compress_flag = 1; // table handles
#endif
    if (AllocPelk() != 0)
        return 1;
    const uint32_t h = AddPelkLiteral(kText);
    const char *p = static_cast<const char *>(LockPelkAddrs(h, 1));
    const bool same = p && std::strcmp(p, kText) == 0;
    UnlockPelkAddrs(h);
    if (!same) {
        std::printf("read back \"%s\"\n", p ? p : "(null)");
        return 1;
    }
    ReleaseHandle(h);
    FreePelk();
#ifdef PELK_DEBUG
    ClosePelk();
#endif
    if (rmdir(dir) != 0) {
        std::printf("files left in %s\n", dir);
        return 1;
    }
    std::printf("C++ program: ok\n");
    return 0;
}
