// Inputs that once made the loader misbehave under the fuzzer, each with
// the result it must give now. fuzz/run.sh also runs them under the
// sanitizers.
#include <gtest/gtest.h>

#include "load_support.h"
#include "platform/machine.h"
#include "sound/load/loader.h"
#include "sound/sound.h"

namespace sound {
namespace {

class RegressionTest : public load_test::LoadTest {};

TEST_F(RegressionTest, KeptInputsLoadAsTheyShould) {
  struct Case {
    const char* file;
    uint8_t code;
  };
  const Case cases[] = {
      // Envelope words stored into the packed record at odd addresses.
      {"xm_envelope_alignment.xm", kLoaded},
      // A sample length that took the file position past 4 GB and round to
      // data already read, over and over.
      {"xm_length_wrap.xm", kReadFailed},
  };
  const uint32_t freeBefore = dos::TotalFree();
  for (const Case& c : cases) {
    const std::string path = std::string(ZUNDA_SOURCE_DIR) + "/tests/sound/regressions/" + c.file;
    ASSERT_FALSE(load_test::ReadHostFile(path).empty()) << c.file;
    EXPECT_EQ(LoadModule(path.c_str(), 0, 0), c.code) << c.file;
    ReturnSongBlocks();
    EXPECT_EQ(dos::TotalFree(), freeBefore) << c.file;
  }
}

}  // namespace
}  // namespace sound
