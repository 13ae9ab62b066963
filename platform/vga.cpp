// The VGA as the program uses it: display memory (A0000h in mode 13h, the
// text buffer at B8000h in mode 03h), the 256-entry DAC with its read and
// write index ports and 6-bit components, the input status register with the
// vertical retrace, the CRTC's start address, and the BIOS mode switch.
//
// Timing is that of the 70 Hz modes: a 25.175 MHz dot clock, 800 clocks a
// line, 449 lines a frame (70.086 Hz); lines 400–448 are the vertical
// blanking interval, during which status bit 3 reads 1 (1.56 ms: long enough
// that a sleeping poll in real time cannot miss it). A frame is what display
// memory, the DAC and the start address hold when a retrace begins; it is
// handed to the frame sinks then — by the clock in virtual time, and in real
// time on the program's thread at its first status read or idle call after
// the retrace began, which, since the program only writes the display right
// after a retrace, sees the same contents.
//
// Left out: planar modes, the attribute and sequencer registers, cursor
// shape, and everything else the show never touches.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/internal.h"
#include "platform/machine.h"

namespace machine {

namespace {

constexpr int64_t kDotClock = 25175000;
constexpr int64_t kClocksPerLine = 800;
constexpr int64_t kLinesPerFrame = 449;
constexpr int64_t kFirstBlankLine = 400;
constexpr uint32_t kGraphicsMemory = 0xA0000;
constexpr uint32_t kTextMemory = 0xB8000;
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr uint8_t kTextAttribute = 0x07;
constexpr uint8_t kStatusRetrace = 0x08;
constexpr uint8_t kStatusBlank = 0x01;

// Machine time at which line n (counted from power-on) begins, rounded up,
// so that the line index of that time is n.
Time LineStart(int64_t n) {
  __int128 num = static_cast<__int128>(n) * kClocksPerLine * kPicosecondsPerSecond;
  return static_cast<Time>((num + kDotClock - 1) / kDotClock);
}

int64_t LineAt(Time t) {
  __int128 num = static_cast<__int128>(t) * kDotClock;
  return static_cast<int64_t>(num / (static_cast<__int128>(kClocksPerLine) * kPicosecondsPerSecond));
}

// The retrace of frame k begins at line k × 449 + 400.
int64_t RetraceLine(int64_t k) { return k * kLinesPerFrame + kFirstBlankLine; }

// The frame whose retrace has begun latest by `t`, −1 before the first.
int64_t LatestRetrace(Time t) {
  const int64_t line = LineAt(t);
  return line >= kFirstBlankLine ? (line - kFirstBlankLine) / kLinesPerFrame : -1;
}

// The default colours after a mode switch. Text mode: the 64 colours of the
// EGA palette (bits 0–2 blue, green, red at 2/3, bits 3–5 at 1/3). Mode 13h:
// the 16 text colours, a 16-step grey ramp, then hue wheels of 24 colours at
// three brightnesses and three saturations, and black at the end.
void EgaColour(int i, uint8_t* rgb) {
  rgb[0] = static_cast<uint8_t>(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
  rgb[1] = static_cast<uint8_t>(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
  rgb[2] = static_cast<uint8_t>(42 * (i & 1) + 21 * ((i >> 3) & 1));
}

constexpr uint8_t kTextColourIndex[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
constexpr uint8_t kGreyRamp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

void HueWheel(uint8_t* dac, int first, int low, int high) {
  // 24 hues: blue → magenta → red → yellow → green → cyan → blue, four steps each.
  for (int h = 0; h < 24; ++h) {
    int segment = h / 4, step = h % 4;
    int rise = low + (high - low) * step / 4, fall = high - (high - low) * step / 4;
    int r, g, b;
    switch (segment) {
      case 0: r = rise, g = low, b = high; break;
      case 1: r = high, g = low, b = fall; break;
      case 2: r = high, g = rise, b = low; break;
      case 3: r = fall, g = high, b = low; break;
      case 4: r = low, g = high, b = rise; break;
      default: r = low, g = fall, b = high; break;
    }
    uint8_t* e = dac + 3 * (first + h);
    e[0] = static_cast<uint8_t>(r), e[1] = static_cast<uint8_t>(g), e[2] = static_cast<uint8_t>(b);
  }
}

void DefaultGraphicsPalette(uint8_t* dac) {
  std::memset(dac, 0, 768);
  for (int i = 0; i < 16; ++i) EgaColour(kTextColourIndex[i], dac + 3 * i);
  for (int i = 0; i < 16; ++i) std::memset(dac + 3 * (16 + i), kGreyRamp[i], 3);
  constexpr int kLevels[3][3] = {{0, 63, 0}, {31, 63, 0}, {45, 63, 0}};  // low, high per saturation
  constexpr int kBrightness[3] = {63, 28, 16};
  int first = 32;
  for (int v = 0; v < 3; ++v) {
    for (int s = 0; s < 3; ++s) {
      int high = kBrightness[v], low = kLevels[s][0] * high / 63;
      HueWheel(dac, first, low, high);
      first += 24;
    }
  }
}

void DefaultTextPalette(uint8_t* dac) {
  DefaultGraphicsPalette(dac);
  for (int i = 0; i < 64; ++i) EgaColour(i, dac + 3 * i);
}

class Vga : public PortDevice, public TimedDevice {
 public:
  void Reset() {
    mode_ = 0x03;
    std::memset(crtc_, 0, sizeof crtc_);
    crtcIndex_ = 0;
    writeIndex_ = readIndex_ = 0;
    writeComponent_ = readComponent_ = 0;
    dacReading_ = false;
    cursorRow_ = cursorColumn_ = 0;
    published_ = -1;
    nextRetrace_ = LineStart(RetraceLine(0));
    DefaultTextPalette(dac_);
    ClearText();
    sinks_.clear();
  }

  // ---- Ports.
  uint8_t In8(uint16_t port) override {
    switch (port) {
      case 0x3C7:
        return dacReading_ ? 0x03 : 0x00;
      case 0x3C8:
        return writeIndex_;
      case 0x3C9:
        return ReadDac();
      case 0x3D5:
        return crtcIndex_ < sizeof crtc_ ? crtc_[crtcIndex_] : 0xFF;
      case 0x3DA: {
        uint8_t status = Status();
        if (!internal::VirtualTime()) PublishDue();
        return status;
      }
      default:
        return 0xFF;
    }
  }

  void Out8(uint16_t port, uint8_t value) override {
    switch (port) {
      case 0x3C7:
        readIndex_ = value, readComponent_ = 0, dacReading_ = true;
        break;
      case 0x3C8:
        writeIndex_ = value, writeComponent_ = 0, dacReading_ = false;
        break;
      case 0x3C9:
        WriteDac(value);
        break;
      case 0x3D4:
        crtcIndex_ = value;
        break;
      case 0x3D5:
        if (crtcIndex_ < sizeof crtc_) crtc_[crtcIndex_] = value;
        break;
      default:
        break;
    }
  }

  // ---- Frames, virtual time: the clock runs the retraces, while someone
  // takes the frames (the status port and the program's waits follow the
  // time itself: a render of the music alone has no retraces to run).
  Time NextEvent() override { return sinks_.empty() ? kNever : nextRetrace_; }
  void RunEvent(Time) override {
    Publish(published_ + 1);
    EventChanged();
  }

  // Real time: the latest retrace that has begun, if not yet handed out.
  void PublishDue() {
    const int64_t k = LatestRetrace(internal::DisplayTime());
    if (k > published_) Publish(k);
  }

  void SetMode(uint8_t mode) {
    mode_ = mode;
    crtc_[0x0C] = crtc_[0x0D] = 0;
    if (mode == 0x13) {
      std::memset(Linear(kGraphicsMemory), 0, 0x10000);
      DefaultGraphicsPalette(dac_);
    } else {
      DefaultTextPalette(dac_);
      ClearText();
    }
  }

  void Teletype(uint8_t c) {
    if (mode_ != 0x03) return;
    switch (c) {
      case 0x07: return;
      case 0x08: cursorColumn_ = std::max(cursorColumn_ - 1, 0); return;
      case 0x09: cursorColumn_ = std::min((cursorColumn_ / 8 + 1) * 8, kTextColumns - 1); return;
      case 0x0A: LineFeed(); return;
      case 0x0D: cursorColumn_ = 0; return;
      default: break;
    }
    uint8_t* cell = Linear(kTextMemory) + 2 * (cursorRow_ * kTextColumns + cursorColumn_);
    cell[0] = c;
    cell[1] = kTextAttribute;
    if (++cursorColumn_ == kTextColumns) {
      cursorColumn_ = 0;
      LineFeed();
    }
  }

  uint8_t Mode() const { return mode_; }
  // In virtual time the first frame a sink gets is the next one to begin.
  void AddSink(FrameSink* sink) {
    const bool first = sinks_.empty();
    sinks_.push_back(sink);
    if (!internal::VirtualTime() || !first) return;
    published_ = LatestRetrace(Now());
    nextRetrace_ = LineStart(RetraceLine(published_ + 1));
    EventChanged();
  }

 private:
  uint8_t Status() const {
    int64_t line = LineAt(internal::DisplayTime()) % kLinesPerFrame;
    return line >= kFirstBlankLine ? (kStatusRetrace | kStatusBlank) : 0;
  }

  uint8_t ReadDac() {
    uint8_t v = dac_[3 * readIndex_ + readComponent_];
    if (++readComponent_ == 3) readComponent_ = 0, ++readIndex_;
    return v;
  }

  void WriteDac(uint8_t value) {
    dac_[3 * writeIndex_ + writeComponent_] = value & 0x3F;
    if (++writeComponent_ == 3) writeComponent_ = 0, ++writeIndex_;
  }

  void ClearText() {
    uint8_t* text = Linear(kTextMemory);
    for (int i = 0; i < kTextColumns * kTextRows; ++i) text[2 * i] = ' ', text[2 * i + 1] = kTextAttribute;
    cursorRow_ = cursorColumn_ = 0;
  }

  void LineFeed() {
    if (++cursorRow_ < kTextRows) return;
    cursorRow_ = kTextRows - 1;
    uint8_t* text = Linear(kTextMemory);
    std::memmove(text, text + 2 * kTextColumns, 2 * kTextColumns * (kTextRows - 1));
    uint8_t* last = text + 2 * kTextColumns * (kTextRows - 1);
    for (int i = 0; i < kTextColumns; ++i) last[2 * i] = ' ', last[2 * i + 1] = kTextAttribute;
  }

  void Publish(int64_t k) {
    published_ = k;
    nextRetrace_ = LineStart(RetraceLine(k + 1));
    if (sinks_.empty()) return;
    Frame frame;
    frame.number = static_cast<uint64_t>(k);
    frame.time = LineStart(RetraceLine(k));
    frame.mode = mode_;
    frame.startAddress = static_cast<uint16_t>(crtc_[0x0C] << 8 | crtc_[0x0D]);
    std::memcpy(frame.dac, dac_, sizeof dac_);
    frame.graphics = Linear(kGraphicsMemory);
    frame.text = Linear(kTextMemory);
    for (FrameSink* sink : sinks_) sink->OnFrame(frame);
  }

  uint8_t mode_ = 0x03;
  uint8_t crtc_[0x19] = {};
  uint8_t crtcIndex_ = 0;
  uint8_t dac_[768] = {};
  uint8_t writeIndex_ = 0, readIndex_ = 0;
  uint8_t writeComponent_ = 0, readComponent_ = 0;
  bool dacReading_ = false;
  int cursorRow_ = 0, cursorColumn_ = 0;
  int64_t published_ = -1;
  Time nextRetrace_ = 0;  // start of retrace published_ + 1
  std::vector<FrameSink*> sinks_;
};

Vga vga;

}  // namespace

namespace internal {

void InstallVga() {
  vga.Reset();
  ClaimPorts(0x3C0, 0x20, &vga, /*shared=*/false);
  if (VirtualTime()) AddTimedDevice(&vga);
}

void RemoveVga() {
  ReleasePorts(0x3C0, 0x20);
  RemoveTimedDevice(&vga);
}

Time DisplayTime() { return VirtualTime() ? Now() : HostTime(); }

Time NextRetraceStart(Time t) {
  int64_t line = LineAt(t);
  int64_t k = line / kLinesPerFrame;
  if (line % kLinesPerFrame >= kFirstBlankLine) ++k;
  return LineStart(RetraceLine(k));
}

Time NextRetraceEdge(Time t) {
  int64_t line = LineAt(t);
  int64_t k = line / kLinesPerFrame;
  int64_t inFrame = line % kLinesPerFrame;
  int64_t edge = inFrame < kFirstBlankLine ? RetraceLine(k) : (k + 1) * kLinesPerFrame;
  return LineStart(edge);
}

void PublishDueFrame() {
  if (!VirtualTime()) vga.PublishDue();
}

void AddFrameSink(FrameSink* sink) { vga.AddSink(sink); }
void TextScreenPut(uint8_t character) { vga.Teletype(character); }
uint8_t VideoMode() { return vga.Mode(); }

}  // namespace internal

}  // namespace machine

namespace bios {
void SetVideoMode(uint8_t mode) {
  machine::vga.SetMode(mode & 0x7F);
  if (machine::internal::Hooks().modeChanged) machine::internal::Hooks().modeChanged(mode & 0x7F);
  if ((mode & 0x7F) == 0x03) machine::internal::ConsoleNewScreen();
}
}  // namespace bios
