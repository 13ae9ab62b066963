/*
 * Builds a song in memory, hands it to the player through the shared sound::song, then steps the
 * player and reads the card back. Instruments, patterns and orders are first collected in the
 * fixture's own containers; Load turns them into one block of instrument records and one of packed
 * rows, and points the song into both. The fixture owns those blocks, so a test has to Load before
 * StartMusic and stop the music before it loads again.
 */
#include "sound/player_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/machine.h"
#include "sound/load/loader.h"
#include "sound/card/settings.h"
#include "sound/load/upload.h"
#include "sound/play/player.h"
#include "sound/sound.h"

namespace player_test {

namespace {

constexpr uint16_t kVoiceSelectPort = 0x102;
constexpr uint16_t kRegisterSelectPort = 0x103;
constexpr uint16_t kDataLowPort = 0x104;
constexpr uint16_t kDataHighPort = 0x105;
constexpr uint8_t kReadBack = 0x80;

sound::Sample MakeSample(const SampleSpec& spec) {
  sound::Sample s = {};
  s.cardAddress = spec.cardAddress;
  s.length = spec.length;
  s.loopStart = spec.loopStart;
  s.playEnd = spec.playEnd;
  s.defaultVolume = spec.volume;
  s.c4Speed = spec.c4Speed;
  // The default 8363 Hz gives 34254848 / 8363 = 4096, or 0x1000. A rate of 0 is taken as 1, which
  // keeps the division defined.
  s.pitchFactor = 34254848u / (spec.c4Speed != 0 ? spec.c4Speed : 1);
  s.loopKind = spec.loopKind;
  s.sampleBits = spec.bits;
  s.defaultPan = spec.pan;
  s.relativeNote = spec.relativeNote;
  return s;
}

template <typename T>
void Append(std::vector<uint8_t>& out, const T& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

// The player's globals outlive a single test, so they are put back here. UseFormat comes last
// because clearing the song would wipe the header values it sets.
PlayerTest::PlayerTest() : machine_(std::make_unique<testing_support::TestMachine>()) {
  sound::ResetPlayer();
  sound::ResetLoader();
  sound::ResetUpload();
  sound::ResetCardSettings();
  sound::song = sound::Song{};
  sound::fSpeedOnly = 0;
  std::memset(sound::ChannelPanCode, 0, sizeof sound::ChannelPanCode);
  sound::ClearRowEvents();
  UseFormat(Format::S3m);
}

// The music stops while the machine still exists, and the song's pointers are cleared before the
// blocks they point into go away with the members.
PlayerTest::~PlayerTest() {
  sound::StopMusic();
  sound::ResetPlayer();
  sound::song = sound::Song{};
  machine_.reset();
}

void PlayerTest::Reboot(const machine::MachineConfig& config) {
  // The old machine is gone before the new one is built; the assignment alone would have both
  // alive for a moment.
  machine_.reset();
  machine_ = std::make_unique<testing_support::TestMachine>(config);
}

void PlayerTest::UseFormat(Format format) {
  song.formatKind = uint8_t(format);
  song.initialGlobalVolume = 64;
  song.initialSpeed = 6;
  song.initialTempo = 125;
  song.stereo = 1;
  song.fastVolumeSlides = 0;
  song.linearFrequencies = 0;
  song.portaKeepsSample = format == Format::Xm ? 1 : 0;
  song.offsetPastEndStops = format == Format::Xm ? 1 : 0;
  song.s3mTiming = format == Format::S3m ? 1 : 0;
  song.periodMax = 0x6B00;
  song.periodMin = 4;
}

uint8_t PlayerTest::AddInstrument(const SampleSpec& spec) {
  std::vector<uint8_t> record;
  sound::Instrument header = {};
  std::snprintf(header.name, sizeof header.name, "instrument %zu", instrumentRecords_.size());
  header.hasEnvelopes = 0;
  header.sampleCount = 1;
  Append(record, header);
  Append(record, MakeSample(spec));
  instrumentRecords_.push_back(record);
  return uint8_t(instrumentRecords_.size() - 1);
}

uint8_t PlayerTest::AddXmInstrument(const sound::InstrumentEnvelopes& envelopes,
                                    const std::vector<SampleSpec>& samples) {
  std::vector<uint8_t> record;
  sound::Instrument header = {};
  std::snprintf(header.name, sizeof header.name, "xm %zu", instrumentRecords_.size());
  header.hasEnvelopes = 1;
  header.sampleCount = uint8_t(samples.size());
  Append(record, header);
  // An instrument without samples is the bare header: no envelopes follow it.
  if (!samples.empty()) Append(record, envelopes);
  for (const SampleSpec& spec : samples) Append(record, MakeSample(spec));
  instrumentRecords_.push_back(record);
  return uint8_t(instrumentRecords_.size() - 1);
}

void PlayerTest::AddPattern(uint8_t p, unsigned rows) {
  patterns_[p] = std::vector<std::vector<Cell>>(rows, std::vector<Cell>(32));
}

void PlayerTest::AddEmptyPattern(uint8_t p, unsigned rows) { emptyPatterns_[p] = rows; }

// The first touch of a pattern makes it 64 rows long; a row or channel out of range throws. The
// reference is lost if AddPattern replaces the pattern.
Cell& PlayerTest::At(uint8_t pattern, unsigned row, unsigned channel) {
  if (patterns_.find(pattern) == patterns_.end()) AddPattern(pattern);
  return patterns_[pattern].at(row).at(channel);
}

void PlayerTest::SetOrders(const std::vector<uint8_t>& orders) { orders_ = orders; }

void PlayerTest::Load() {
  instrumentBlock_.clear();
  // Offsets first, pointers later: the block can move while it grows, so addresses are taken only
  // once it is complete.
  std::vector<size_t> offsets;
  for (const auto& record : instrumentRecords_) {
    offsets.push_back(instrumentBlock_.size());
    instrumentBlock_.insert(instrumentBlock_.end(), record.begin(), record.end());
  }
  song.instrumentCount = uint16_t(instrumentRecords_.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    song.instruments[i] = reinterpret_cast<sound::Instrument*>(instrumentBlock_.data() + offsets[i]);
  }
  song.instrumentBytes = uint32_t(instrumentBlock_.size());

  size_t capacity = 0;
  // PackRow is given no bound, so the buffer allows 32 × 6 + 1 = 193 bytes a row, or 12352 for 64
  // rows.
  for (const auto& [p, rows] : patterns_) capacity += rows.size() * (32 * 6 + 1);
  patternBlock_.assign(capacity, 0);
  sound::ResetPatternTable();
  song.channelsUsed = 0;
  song.patternBytes = 0;
  uint8_t* out = patternBlock_.data();
  for (auto& [p, rows] : patterns_) {
    song.patterns[p] = out;
    song.patternLastRow[p] = uint8_t(rows.size() - 1);
    for (const auto& row : rows) {
      for (unsigned c = 0; c < 32; ++c) {
        sound::RowEvents[c] = {row[c].note, row[c].instrument, row[c].command, row[c].param,
                               row[c].volume};
      }
      out += sound::PackRow(out);
    }
  }
  for (const auto& [p, rows] : emptyPatterns_) song.patternLastRow[p] = uint8_t(rows - 1);
  song.orderCount = uint16_t(orders_.size());
  song.patternsUsed = 0;
  for (size_t i = 0; i < orders_.size(); ++i) {
    song.orders[i] = orders_[i];
    // The highest pattern number plus one, not a count of different patterns: orders 0, 0, 3 give
    // 4.
    song.patternsUsed = std::max<uint16_t>(song.patternsUsed, uint16_t(orders_[i] + 1));
  }
  song.channelCount = uint16_t(channelCount);
  sound::PrepareCard();
}

void PlayerTest::Start(uint8_t volume, uint8_t separation) {
  Load();
  sound::StartMusic(volume, separation, 0);
}

void PlayerTest::Interrupts(unsigned n) {
  for (unsigned i = 0; i < n; ++i) sound::PlayerInterruptBody();
}

void PlayerTest::Tick() {
  // The body runs at least once, so a call made right after a tick goes on to the next one.
  do {
    sound::PlayerInterruptBody();
  } while (sound::player.interruptsSinceTick != 0);
}

void PlayerTest::TickAndUpdate() {
  Tick();
  // Five is well below the 20 interrupts between ticks at tempo 125, so no second tick falls in
  // here.
  Interrupts(5);
}

void PlayerTest::Ticks(unsigned n) {
  for (unsigned i = 0; i < n; ++i) TickAndUpdate();
}

uint16_t PlayerTest::VoiceReg16(uint8_t voice, uint8_t reg) {
  machine::Out8(uint16_t(sound::GusBase + kVoiceSelectPort), voice);
  machine::Out8(uint16_t(sound::GusBase + kRegisterSelectPort), uint8_t(kReadBack | reg));
  return machine::In16(uint16_t(sound::GusBase + kDataLowPort));
}

uint8_t PlayerTest::VoiceReg8(uint8_t voice, uint8_t reg) {
  machine::Out8(uint16_t(sound::GusBase + kVoiceSelectPort), voice);
  machine::Out8(uint16_t(sound::GusBase + kRegisterSelectPort), uint8_t(kReadBack | reg));
  // An 8-bit register is read from the upper data byte, hence the high port here and the low one
  // for 16 bits.
  return machine::In8(uint16_t(sound::GusBase + kDataHighPort));
}

}  // namespace player_test
