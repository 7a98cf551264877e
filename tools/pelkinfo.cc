// pelkinfo.cc - inspects a bank kept on disk: its swap file, the state file
// beside it and, for banks with table handles, the system bank's swap file.
// It reports the state record, the pages, a crashed user, the handle table
// and the arrays it finds from the bank's first object; with --check it
// verifies that all of it is consistent. Files are only ever read, with
// plain bounded reads: nothing here goes through the library's attach or
// paging code, which would change the files it looks at. What it reads is
// judged by the library's own rules: the state record by the one the attach
// applies, the handle table, free chain, array header, page list, table
// handles and literals by the library's checkers, which read the files'
// pages through a reader of the file image. The report is written by
// report.cc.
//
// Usage: pelkinfo [--check] [--bank-only] [--json] [--system FILE] [--bank N] SWAPFILE
// Exit status: 0 report printed / bank consistent, 1 problems found or the
// swap file unreadable, 2 bad usage.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "dosfile.h"
#include "pelk.h"
#include "pelkint.h"
#include "report.h"

namespace {

const uint32_t kRecordBytes = sizeof(save_pelk);
const uint32_t kEntryBytes = sizeof(HandleList);
const uint32_t kHeaderBytes = sizeof(VLArray);
const uint16_t kSystemBlock = kPelkSystemBlock;
const uint32_t kMaxPages = kPelkMaxPages;
const uint32_t kNoneMax = 0xffffffffu; // max of an array never indexed
const size_t kMaxRecordProblems = 20;  // per array, then a summary line

std::string BaseName(const std::string &path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string DirName(const std::string &path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? std::string() : path.substr(0, s + 1);
}

// ---- One bank on disk -------------------------------------------------------

struct BankFile {
    std::string path;
    int id = -1;
    int fd = -1;
    std::string error;   // why the swap file could not be read
    bool in_use = false; // a live program holds the bank open for writing
    uint64_t file_size = 0;

    bool has_tail = false; // the file is long enough for a record at its end
    save_pelk tail{};
    std::string state_path;
    bool state_present = false;
    uint64_t state_size = 0;
    bool state_whole = false;  // the state file holds a full record
    std::string state_problem; // why the attach refuses the state file
    save_pelk state{};

    bool has_record = false;
    bool from_state = false; // the record in use comes from the state file
    save_pelk rec{};
    uint64_t data_limit = 0; // bytes of the file that may hold pages
    bool usable = false;     // the record's page size lets pages be read
    uint32_t bank_pages = 0; // pages 0 .. bank_pages - 1 exist in the bank

    std::map<uint32_t, std::unique_ptr<std::vector<uint8_t>>> pages;

    ~BankFile() {
        if (fd >= 0)
            close(fd);
    }

    uint16_t Block() const { return rec.block_size; }

    // Whole page p lies in the part of the file that holds pages.
    bool PageInFile(uint32_t p) const {
        return usable && p < kMaxPages && (static_cast<uint64_t>(p) + 1) * Block() <= data_limit;
    }

    const uint8_t *Page(uint32_t p) {
        if (!PageInFile(p))
            return nullptr;
        auto it = pages.find(p);
        if (it != pages.end())
            return it->second ? it->second->data() : nullptr;
        auto buf = std::make_unique<std::vector<uint8_t>>(Block());
        const off_t at = static_cast<off_t>(static_cast<uint64_t>(p) * Block());
        size_t got = 0;
        while (got < buf->size()) {
            ssize_t n = pread(fd, buf->data() + got, buf->size() - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < buf->size())
            buf.reset();
        const uint8_t *data = buf ? buf->data() : nullptr;
        pages[p] = std::move(buf);
        return data;
    }

    // Copies len bytes at page p, offset off, when they lie inside the page.
    bool Read(uint32_t p, uint32_t off, uint32_t len, void *out) {
        if (off > Block() || len > Block() - off)
            return false;
        const uint8_t *pg = Page(p);
        if (!pg)
            return false;
        memcpy(out, pg + off, len);
        return true;
    }
};

bool ReadAll(int fd, off_t at, void *out, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, static_cast<char *>(out) + got, len - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Opens a regular file for reading only, never blocking on a device or pipe
// and never through a symbolic link.
int OpenReadOnly(const std::string &path, uint64_t *size, std::string *error) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno == ELOOP ? "is a symbolic link" : strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        close(fd);
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// The names of a bank's files as the library's keeper resolves them for the
// swap file `path`, in one spelling for the whole set.
struct FileNames {
    std::vector<char> text[3];
    PelkFileSet set{};
    explicit FileNames(const std::string &path) {
        int dos = -1; // as the swap file decides, for every file of the set
        for (int f = PELK_SWAP_FILE; f <= PELK_TEMP_FILE; f++) {
            text[f].resize(path.size() + 6);
            PelkSpellFile(path.c_str(), f, dos, text[f].data(), text[f].size());
            set.name[f] = text[f].data();
            if (f == PELK_SWAP_FILE)
                dos = path != set.name[f];
        }
    }
};

// Bank id from a default name "zzzswp<d>.zzz", or -1.
int DefaultNameId(const std::string &path) {
    return PelkDefaultNameId(BaseName(path).c_str());
}

// Reads a bank's state file as the attach chooses it (the state file, or a
// whole temporary when only that is there), through the library's keeper.
void LoadState(BankFile &bk, const FileNames &names) {
    int16_t sfd = -1;
    const char *file = nullptr, *why = nullptr;
    const int found = PelkStateFileOpen(&names.set, static_cast<int16_t>(bk.fd), &sfd, 0, &file, &why);
    bk.state_path = file ? file : names.set.name[PELK_STATE_FILE];
    if (found < 0) {
        bk.state_problem = "state file " + BaseName(bk.state_path) + " " + why;
        return;
    }
    if (found == 0)
        return;
    bk.state_present = true;
    const int32_t length = dos_file_length(sfd);
    bk.state_size = length < 0 ? 0 : static_cast<uint64_t>(length);
    bk.state_whole = bk.state_size >= kRecordBytes && ReadAll(sfd, 0, &bk.state, kRecordBytes);
    dos_close(sfd);
}

// Reads a bank's records: the tail of its swap file and its state file.
void LoadBank(BankFile &bk) {
    const FileNames names(bk.path);
    bk.path = names.set.name[PELK_SWAP_FILE];
    bk.state_path = names.set.name[PELK_STATE_FILE];
    bk.fd = OpenReadOnly(bk.path, &bk.file_size, &bk.error);
    if (bk.fd < 0)
        return;
    // As the attach does: a reader's lock keeps writers out while the files
    // are read, and a live writer's bank is in flux, its state file no crash.
    if (dos_lock(static_cast<int16_t>(bk.fd), 0) != DOS_LOCK_TAKEN) {
        bk.in_use = true;
        return;
    }
    if (bk.file_size >= kRecordBytes)
        bk.has_tail = ReadAll(bk.fd, static_cast<off_t>(bk.file_size - kRecordBytes), &bk.tail, kRecordBytes);
    LoadState(bk, names);
    if (!bk.state_problem.empty())
        return;
    // As an attach does: a state file means a crashed user, and its record
    // is the one the bank is rebuilt from.
    if (bk.state_present) {
        bk.has_record = bk.state_whole;
        bk.from_state = true;
        bk.rec = bk.state;
        bk.data_limit = bk.file_size;
    } else if (bk.has_tail) {
        bk.has_record = true;
        bk.rec = bk.tail;
        bk.data_limit = bk.file_size - kRecordBytes;
    }
    if (!bk.has_record)
        return;
    const save_pelk r = bk.rec;
    bk.usable = r.block_size >= 16 && r.block_size <= 32768;
    const Vaddress next = r.next;
    if (next.index != 0xfff)
        bk.bank_pages = next.index + 1u;
    else if (PelkRecordHoldsLastPage(&r))
        bk.bank_pages = kMaxPages; // page 4095 is the newest page
}

bool IsSystemRecord(const save_pelk &r) {
    return r.free != 0 || r.count != 0 || r.top != 0;
}

// ---- The inspection ---------------------------------------------------------

struct Options {
    bool check = false;
    bool bank_only = false; // judge the bank as the attach does, not its first object
    bool json = false;
    std::string system_path;
    int bank = -1;
    std::string path;
};

class Inspector {
  public:
    explicit Inspector(const Options &o) : opt_(o) {}
    int Run();

  private:
    void Problem(const BankFile &bk, const std::string &what) {
        problems_.push_back(BaseName(bk.path) + ": " + what);
    }
    Value RecordValue(const save_pelk &r);
    void CheckRecord(BankFile &bk, bool system);
    Value FileSection(BankFile &bk, bool system);
    Value PagesSection(BankFile &bk, bool system);
    BankFile *Sibling(int id);
    bool Entry(uint32_t n, HandleList *e);
    Value SystemSection();
    // The library's checkers read the files through an Image and report
    // their problems against its owner; with `capped`, only the first
    // kMaxRecordProblems of them, the rest counted in `dropped`.
    struct Image {
        Inspector *in;
        const BankFile *owner;
        bool capped = false;
        size_t before = 0, dropped = 0;
    };
    static int ImageRead(void *ctx, int bank, uint32_t page, uint32_t off, uint32_t n, void *out);
    static void ImageProblem(void *ctx, const char *why);
    PelkReader Reader(Image &im);
    bool ResolveTable(PelkReader *rd, const char *what, BankFile &bk, uint32_t h, Vaddress *a,
                      uint16_t *length);
    Value ArraySection(BankFile &bk);
    void Literals(BankFile &bk, const VLArray &hd, const std::vector<uint16_t> &plist, Value &out);

    Options opt_;
    BankFile main_;
    BankFile system_file_;
    BankFile *sys_ = nullptr; // the system bank, when there is one to read
    std::map<int, std::unique_ptr<BankFile>> siblings_;
    uint32_t table_entries_ = 0; // handle-table entries that can be read
    std::vector<std::string> problems_;
    // False for a bank that holds no first object (no pages, or an empty
    // handle table): sound, but no program's data is in it.
    bool first_object_ = true;
    bool attached_as_system_ = false; // the attach would take the main file for the system bank
    std::set<uint32_t> header_pages_; // pages holding the array header or its page list
    uint32_t header_page_ = kMaxPages, plist_page_ = kMaxPages;
    std::map<uint32_t, uint32_t> data_pages_; // bank page -> array page
};

Value Inspector::RecordValue(const save_pelk &r) {
    Value v = Value::Obj();
    const Vaddress next = r.next;
    v.Set("block_size", Value::Int(r.block_size));
    Value &n = v.Set("next", Value::Obj());
    n.Set("index", Value::Int(next.index));
    n.Set("offset", Value::Int(next.offset));
    n.Set("lock", Value::Int(next.lock));
    n.Set("vl", Value::Int(next.vl));
    n.Set("id", Value::Int(next.id));
    v.Set("size", Value::Int(r.size));
    v.Set("avail", Value::Int(r.avail));
    v.Set("n_file_pages", Value::Int(r.n_file_pages));
    v.Set("bump_file_pages", Value::Int(r.bump_file_pages));
    v.Set("n_mem_pages", Value::Int(r.n_mem_pages));
    v.Set("compress_flag", Value::Int(r.compress_flag));
    v.Set("top_write", Value::Int(r.top_write));
    v.Set("free", Value::Hex(r.free));
    v.Set("count", Value::Int(r.count));
    v.Set("top", Value::Int(r.top));
    return v;
}

void Inspector::CheckRecord(BankFile &bk, bool system) {
    if (!bk.state_problem.empty()) {
        Problem(bk, bk.state_problem); // the attach refuses the bank
        return;
    }
    // A longer state file gives the attach its first 35 bytes, as here.
    if (bk.state_present && bk.state_size < kRecordBytes)
        Problem(bk, Fmt("state file %s: %llu bytes, a state record has %u", BaseName(bk.state_path).c_str(),
                        static_cast<unsigned long long>(bk.state_size), kRecordBytes));
    if (!bk.has_record) {
        if (!bk.state_present)
            Problem(bk, Fmt("no state record: the file has %llu bytes, fewer than %u",
                            static_cast<unsigned long long>(bk.file_size), kRecordBytes));
        // The attach reads what there is (a state file it can't read, or
        // less than a record), and refuses it.
        const char *why =
            PelkRecordProblem(&bk.rec, bk.state_present ? -1 : static_cast<int32_t>(bk.file_size),
                              static_cast<int64_t>(bk.file_size), false, 0);
        Problem(bk, Fmt("%s unusable: %s", bk.state_present ? "state record" : "record",
                        why ? why : "too short"));
        return;
    }
    const save_pelk r = bk.rec;
    const Vaddress next = r.next;
    const char *src = bk.from_state ? "state record" : "record";
    // What the attach says of the record comes first. It takes a file for
    // the system bank by its id, not by its counters.
    const bool judged_system = system && (&bk != &main_ || attached_as_system_);
    if (const char *why =
            PelkRecordProblem(&r, kRecordBytes, static_cast<int64_t>(bk.file_size), judged_system, 0))
        Problem(bk, Fmt("%s unusable: %s", src, why));
    if (!bk.usable) {
        Problem(bk, Fmt("%s: block_size %u outside 16 to 32768", src, r.block_size));
        return;
    }
    if (system && r.block_size != kSystemBlock)
        Problem(bk, Fmt("%s: block_size %u of the system bank, not %u", src, r.block_size, kSystemBlock));
    if (system && r.compress_flag != 0)
        Problem(bk, Fmt("%s: compress_flag %u in the system bank", src, r.compress_flag));
    if (r.top_write < -1 || r.top_write > 4095) {
        Problem(bk, Fmt("%s: top_write %d outside -1 to 4095", src, r.top_write));
    } else {
        const uint64_t need = static_cast<uint64_t>(r.top_write + 1) * r.block_size;
        if (need > bk.data_limit)
            Problem(bk, Fmt("%s: top_write %d needs %llu bytes of pages, the file holds %llu", src,
                            r.top_write, static_cast<unsigned long long>(need),
                            static_cast<unsigned long long>(bk.data_limit)));
        if (bk.bank_pages > static_cast<uint32_t>(r.top_write + 1))
            Problem(bk,
                    Fmt("%s: the bank has %u pages but top_write is %d: pages %d to %u are not in the file",
                        src, bk.bank_pages, r.top_write, r.top_write + 1, bk.bank_pages - 1));
    }
    if (r.n_mem_pages < 2 || r.n_mem_pages > 16383)
        Problem(bk, Fmt("%s: n_mem_pages %u outside 2 to 16383", src, r.n_mem_pages));
    if (r.n_file_pages < 1)
        Problem(bk, Fmt("%s: n_file_pages %d is not positive", src, r.n_file_pages));
    else if (static_cast<uint32_t>(r.n_file_pages) < bk.bank_pages)
        Problem(bk, Fmt("%s: n_file_pages %d, fewer than the bank's %u pages", src, r.n_file_pages,
                        bk.bank_pages));
    if (r.bump_file_pages < 1)
        Problem(bk, Fmt("%s: bump_file_pages %d is not positive", src, r.bump_file_pages));
    if (r.avail < 0 || r.avail > r.block_size)
        Problem(bk, Fmt("%s: avail %d outside 0 to block_size %u", src, r.avail, r.block_size));
    else if (bk.bank_pages == 0 && r.avail != 0)
        Problem(bk, Fmt("%s: avail %d in a bank without pages", src, r.avail));
    else if (r.block_size < 32768 && next.offset + r.avail > r.block_size)
        Problem(bk, Fmt("%s: next offset %u plus avail %d beyond block_size %u", src, next.offset, r.avail,
                        r.block_size));
    if (r.block_size < 32768 && next.offset > r.block_size)
        Problem(bk, Fmt("%s: next offset %u beyond block_size %u", src, next.offset, r.block_size));
    if (r.size < 0 || r.size % r.block_size != 0 ||
        static_cast<uint64_t>(r.size) < static_cast<uint64_t>(bk.bank_pages) * r.block_size)
        Problem(bk, Fmt("%s: size %d is not a multiple of block_size %u covering the bank's %u pages", src,
                        r.size, r.block_size, bk.bank_pages));
    // Handle-table counters in a user bank's record are not read by the
    // attach: nothing to judge.
}

Value Inspector::FileSection(BankFile &bk, bool system) {
    Value f = Value::Obj();
    f.Set("path", Value::Str(bk.path));
    f.Set("bytes", Value::Int(static_cast<long long>(bk.file_size)));
    f.Set("kind", Value::Str(system ? "system bank" : "user bank"));
    f.Set("bank", Value::Int(bk.id));
    f.Set("record_from", Value::Str(!bk.has_record ? "none" : bk.from_state ? "state file" : "swap file"));
    if (bk.has_record)
        f.Set("record", RecordValue(bk.rec));
    f.Set("in_use", Value::Bool(bk.state_present));
    Value &st = f.Set("state_file", Value::Obj());
    st.Set("path", Value::Str(bk.state_path));
    st.Set("present", Value::Bool(bk.state_present));
    if (bk.state_present) {
        st.Set("bytes", Value::Int(static_cast<long long>(bk.state_size)));
        f.Set("note", Value::Str("a state file while no live program holds the bank: its last user crashed, "
                                 "and an attach rebuilds it from the state file's record"));
        if (bk.has_tail)
            f.Set("unused_tail_record", RecordValue(bk.tail));
    }
    return f;
}

Value Inspector::PagesSection(BankFile &bk, bool system) {
    Value p = Value::Obj();
    if (!bk.usable)
        return p;
    const uint32_t in_file = static_cast<uint32_t>(std::min<uint64_t>(bk.data_limit / bk.Block(), kMaxPages));
    p.Set("in_file", Value::Int(in_file));
    p.Set("extra_bytes",
          Value::Int(static_cast<long long>(bk.data_limit - static_cast<uint64_t>(in_file) * bk.Block())));
    p.Set("top_write", Value::Int(bk.rec.top_write));
    p.Set("bank_pages", Value::Int(bk.bank_pages));
    Value &map = p.Set("map", Value::Arr());
    const uint32_t upto = std::max(in_file, bk.bank_pages);
    auto role = [&](uint32_t pg) -> std::string {
        if (pg >= bk.bank_pages)
            return "not part of the bank";
        if (!bk.PageInFile(pg))
            return "missing from the file";
        if (system)
            return "handle table";
        auto d = data_pages_.find(pg);
        if (d != data_pages_.end())
            return Fmt("array page %u", d->second);
        if (pg == header_page_ && pg == plist_page_)
            return "array header, page list and chunks";
        if (pg == header_page_)
            return "array header and chunks";
        if (pg == plist_page_)
            return "array page list and chunks";
        return "chunks";
    };
    uint32_t first = 0;
    for (uint32_t pg = 0; pg < upto; pg++) {
        const std::string r = role(pg);
        if (pg + 1 < upto && role(pg + 1) == r && r.compare(0, 10, "array page") != 0)
            continue;
        Value e = Value::Obj();
        e.Set("pages", Value::Str(first == pg ? Fmt("%u", pg) : Fmt("%u-%u", first, pg)));
        if (system) {
            e.Set("holds", Value::Str(Fmt("%s: handles %u to %u", r.c_str(), first * 256, pg * 256 + 255)));
        } else {
            e.Set("holds", Value::Str(r));
        }
        map.Push(std::move(e));
        first = pg + 1;
    }
    return p;
}

BankFile *Inspector::Sibling(int id) {
    if (id == main_.id && sys_ != &main_)
        return main_.has_record && main_.usable ? &main_ : nullptr;
    if (id < 1 || id > 7)
        return nullptr;
    auto it = siblings_.find(id);
    if (it != siblings_.end())
        return it->second.get();
    std::unique_ptr<BankFile> b;
    std::string path = DirName(sys_->path) + Fmt("zzzswp%d.zzz", id);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        b = std::make_unique<BankFile>();
        b->path = path;
        b->id = id;
        LoadBank(*b);
        if (!b->has_record || !b->usable)
            b.reset();
    }
    BankFile *r = b.get();
    siblings_[id] = std::move(b);
    return r;
}

int Inspector::ImageRead(void *ctx, int bank, uint32_t page, uint32_t off, uint32_t n, void *out) {
    Inspector *in = static_cast<Image *>(ctx)->in;
    BankFile *b = bank == 0 ? in->sys_ : bank == in->main_.id || in->sys_ ? in->Sibling(bank) : nullptr;
    return b && page < b->bank_pages && b->Read(page, off, n, out);
}

void Inspector::ImageProblem(void *ctx, const char *why) {
    Image *im = static_cast<Image *>(ctx);
    if (im->capped && im->in->problems_.size() - im->before >= kMaxRecordProblems)
        im->dropped++;
    else
        im->in->Problem(*im->owner, why);
}

PelkReader Inspector::Reader(Image &im) {
    im.before = problems_.size();
    PelkReader rd;
    memset(&rd, 0, sizeof rd);
    rd.read = ImageRead;
    rd.problem = ImageProblem;
    rd.ctx = &im;
    return rd;
}

bool Inspector::Entry(uint32_t n, HandleList *e) {
    if (!sys_ || n >= table_entries_)
        return false;
    return sys_->Read(n / 256, (n % 256) * kEntryBytes, kEntryBytes, e);
}

Value Inspector::SystemSection() {
    Value s = Value::Obj();
    BankFile &sb = *sys_;
    s.Set("path", Value::Str(sb.path));
    if (!sb.has_record || !sb.usable)
        return s;
    const save_pelk r = sb.rec;
    s.Set("handle_first_free", Value::Hex(r.free));
    s.Set("handle_count", Value::Int(r.count));
    s.Set("top_handle", Value::Int(r.top));

    // Entries that can be read: whole system pages in the file and the bank.
    const uint32_t pages = std::min(sb.bank_pages, static_cast<uint32_t>(sb.data_limit / sb.Block()));
    table_entries_ = sb.Block() == kSystemBlock ? pages * 256 : 0;
    if (sb.Block() != kSystemBlock)
        return s; // reported with the record
    // The counters, entry 0 and the free chain, by the library's rules.
    Image im{this, &sb};
    PelkReader rd = Reader(im);
    const uint32_t r_count = r.count, r_top = r.top; // copies: the record is packed
    std::vector<uint8_t> marks(std::min(r_count, table_entries_) / 8 + 1);
    std::vector<uint32_t> chain(std::min(r_count, table_entries_) + 1);
    uint32_t links = 0;
    PelkCheckHandleTable(&rd, r.free, r_count, r_top, table_entries_, marks.data(), chain.data(),
                         static_cast<uint32_t>(chain.size()), &links);
    if (table_entries_ == 0)
        return s;
    const uint32_t count = std::min(r_count, table_entries_ - 1), top = std::min(r_top, table_entries_ - 1);
    std::map<int, std::pair<uint32_t, uint64_t>> free_space; // bank -> chunks, bytes
    uint32_t bare = 0;
    for (uint32_t i = 0; i < links && i < chain.size(); i++) {
        HandleList e;
        if (!Entry(chain[i], &e))
            break;
        const Vaddress a = e.address;
        if (e.length == 0) {
            bare++;
        } else {
            auto &fs = free_space[a.id];
            fs.first++;
            fs.second += e.length;
        }
    }
    s.Set("free_chain_length", Value::Int(links));
    s.Set("free_bare_entries", Value::Int(bare));
    Value &fsv = s.Set("free_space", Value::Arr());
    for (const auto &kv : free_space) {
        Value b = Value::Obj();
        b.Set("bank", Value::Int(kv.first));
        b.Set("chunks", Value::Int(kv.second.first));
        b.Set("bytes", Value::Int(static_cast<long long>(kv.second.second)));
        fsv.Push(std::move(b));
    }

    // Every entry: in use, free chunk, bare or trimmed.
    std::map<int, uint32_t> in_use;
    std::set<int> unchecked;
    const uint32_t upto = std::max(count, top);
    for (uint32_t n = 1; n <= upto && n < table_entries_; n++) {
        HandleList e;
        if (!Entry(n, &e))
            break;
        const Vaddress a = e.address;
        if (n > count)
            continue;
        if (e.free == 0)
            in_use[a.id]++;
        // After a crash the attach unlocks every handle; otherwise a lock
        // left in the file makes the next lock of the handle fail.
        if (e.free == 0 && a.lock && !sb.from_state)
            Problem(sb, Fmt("handle 0x%x: locked in a bank no program holds", n | BankBits(a.id)));
        if (e.length == 0)
            continue;
        // Each chunk inside its bank's pages, by the library's rule.
        const BankFile *b = a.id == 0 ? nullptr : Sibling(a.id);
        if (a.id != 0 && !b)
            unchecked.insert(a.id);
        else
            PelkCheckEntryChunk(&rd, n, &e, b ? b->bank_pages : 0, b ? b->Block() : 0);
    }
    Value &iu = s.Set("in_use", Value::Arr());
    for (const auto &kv : in_use) {
        Value b = Value::Obj();
        b.Set("bank", Value::Int(kv.first));
        b.Set("handles", Value::Int(kv.second));
        iu.Push(std::move(b));
    }
    Value &uc = s.Set("banks_not_checked", Value::Arr());
    for (int id : unchecked)
        uc.Push(Value::Int(id));
    return s;
}

// Resolves a table handle of bank bk to its chunk, by the library's rule;
// false after reporting what is wrong with it.
bool Inspector::ResolveTable(PelkReader *rd, const char *what, BankFile &bk, uint32_t h, Vaddress *a,
                             uint16_t *length) {
    return PelkCheckTableHandle(rd, what, h, bk.id, sys_ ? sys_->rec.count : 0, bk.bank_pages, bk.Block(), a,
                                length) != 0;
}

Value Inspector::ArraySection(BankFile &bk) {
    Value v = Value::Obj();
    const bool table = bk.rec.compress_flag != 0;
    v.Set("handles", Value::Str(table ? "table handles (system bank)" : "direct handles"));
    Image im{this, &bk};
    PelkReader rd = Reader(im);
    if (bk.bank_pages == 0) {
        first_object_ = false;
        v.Set("found", Value::Bool(false));
        v.Set("note", Value::Str("the bank has no pages: it holds no first object"));
        return v;
    }
    Vaddress ha = VaOf(0);
    if (table) {
        if (sys_ && table_entries_ == 0) {
            first_object_ = false;
            v.Set("found", Value::Bool(false));
            v.Set("note", Value::Str("the handle table is empty: the bank holds no first object"));
            return v;
        }
        if (!sys_) {
            v.Set("found", Value::Bool(false));
            return v;
        }
        uint16_t len = 0;
        if (!ResolveTable(&rd, "first object: ", bk, TableHandle(1, static_cast<uint32_t>(bk.id)), &ha,
                          &len)) {
            v.Set("found", Value::Bool(false));
            return v;
        }
        if (!PelkCheckFirstObject(&rd, ha, len)) {
            v.Set("found", Value::Bool(false));
            return v;
        }
    }
    v.Set("header_page", Value::Int(ha.index));
    v.Set("header_offset", Value::Int(ha.offset));
    VLArray hd;
    if (!bk.Read(ha.index, ha.offset, kHeaderBytes, &hd)) {
        Problem(bk, Fmt("array header at page %u offset %u cannot be read", ha.index, ha.offset));
        v.Set("found", Value::Bool(false));
        return v;
    }
    header_pages_.insert(ha.index);
    header_page_ = ha.index;
    v.Set("found", Value::Bool(true));
    v.Set("npages", Value::Int(hd.npages));
    v.Set("nitems", Value::Int(hd.nitems));
    v.Set("max", Value::Int(hd.max));
    v.Set("current", Value::Hex(hd.current));
    v.Set("size", Value::Int(hd.size));
    v.Set("recl", Value::Int(hd.recl));
    v.Set("hplist", Value::Hex(hd.hplist));
    v.Set("bank_id", Value::Int(hd.bank_id));
    const uint32_t records = hd.max == kNoneMax ? 0 : hd.max + 1;
    v.Set("records", Value::Int(records));

    const uint16_t bs = bk.Block();
    bool sane = PelkCheckArrayHeader(&rd, &hd, bk.id, bs) != 0;

    // The page list.
    Vaddress pa;
    uint32_t plist_room = 0;
    if (table) {
        uint16_t len = 0;
        if (!ResolveTable(&rd, "array page list: ", bk, hd.hplist, &pa, &len))
            return v;
        plist_room = len;
    } else {
        pa = VaOf(hd.hplist);
        if (pa.id != bk.id) {
            Problem(bk, Fmt("array page list: handle 0x%x names bank %u, not %d", hd.hplist, pa.id, bk.id));
            return v;
        }
        if (pa.index >= bk.bank_pages) {
            Problem(bk, Fmt("array page list: page %u beyond the bank's %u pages", pa.index, bk.bank_pages));
            return v;
        }
        plist_room = pa.offset < bs ? bs - pa.offset : 0;
    }
    if (pa.vl) { // it would be locked as an array header in turn
        Problem(bk, "array page list: marked as an array itself");
        return v;
    }
    if (hd.npages <= 0)
        return v;
    const uint32_t plist_bytes = static_cast<uint32_t>(hd.npages) * 2;
    if (!PelkCheckPageListRoom(&rd, hd.npages, plist_room))
        return v;
    std::vector<uint16_t> plist(static_cast<size_t>(hd.npages));
    if (!bk.Read(pa.index, pa.offset, plist_bytes, plist.data())) {
        Problem(bk, Fmt("array page list at page %u offset %u cannot be read", pa.index, pa.offset));
        return v;
    }
    header_pages_.insert(pa.index);
    plist_page_ = pa.index;
    Value &pl = v.Set("page_list", Value::Arr());
    if (!PelkCheckPageList(&rd, plist.data(), static_cast<uint32_t>(plist.size()), bk.bank_pages, ha.index,
                           pa.index))
        sane = false;
    for (uint32_t i = 0; i < plist.size(); i++) {
        const uint16_t p = plist[i];
        pl.Push(p == kNoArrayPage ? Value::Str("-") : Value::Int(p));
        if (p != kNoArrayPage && p < bk.bank_pages && !data_pages_.count(p))
            data_pages_[p] = i;
    }
    if (sane && hd.size == 4)
        Literals(bk, hd, plist, v);
    return v;
}

// An array of 4-byte records is a line array: each record the handle of a
// literal, which must end inside its page (and its chunk).
void Inspector::Literals(BankFile &bk, const VLArray &hd, const std::vector<uint16_t> &plist, Value &out) {
    const uint32_t records = hd.max == kNoneMax ? 0 : hd.max + 1;
    const bool table = bk.rec.compress_flag != 0;
    Image im{this, &bk, true};
    PelkReader rd = Reader(im);
    auto problem = [&](const std::string &what) { ImageProblem(&im, what.c_str()); };
    uint32_t literals = 0;
    uint64_t bytes = 0;
    std::vector<PelkLiteralSpan> spans;
    for (uint32_t k = 0; k < records; k++) {
        const uint64_t at = static_cast<uint64_t>(k) * 4;
        const uint32_t n = static_cast<uint32_t>(at / static_cast<uint32_t>(hd.recl));
        const uint32_t off = static_cast<uint32_t>(at % static_cast<uint32_t>(hd.recl));
        if (n >= plist.size()) {
            problem(Fmt("line %u: array page %u beyond the page list's %zu entries", k, n, plist.size()));
            break;
        }
        if (plist[n] == kNoArrayPage) {
            problem(Fmt("line %u: array page %u has no bank page", k, n));
            const uint64_t next_page = (static_cast<uint64_t>(n) + 1) * static_cast<uint32_t>(hd.recl) / 4;
            if (next_page >= records)
                break;
            k = static_cast<uint32_t>(next_page) - 1; // the lines of that page are all missing
            continue;
        }
        uint32_t h;
        if (!bk.Read(plist[n], off, 4, &h)) {
            problem(Fmt("line %u: page %u cannot be read", k, plist[n]));
            continue;
        }
        PelkLiteralSpan span;
        if (!PelkCheckLineLiteral(&rd, h, bk.id, table, sys_ ? sys_->rec.count : 0, bk.bank_pages, bk.Block(),
                                  k, &span))
            continue;
        literals++;
        bytes += span.end - span.start;
        spans.push_back(span);
    }
    // Each line has a literal of its own, by the library's rule.
    std::sort(spans.begin(), spans.end(), [](const PelkLiteralSpan &x, const PelkLiteralSpan &y) {
        return x.page != y.page ? x.page < y.page : x.start != y.start ? x.start < y.start : x.line < y.line;
    });
    for (size_t i = 1; i < spans.size(); i++)
        PelkCheckLiteralPair(&rd, &spans[i - 1], &spans[i]);
    if (im.dropped)
        Problem(bk, Fmt("... and %zu more line problems", im.dropped));
    out.Set("line_array", Value::Bool(true));
    out.Set("literals", Value::Int(literals));
    out.Set("literal_bytes", Value::Int(static_cast<long long>(bytes)));
}

int Inspector::Run() {
    main_.path = opt_.path;
    LoadBank(main_);
    const int named = DefaultNameId(main_.path);
    main_.id = opt_.bank >= 0 ? opt_.bank : named >= 0 ? named : 1;
    attached_as_system_ = main_.id == 0;

    Value root = Value::Obj();
    if (main_.fd < 0) {
        problems_.push_back(BaseName(main_.path) + ": cannot open: " + main_.error);
    } else if (main_.in_use) {
        problems_.push_back(BaseName(main_.path) + ": in use by another program");
    } else {
        // A name or --bank gives the bank's id, as it gives the attach its
        // slot; only a file known by neither is told by its counters.
        const bool system =
            main_.id == 0 || (named < 0 && opt_.bank < 0 && main_.has_record && IsSystemRecord(main_.rec));
        if (system)
            main_.id = 0;
        CheckRecord(main_, system);
        root.Set("swap_file", FileSection(main_, system));
        if (system) {
            sys_ = &main_;
            Value s = SystemSection();
            root.Set("pages", PagesSection(main_, true));
            root.Set("handle_table", std::move(s));
        } else {
            const bool wants = main_.has_record && main_.usable && main_.rec.compress_flag != 0;
            // A system bank beside the bank is checked too: a program of the
            // debug configuration attaches it before any bank of its own.
            const std::string beside = DirName(main_.path) + "zzzswp0.zzz";
            struct stat st;
            if (wants || !opt_.system_path.empty() || lstat(beside.c_str(), &st) == 0) {
                system_file_.path = opt_.system_path.empty() ? beside : opt_.system_path;
                system_file_.id = 0;
                LoadBank(system_file_);
                if (system_file_.fd < 0) {
                    Problem(main_, Fmt("%ssystem bank %s cannot be opened: %s",
                                       wants ? "the bank uses table handles but its " : "the ",
                                       system_file_.path.c_str(), system_file_.error.c_str()));
                } else if (system_file_.in_use) {
                    Problem(system_file_, "in use by another program");
                } else {
                    CheckRecord(system_file_, true);
                    if (system_file_.has_record && system_file_.usable)
                        sys_ = &system_file_;
                    Value sf = FileSection(system_file_, true);
                    Value sv;
                    if (sys_)
                        sv = SystemSection();
                    root.Set("system_bank", std::move(sf));
                    if (sys_)
                        root.Set("handle_table", std::move(sv));
                }
            }
            // The first object is read as linereattach reads it; a bank of
            // another program may keep anything there, and --bank-only
            // leaves it alone.
            const bool array = main_.has_record && main_.usable && !opt_.bank_only;
            Value arr;
            if (array)
                arr = ArraySection(main_);
            root.Set("pages", PagesSection(main_, false));
            if (array)
                root.Set("array", std::move(arr));
        }
    }

    if (opt_.check) {
        if (opt_.json) {
            Value c = Value::Obj();
            c.Set("path", Value::Str(main_.path));
            c.Set("consistent", Value::Bool(problems_.empty()));
            c.Set("first_object", Value::Bool(first_object_));
            Value &p = c.Set("problems", Value::Arr());
            for (const auto &s : problems_)
                p.Push(Value::Str(s));
            std::string out;
            Json(c, 0, out);
            printf("%s\n", out.c_str());
        } else if (problems_.empty()) {
            printf("%s: consistent%s\n", BaseName(main_.path).c_str(),
                   first_object_ ? "" : ", but it holds no first object");
        } else {
            for (const auto &s : problems_)
                printf("%s\n", s.c_str());
        }
        return problems_.empty() ? 0 : 1;
    }
    Value &p = root.Set("problems", Value::Arr());
    for (const auto &s : problems_)
        p.Push(Value::Str(s));
    std::string out;
    if (opt_.json) {
        Json(root, 0, out);
        out += "\n";
    } else {
        Text(root, 0, out);
    }
    fputs(out.c_str(), stdout);
    // A bank the attach would refuse outright ends the report with status 1.
    const bool refused = main_.fd < 0 || main_.in_use || !main_.state_problem.empty() ||
                         system_file_.in_use || !system_file_.state_problem.empty();
    return refused ? 1 : 0;
}

const char kUsage[] = "usage: pelkinfo [--check] [--bank-only] [--json] [--system FILE] [--bank N] SWAPFILE\n"
                      "Reports on a pelk bank kept on disk, reading its files only.\n"
                      "  --check        verify the bank's consistency: exit 0 when consistent,\n"
                      "                 1 with one line per problem otherwise\n"
                      "  --bank-only    leave the first object unread: judge the bank as the\n"
                      "                 library's attach does (a bank of a program other than linestore)\n"
                      "  --json         print the report (or the check) as JSON\n"
                      "  --system FILE  the system bank's swap file (default: zzzswp0.zzz beside SWAPFILE)\n"
                      "  --bank N       the bank's id, 0 to 7 (default: from a name zzzswpN.zzz, else 1)\n"
                      "  --help         print this text\n"
                      "Exit status: 0 done or consistent, 1 problems found or unreadable file, 2 bad usage.\n"
                      "See pelkinfo(1).\n";

int Usage(const char *why) {
    if (why)
        fprintf(stderr, "pelkinfo: %s\n", why);
    fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    bool have_path = false, options_done = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (!options_done && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                options_done = true;
            } else if (a == "--help" || a == "-h") {
                fputs(kUsage, stdout);
                return 0;
            } else if (a == "--check") {
                opt.check = true;
            } else if (a == "--bank-only") {
                opt.bank_only = true;
            } else if (a == "--json") {
                opt.json = true;
            } else if (a == "--system" || a.compare(0, 9, "--system=") == 0) {
                if (a == "--system") {
                    if (++i >= argc)
                        return Usage("--system needs a file");
                    opt.system_path = argv[i];
                } else {
                    opt.system_path = a.substr(9);
                }
                if (opt.system_path.empty())
                    return Usage("--system needs a file");
            } else if (a == "--bank" || a.compare(0, 7, "--bank=") == 0) {
                std::string v;
                if (a == "--bank") {
                    if (++i >= argc)
                        return Usage("--bank needs a number");
                    v = argv[i];
                } else {
                    v = a.substr(7);
                }
                if (v.size() != 1 || v[0] < '0' || v[0] > '7')
                    return Usage("--bank needs a number from 0 to 7");
                opt.bank = v[0] - '0';
            } else {
                return Usage(("unknown option " + a).c_str());
            }
            continue;
        }
        if (have_path)
            return Usage("only one swap file may be given");
        opt.path = a;
        have_path = true;
    }
    if (!have_path)
        return Usage("no swap file given");
    Inspector ins(opt);
    return ins.Run();
}
