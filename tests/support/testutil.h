// testutil.h - fixtures shared by the library's tests: a fresh temporary
// directory per test as the swap path, the emulated machine set up without
// an XMS driver unless a test asks for one, and bank set-up helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelkint.h"
#include "tempdir.h"
#include "xmsdrv.h"

// Each test runs in its own temporary directory, which is also swap_path.
class PelkTest : public ::testing::Test {
  public:
    // Path of a file in the test's directory.
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_;
    std::string swap_path_;
};

// Puts a zero-filled descriptor into pelk[id], makes id current and sets the
// bank up with AllocPelk. In the debug configuration a bank with compress
// set needs the system bank (InitPelk) first.
memory_pelk *NewBank(int id, uint16_t block_size, uint16_t n_mem_pages, uint8_t compress = 0);

// The emulated machine without an XMS driver, or with one of kb KB.
void XmsOff();
void XmsOn(uint16_t kb = 4096, uint16_t handles = 32);

// Whole contents of a file (empty when it is missing), and whether it exists.
std::vector<uint8_t> ReadFile(const std::string &path);
bool FileExists(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
// What is at a name, as lstat shows it, for before-and-after comparisons:
// mode, owner and link count, then a link's target or a regular file's
// length and hash; "missing" when nothing is there.
std::string DescribeFile(const std::string &path);

#include "libreset.h" // ResetLibraryGlobals
