// The body of the player's interrupt: the clock of the channels' meters on
// every interrupt, the tick test, the in-between ticks and the row boundaries
// (order and row advance, pattern delay, loops, breaks and jumps, the end of
// the song), reading a packed row, and the card work that follows each tick:
// the fade of voices about to restart on the 4th interrupt, and on the 5th
// the restarts, volumes and frequencies of every voice.
#include "platform/machine.h"
#include "sound/load/song.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/card/volume.h"

namespace sound {

namespace {

constexpr uint32_t kFadeInterrupt = 4;          // after a tick
constexpr uint32_t kVoiceUpdateInterrupt = 5;

Sequencer& s = sequencer;

unsigned UsedChannels() { return song.channelsUsed < 32 ? song.channelsUsed : 32; }

// ---- Rows: where they come from and how they are read.

// Last row of the pattern that order `order` plays; −1 for an order the
// song does not have, so that such a pattern ends at once.
int LastRowOfOrder(uint16_t order) {
  if (order >= song.orderCount || order >= 256) return -1;
  return song.patternLastRow[song.orders[order]];
}

// A restart order the song does not have starts it from the top.
uint16_t RestartOrder() { return song.restartOrder < song.orderCount ? song.restartOrder : 0; }

void EnterNextOrder() {
  s.readOrder = OrderPosition();
  s.entryRow = s.breakRow;
  s.breakRow = 0;
  SetOrderPosition(uint16_t(OrderPosition() + 1));
  s.readRow = s.entryRow;
}

// The pattern goes on, or a break, a jump or its end moves to another order.
void MoveOn() {
  if (s.breakPending) {
    s.breakPending = 0;
    SetOrderPosition(s.breakOrder);
    EnterNextOrder();
    return;
  }
  if (!s.positionJumped && int(s.nextRow) <= LastRowOfOrder(uint16_t(OrderPosition() - 1))) return;
  if (OrderPosition() + 1 > song.orderCount) {
    SetOrderPosition(RestartOrder());
    ++s.songLoops;
  }
  EnterNextOrder();
}

// Pending loop jumps, the song-wide one last so that it wins.
bool TakeLoopJumps() {
  bool jumped = false;
  for (unsigned c = 0; c < UsedChannels(); ++c) {
    if (channels[c].loopJump == 1) {
      s.readRow = channels[c].loopRow;
      channels[c].loopJump = 0;
      jumped = true;
    }
  }
  if (s.globalLoopJump == 1) {
    s.readRow = s.globalLoopRow;
    s.globalLoopJump = 0;
    jumped = true;
  }
  return jumped;
}

// Chooses readOrder and readRow; true when a pattern delay repeats the row.
bool ChooseRow() {
  s.readOrder = uint16_t(OrderPosition() - 1);
  s.readRow = s.nextRow;
  if (s.patternDelay) {
    if (s.patternDelayCount <= 1) {
      s.patternDelayCount = 0;
      s.patternDelay = 0;
      ++s.patternDelayRow;
    } else {
      --s.patternDelayCount;
    }
    s.readRow = s.patternDelayRow;
    if (s.patternDelay) return true;
    MoveOn();
    return false;
  }
  if (!TakeLoopJumps()) MoveOn();
  return false;
}

// Start of row `row` of a pattern's packed data: each row ends with a 0.
const uint8_t* SkipEntry(const uint8_t* p) {
  const uint8_t flag = *p++;
  if (flag & kEntryNote) p += 2;
  if (flag & kEntryCommand) p += (*p & kCommandHasParam) ? 2 : 1;
  if (flag & kEntryVolume) p += 1;
  return p;
}

const uint8_t* SkipRows(const uint8_t* p, unsigned rows) {
  for (unsigned r = 0; r < rows; ++r) {
    while (*p != 0) p = SkipEntry(p);
    ++p;
  }
  return p;
}

void ReadEntries(const uint8_t* p) { DecodeEntries(p, RowEvents, UsedChannels()); }

// The data of the pattern order `order` plays, or null when its row `row`
// reads as empty: an order or a row the song does not have, or a pattern
// without data.
const uint8_t* PatternHolding(uint16_t order, uint16_t row) {
  if (order >= song.orderCount || order >= 256) return nullptr;
  const uint8_t pattern = song.orders[order];
  if (row > song.patternLastRow[pattern]) return nullptr;
  return song.patterns[pattern];
}

// PatternRowData, moving on from the row read before where it can.
const uint8_t* CursorRowData(uint16_t order, uint16_t row) {
  const uint8_t* pattern = PatternHolding(order, row);
  if (pattern == nullptr) return nullptr;
  Sequencer::RowCursor& cursor = s.rowCursor;
  if (cursor.pattern != pattern || row < cursor.row) cursor = {pattern, 0, pattern};
  cursor.at = SkipRows(cursor.at, row - cursor.row);
  cursor.row = row;
  return cursor.at;
}

// ---- Ticks.

// A row's entry reaches the channel: the last row's parameter (the
// remembered one where it was 0) becomes the memory, the entry's note,
// instrument, command, parameter and volume column replace the channel's,
// and vibrato and arpeggio remember whether they ran.
void LoadRowEvents(Channel& ch, const RowSlot& slot) {
  if (ch.param == 0) ch.param = ch.paramMemory;
  ch.prevCommand = ch.command;
  ch.paramMemory = ch.param;
  ch.rowNote = slot.note;
  ch.rowInstrument = slot.instrument;
  ch.command = slot.command;
  ch.param = slot.param;
  ch.rowVolume = slot.volume;

  ch.prevVibrato = ch.vibrato;
  ch.prevArpeggio = ch.arpeggio;
  ch.arpeggio = 0;
  ch.arpStep = 0;
  ch.trigger = 0;
  ch.meters.ClearTriggered();
  if (ch.command != kRetrigger) ch.retrigCount = 0;
  const uint8_t column = ch.rowVolume >> 4;
  const bool vibratoCommand =
      ch.command == kVibrato || ch.command == kVibratoVolSlide || ch.command == kFineVibrato;
  ch.vibrato = vibratoCommand ? 1 : column == 0xA ? 2 : 0;
  ch.tonePorta =
      (ch.command == kTonePorta || ch.command == kTonePortaVolSlide || column == 0xE) ? 1 : 0;

  NoteStep(ch);
  InstrumentStep(ch);
  if (ch.trigger == 1) TriggerNote(ch);
  VolumeColumnVolume(ch);
}

void RowBoundary() {
  s.tickCountdown = s.speed;
  const bool repeat = ChooseRow();
  if (s.breakDelayState != 0) --s.breakDelayState;
  s.positionJumped = 0;
  // A row repeated by a pattern delay is traced once.
  ReadRow(!repeat);
  const unsigned used = UsedChannels();
  for (unsigned c = 0; c < used; ++c) {
    Channel& ch = channels[c];
    ch.tickVolume = ch.volume;
    if (!s.patternDelay) LoadRowEvents(ch, RowEvents[c]);
    ch.periodDelta = 0;
    VolumeColumnRow(ch);
    RowCommand(ch);
    UpdateChannel(ch, uint8_t(c));
    ch.tick = 0;
  }
  ++s.nextRow;
}

void InBetweenTick() {
  const unsigned used = UsedChannels();
  for (unsigned c = 0; c < used; ++c) {
    Channel& ch = channels[c];
    ++ch.tick;
    ch.tickVolume = ch.volume;
    ch.arpStep = uint16_t(ch.arpStep >= 2 ? 0 : ch.arpStep + 1);  // 0, 1, 2 round
    ch.periodDelta = 0;
    VolumeColumnTick(ch);
    TickCommand(ch);
    UpdateChannel(ch, uint8_t(c));
  }
}

// The tick, FadeStep and VoiceUpdate stay out of the interrupt's body: most
// interrupts do none of them, and inlined they would make every interrupt
// save and restore the registers they use.
[[gnu::noinline]] void PlayerTick() {
  if (s.speed == 0) {
    InBetweenTick();
    return;
  }
  if (s.tickCountdown <= 1) {
    RowBoundary();
  } else {
    --s.tickCountdown;
    InBetweenTick();
  }
}

// ---- The card work after a tick.

// A voice about to restart falls to silence first, so that it does not click.
[[gnu::noinline]] void FadeStep() {
  const unsigned used = UsedChannels();
  for (unsigned c = 0; c < used; ++c) {
    Channel& ch = channels[c];
    if (ch.restart == kRestartNone && ch.sampleOffset == 0) continue;
    const uint16_t old = VolumeTable[ch.prevOutputVolume];
    GusSelectVoice(uint8_t(c));
    GusWriteReg8(kVolumeControl, kRampStopped);
    GusWriteReg8(kRampStart, uint8_t(VolumeTable[0] >> 8));
    GusWriteReg8(kRampEnd, uint8_t(old >> 8));
    GusWriteReg8(kVolumeControl, kRampDown);
    ch.prevOutputVolume = 0;
    ch.tickVolume = 0;
  }
}

void PlaceVoice(const Channel& ch) { GusPlaceVoice(ch.startAddr + ch.sampleOffset, ch.loopAddr, ch.endAddr); }

void UpdateVoiceFrequency(Channel& ch) {
  uint16_t value = ch.frequency;
  bool write = ch.frequency != ch.lastFrequency || ch.prevVibrato != 0 || ch.prevArpeggio == 1;
  if (ch.vibrato != 0) {
    value = ch.vibratoFrequency;
    write = true;
  } else if (ch.arpeggio == 1) {
    value = ch.arpFrequency[ch.arpStep % 3];
    write = true;
  }
  if (write) {
    GusWriteReg16(kFrequency, value);
    ch.sentFrequency = value;
  }
  ch.lastFrequency = ch.frequency;
}

void UpdateVoice(Channel& ch, uint8_t c) {
  GusSelectVoice(c);
  if (ch.restart != kRestartNone) PlaceVoice(ch);
  if (ch.volume != ch.tickVolume) SetChannelLevel(ch, uint8_t(ch.volume));
  uint16_t v = ch.outputVolume;
  const Sample* sample = ChannelSample(ch);
  if ((player.channelMask & (1u << c)) == 0 || sample == nullptr || sample->muted == 1) {
    v = 0;
    SetChannelLevel(ch, 0);
  }
  GusRampVolume(VolumeTable[ch.prevOutputVolume], VolumeTable[v]);
  UpdateVoiceFrequency(ch);
}

uint8_t VoiceMode(const Channel& ch) { return VoiceModeFor(ch.loopMode, ch.is16Bit == 1); }

[[gnu::noinline]] void VoiceUpdate() {
  const unsigned used = UsedChannels();
  for (unsigned c = 0; c < used; ++c) UpdateVoice(channels[c], uint8_t(c));
  for (unsigned c = 0; c < used; ++c) {
    Channel& ch = channels[c];
    if (ch.restart == kRestartStart) {
      GusSelectVoice(uint8_t(c));
      GusStartVoice(VoiceMode(ch));
    }
    ch.restart = kRestartNone;
    ch.sampleOffset = 0;
  }
}

}  // namespace

const uint8_t* PatternRowData(uint16_t order, uint16_t row) {
  const uint8_t* pattern = PatternHolding(order, row);
  return pattern != nullptr ? SkipRows(pattern, row) : nullptr;
}

void DecodeEntries(const uint8_t* p, RowSlot* slots, unsigned channelCount) {
  while (*p != 0) {
    const uint8_t flag = *p;
    const unsigned c = flag & kEntryChannelMask;
    if (c >= channelCount) {
      p = SkipEntry(p);
      continue;
    }
    RowSlot& slot = slots[c];
    ++p;
    if (flag & kEntryNote) {
      slot.note = *p++;
      slot.instrument = *p++;
    }
    if (flag & kEntryCommand) {
      const uint8_t command = *p++;
      slot.command = command & 0x7F;
      if (command & kCommandHasParam) slot.param = *p++;
    }
    if (flag & kEntryVolume) slot.volume = *p++;
  }
}

void ReadRow(bool traced) {
  s.currentRow.store(s.readRow, std::memory_order_relaxed);
  s.nextRow = s.readRow;
  for (unsigned c = 0; c < UsedChannels(); ++c) ClearSlot(RowEvents[c]);
  if (traced && player.rowTrace != nullptr) {
    const bool known = s.readOrder < song.orderCount && s.readOrder < 256;
    player.rowTrace(s.readOrder, known ? song.orders[s.readOrder] : 0xFF, s.readRow);
  }
  const uint8_t* row = CursorRowData(s.readOrder, s.readRow);
  if (row != nullptr) ReadEntries(row);
}

void PlayerInterruptBody() {
  Player& p = player;
  ++p.meterClock;
  const uint32_t before = p.tickAccumulator;
  p.tickAccumulator += p.tickStep;
  if (p.tickAccumulator < before) {
    p.interruptsSinceTick = 0;
    PlayerTick();
  } else if (++p.interruptsSinceTick == kFadeInterrupt) {
    FadeStep();
  } else if (p.interruptsSinceTick == kVoiceUpdateInterrupt) {
    VoiceUpdate();
  }
}

}  // namespace sound
