// programs_fuzz.cc - fuzz target: arbitrary text files and request lines fed
// to linestore, and with the detach step the bank it leaves fed to
// linereattach, both programs running in-process (their entry points are
// renamed at compile time).
//
// Input: a flag byte, the text file's length (2 bytes, little-endian), the
// text file, then the request lines. Flag bits:
//   0  linestore detaches its bank (answering nothing to "Reattach? "), and
//      linereattach then prints the same requests read-only
//   1  emulated XMS driver present (400 KB), else none
//   2  linereattach also runs read-write, then read-only once more
//
// Every output is compared with what the programs must print: the lines of
// the text as the text-mode reader delivers them (pieces of at most 79
// characters), for each request the range that "%d %d" makes of it. The
// error exit is a fault here (these are valid files and any request line
// is valid). A read-only linereattach must leave the swap files as they
// were, and no run may leave a state file behind.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console.h"
#include "fuzz_common.h"

int linestore_main(int argc, char **argv);
int linereattach_main(int argc, char **argv);
namespace linestore {
extern uint32_t start, end;
}
namespace linereattach {
extern uint32_t start, end;
}

namespace {

// Pieces of `bytes` as the programs read them with dos_fgets(.., 80, ..).
std::vector<std::string> Pieces(const std::string &bytes) {
    std::vector<std::string> out;
    if (bytes.empty())
        return out;
    FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
    if (!f)
        abort();
    DosTextFile t;
    dos_text_open(&t, f);
    char buf[81];
    while (dos_fgets(buf, 80, &t)) {
        char *nl = strchr(buf, '\n');
        if (nl)
            *nl = '\0';
        out.emplace_back(buf); // the stored literal ends at the first zero byte
    }
    fclose(f);
    return out;
}

// What the query loop prints for these requests over these lines.
std::string Dialogue(const std::vector<std::string> &lines, const std::vector<std::string> &requests) {
    std::string out;
    uint32_t start = 0, end = 0;
    const uint32_t count = static_cast<uint32_t>(lines.size()); // top + 1
    for (const std::string &r : requests) {
        out += "\nLine nos: ";
        int s, e;
        int n = sscanf(r.c_str(), "%d %d", &s, &e);
        if (n >= 1)
            start = static_cast<uint16_t>(s);
        if (n >= 2)
            end = static_cast<uint16_t>(e);
        char num[32];
        for (uint32_t k = start; k < end && k < count; k++) {
            snprintf(num, sizeof num, "%3ld: ", static_cast<long>(k));
            out += num + lines[k] + "\n";
        }
    }
    return out + "\nLine nos: ";
}

// Runs a program's entry point with standard input from `input_file` and
// standard output captured; returns its status and output.
int Run(int (*entry)(int, char **), std::vector<std::string> args, const char *input_file, std::string *out) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char *buf = nullptr;
    size_t len = 0;
    fflush(stdout);
    FILE *saved_out = stdout, *saved_in = stdin;
    stdout = open_memstream(&buf, &len);
    stdin = fopen(input_file, "r");
    if (!stdout || !stdin)
        abort();
    int status = entry(static_cast<int>(args.size()), argv.data());
    fclose(stdout);
    fclose(stdin);
    stdout = saved_out;
    stdin = saved_in;
    out->assign(buf, len);
    free(buf);
    return status;
}

std::string Path(const char *name) {
    return ScratchDir() + name;
}

std::vector<std::string> SwapFiles() {
#ifdef PELK_DEBUG
    return {"zzzswp0.zzz", "zzzswp1.zzz"};
#else
    return {"zzzswp1.zzz"};
#endif
}

void ExpectNoStateFile(const char *after) {
    for (const char *n : {"zzzswp0.zrc", "zzzswp1.zrc"})
        if (Exists(Path(n)))
            Finding("%s left the state file %s", after, n);
}

void ExpectOutput(const char *who, const std::string &got, const std::string &want, int status) {
    if (status != 0)
        Finding("%s ended with status %d", who, status);
    if (got == want)
        return;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    Finding("%s printed something else from byte %zu on:\n got: %.200s\nwant: %.200s", who, at,
            got.substr(at).c_str(), want.substr(at).c_str());
}

// A new process for the next program: nothing of the library's state stays.
void NextProcess(const XmsSettings &xms) {
    ReleaseAllBanks();
    ResetLibrary(xms);
    linestore::start = linestore::end = 0;
    linereattach::start = linereattach::end = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    size_t tlen = static_cast<size_t>(data[1] | data[2] << 8);
    if (tlen > size - 3)
        tlen = size - 3;
    const std::string text(reinterpret_cast<const char *>(data + 3), tlen);
    const std::string req(reinterpret_cast<const char *>(data + 3 + tlen), size - 3 - tlen);
    const bool detach = flags & 1, rw = flags & 4;
    const XmsSettings xms{(flags & 2) != 0, 400, 4, false};

    ClearScratch();
    WriteWhole(Path("text.txt"), reinterpret_cast<const uint8_t *>(text.data()), text.size());
    WriteWhole(Path("req.txt"), reinterpret_cast<const uint8_t *>(req.data()), req.size());
    const std::vector<std::string> lines = Pieces(text);
    if (lines.size() > 65535)
        return 0; // refused by linestore, and exit(1) would end the fuzzer
    const std::string dialogue = Dialogue(lines, Pieces(req));

    NextProcess(xms);
    ErrorExitIsAFault();
    std::string out;
    std::vector<std::string> args{"linestore", Path("text.txt")};
    if (detach)
        args.push_back("detach");
    int status = Run(linestore_main, args, Path("req.txt").c_str(), &out);
    ExpectOutput("linestore", out, dialogue + (detach ? "Reattach? " : ""), status);
    ExpectNoStateFile("linestore");
    if (!detach) {
        for (const auto &n : SwapFiles())
            if (Exists(Path(n.c_str())))
                Finding("linestore without the detach step left %s", n.c_str());
        NextProcess(xms);
        return 0;
    }

    std::vector<std::vector<uint8_t>> kept;
    for (const auto &n : SwapFiles()) {
        kept.emplace_back();
        if (!ReadWhole(Path(n.c_str()), &kept.back()))
            Finding("linestore's detach left no %s", n.c_str());
    }
    auto ReadOnly = [&](const char *who) {
        NextProcess(xms);
        std::string o;
        int st = Run(linereattach_main, {"linereattach"}, Path("req.txt").c_str(), &o);
        ExpectOutput(who, o, dialogue, st);
        ExpectNoStateFile(who);
        std::vector<std::string> names = SwapFiles();
        for (size_t i = 0; i < names.size(); i++) {
            std::vector<uint8_t> now;
            ReadWhole(Path(names[i].c_str()), &now);
            if (now != kept[i])
                Finding("%s changed %s", who, names[i].c_str());
        }
    };
    ReadOnly("linereattach (read-only)");
    if (rw) {
        NextProcess(xms);
        std::string o;
        int st = Run(linereattach_main, {"linereattach", "rw"}, Path("req.txt").c_str(), &o);
        ExpectOutput("linereattach rw", o, dialogue, st);
        ExpectNoStateFile("linereattach rw");
        kept.clear();
        for (const auto &n : SwapFiles()) {
            kept.emplace_back();
            ReadWhole(Path(n.c_str()), &kept.back());
        }
        ReadOnly("linereattach (read-only, after the read-write run)");
    }
    NextProcess(xms);
    return 0;
}
