// The program's entry and exit: the machine checks and start-up messages,
// the show's buffers, the embedded module handed to the player through a
// temporary file, the precalculation, the fade of the text screen, the mode
// switch and the music, the eight scenes, and the shutdown with its closing
// banner. Every path ends with exit code 0 and the keyboard enabled again.
//
// Beyond the original: a request to end the show (the window closed, Ctrl+C,
// SIGTERM) arrives through the Ctrl-Break vector and runs the normal
// shutdown; a buffer that cannot be allocated ends the start-up with the
// memory message instead of a crash.
#include "show/show.h"

#include <cstring>

#include "data/embedded.h"
#include "gfx/display.h"
#include "gfx/font.h"
#include "platform/machine.h"
#include "show/scenes.h"
#include "sound/sound.h"

namespace show {

namespace {

// The seven-character year mark both banners carry.
constexpr char kTitleBanner[] = "Zunda Glimorvex - MCMXCVI vorpa";
constexpr char kClosingLeft[] = "Zunda Glimorvex";
constexpr char kClosingRight[] = "vorpa MCMXCVI";
static_assert(sizeof kTitleBanner - 1 == 31);

constexpr char kTempName[] = "\xFF";
constexpr uint8_t kProgress = 0xFE;  // ■
constexpr uint8_t kRule = 0xC4;      // ─
constexpr uint32_t kMinimumFree = 0x44000;  // 278,528 bytes
constexpr uint16_t kPageParagraphs = 0x1000;
constexpr uint32_t kWorkBufferBytes = 16386;
constexpr uint16_t kWorkBufferParagraphs = (kWorkBufferBytes + 15) / 16;
constexpr uint8_t kKeyboardMasked = 0x02;
constexpr uint8_t kAllLinesEnabled = 0x00;

int32_t clockBase = 0;

void Text(const char* s) { dos::WriteString(s); }
void LineEnd() { Text("\r\n"); }
void Progress(const char* s) {
  dos::Write(&kProgress, 1);
  Text(" ");
  Text(s);
  dos::Flush();
}

void Banner() {
  Text(kTitleBanner);
  LineEnd();
  uint8_t rule[31];
  std::memset(rule, kRule, sizeof rule);
  dos::Write(rule, sizeof rule);
  LineEnd();
}

void ClosingBanner() {
  char line[81];
  std::memset(line, ' ', 80);
  std::memcpy(line, kClosingLeft, sizeof kClosingLeft - 1);
  std::memcpy(line + 80 - (sizeof kClosingRight - 1), kClosingRight, sizeof kClosingRight - 1);
  line[80] = 0;
  Text(line);
  LineEnd();
}

// The temporary file: created (truncated), optionally written, closed.
void WriteTempFile(const uint8_t* bytes, size_t size) {
  dos::Handle file;
  if (dos::Create(kTempName, file) != dos::kOk) return;
  // A DOS write moves at most 65,535 bytes; the module is one such block.
  while (size > 0) {
    uint16_t chunk = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size), done = 0;
    if (dos::WriteFile(file, bytes, chunk, done) != dos::kOk || done != chunk) break;
    bytes += chunk, size -= chunk;
  }
  dos::Close(file);
}

void RemoveTempFile() {
  WriteTempFile(nullptr, 0);
  dos::Delete(kTempName);
}

uint8_t* AllocateBlock(uint16_t paragraphs) {
  uint16_t segment, largest;
  if (dos::Allocate(paragraphs, segment, largest) != dos::kOk) Fatal("Memory allocation failed!");
  return machine::Segment(segment);
}

void AllocateBuffers() {
  gfx::PageA = AllocateBlock(kPageParagraphs);
  gfx::PageB = AllocateBlock(kPageParagraphs);
  gfx::PageC = AllocateBlock(kPageParagraphs);
  gfx::PageD = AllocateBlock(kPageParagraphs);
  gfx::WorkBuffer = AllocateBlock(kWorkBufferParagraphs);
  gfx::ClearPage(gfx::PageA);
  gfx::ClearPage(gfx::PageB);
  gfx::ClearPage(gfx::PageC);
  gfx::ClearPage(gfx::PageD);
  std::memset(gfx::WorkBuffer, 0, kWorkBufferBytes);
}

void CheckMachine() {
  Progress("Testing system compatibility... ");
  if (dos::Multiplex(0x160A) == 0x0000) Fatal("MircoSoft Windows detected!");
  if (dos::TotalFree() < kMinimumFree) Fatal("Memory allocation failed!");
  rtl::Randomize();
  AllocateBuffers();
  Text("done.");
  LineEnd();
}

void LoadMusic() {
  Progress("Initializing sound system... ");
  WriteTempFile(data::kSongS3m, data::kSongS3mSize);
  uint8_t error = sound::LoadModule(kTempName, 0, 0);
  RemoveTempFile();
  if (error != 0) {
    machine::Out8(0x21, kAllLinesEnabled);
    Fatal("Failed to load music!");
  }
  Text("done.");
  LineEnd();
}

void Precalculate() {
  Progress("Testing system performance... ");
  gfx::BuildGlyphTable();
  PrecalculateClouds();
  Text("done.");
  dos::Flush();
}

void FadeTextScreen() {
  gfx::GetPalette(gfx::TextPalette);
  for (int level = 63; level >= 1; --level) {
    for (int i = 0; i < 768; ++i) gfx::WorkPalette[i] = static_cast<uint8_t>((gfx::TextPalette[i] * level) >> 6);
    gfx::WaitRetrace();
    gfx::SetPalette(gfx::WorkPalette);
  }
}

void RunScenes() {
  Scene1();
  Scene2();
  Scene3();
  Scene4();
  Scene5();
  Scene6();
  Scene7();
  Scene8();
}

[[noreturn]] void Shutdown() {
  sound::StopMusic();
  bios::SetVideoMode(0x03);
  ClosingBanner();
  RemoveTempFile();
  machine::Out8(0x21, kAllLinesEnabled);
  dos::Terminate(0);
}

// Ctrl-Break: the user asked the show to end.
void OnBreak() { Shutdown(); }

}  // namespace

void Fatal(const char* message) {
  LineEnd();
  Text("**Error**: ");
  Text(message);
  LineEnd();
  machine::Out8(0x21, kAllLinesEnabled);
  dos::Terminate(0);
}

int32_t MusicClock(bool reset) {
  int32_t t = static_cast<int32_t>(sound::GetTicks()) / 20;
  if (reset) clockBase = t;
  return t - clockBase;
}

int Main() {
  machine::Out8(0x21, kKeyboardMasked);
  machine::SetVector(0x23, OnBreak);
  Banner();
  CheckMachine();
  LoadMusic();
  Precalculate();
  FadeTextScreen();
  bios::SetVideoMode(0x13);
  sound::StartMusic(0xFF, 7, 0);
  RunScenes();
  Shutdown();
}

}  // namespace show
