// The player's queries and controls: the three position values the show
// polls from its own thread, the options, the song's details, position,
// speed and volume, the channels and voices, and the instruments and
// samples. Controls that change sequencer state or select card voices hold
// the player's interrupt off while they do.
#include <algorithm>

#include "sound/load/song.h"
#include "sound/card/gus.h"
#include "sound/card/memory.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"
#include "sound/card/volume.h"
#include "sound/sound.h"

namespace sound {

namespace {

// A higher period is a lower pitch, so the maximum bounds the lowest note and the minimum the
// highest. The Amiga pair is 3424 and 453, the wide pair 27,392 and 4.
constexpr uint32_t kAmigaPeriodMax = 0x0D60;
constexpr uint32_t kAmigaPeriodMin = 0x01C5;
constexpr uint32_t kWidePeriodMax = 0x6B00;
constexpr uint32_t kWidePeriodMin = 4;
// SetPosition stops at least this many voices, even for a song with fewer channels.
constexpr unsigned kMinimumVoices = 14;

constexpr const char kEmptyText[] = "";

// The channel record, or null for a number past the 32 channels.
const Channel* ChannelAt(uint8_t channel) { return channel < 32 ? &channels[channel] : nullptr; }

// A field of a channel's record as type T; 0 for a channel past the 32.
template <typename T, typename Field>
T ChannelField(uint8_t channel, Field Channel::*field) {
  const Channel* ch = ChannelAt(channel);
  return ch ? static_cast<T>(ch->*field) : T(0);
}

// Two bounds apply: the song's own count, and the 128 entries that may be indexed whatever that
// count says. The entry is returned as it stands, so callers test for null.
Instrument* ValidInstrument(uint16_t instrument) {
  if (instrument >= song.instrumentCount || instrument >= 128) return nullptr;
  return song.instruments[instrument];
}

// The instrument is checked first because the sample number is only meaningful against that
// record's sampleCount.
Sample* ValidSample(uint16_t instrument, uint16_t sample) {
  Instrument* record = ValidInstrument(instrument);
  if (record == nullptr || sample >= record->sampleCount) return nullptr;
  return SampleOf(record, sample);
}

// A field of a valid sample, else 0. The records are packed: fields are
// read by name, never through member pointers or references.
template <typename Read>
auto SampleField(uint16_t instrument, uint16_t sample, Read read) {
  // The 0 is cast to the type the reader returns, so both branches agree and each getter's lambda
  // alone decides its result type.
  const Sample* record = ValidSample(instrument, sample);
  return record != nullptr ? read(*record) : decltype(read(*record))(0);
}

// Forgets what the channel was playing, so that the first row after a jump does not inherit a
// command, a remembered parameter or a slide from the old place. Pan is left alone.
void ResetChannelForPosition(Channel& ch) {
  ch.instrument = ch.prevInstrument = kNoInstrument;
  ch.volume = 0;
  SetChannelLevel(ch, 0);
  ch.command = ch.prevCommand = kNoCommand;
  ch.param = ch.paramMemory = 0;
  ch.tick = 0;
  ch.pitchFactor = kUnityPitchFactor;
  ch.tonePorta = 0;
  ch.period = kStartPeriod;
  // A loop jump still pending here would make TakeLoopJumps replace the new row with one from the
  // old pattern.
  ch.loopCount = ch.loopJump = 0;
}

unsigned UsedChannels() { return std::min<unsigned>(song.channelsUsed, 32); }

}  // namespace

// ---- The show's three.

uint8_t GetOrder() { return uint8_t(GetOrderWord()); }

// The stored position is one past the order being played: 5 means order 4, and 0 also reads as
// order 0. It is read once into a local, so the test and the subtraction see the same value even
// if the interrupt moves it in between.
uint16_t GetOrderWord() {
  const uint16_t position = OrderPosition();
  return position > 0 ? uint16_t(position - 1) : 0;
}

// Relaxed order is enough for a single value. Order and row come from separate calls, though, so a
// pair can straddle a change of order.
uint8_t GetRow() { return uint8_t(sequencer.currentRow.load(std::memory_order_relaxed)); }
uint32_t GetTicks() { return player.interruptCount.load(std::memory_order_relaxed); }

// ---- Options and limits.

void SetFSpeedOnly(uint8_t on) { fSpeedOnly = on; }

void SetAmigaLimits(uint8_t on) {
  song.periodMax = on == 1 ? kAmigaPeriodMax : kWidePeriodMax;
  song.periodMin = on == 1 ? kAmigaPeriodMin : kWidePeriodMin;
}

void SetRowTrace(RowTrace trace) {
  // ReadRow tests the pointer and then calls it inside the interrupt; null turns the trace off.
  InterruptsHeld held;
  player.rowTrace = trace;
}

// ---- Song details.

const char* GetSongName() { return song.songName; }
uint8_t GetFormatKind() { return song.formatKind; }
uint16_t GetOrderCount() { return song.orderCount; }
uint16_t GetPatternsUsed() { return song.patternsUsed; }
uint16_t GetInstrumentCount() { return song.instrumentCount; }
uint16_t GetChannelCount() { return song.channelCount; }
uint16_t GetChannelsUsed() { return song.channelsUsed; }
uint16_t GetRestartOrder() { return song.restartOrder; }
uint32_t GetPatternBytes() { return song.patternBytes; }
uint32_t GetInstrumentBytes() { return song.instrumentBytes; }
uint32_t GetModuleSize() { return song.moduleSize; }

uint32_t GetCardMemoryUsed() { return bankFill[0] + bankFill[1] + bankFill[2] + bankFill[3]; }

// ---- Position, speed and volume.

void SetPosition(uint16_t order) {
  // Held to the end, because a tick in the middle would see a new order with old rows, channels or
  // delays.
  InterruptsHeld held;
  Sequencer& s = sequencer;
  if (order == 0xFFFF) {
    // The stored order position stays as it is. At the next row boundary ChooseRow derives
    // readOrder from it again, so this 0 serves only the ReadRow below.
    s.readOrder = 0;
  } else if (order + 1 > song.orderCount) {
    // With 10 orders, order 9 passes and 10 is refused. Nothing has been changed yet, so playing
    // simply goes on.
    return;
  } else {
    // Stored one past the order, as ChooseRow and GetOrderWord both subtract 1.
    SetOrderPosition(uint16_t(order + 1));
    s.readOrder = order;
  }
  s.readRow = 0;
  // ReadRow also copies readRow to nextRow, which ChooseRow starts from, and to currentRow, which
  // GetRow reports. Without it the next boundary would go on from the old row number.
  ReadRow(false);  // the row is read again, and traced, when it is played
  const unsigned voices = std::max<unsigned>(song.channelsUsed, kMinimumVoices);
  // A song of 4 channels stops voices 13 down to 0, which includes any that PlaySample started
  // there. The counter is signed so that the loop can end below 0.
  for (int v = int(std::min(voices, 32u)) - 1; v >= 0; --v) GusStopVoice(uint8_t(v));
  for (unsigned c = 0; c < UsedChannels(); ++c) ResetChannelForPosition(channels[c]);
  // With a delay still active, ChooseRow would take its row from patternDelayRow instead of
  // nextRow.
  s.patternDelay = s.patternDelayCount = 0;
  s.patternDelayRow = 0;
}

uint8_t GetPattern() {
  const uint16_t order = GetOrderWord();
  return order < 256 ? song.orders[order] : 0;
}

uint16_t GetPatternRows(uint16_t order) {
  if (order >= 256) return 0;
  // The table holds the last row's index, so 63 gives 64 rows.
  return uint16_t(song.patternLastRow[song.orders[order]] + 1);
}

// Walks the packed data from the pattern's start through PatternRowData and leaves the sequencer's
// row cursor alone, so it does not disturb playing. The caller must provide room for 32 entries.
uint8_t GetPatternRow(uint16_t order, uint16_t row, PatternEntry* entries) {
  RowSlot slots[32];
  // DecodeEntries writes only the fields present in the packed row, so every slot must be empty
  // beforehand.
  for (RowSlot& slot : slots) ClearSlot(slot);
  const bool exists = order < song.orderCount && order < 256 &&
                      row <= song.patternLastRow[song.orders[order]];
  const uint8_t* data = exists ? PatternRowData(order, row) : nullptr;
  // A row can exist in a pattern without data; the result is then 1 with empty entries.
  if (data != nullptr) DecodeEntries(data, slots, 32);
  for (unsigned c = 0; c < 32; ++c) {
    entries[c] = {slots[c].note, slots[c].instrument, slots[c].volume, slots[c].command,
                  slots[c].param};
  }
  return exists ? 1 : 0;
}

void SetSpeed(uint8_t speed) {
  InterruptsHeld held;
  // Resetting the countdown too makes the change count from now: after speed 6, five in-between
  // ticks pass and the sixth tick starts the next row. With 0, PlayerTick runs in-between ticks
  // only and no row follows.
  sequencer.speed = sequencer.tickCountdown = speed;
}

uint16_t GetSpeed() { return sequencer.speed; }

void SetTempo(uint8_t tempo) {
  InterruptsHeld held;
  sequencer.tempo = tempo;
  // The interrupt adds tickStep to its accumulator and does not look at tempo, so the step must be
  // worked out again after each change.
  RecomputeTickStep();
}

uint16_t GetTempo() { return sequencer.tempo; }

void ResetTempoAndSpeed() {
  // One hold covers both, so no tick runs with the song's tempo and the old speed.
  InterruptsHeld held;
  sequencer.tempo = sequencer.songTempo;
  RecomputeTickStep();
  sequencer.speed = sequencer.tickCountdown = sequencer.songSpeed;
}

void SetGlobalVolume(uint16_t volume) { sequencer.globalVolume = std::min<uint16_t>(volume, 64); }
uint16_t GetGlobalVolume() { return sequencer.globalVolume; }
void ResetGlobalVolume() { sequencer.globalVolume = song.initialGlobalVolume; }
void SetMusicVolume(uint16_t volume) { player.musicVolume = std::min<uint16_t>(volume, 64); }
uint16_t GetMusicVolume() { return player.musicVolume; }

uint16_t GetPlayTime() {
  // Guards the division while no rate is set. At 1250 Hz, 75,000 interrupts give 60 seconds; the
  // 16-bit result wraps after 65,535 seconds.
  if (player.interruptRate == 0) return 0;
  return uint16_t(GetTicks() / player.interruptRate);
}

uint8_t GetSongLoops() { return sequencer.songLoops; }

// ---- Channels and voices.

void SetSeparation(uint8_t separation) {
  if (song.stereo != 1) return;
  InterruptsHeld held;
  for (unsigned c = 0; c < UsedChannels(); ++c) {
    // Worked out from the channel's pan code, not its present pan, so it replaces whatever
    // SetChannelPan set.
    const PanSetting pan = PanOfCode(ChannelPanCode[c], separation);
    channels[c].pan = channels[c].finalPan = pan.pan;
    // GusSetPan acts on the selected voice; the hold keeps the interrupt from selecting another in
    // between.
    GusSelectVoice(uint8_t(c));
    GusSetPan(pan.cardPan);
  }
}

void SetChannelPan(uint8_t channel, uint8_t pan) {
  if (song.stereo != 1 || channel >= 32) return;
  InterruptsHeld held;
  channels[channel].pan = channels[channel].finalPan = pan;
  GusSelectVoice(channel);
  // The card takes the top four bits: 80h becomes position 8.
  GusSetPan(uint8_t(pan >> 4));
}

void SetChannelMute(uint8_t channel, uint8_t mute) {
  if (channel >= 32) return;
  InterruptsHeld held;
  if (mute == 1) {
    // A set bit means audible. UpdateVoice reads the mask at the voice update after a tick and
    // ramps the voice to silence, while the channel's rows and effects carry on.
    player.channelMask &= ~(1u << channel);
  } else {
    player.channelMask |= 1u << channel;
  }
}

uint8_t IsChannelMuted(uint8_t channel) {
  if (channel >= 32) return 0;
  return (player.channelMask & (1u << channel)) == 0 ? 1 : 0;
}

uint8_t GetChannelNote(uint8_t channel) { return ChannelField<uint8_t>(channel, &Channel::noteSemitone); }
uint8_t GetChannelOctave(uint8_t channel) { return ChannelField<uint8_t>(channel, &Channel::noteOctave); }
uint16_t GetChannelVolume(uint8_t channel) { return ChannelField<uint16_t>(channel, &Channel::volume); }
uint8_t GetChannelCommand(uint8_t channel) { return ChannelField<uint8_t>(channel, &Channel::command); }
uint8_t GetChannelParam(uint8_t channel) { return ChannelField<uint8_t>(channel, &Channel::param); }
uint16_t GetChannelInstrument(uint8_t channel) { return ChannelField<uint16_t>(channel, &Channel::instrument); }
uint16_t GetChannelSample(uint8_t channel) { return ChannelField<uint16_t>(channel, &Channel::sample); }
uint8_t GetChannelLevel(uint8_t channel) { return channel < 32 ? ChannelLevel(channels[channel]) : 0; }
uint8_t GetChannelTriggered(uint8_t channel) {
  return channel < 32 ? ChannelTriggered(channels[channel]) : 0;
}
uint16_t GetChannelPan(uint8_t channel) { return ChannelField<uint16_t>(channel, &Channel::finalPan); }

void PlaySample(uint16_t voice, uint16_t instrument, uint16_t sample, uint8_t semitone,
                uint8_t octave) {
  // Everything is checked and computed before the interrupt is held, which keeps the hold short.
  const Sample* record = ValidSample(instrument, sample);
  if (record == nullptr || voice >= 32) return;
  // The relative note moves the pitch as it does for a song's note.
  const Pitch pitch = RelativePitch(semitone, octave, record->relativeNote & 0x0F,
                                    int8_t(int8_t(record->relativeNote) >> 4));
  // The song's period limits apply here too: under the Amiga limits a period of 200 becomes 453.
  const uint32_t period = std::clamp(PeriodOf(record->pitchFactor, pitch.semitone, 0, pitch.octave),
                                     song.periodMin, song.periodMax);
  const bool sixteenBit = record->sampleBits == 1;
  auto address = [sixteenBit](uint32_t a) { return sixteenBit ? GusAddress16(a) : a; };

  InterruptsHeld held;
  GusSelectVoice(uint8_t(voice));
  // Loop start and play end are offsets from the sample's card address, so they are added before
  // the 16-bit conversion.
  GusPlaceVoice(address(record->cardAddress), address(record->cardAddress + record->loopStart),
                address(record->cardAddress + record->playEnd));
  // Sample volume 0–64 is scaled to the table's 0–256: 32 gives entry 128. The cap keeps larger
  // values inside the table.
  GusRampVolume(0, VolumeTable[std::min(4u * record->defaultVolume, 256u)]);
  GusWriteReg16(kFrequency, FrequencyOf(period));
  // Started last, once place, volume and frequency are set.
  GusStartVoice(VoiceModeFor(record->loopKind, sixteenBit));
}

void StopVoice(uint16_t voice) {
  // Tested before the cast to 8 bits, which would turn voice 256 into voice 0.
  if (voice >= 32) return;
  InterruptsHeld held;
  GusStopVoice(uint8_t(voice));
}

// ---- Instruments and samples.

const char* GetInstrumentName(uint16_t instrument) {
  const Instrument* record = ValidInstrument(instrument);
  return record != nullptr ? record->name : kEmptyText;
}

uint8_t GetSampleCount(uint16_t instrument) {
  const Instrument* record = ValidInstrument(instrument);
  return record != nullptr ? record->sampleCount : 0;
}

const char* GetSampleName(uint16_t instrument, uint16_t sample) {
  const Sample* record = ValidSample(instrument, sample);
  return record != nullptr ? record->name : kEmptyText;
}

uint32_t GetSampleLength(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint32_t(s.length); });
}
uint32_t GetSampleLoopStart(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint32_t(s.loopStart); });
}
uint32_t GetSamplePlayEnd(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint32_t(s.playEnd); });
}
uint16_t GetSampleC4Speed(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint16_t(s.c4Speed); });
}
uint8_t GetSampleVolume(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint8_t(s.defaultVolume); });
}
uint8_t GetSamplePan(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint8_t(s.defaultPan); });
}
uint8_t GetSampleLoopKind(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint8_t(s.loopKind); });
}
uint8_t GetSampleBits(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint8_t(s.sampleBits); });
}
uint8_t GetSampleMuted(uint16_t instrument, uint16_t sample) {
  return SampleField(instrument, sample, [](const Sample& s) { return uint8_t(s.muted); });
}

void SetSampleMuted(uint16_t instrument, uint16_t sample, uint8_t muted) {
  // The flag sits in the sample, so it affects every channel playing it, from that channel's next
  // voice update. UpdateVoice silences only on the value 1.
  if (Sample* record = ValidSample(instrument, sample)) record->muted = muted;
}

}  // namespace sound
