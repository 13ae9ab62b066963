// Scene 4, greetings: thirty-two spots swirl in four interleaved rings over
// a smeared, blurred trail picture in a green ramp; during orders 21 and 23
// the greeted groups' names stand in the middle and dissolve into the trails;
// order 25 fades to black. Ends at order 26.
//
// Left out: the spot is not rebuilt; scene 3 left the 64-pixel one.
#include <cstdint>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/font.h"
#include "show/scene_kit.h"
#include "show/scenes.h"

namespace show {

namespace {

struct Greeting {
  const char* name;
  uint16_t y;
};

constexpr Greeting kFirstGroup[] = {{"BELQUIN", 60}, {"DROF", 80}, {"WEMBRIGAL", 100}, {"YOT", 120}};
constexpr Greeting kSecondGroup[] = {
    {"LUSKENT", 50}, {"ARVEDO", 70}, {"QUINTARO", 90}, {"GEBRA", 110}, {"FOLIM", 130}};

// Phase 2 keeps the time of its last frame; phase 3 continues from it.
enum class Time { Own, Kept, Continued };

struct Phase {
  Time time;
  const Greeting* names;  // null: no text
  int nameCount;
  uint8_t namesOrder;  // the names are drawn while GetOrder is exactly this
  bool fade;           // fade to black instead of the flash from white
  uint8_t endOrder;
};

constexpr Phase kPhases[] = {
    {Time::Own, kFirstGroup, 4, 21, false, 23},
    {Time::Kept, kSecondGroup, 5, 23, false, 25},
    {Time::Continued, nullptr, 0, 0, true, 26},
};

// The spot frame: four rings of eight spots at time t, smeared into PageA.
void Spots(int32_t t) {
  const uint32_t u = static_cast<uint32_t>(t);
  gfx::ClearPage(gfx::PageB);
  for (uint32_t i = 0; i < 8; ++i) {
    for (uint32_t k : {0u, 64u, 128u, 192u}) {
      kit::Spot(kit::P(u, u + 8 * i + k) + 159, kit::Q(u, u + 8 * i + k) + 100, gfx::PageB);
    }
  }
  gfx::SmearPage(gfx::PageB, gfx::PageA);
}

void Frame(const Phase& phase, int32_t t) {
  Spots(t);
  if (phase.fade) {
    gfx::ScalePalette(static_cast<uint16_t>(63 - kit::HalfClock(MusicClock(false), 63)));
  } else {
    kit::FlashFromWhite();
  }
  if (phase.names && sound::GetOrder() == phase.namesOrder) {
    for (int i = 0; i < phase.nameCount; ++i) gfx::DrawTextCentered(phase.names[i].y, phase.names[i].name, gfx::PageA);
  }
  gfx::BlurPagePacked(gfx::PageA);
  gfx::ShowFrame(gfx::PageA);
  gfx::ShakeScreen();
}

}  // namespace

void Scene4() {
  gfx::BuildGradient(0, 31, 41, 15);
  gfx::GetPalette(gfx::BasePalette);
  int32_t t0 = 0;
  for (const Phase& phase : kPhases) {
    MusicClock(true);
    kit::RepeatFrames(
        [&] {
          int32_t t = MusicClock(false);
          if (phase.time == Time::Kept) t0 = t;
          if (phase.time == Time::Continued) t += t0;
          Frame(phase, t);
        },
        [&] { return kit::OrderReached(phase.endOrder); });
  }
}

}  // namespace show
