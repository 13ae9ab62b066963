// The load entry: detection by signature, the error codes, the memory
// limit below the scratch area, and the blocks a failed load returns.
#include <gtest/gtest.h>

#include <cstring>

#include "load_support.h"
#include "platform/machine.h"
#include "sound/load/loader.h"
#include "sound/load/song.h"
#include "sound/sound.h"

namespace sound {
namespace {

using load_test::Bytes;
using load_test::LoadTest;
using load_test::S3mFile;
using load_test::S3mInstrument;

class LoadEntryTest : public LoadTest {};

Bytes WithTag(size_t size, size_t at, const char* tag) {
  Bytes b(size, 0);
  std::memcpy(b.data() + at, tag, std::strlen(tag));
  return b;
}

TEST_F(LoadEntryTest, DetectsModTagsFirst) {
  struct Case {
    const char* tag;
    int formatKind;  // 0: not taken as a MOD
    int channels;
  };
  const Case cases[] = {
      {"M.K.", 1, 4}, {"M!K!", 1, 4}, {"FLT4", 1, 4}, {"OCTA", 1, 8},  {"6CHN", 1, 6},
      {"1CHN", 1, 1}, {"16CH", 1, 16}, {"32CH", 1, 32}, {"08CH", 1, 8}, {"0CHN", 0, 0},
      {"33CH", 0, 0}, {"99CH", 0, 0}, {"ACHN", 0, 0}, {"X1CH", 0, 0},  {"M.K ", 0, 0},
  };
  for (const Case& c : cases) {
    ResetSong();
    // "SCRM" at 44 as well: the MOD tags are tested first.
    Bytes file = WithTag(2000, 1080, c.tag);
    std::memcpy(file.data() + 44, "SCRM", 4);
    const uint8_t code = Load(file);
    if (c.formatKind == 1) {
      EXPECT_EQ(song.formatKind, 1) << c.tag;
      EXPECT_EQ(song.channelCount, c.channels) << c.tag;
    } else {
      // Not a MOD tag: the S3M signature is tested next.
      EXPECT_EQ(song.formatKind, 2) << c.tag;
      EXPECT_NE(code, kLoaded) << c.tag;
    }
  }
}

TEST_F(LoadEntryTest, DetectsS3mAndXmSignatures) {
  struct Case {
    const char* what;
    Bytes file;
    int formatKind;
    uint8_t code;
  };
  Bytes xm = WithTag(2000, 0, "Extended Module:");
  Bytes xmShort = WithTag(16, 0, "Extended Module:");
  Bytes notXm = WithTag(2000, 0, "Extended Module");
  Bytes s3mNoMod = S3mFile().Build();
  const Case cases[] = {
      {"XM whatever follows", xm, 3, 0xFF},
      {"XM signature alone", xmShort, 3, 0xFF},
      {"15 bytes of the XM signature", notXm, 0, kUnknownFormat},
      {"S3M shorter than the probe", s3mNoMod, 2, kLoaded},
      {"nothing", Bytes(2000, 0x55), 0, kUnknownFormat},
      {"short and nothing", Bytes(40, 0x55), 0, kUnknownFormat},
      {"empty file", Bytes(), 0, kUnknownFormat},
  };
  for (const Case& c : cases) {
    ResetSong();
    const uint8_t code = Load(c.file);
    EXPECT_EQ(song.formatKind, c.formatKind) << c.what;
    if (c.code != 0xFF) {
      EXPECT_EQ(code, c.code) << c.what;
    }
  }
}

TEST_F(LoadEntryTest, MissingFileIsErrorOneAndKeepsModuleSize) {
  S3mFile f;
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const uint32_t size = song.moduleSize;
  ASSERT_GT(size, 0u);
  const uint32_t freeBefore = dos::TotalFree();
  EXPECT_EQ(LoadModule((folder + "/no such file").c_str(), 0, 0), kCannotOpen);
  EXPECT_EQ(LoadModule(folder.c_str(), 0, 0), kCannotOpen);  // a folder
  EXPECT_EQ(song.moduleSize, size);
  EXPECT_EQ(dos::TotalFree(), freeBefore);
}

// A song with two sampled instruments and three patterns, and where in the
// file each part lies.
struct Layout {
  Bytes file;
  uint32_t firstPattern, lastSample;
};
Layout SmallSong() {
  S3mFile f;
  S3mInstrument a;
  a.data = Bytes(500, 0x90);
  S3mInstrument b;
  b.data = Bytes(300, 0x70);
  f.instruments = {a, b};
  f.patterns.assign(3, load_test::PackS3mPattern({{0, 0, 0x40, 1}, {9, 1, 0x30, 2, 20}}));
  Layout layout;
  layout.file = f.Build();
  const size_t pointers = 0x60 + f.orders.size() + 2 * f.instruments.size();
  layout.firstPattern = uint32_t(load_test::GetWord(layout.file.data() + pointers)) * 16;
  layout.lastSample = f.sampleOffsets[1];
  return layout;
}

// Every failure returns both blocks, empties the song's tables and sets
// moduleSize to 0.
void ExpectCleanFailure(uint32_t freeBefore, const char* what) {
  EXPECT_EQ(dos::TotalFree(), freeBefore) << what;
  EXPECT_EQ(song.moduleSize, 0u) << what;
  EXPECT_EQ(song.instrumentCount, 0) << what;
  EXPECT_EQ(song.orderCount, 0) << what;
  for (uint8_t* p : song.patterns) EXPECT_EQ(p, nullptr) << what;
  EXPECT_EQ(instrumentBlock.segment, 0) << what;
  EXPECT_EQ(patternBlock.segment, 0) << what;
}

TEST_F(LoadEntryTest, DataEndingTooSoonIsErrorTwo) {
  const Layout layout = SmallSong();
  struct Case {
    const char* what;
    size_t size;
  };
  const Case cases[] = {
      {"inside the header", 0x50},
      {"inside the pointers", 0x64},
      {"inside the patterns", layout.firstPattern + 10},
      {"inside the last sample", layout.lastSample + 299},
  };
  const uint32_t freeBefore = dos::TotalFree();
  for (const Case& c : cases) {
    Bytes cut(layout.file.begin(), layout.file.begin() + long(c.size));
    EXPECT_EQ(Load(cut), kReadFailed) << c.what;
    ExpectCleanFailure(freeBefore, c.what);
  }
  // Pointers past the end of the file.
  Bytes bad = layout.file;
  load_test::PutWord(bad, 0x60 + 1 + 2 * 2, 0xFFF0);
  EXPECT_EQ(Load(bad), kReadFailed);
  ExpectCleanFailure(freeBefore, "pattern pointer past the end");
  EXPECT_EQ(Load(layout.file), kLoaded);
}

TEST_F(LoadEntryTest, UnknownFormatIsErrorFourWithNothingTaken) {
  const uint32_t freeBefore = dos::TotalFree();
  song.moduleSize = 99;
  EXPECT_EQ(Load(Bytes(3000, 0xA5)), kUnknownFormat);
  ExpectCleanFailure(freeBefore, "no signature");
}

TEST_F(LoadEntryTest, SuccessKeepsTwoBlocksUntilReturned) {
  const uint32_t freeBefore = dos::TotalFree();
  ASSERT_EQ(Load(SmallSong().file), kLoaded);
  EXPECT_NE(instrumentBlock.segment, 0);
  EXPECT_NE(patternBlock.segment, 0);
  EXPECT_EQ(instrumentBlock.start, reinterpret_cast<uint8_t*>(song.instruments[0]));
  EXPECT_EQ(patternBlock.start, song.patterns[0]);
  EXPECT_EQ(song.instrumentBytes, 2u * 82u);
  // Each block is shrunk to its bytes in whole paragraphs, each with its
  // control block in front.
  const uint32_t taken = (song.instrumentBytes + 15) / 16 * 16 + (song.patternBytes + 15) / 16 * 16;
  EXPECT_EQ(freeBefore - dos::TotalFree(), taken + 32);
  ReturnSongBlocks();
  EXPECT_EQ(dos::TotalFree(), freeBefore);
}

// Card presence is not tested: without a card the load still succeeds (the
// music is silent), and a DMA upload that never reaches its terminal count
// gives up instead of waiting for ever.
class NoCardTest : public LoadTest {
 protected:
  static machine::MachineConfig WithoutCard() {
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.cardPresent = false;
    return config;
  }
  NoCardTest() : LoadTest(WithoutCard()) {}
};

TEST_F(NoCardTest, LoadsWithoutACard) {
  for (uint8_t dma : {0, 1}) {
    SetGusDma(dma);
    EXPECT_EQ(Load(SmallSong().file, dma), kLoaded) << int(dma);
    ReturnSongBlocks();
  }
}

// Song data must end below the scratch area at 90000h (or the end of the
// free block, where that comes first): error 3, with every block returned.
machine::MachineConfig WithFree(int64_t bytes) {
  machine::MachineConfig config = testing_support::VirtualConfig();
  config.freeMemory = bytes;
  return config;
}

struct LimitCase {
  const char* what;
  int64_t freeBytes;
  uint8_t code;
};

class MemoryLimitTest : public LoadTest, public ::testing::WithParamInterface<LimitCase> {
 protected:
  MemoryLimitTest() : LoadTest(WithFree(GetParam().freeBytes)) {}
};

TEST_P(MemoryLimitTest, LoadsOrRefusesByTheLimit) {
  const LimitCase& c = GetParam();
  const uint32_t freeBefore = dos::TotalFree();
  EXPECT_EQ(Load(SmallSong().file), c.code) << c.what;
  if (c.code != kLoaded) {
    ExpectCleanFailure(freeBefore, c.what);
  } else {
    ReturnSongBlocks();
    EXPECT_EQ(dos::TotalFree(), freeBefore);
  }
}

// The song needs 2 × 82 instrument bytes (176 in paragraphs), a control
// block (16) and 3 × 71 pattern bytes. Free memory comes in whole
// paragraphs: with 400 bytes the pattern block has 208, enough to start the
// third pattern but not to finish it.
INSTANTIATE_TEST_SUITE_P(
    Limits, MemoryLimitTest,
    ::testing::Values(LimitCase{"plenty", -1, kLoaded},
                      LimitCase{"no room", 0, kOutOfMemory},
                      LimitCase{"one instrument record", 100, kOutOfMemory},
                      LimitCase{"the instruments only", 176 + 16 + 100, kOutOfMemory},
                      LimitCase{"the last pattern runs out", 400, kOutOfMemory},
                      LimitCase{"just enough", 416, kLoaded}),
    [](const auto& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

// A row packs at the pattern block's end when its bytes fit there, also
// where the most its slots could take would not; one that does not fit
// writes nothing and stops the load with error 3.
TEST_F(LoadEntryTest, RowsPackUpToTheBlockLimit) {
  constexpr uint32_t kAt = 0x20000;
  const Bytes row = {0xE2, 0x40, 0x01, 0xA0, 0x11, 0x20, 0x85, 0x10, 0x00};
  const uint32_t slots = 1u << 2 | 1u << 5 | 1u << 9;  // slot 9 stays empty
  const struct {
    uint32_t room;
    bool fits;
  } cases[] = {{3 * kMaxEntryBytes + 1, true}, {uint32_t(row.size()), true}, {uint32_t(row.size()) - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    ResetSong();
    loadError = 0;
    uint8_t* start = machine::Linear(kAt);
    std::memset(start, 0xAA, 32);
    patternBlock = {kAt >> 4, start, kAt + c.room};
    RowEvents[2] = {0x40, 0x01, kTremor, 0x11, 0x20};
    RowEvents[5] = {kNoNote, kNoInstrument, kNoCommand, 0, 0x10};
    uint8_t* at = start;
    EXPECT_EQ(PackRowInto(at, slots), c.fits);
    EXPECT_EQ(loadError, c.fits ? 0 : kOutOfMemory);
    EXPECT_EQ(at - start, c.fits ? ptrdiff_t(row.size()) : 0);
    EXPECT_EQ(Bytes(start, start + row.size()), c.fits ? row : Bytes(row.size(), 0xAA));
    patternBlock = SongBlock{};
  }
}

}  // namespace
}  // namespace sound
