// libreset.cc - the library's globals as at program start.
#include "libreset.h"

#include "pelkint.h"

void ResetLibraryGlobals() {
    for (auto &b : pelk) b = nullptr;
    cp = 1;
    handle_count = 0;
#ifdef PELK_DEBUG
    top_handle = 0;
    handle_first_free = 0;
    sys_new = 0;
#endif
    write_page = DiskWritePage;
    read_page = DiskReadPage;
    ext_flush_pages = nullptr;
    ext_clean_up = nullptr;
    ext_init = 0;
    for (auto &l : last_page) l = 0;
}
