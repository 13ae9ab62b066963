// What the loader tests share: a machine with the load state reset, module
// files in a temporary folder, a builder of small S3M files, and a look at
// the card's memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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

// ---- MOD files.

struct ModSample {
  std::string name;
  Bytes data;        // signed 8-bit
  int lengthWords = -1;  // default: data.size() / 2
  uint8_t finetune = 0;  // low nibble, signed
  uint8_t volume = 64;
  uint16_t loopStartWords = 0;
  uint16_t loopLengthWords = 0;
};

// A cell as in the file: period, sample number 0–31, command 0–F, parameter.
struct ModCell {
  int pattern = 0, row = 0, channel = 0;
  uint16_t period = 0;
  uint8_t sample = 0, command = 0, param = 0;
};

struct ModFile {
  std::string title = "mod test";
  std::string tag = "M.K.";
  int channels = 4;
  uint8_t songLength = 1;
  uint8_t restart = 127;
  uint8_t orders[128] = {};
  std::vector<ModSample> samples;  // up to 31; the rest empty
  std::vector<ModCell> cells;
  Bytes Build() const;
  mutable std::vector<uint32_t> sampleOffsets;
  mutable uint32_t end = 0;
};

// ---- XM files.

struct XmSample {
  std::string name;
  std::vector<int> values;  // 8-bit or 16-bit sample values, delta-coded by Build
  bool sixteenBit = false;
  int extraByte = -1;       // a trailing odd byte (16-bit data), or none
  uint32_t loopStart = 0, loopLength = 0;  // bytes
  uint8_t loopType = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t pan = 0x80;
  int8_t relativeNote = 0;
  int lengthField = -1;  // default: the data's bytes
};

struct XmInstrument {
  std::string name;
  std::vector<XmSample> samples;
  uint8_t keymap[96] = {};
  Bytes header;  // optional: bytes 33–240 of the header as written (keymap and on)
  int sampleCountField = -1;
};

struct XmPattern {
  uint16_t rows = 64;
  Bytes data;  // packed cells as in the file
};

struct XmFile {
  std::string name = "xm test";
  uint16_t version = 0x0104;
  uint16_t channels = 8;
  uint16_t restart = 0;
  uint16_t flags = 1;
  uint16_t tempo = 6, bpm = 125;
  Bytes orders = {0};
  std::vector<XmPattern> patterns = {XmPattern{64, Bytes(64 * 8, 0x80)}};
  std::vector<XmInstrument> instruments;
  int songLengthField = -1;
  Bytes Build() const;
  mutable uint32_t end = 0;
};

// One channel's entry of a converted row, as the packed pattern holds it.
struct Slot {
  uint8_t note, instrument, command, param, volume;
  bool operator==(const Slot&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Slot& s);
// The slot of `channel` in row `row` of converted pattern `pattern`; an empty
// slot where the row has no entry for the channel.
Slot SlotAt(int pattern, int row, int channel);

}  // namespace load_test
