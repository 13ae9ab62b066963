// The load entry: LoadModule and LoadModuleWithoutSamples, format detection
// from the file's own signatures, the file access through DOS, and the
// song's memory blocks in the conventional-memory arena. Leaves out reading
// the formats themselves (mod.cpp, s3m.cpp, xm.cpp) and the card (upload.cpp).
#include "sound/load/loader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/machine.h"
#include "sound/card/settings.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace sound {

uint16_t loadError = 0;
uint32_t startOffset = 0;
uint8_t useDma = 0;
uint8_t skipSamples = 0;
uint16_t fileHandle = 0;
uint8_t ProbeBuffer[kProbeSize] = {};
uint16_t probeLength = 0;
SongBlock instrumentBlock = {};
SongBlock patternBlock = {};

uint8_t* ScratchArea() { return machine::Linear(kScratchAddress); }

// ---- File access.

void SetLoadError(uint16_t code) {
  if (loadError == 0) loadError = code;
}

void FileOpen(const char* name) {
  if (dos::Open(name, 0, fileHandle) != dos::kOk) SetLoadError(kCannotOpen);
}

void FileSeek(uint32_t position) {
  uint32_t at = 0;
  const uint32_t target = startOffset + position;
  if (dos::Seek(fileHandle, 0, int32_t(target), at) != dos::kOk || at != target) {
    SetLoadError(kReadFailed);
  }
}

uint16_t FileRead(void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (dos::Read(fileHandle, buffer, count, done) != dos::kOk) done = 0;
  if (done < count) {
    SetLoadError(kReadFailed);
    std::memset(static_cast<uint8_t*>(buffer) + done, 0, count - done);
  }
  return done;
}

void FileClose() { dos::Close(fileHandle); }

uint32_t FilePosition() {
  uint32_t at = 0;
  if (dos::Seek(fileHandle, 1, 0, at) != dos::kOk) {
    SetLoadError(kReadFailed);
    return 0;
  }
  return at;
}

void FinishModuleSize() { song.moduleSize += FilePosition(); }

// ---- The song's blocks.

bool TakeLargestBlock(SongBlock& block) {
  uint16_t segment = 0;
  uint16_t largest = 0;
  // A request for FFFFh paragraphs fails and reports the largest free block.
  if (dos::Allocate(0xFFFF, segment, largest) != dos::kOk &&
      dos::Allocate(largest, segment, largest) != dos::kOk) {
    SetLoadError(kOutOfMemory);
    return false;
  }
  block.segment = segment;
  block.start = machine::Segment(segment);
  const uint32_t end = (uint32_t(segment) + largest) << 4;
  block.limit = std::min(end, kScratchAddress);
  return true;
}

bool BelowLimit(const SongBlock& block, const uint8_t* position) {
  if (machine::PhysicalAddress(position) < block.limit) return true;
  SetLoadError(kOutOfMemory);
  return false;
}

bool HasRoom(const SongBlock& block, const uint8_t* position, uint32_t bytes) {
  return machine::PhysicalAddress(position) + bytes <= block.limit;
}

void ShrinkBlock(SongBlock& block, uint32_t bytes) {
  uint16_t largest = 0;
  dos::Resize(block.segment, uint16_t((bytes + 15) / 16), largest);
}

void ReturnSongBlocks() {
  for (SongBlock* block : {&instrumentBlock, &patternBlock}) {
    if (block->segment != 0) dos::Free(block->segment);
    *block = SongBlock{};
  }
}

// Straight into the block when the row's largest size fits; near the limit
// through a buffer, so that a row that does not fit writes nothing.
bool PackRowInto(uint8_t*& at, uint32_t slots) {
  if (HasRoom(patternBlock, at, MaxRowBytes(slots))) {
    at += PackRow(at, slots);
    return true;
  }
  uint8_t row[32 * kMaxEntryBytes + 1];
  const uint32_t bytes = PackRow(row, slots);
  if (!HasRoom(patternBlock, at, bytes)) {
    SetLoadError(kOutOfMemory);
    return false;
  }
  std::memcpy(at, row, bytes);
  at += bytes;
  return true;
}

bool BuildInstrumentBlock(uint32_t (*build)(uint16_t instrument, uint8_t* at)) {
  if (!TakeLargestBlock(instrumentBlock)) return false;
  uint8_t* at = instrumentBlock.start;
  for (uint16_t i = 0; i < song.instrumentCount; ++i) {
    const uint32_t size = build(i, at);
    if (size == 0) return false;
    at += size;
    song.instrumentBytes += size;
  }
  ShrinkBlock(instrumentBlock, song.instrumentBytes);
  return true;
}

// ---- Detection.

namespace {

constexpr uint16_t kModTagOffset = 1080;
constexpr uint16_t kS3mTagOffset = 44;

struct FixedTag {
  char text[5];
  uint8_t channels;
};
// Tags with a fixed channel count, in the order they are tested.
constexpr FixedTag kModTags[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"OCTA", 8}};

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The channel count a MOD tag declares, or 0 when the four bytes are no MOD
// tag the song can hold. "dCHN" gives d and "ddCH" d1 × 10 + d2; with other
// characters than digits, or a count outside 1–32 (0CHN, 99CH), they are not
// taken as a tag, so detection goes on with the other signatures and such a
// MOD file is refused as an unknown format.
int ModTagChannels(const uint8_t* tag) {
  for (const FixedTag& fixed : kModTags) {
    if (std::memcmp(tag, fixed.text, 4) == 0) return fixed.channels;
  }
  int channels = 0;
  if (std::memcmp(tag + 1, "CHN", 3) == 0 && IsDigit(tag[0])) {
    channels = tag[0] - '0';
  } else if (std::memcmp(tag + 2, "CH", 2) == 0 && IsDigit(tag[0]) && IsDigit(tag[1])) {
    channels = (tag[0] - '0') * 10 + (tag[1] - '0');
  }
  return channels <= 32 ? channels : 0;
}

// Only what the probe brought in is tested: a file too short for a
// signature's bytes does not have it. A short probe is no error by itself:
// a small S3M or XM module loads when its loader finds everything it needs.
void RunLoaderForSignature() {
  const int modChannels =
      probeLength == kProbeSize ? ModTagChannels(ProbeBuffer + kModTagOffset) : 0;
  if (modChannels != 0) {
    song.formatKind = 1;
    song.channelCount = uint16_t(modChannels);
    LoadMod();
  } else if (probeLength >= kS3mTagOffset + 4 &&
             std::memcmp(ProbeBuffer + kS3mTagOffset, "SCRM", 4) == 0) {
    song.formatKind = 2;
    LoadS3m();
  } else if (probeLength >= 16 && std::memcmp(ProbeBuffer, "Extended Module:", 16) == 0) {
    song.formatKind = 3;
    LoadXm();
  } else {
    SetLoadError(kUnknownFormat);
  }
}

void ReadProbe() {
  FileSeek(0);
  song.moduleSize = 0 - startOffset;
  uint16_t done = 0;
  if (loadError == 0 && dos::Read(fileHandle, ProbeBuffer, kProbeSize, done) != dos::kOk) {
    SetLoadError(kReadFailed);
    done = 0;
  }
  probeLength = done;
  std::memset(ProbeBuffer + done, 0, kProbeSize - done);
}

// After a failure nothing of the load may be played or looked up: its blocks
// are gone, and pointers into them would be read as a song.
void EmptySongTables() {
  song.moduleSize = 0;
  song.instrumentCount = 0;
  song.orderCount = 0;
  song.patternsUsed = 0;
  std::fill(std::begin(song.instruments), std::end(song.instruments), nullptr);
  ResetPatternTable();
}

}  // namespace

uint8_t DetectAndLoad(const char* name) {
  loadError = 0;
  instrumentBlock = SongBlock{};
  patternBlock = SongBlock{};
  // Entries a new song does not fill must not point into an earlier song's
  // blocks, which may have been returned since.
  ResetPatternTable();
  FileOpen(name);
  if (loadError != 0) return uint8_t(loadError);

  ReadProbe();
  if (loadError == 0) RunLoaderForSignature();
  if (loadError != 0) {
    ReturnSongBlocks();
    EmptySongTables();
  }
  FileClose();
  // Without samples nothing is on the card to guard, and the S3M records
  // then hold file offsets in cardAddress.
  if (loadError == 0 && skipSamples == 0) WriteGuardBytes();
  return uint8_t(loadError);
}

uint8_t LoadModule(const char* name, uint32_t offset, uint8_t dma) {
  startOffset = offset;
  useDma = (dma != 0 && GusDma != 0) ? 1 : 0;
  skipSamples = 0;
  return DetectAndLoad(name);
}

uint8_t LoadModuleWithoutSamples(const char* name, uint32_t offset, uint8_t dma) {
  startOffset = offset;
  useDma = dma != 0 ? 1 : 0;
  skipSamples = 1;
  return DetectAndLoad(name);
}

void ResetLoader() {
  loadError = 0;
  startOffset = 0;
  useDma = 0;
  skipSamples = 0;
  fileHandle = 0;
  probeLength = 0;
  std::memset(ProbeBuffer, 0, sizeof ProbeBuffer);
  instrumentBlock = SongBlock{};
  patternBlock = SongBlock{};
}

// The song goes back to DOS after the music has stopped.
void ReleaseMusic() {
  StopMusic();
  ReturnSongBlocks();
  // Nothing may read the returned blocks as a song any more.
  song.instrumentCount = 0;
  song.orderCount = 0;
  song.patternsUsed = 0;
  std::fill(std::begin(song.instruments), std::end(song.instruments), nullptr);
  ResetPatternTable();
}

}  // namespace sound
