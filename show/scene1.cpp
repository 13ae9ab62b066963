// Scene 1, opening words: over the background left in PageB by the
// precalculation, the opening sentence is spelled out a word per music beat;
// each word flashes the whole picture and the picture trembles every frame.
// After the eleventh word the picture fades to black; the scene ends at the
// start of order 5.
//
// Left out: any redrawing between words; the frames in between only change
// the palette and the display start.
#include <cstdint>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/font.h"
#include "platform/machine.h"
#include "show/scene_kit.h"
#include "show/scenes.h"

namespace show {

namespace {

struct Word {
  const char* text;
  uint16_t x, y;
  bool byOrder;  // the step ends at an order position, else at a row
  uint8_t end;
};

// The sentence, in the order the words are added, each with its place and
// the music position that ends its step: a staircase down the left, three
// words down the right, one line at y = 140.
constexpr Word kWords[] = {
    {"vorpa", 3, 0, false, 15},      {"happy", 28, 21, false, 31},     {"as", 44, 43, false, 47},
    {"ever", 57, 60, true, 3},       {"presenting", 180, 13, false, 15}, {"speedy", 158, 33, false, 31},
    {"production", 175, 51, true, 4}, {"for", 30, 140, false, 7},      {"people", 75, 140, false, 15},
    {"to", 160, 140, false, 23},     {"enjoy?", 190, 140, false, 31},
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
constexpr uint8_t kEndOrder = 5;

bool StepEnded(const Word& word) { return word.byOrder ? kit::OrderReached(word.end) : kit::RowReached(word.end); }

// The flash of the newest word dies away within four clock units (31, 23,
// 15, 7, then 0); the picture trembles flash or no flash.
void FlashAndShake() {
  int32_t k = 8 * MusicClock(false);
  if (k > 31) k = 31;
  gfx::LiftPalette(static_cast<uint16_t>(31 - k));
  gfx::WaitRetrace();
  gfx::SetPalette(gfx::WorkPalette);
  gfx::ShakeScreen();
}

// Words 1 to count over a fresh copy of the background, blurred three times
// together, straight to the display.
void ShowWords(int count) {
  gfx::CopyPage(gfx::PageB, gfx::PageA);
  for (int i = 0; i < count; ++i) gfx::DrawText(kWords[i].x, kWords[i].y, kWords[i].text, gfx::PageA);
  for (int i = 0; i < 3; ++i) gfx::BlurPage(gfx::PageA);
  gfx::CopyPage(gfx::PageA, gfx::Screen);
}

void FadeFrame() {
  const uint16_t e = kit::ClockCapped(MusicClock(false), 63);
  gfx::ScalePalette(static_cast<uint16_t>(63 - e));
  gfx::WaitRetrace();
  gfx::SetPalette(gfx::WorkPalette);
  gfx::ShakeScreen();
}

}  // namespace

void Scene1() {
  gfx::BuildGradient(0, 32, 17, 18);
  gfx::GetPalette(gfx::BasePalette);
  gfx::CopyPage(gfx::PageB, gfx::PageA);
  while (!kit::OrderReached(1)) machine::Idle();  // black through order 0

  for (int s = 1; s <= kWordCount; ++s) {
    ShowWords(s);
    MusicClock(true);
    const Word& word = kWords[s - 1];
    kit::RepeatFrames(FlashAndShake, [&] { return StepEnded(word); });
  }
  MusicClock(true);
  kit::RepeatFrames(FadeFrame, [] { return kit::OrderReached(kEndOrder); });
  gfx::SetStartAddress(0);
}

}  // namespace show
