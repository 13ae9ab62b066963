// The load entry and what the three format loaders share: the load state,
// the file access through DOS (every position relative to the module's start
// offset), the probe buffer, the scratch area at paragraph 9000h, and the
// song's two conventional-memory blocks with the memory limit below the
// scratch area.
#pragma once

#include <cstdint>

#include "sound/load/song.h"

namespace sound {

constexpr uint16_t kProbeSize = 1084;
// The 64 KB below the top of the loaders' memory; song data must end below it.
constexpr uint32_t kScratchAddress = 0x90000;
constexpr uint32_t kScratchSize = 0x10000;

extern uint16_t loadError;     // code of the load in progress; once set, it stays
extern uint32_t startOffset;   // file position of the module's first byte
extern uint8_t useDma;         // 1 = samples go to the card by DMA
extern uint8_t skipSamples;    // 1 = no sample data is read or uploaded
extern uint16_t fileHandle;    // the open module file
extern uint8_t ProbeBuffer[kProbeSize];  // the file's first bytes, then the loaders' headers
extern uint16_t probeLength;   // bytes the probe read brought in (short for a short file)

// The 64 KB of emulated memory at physical 90000h, where packed patterns and
// sample data are read before they are converted.
uint8_t* ScratchArea();

// The common body of LoadModule and LoadModuleWithoutSamples: opens `name`,
// detects the format, runs its loader, returns the blocks after a failure,
// closes the file and writes the guard bytes. Returns loadError.
uint8_t DetectAndLoad(const char* name);

// File access. Failures set loadError (1 for the open, 2 for the rest).
void FileOpen(const char* name);
void FileSeek(uint32_t position);  // startOffset + position from the file's start
// Reads `count` bytes; fewer than asked is error 2. What did not arrive is
// zero-filled, so a loader carrying on after a short read sees zeros, never
// stale bytes. Returns the bytes that arrived.
uint16_t FileRead(void* buffer, uint16_t count);
void FileClose();
uint32_t FilePosition();  // the file's current position (0 after a failure)
// moduleSize += the file's current position (started at 0 − startOffset).
void FinishModuleSize();
// Sets loadError unless a code is already recorded.
void SetLoadError(uint16_t code);

// One of the song's two blocks. `segment` 0 means not allocated. Writes must
// stay below `limit`: the scratch area or the block's end, whichever comes
// first.
struct SongBlock {
  uint16_t segment;
  uint8_t* start;
  uint32_t limit;  // physical address
};
extern SongBlock instrumentBlock;
extern SongBlock patternBlock;

// Takes the largest free memory block; error 3 when none can be had.
bool TakeLargestBlock(SongBlock& block);
// True when `position` lies below the block's limit; otherwise records
// error 3 (the song data would reach the scratch area).
bool BelowLimit(const SongBlock& block, const uint8_t* position);
// True when `bytes` bytes written at `position` stay below the limit.
bool HasRoom(const SongBlock& block, const uint8_t* position, uint32_t bytes);
// Shrinks the block to `bytes` rounded up to whole paragraphs.
void ShrinkBlock(SongBlock& block, uint32_t bytes);
// Returns both blocks to DOS, each only if it is allocated (a failed load,
// ReleaseMusic).
void ReturnSongBlocks();

// Packs the row in RowEvents at `at` in the pattern block and moves `at` on;
// error 3 (and false) when it would reach the limit. `slots` as for PackRow.
bool PackRowInto(uint8_t*& at, uint32_t slots);
// Takes the instrument block and builds records 0 … instrumentCount − 1 one
// after another with `build` (which returns a record's size, 0 to stop),
// then shrinks the block to them.
bool BuildInstrumentBlock(uint32_t (*build)(uint16_t instrument, uint8_t* at));

// The format loaders, called with the probe in ProbeBuffer and the file open.
void LoadMod();
void LoadS3m();
void LoadXm();

// The load state as at program start (tests).
void ResetLoader();

}  // namespace sound
