// The volume column's commands, XM's volume-column effects kept as the row's
// volume byte 50h–EFh: the high nibble chooses the command, the low nibble
// is its parameter. They run just before the row command on the row and
// before the tick command on each in-between tick, and never touch the
// command's parameter or its memory. Volumes 0–40h are set by the note steps.
#include "sound/play/player.h"

namespace sound {

namespace {

using ColumnAction = void (*)(Channel&, uint8_t);

constexpr uint8_t kFirstColumnCommand = 0x5;
constexpr uint8_t kLastColumnCommand = 0xE;

void None(Channel&, uint8_t) {}

void RowSlideDown(Channel& ch, uint8_t v) { FastVolumeSlide(ch, v); }
void RowSlideUp(Channel& ch, uint8_t v) { FastVolumeSlide(ch, uint8_t(v << 4)); }
void FineDown(Channel& ch, uint8_t v) { SlideVolume(ch, -v); }
void FineUp(Channel& ch, uint8_t v) { SlideVolume(ch, v); }
void RowVibratoSpeed(Channel& ch, uint8_t v) { VibratoSetUp(ch, uint8_t(v << 4)); }
void RowVibratoDepth(Channel& ch, uint8_t v) { VibratoSetUp(ch, v); }
// v × 17 spreads 0–15 evenly over 0–255, both ends included.
void RowSetPan(Channel& ch, uint8_t v) { SetPanFromCommand(ch, uint8_t(v * 17)); }

void RowTonePorta(Channel& ch, uint8_t v) {
  if (v != 0) ch.portaSpeed = uint16_t(64 * v);
  TargetSetUp(ch);
}

void TickVibrato(Channel& ch, uint8_t) { VibratoTick(ch, 5); }
void TickPanLeft(Channel& ch, uint8_t v) { SlidePan(ch, -v); }
void TickPanRight(Channel& ch, uint8_t v) { SlidePan(ch, v); }
void TickTonePorta(Channel& ch, uint8_t) { TonePortaSlide(ch); }

struct ColumnActions {
  ColumnAction row;
  ColumnAction tick;
};

// Row and tick action of each high nibble 5–Eh.
constexpr ColumnActions kColumnActions[kLastColumnCommand - kFirstColumnCommand + 1] = {
    {RowSlideDown, FineDown},      // 5: volume slide down
    {RowSlideUp, FineUp},          // 6: volume slide up
    {FineDown, None},              // 7: fine volume down
    {FineUp, None},                // 8: fine volume up
    {RowVibratoSpeed, None},       // 9: vibrato speed
    {RowVibratoDepth, TickVibrato},  // Ah: vibrato depth, and vibrato
    {RowSetPan, None},             // Bh: set pan
    {None, TickPanLeft},           // Ch: pan slide left
    {None, TickPanRight},          // Dh: pan slide right
    {RowTonePorta, TickTonePorta},  // Eh: tone portamento
};

const ColumnActions* ActionsOf(uint8_t volume) {
  const uint8_t command = volume >> 4;
  if (command < kFirstColumnCommand || command > kLastColumnCommand) return nullptr;
  return &kColumnActions[command - kFirstColumnCommand];
}

}  // namespace

void VolumeColumnRow(Channel& ch) {
  if (const ColumnActions* actions = ActionsOf(ch.rowVolume)) actions->row(ch, ch.rowVolume & 0x0F);
}

void VolumeColumnTick(Channel& ch) {
  if (const ColumnActions* actions = ActionsOf(ch.rowVolume)) actions->tick(ch, ch.rowVolume & 0x0F);
}

}  // namespace sound
