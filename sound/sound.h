// The sound unit's programming interface: load a MOD, S3M or XM module into
// the one song, play it on the GF1 card from a timer interrupt, and query or
// steer the playback. Everything a host program (the show, modplay) calls is
// declared here; the unit keeps its state in its own variables. Inside, card/
// is the card's driver (the only code that touches its ports), load/ the
// song model and the loaders, play/ the player; loading and playing both
// stand on the driver and share only the song model.
#pragma once

#include <cstdint>

namespace sound {

// ---- Loading.

// Load error codes.
enum : uint8_t {
  kLoaded = 0,
  kCannotOpen = 1,     // the file cannot be opened
  kReadFailed = 2,     // a seek or read failed or came up short
  kOutOfMemory = 3,    // converted song data would reach the scratch area
  kUnknownFormat = 4,  // not a MOD, S3M or XM file
  kOldXmVersion = 5,   // XM format version below 0104h
};
// What a load error code means, for a user.
const char* LoadErrorText(uint8_t code);

// Loads the module that starts at byte `startOffset` of file `name`: detects
// the format, converts the song, resets the card and uploads the samples (by
// DMA when useDma is 1 and a DMA channel is set). Returns an error code; a
// failed load returns its memory blocks. The previous song's blocks are not
// returned: call ReleaseMusic first.
uint8_t LoadModule(const char* name, uint32_t startOffset, uint8_t useDma);
// As LoadModule, but no sample data is read or uploaded.
uint8_t LoadModuleWithoutSamples(const char* name, uint32_t startOffset, uint8_t useDma);

// ---- Card settings (defaults: port 220h, no interrupt line, no DMA).

// From the ULTRASND environment variable; 0 when it is not set.
uint16_t GetUltrasndPort();
uint16_t GetUltrasndDma();
uint16_t GetUltrasndIrq();
void SetGusBase(uint16_t port);
void SetGusIrq(uint8_t line);     // 0: the player runs on the PC timer
void SetGusDma(uint8_t channel);  // 0: samples go up byte by byte
void SetLineIn(uint8_t on);
void SetMicIn(uint8_t on);
// Whether the card can signal on interrupt line `line` (2, 3, 5, 7, 11, 12,
// 15) and move data on DMA channel `channel` (1, 3, 5, 6, 7).
bool IsCardInterruptLine(uint16_t line);
bool IsCardDmaChannel(uint16_t channel);

// ---- Playing.

// Starts the loaded song from its first order. volume: master volume, FFh =
// chosen from the song's channel count, else (volume + 16) mod 256 with 64 as
// unity; separation: stereo spread of channels without an explicit pan;
// useCardTimer: 1 = the card's timer at 1250 Hz (needs an interrupt line),
// 0 = the PC timer at 1000 Hz.
void StartMusic(uint8_t volume, uint8_t separation, uint8_t useCardTimer);
// Removes the player's interrupt, restores the system timer and silences the
// card. Does nothing when nothing plays.
void StopMusic();
// Pauses or resumes; returns 1 when now paused.
uint8_t TogglePause();
// Stops playing and returns the song's memory blocks.
void ReleaseMusic();
// The master volume factor the unit chooses for a song of `channelCount`
// channels (64 = unity), as StartMusic with volume FFh does.
uint8_t UnitMasterVolume(uint16_t channelCount);
// Everything back as a freshly started program has it: no song, the card
// settings at their defaults. A started song leaves its mark on the next
// load (the card reset takes the voices' resting volume from the player's
// volume table); tools that play one song after another in one process call
// this between them to make each sound as it does on its own.
void ResetUnit();

// ---- Queries and controls. Channels and voices 0–31; instruments and
// samples 0-based. GetOrder, GetRow and GetTicks may be called from any
// thread at any time.

uint8_t GetOrder();        // order position being played, 0-based
uint16_t GetOrderWord();   // the same as a 16-bit value
uint8_t GetRow();          // row being played
uint32_t GetTicks();       // player interrupts since StartMusic, pauses excluded

void SetPanCommands(uint8_t on);      // 1: pan commands act (0 at start)
void SetStopOnSpeedZero(uint8_t on);  // 1: set speed 0 stops the rows (0 at start)
void SetFSpeedOnly(uint8_t on);       // 1: MOD/XM command F is always speed (load time)
void SetAmigaLimits(uint8_t on);      // 1: periods 453–3424, else 4–27,392

const char* GetSongName();
uint8_t GetFormatKind();  // 1 MOD, 2 S3M, 3 XM
uint16_t GetOrderCount();
uint16_t GetPatternsUsed();
uint16_t GetInstrumentCount();
uint16_t GetChannelCount();
uint16_t GetChannelsUsed();
uint16_t GetRestartOrder();
uint32_t GetPatternBytes();
uint32_t GetInstrumentBytes();
uint32_t GetModuleSize();
uint32_t GetCardMemoryUsed();

void SetPosition(uint16_t order);  // FFFFh: the current order again from its row 0
uint8_t GetPattern();              // pattern of the order being played
uint16_t GetPatternRows(uint16_t order);
// One channel's entry of a pattern row as the player reads it: note
// (octave × 16 + semitone; FFh none, FEh key off), instrument (0-based, FFh
// none), volume column (0–40h a volume, 50h–EFh a column command, FFh none),
// command (the player's own number, 7Fh none) and its parameter.
struct PatternEntry {
  uint8_t note, instrument, volume, command, param;
};
// Fills entries[0–31] with row `row` of the pattern that order `order`
// plays. Returns 1 when the song has that row, else 0 (and empty entries).
uint8_t GetPatternRow(uint16_t order, uint16_t row, PatternEntry* entries);
void SetSpeed(uint8_t speed);
uint16_t GetSpeed();
void SetTempo(uint8_t tempo);
uint16_t GetTempo();
void ResetTempoAndSpeed();
void SetGlobalVolume(uint16_t volume);
uint16_t GetGlobalVolume();
void ResetGlobalVolume();
void SetMusicVolume(uint16_t volume);
uint16_t GetMusicVolume();
uint16_t GetPlayTime();  // whole seconds of playing
uint8_t GetSongLoops();  // wraps and jumps back; FFh after set speed 0 stopped it

void SetSeparation(uint8_t separation);
void SetChannelPan(uint8_t channel, uint8_t pan);
void SetChannelMute(uint8_t channel, uint8_t mute);
uint8_t IsChannelMuted(uint8_t channel);
uint8_t GetChannelNote(uint8_t channel);
uint8_t GetChannelOctave(uint8_t channel);
uint16_t GetChannelVolume(uint8_t channel);
uint8_t GetChannelCommand(uint8_t channel);
uint8_t GetChannelParam(uint8_t channel);
uint16_t GetChannelInstrument(uint8_t channel);
uint16_t GetChannelSample(uint8_t channel);
uint8_t GetChannelLevel(uint8_t channel);
uint8_t GetChannelTriggered(uint8_t channel);
uint16_t GetChannelPan(uint8_t channel);
// Plays a sample outside the song on a card voice that no channel uses.
void PlaySample(uint16_t voice, uint16_t instrument, uint16_t sample, uint8_t semitone,
                uint8_t octave);
void StopVoice(uint16_t voice);

// Invalid numbers give an empty text or 0.
const char* GetInstrumentName(uint16_t instrument);
uint8_t GetSampleCount(uint16_t instrument);  // instrument must be valid
const char* GetSampleName(uint16_t instrument, uint16_t sample);
uint32_t GetSampleLength(uint16_t instrument, uint16_t sample);
uint32_t GetSampleLoopStart(uint16_t instrument, uint16_t sample);
uint32_t GetSamplePlayEnd(uint16_t instrument, uint16_t sample);
uint16_t GetSampleC4Speed(uint16_t instrument, uint16_t sample);
uint8_t GetSampleVolume(uint16_t instrument, uint16_t sample);
uint8_t GetSamplePan(uint16_t instrument, uint16_t sample);
uint8_t GetSampleLoopKind(uint16_t instrument, uint16_t sample);
uint8_t GetSampleBits(uint16_t instrument, uint16_t sample);
uint8_t GetSampleMuted(uint16_t instrument, uint16_t sample);
void SetSampleMuted(uint16_t instrument, uint16_t sample, uint8_t muted);

// ---- Diagnostics: a read-only trace of every row the sequencer reads, with
// the order position it is read from, that order's pattern and the row. A
// row that a pattern delay repeats is traced once; an order the song does
// not have (read as an empty row) comes with pattern FFh. Called inside the
// player's interrupt.
using RowTrace = void (*)(uint16_t order, uint8_t pattern, uint16_t row);
void SetRowTrace(RowTrace trace);

}  // namespace sound
