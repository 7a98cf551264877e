// testutil.cc - fixtures shared by the library's tests.
#include "testutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {
// Death tests fork; the threadsafe style re-executes the binary so that each
// child starts from a clean library state.
class DeathStyle : public ::testing::Environment {
    // Test environments are set up inside RUN_ALL_TESTS, after the command line is parsed, so this
    // overrides a style given there.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
::testing::Environment *const death_style = ::testing::AddGlobalTestEnvironment(new DeathStyle);
} // namespace

void PelkTest::SetUp() {
    dir_ = MakeTestDir("pelktest");
    ASSERT_NE(dir_, "");
    swap_path_ = dir_ + "/";
    // The library gets a pointer into swap_path_'s own buffer, so that string must stay unchanged
    // while the test runs.
    swap_path = const_cast<char *>(swap_path_.c_str());
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ResetLibraryGlobals(); // when tests share a process, start each from program start
    swap_path = const_cast<char *>(swap_path_.c_str());
    XmsOff();
}

void PelkTest::TearDown() {
    // The process has to leave the directory before it is removed; if it cannot, the folder stays.
    if (chdir("/") != 0)
        return;
    RemoveTestDir(dir_);
}

memory_pelk *NewBank(int id, uint16_t block_size, uint16_t n_mem_pages, uint8_t compress) {
    memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    b->block_size = block_size;
    b->n_mem_pages = n_mem_pages;
    b->compress_flag = compress;
    // AllocPelk takes no arguments, so the descriptor must be in pelk[id] and cp must name it
    // before the call.
    cp = static_cast<int8_t>(id);
    pelk[id] = b;
    EXPECT_EQ(AllocPelk(), 0);
    return pelk[id];
}

void XmsOff() {
    xms_emu_configure(XmsSettings{false, 0, 0, false});
}
void XmsOn(uint16_t kb, uint16_t handles) {
    xms_emu_configure(XmsSettings{true, kb, handles, false});
    xms_emu_fill_new_blocks(true); // a read of a place nobody wrote shows
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string DescribeFile(const std::string &path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link is described rather than reported
    // missing.
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    std::ostringstream d;
    // The octal mode includes the file type bits: a regular file with permissions 644 shows as
    // 100644.
    d << std::oct << st.st_mode << std::dec << " uid " << st.st_uid << " links " << st.st_nlink << ": ";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t k = readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminating zero, so its count sets the length; a failure (-1) gives an
        // empty target.
        d << "-> " << std::string(target, k > 0 ? static_cast<size_t>(k) : 0);
    } else if (S_ISREG(st.st_mode)) {
        const std::vector<uint8_t> bytes = ReadFile(path);
        // std::hash is only guaranteed to repeat within one run, so compare descriptions made by
        // the same process.
        d << bytes.size() << " bytes, hash "
          << std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
    }
    return d.str();
}

bool FileExists(const std::string &path) {
    struct stat st;
    // stat follows links, so a dangling link counts as absent here.
    return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
