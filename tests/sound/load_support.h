// What the loader tests share: a machine with the load state reset, module
// files in a temporary folder, a builder of small S3M files, and a look at
// the card's memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace load_test {

using Bytes = std::vector<uint8_t>;

Bytes ReadHostFile(const std::string& path);
void PutWord(Bytes& b, size_t at, uint16_t v);
void PutDword(Bytes& b, size_t at, uint32_t v);
uint16_t GetWord(const uint8_t* p);

// A machine in virtual time with the song, the loader, the card placement
// and the card settings as at program start; files go to a fresh folder.
class LoadTest : public ::testing::Test {
 protected:
  LoadTest();
  explicit LoadTest(const machine::MachineConfig& config);
  ~LoadTest() override;
  // Writes `bytes` as file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const Bytes& bytes);
  uint8_t Load(const Bytes& bytes, uint8_t dma = 0);
  std::string folder;

 private:
  testing_support::TestMachine machine_;
};

// Card memory through the card's memory port.
Bytes CardBytes(uint32_t address, uint32_t count);

// One S3M cell; fields below 0 are absent.
struct S3mCell {
  int row = 0;
  int channel = 0;
  int note = -1;
  int instrument = 0;  // 1-based as in the file, with the note
  int volume = -1;
  int command = -1;  // 1 = A … 26 = Z
  int param = 0;
};
// Packs cells (in row order) as an S3M pattern body of 64 rows.
Bytes PackS3mPattern(const std::vector<S3mCell>& cells);

struct S3mInstrument {
  uint8_t type = 1;
  std::string name;
  Bytes data;  // unsigned 8-bit (or 16-bit little-endian with flag 4)
  uint32_t length = 0xFFFFFFFF;  // default: data.size() (halved for 16-bit)
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint8_t volume = 64;
  uint8_t flags = 0;  // bit 0 loop, bit 2 16-bit
  uint32_t c4Speed = 8363;
};

struct S3mFile {
  std::string name = "test song";
  uint16_t flags = 0;
  uint16_t tracker = 0x1320;
  uint8_t globalVolume = 64;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  uint8_t masterVolume = 0xB0;
  uint8_t defaultPan = 0;
  uint8_t channels[32];
  uint8_t pans[32] = {};
  Bytes orders = {0};
  std::vector<S3mInstrument> instruments;
  std::vector<Bytes> patterns = {PackS3mPattern({})};
  // Overrides of the counts written in the header (tests of bad files).
  int orderCountField = -1, instrumentCountField = -1, patternCountField = -1;
  S3mFile();  // channels 0–7 left/right as ST3 sets them, the rest off
  Bytes Build() const;
  // File offsets of each sample's data in the last Build().
  mutable std::vector<uint32_t> sampleOffsets;
  mutable uint32_t end = 0;  // end of the last sample data
};

}  // namespace load_test
