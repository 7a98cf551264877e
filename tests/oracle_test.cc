// oracle_test.cc - pelkinfo and the library must agree about damaged banks.
// From a bank that linestore made, many numbered mutations (byte flips,
// truncations, swapped pages, in the bank and in the system bank) are each
// judged twice: by `pelkinfo --check` and by linereattach reading every line.
// If the attach refuses the bank, pelkinfo must call it unusable; if
// pelkinfo calls it unusable, the attach or a read must fail; if pelkinfo
// calls it consistent, every line must read without an error.
//
// PELK_ORACLE_MUTATIONS sets the number of mutations (default 300),
// PELK_ORACLE_START the number of the first one (default 1); mutation n
// always draws from the same random stream, so a failure names what to rerun.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "progutil.h"

namespace {

const char kBank[] = "zzzswp1.zzz";
const char kSystem[] = "zzzswp0.zzz";
#ifdef PELK_DEBUG
const bool kHasSystem = true;
#else
const bool kHasSystem = false;
#endif

unsigned long EnvNumber(const char *name, unsigned long fallback) {
    const char *v = getenv(name);
    return v && *v ? strtoul(v, nullptr, 10) : fallback;
}

// Runs pelkinfo --check over the bank in dir; returns its exit status and
// output.
ProgramResult Check(const std::string &dir) {
    std::string cmd = "cd '" + dir + "' && '" PELK_BIN_DIR "/pelkinfo' --check " + kBank + " </dev/null 2>&1";
    ProgramResult r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    int ws = pclose(p);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

// One mutation of the bank's files, chosen and placed by the generator.
struct Mutation {
    std::string what;
};

Mutation Mutate(std::mt19937 &rng, std::string &bank, std::string &system, uint16_t block) {
    std::string *f = (kHasSystem && rng() % 3 == 0) ? &system : &bank;
    const char *which = f == &bank ? "bank" : "system";
    auto below = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    std::ostringstream what;
    switch (rng() % 6) {
    case 0:
    case 1:
    case 2: { // flip a byte, more often near the record at the end
        if (f->empty())
            break;
        size_t at = rng() % 2 ? f->size() - 1 - below(std::min<size_t>(f->size(), 35)) : below(f->size());
        uint8_t mask = static_cast<uint8_t>(1u << (rng() % 8));
        if (rng() % 4 == 0)
            mask = static_cast<uint8_t>(rng() | 1);
        (*f)[at] = static_cast<char>((*f)[at] ^ mask);
        what << which << " byte " << at << " ^= " << +mask;
        break;
    }
    case 3: { // truncate
        size_t n = below(f->size() + 1);
        f->resize(n);
        what << which << " cut to " << n;
        break;
    }
    case 4: { // swap two pages
        size_t pages = block ? (f->size() > 35 ? (f->size() - 35) / (f == &bank ? block : 2560) : 0) : 0;
        size_t size = f == &bank ? block : 2560;
        if (pages < 2)
            break;
        size_t a = below(pages), b = below(pages);
        for (size_t k = 0; k < size; k++)
            std::swap((*f)[a * size + k], (*f)[b * size + k]);
        what << which << " pages " << a << " <-> " << b;
        break;
    }
    default: { // a run of random bytes
        if (f->empty())
            break;
        size_t at = below(f->size()), n = 1 + below(8);
        for (size_t k = at; k < f->size() && k < at + n; k++)
            (*f)[k] = static_cast<char>(rng());
        what << which << " bytes " << at << "+" << n << " random";
        break;
    }
    }
    return Mutation{what.str()};
}

class Oracle : public ProgramDirTest {
  protected:
    // The two verdicts on the files now in the directory: "" when they
    // agree, else what disagrees, with both outputs.
    // With `strict`, pelkinfo may find no problem in a bank the attach and
    // every read take whole.
    std::string Disagreement(bool strict = false) {
        ProgramResult info = Check(dir_);
        ProgramResult read = Run("linereattach", {}, "0 -1\n");
        const bool consistent = info.status == 0;
        const bool unusable = info.out.find(" unusable: ") != std::string::npos;
        const bool refused = read.out.find("Can't attach bank!") != std::string::npos;
        // A crash notice is a recovery, not a failure.
        std::string said = read.out;
        for (size_t at; (at = said.find("!!! BANK ")) != std::string::npos;)
            said.erase(at, said.find('\n', at) - at);
        const bool failed = read.status != 0 || said.find("!!! ") != std::string::npos;
        std::string why;
        if (info.status != 0 && info.status != 1)
            why = "pelkinfo ended with status " + std::to_string(info.status);
        else if (read.status > 1)
            why = "linereattach ended with status " + std::to_string(read.status);
        else if (refused && !unusable)
            why = "the attach refused a bank pelkinfo finds usable";
        else if (unusable && !failed)
            why = "pelkinfo finds the bank unusable, the attach and reads succeed";
        else if (consistent && failed)
            why = "pelkinfo calls it consistent, linereattach fails";
        else if (strict && !consistent && !failed && !unusable)
            why = "pelkinfo finds problems in a bank the attach and reads take whole";
        if (why.empty())
            return why;
        return why + "\npelkinfo:\n" + info.out + "linereattach (status " + std::to_string(read.status) +
               "):\n" + read.out.substr(0, 2000);
    }
    void MakeBank() {
        std::string text;
        for (int k = 0; k < 60; k++)
            text += "line " + std::to_string(k) + std::string(static_cast<size_t>(k % 17), 'x') + "\n";
        Put("text.txt", text);
        ProgramResult made = Run("linestore", {"text.txt", "detach"}, "");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        Remove("text.txt");
    }
};

std::string Flip(std::string s, size_t at, uint8_t mask) {
    if (at < s.size())
        s[at] = static_cast<char>(s[at] ^ mask);
    return s;
}

// Files the two judges once disagreed on, each made from linestore's bank.
struct OracleCase {
    const char *name;
    std::function<void(std::map<std::string, std::string> &files)> make;
};

TEST_F(Oracle, PelkinfoAndTheAttachAgreeOnKnownCases) {
    ASSERT_NO_FATAL_FAILURE(MakeBank());
    std::map<std::string, std::string> made;
    for (const auto &n : Names())
        made[n] = Bytes(n);
    auto tail = [](const std::string &f) { return f.substr(f.size() - 35); };
    const OracleCase cases[] = {
        {"a lone whole temporary", [&](auto &f) { f["zzzswp1.zrc~"] = tail(f[kBank]); }},
        {"a lone temporary that is not a record",
         [&](auto &f) { f["zzzswp1.zrc~"] = std::string(35, '\xff'); }},
        {"a 70-byte state file", [&](auto &f) { f["zzzswp1.zrc"] = tail(f[kBank]) + tail(f[kBank]); }},
        {"a crashed bank in DOS's spelling",
         [&](auto &f) {
             f["ZZZSWP1.ZZZ"] = f[kBank];
             f["ZZZSWP1.ZRC"] = tail(f[kBank]);
             f.erase(kBank);
             if (kHasSystem) {
                 f["ZZZSWP0.ZZZ"] = f[kSystem];
                 f.erase(kSystem);
             }
         }},
#ifdef PELK_DEBUG
        {"system byte 11 ^= 0x80", [&](auto &f) { f[kSystem] = Flip(f[kSystem], 11, 0x80); }},
#else
        {"bank byte 21 ^= 0x10", [&](auto &f) { f[kBank] = Flip(f[kBank], 21, 0x10); }},
        {"handle counters in a user bank's record",
         [&](auto &f) { f[kBank] = Flip(f[kBank], f[kBank].size() - 35 + 27, 0x01); }},
#endif
    };
    for (const OracleCase &c : cases) {
        std::map<std::string, std::string> files = made;
        c.make(files);
        for (const auto &n : Names())
            Remove(n);
        for (const auto &[name, bytes] : files)
            Put(name, bytes);
        EXPECT_EQ(Disagreement(true), "") << c.name;
    }
}

TEST_F(Oracle, PelkinfoAndTheAttachAgreeOnDamagedBanks) {
    ASSERT_NO_FATAL_FAILURE(MakeBank());
    const std::string bank0 = Bytes(kBank), system0 = kHasSystem ? Bytes(kSystem) : std::string();
    ASSERT_GT(bank0.size(), 35u);
    uint16_t block = 0;
    memcpy(&block, bank0.data() + bank0.size() - 35, sizeof block);

    const unsigned long count = EnvNumber("PELK_ORACLE_MUTATIONS", 300);
    const unsigned long first = EnvNumber("PELK_ORACLE_START", 1);
    int disagreements = 0;
    for (unsigned long i = 0; i < count && disagreements < 5; i++) {
        std::mt19937 rng(static_cast<uint32_t>(first + i));
        std::string bank = bank0, system = system0;
        std::string what = Mutate(rng, bank, system, block).what;
        if (rng() % 2)
            what += "; " + Mutate(rng, bank, system, block).what;
        for (const auto &n : Names())
            Remove(n);
        Put(kBank, bank);
        if (kHasSystem)
            Put(kSystem, system);
        const std::string why = Disagreement();
        if (!why.empty()) {
            disagreements++;
            ADD_FAILURE() << "mutation " << first + i << " (" << what << "): " << why;
        }
    }
}

} // namespace
