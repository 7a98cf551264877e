// access_lock_test.cc - a bank switched from read-only to read-write holds
// the writer lock on its swap file through the new handle, and refuses the
// switch while another program reads the file.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "coreutil.h"
#include "dosfile.h"

namespace {

class AccessLock : public CoreTest {
  protected:
    // Bank 1 with two pages, detached and attached again for reading only.
    memory_pelk *ReadOnlyBank() {
        memory_pelk *b = NewBank(1, 64, 2);
        AddPelkBlock();
        AddPelkBlock();
        DetachPelk();
        EXPECT_EQ(AttachPelk(nullptr, 2), 0);
        return b;
    }
    // Another program's view: its own open of the swap file.
    int16_t OtherOpen() { return dos_open(Path("zzzswp1.zzz").c_str(), DOS_RDWR); }
};

TEST_F(AccessLock, ReadWriteAgainHoldsTheWriterLock) {
    memory_pelk *b = ReadOnlyBank();
    ChangeBankAccess(1);
    const int16_t other = OtherOpen();
    ASSERT_GE(other, 0);
    EXPECT_EQ(dos_lock(other, 0), DOS_LOCK_IN_USE) << "the bank's new handle holds the writer lock";
    // Back to read-only keeps the lock it has.
    ChangeBankAccess(2);
    EXPECT_EQ(dos_lock(other, 0), DOS_LOCK_IN_USE);
    dos_close(other);
    EXPECT_EQ(b->access_flag, 2);
}

// A read-only bank shares its file with other readers; one of them keeps the
// bank from becoming a writer under it.
TEST_F(AccessLock, AnotherReaderRefusesTheSwitch) {
    ReadOnlyBank();
    const int16_t other = OtherOpen();
    ASSERT_GE(other, 0);
    ASSERT_EQ(dos_lock(other, 0), DOS_LOCK_TAKEN);
    EXPECT_PELK_EXIT_RE(ChangeBankAccess(1), Lit("!!! Error:  Bank 1: /tmp/") + ".*" +
                                                 Lit("/zzzswp1.zzz is in use by another program.\n"));
    dos_close(other);
}

} // namespace
