#include "fixup/fixup_run_test_fixture.h"

namespace quibrel::fixup_test {
namespace {

// A link to /dev/full is the full disk here: a device, which holds no copy to remove, so the
// link stays. The Windows build's case is the end-to-end full_disk case under Wine
// (tests/e2e), where a file size limit fills the disk instead.
TEST_F(FixupRunTest, OutputThatCannotBeWrittenIsReported) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  fs::create_symlink("/dev/full", output_);
  write_file(input_, "H\r\n" + std::string(20000, 'x') + "\r\n");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.file_output, introduction() + "Archivo cargado: " + input_ + "\r\n" +
                                  "ERROR: writing file " + output_ + "\r\n");
  EXPECT_TRUE(fs::is_symlink(output_));
}

}  // namespace
}  // namespace quibrel::fixup_test
