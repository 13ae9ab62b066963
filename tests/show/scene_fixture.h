// What the scene and cloud tests share: a machine in virtual time with the
// show's page blocks and sprite buffer, a block font whose glyphs are easy
// to find in a picture, and a frame sink that keeps what each retrace showed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "data/embedded.h"
#include "gfx/display.h"
#include "gfx/font.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "show/clouds.h"
#include "sound/sound.h"
#include "support/test_machine.h"

namespace scene_test {

// 94 glyphs of 8 × 21 pixels; every glyph but the space has a block of 63 in
// columns 0–5, rows 0–15, like a capital letter of the show's font.
inline std::vector<uint8_t> BlockFont() {
  constexpr int kWidth = 8, kHeight = 21;
  std::vector<uint8_t> font = {94};
  for (int g = 0; g < 94; ++g) {
    font.push_back(kWidth);
    font.push_back(kHeight);
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) font.push_back(g != 0 && r < 16 && c < 6 ? 63 : 0);
    }
  }
  return font;
}

// What a retrace showed.
struct Shown {
  std::array<uint8_t, 768> dac;
  uint16_t startAddress;
  uint8_t order, row;  // the music's position at the retrace
  std::vector<uint8_t> picture;  // the first 64,000 bytes of display memory
};

class FrameKeeper : public machine::FrameSink {
 public:
  void OnFrame(const machine::Frame& frame) override {
    Shown s;
    std::copy(frame.dac, frame.dac + 768, s.dac.begin());
    s.startAddress = frame.startAddress;
    s.order = sound::GetOrder();
    s.row = sound::GetRow();
    if (frames.size() < pictureLimit) s.picture.assign(frame.graphics, frame.graphics + gfx::kPictureSize);
    frames.push_back(std::move(s));
  }
  size_t pictureLimit = 0;  // keep the pictures of this many retraces
  std::vector<Shown> frames;
};

inline machine::MachineConfig ConfigWith(machine::FrameSink* sink) {
  machine::MachineConfig config = testing_support::VirtualConfig();
  config.frameSink = sink;
  return config;
}

// The machine, the show's buffers (zero-filled as at start-up) and the block
// font, or the show's own.
class ShowBuffers {
 public:
  explicit ShowBuffers(machine::FrameSink* sink = nullptr, bool showFont = false) : machine_(ConfigWith(sink)) {
    gfx::ResetDisplay();
    uint8_t** pages[] = {&gfx::PageA, &gfx::PageB, &gfx::PageC, &gfx::PageD};
    for (int i = 0; i < 4; ++i) {
      blocks_[i].assign(gfx::kBlockSize, 0);
      *pages[i] = blocks_[i].data();
    }
    work_.assign(gfx::kWorkBufferSize, 0);
    gfx::WorkBuffer = work_.data();
    font_ = BlockFont();
    if (showFont) {
      gfx::BuildGlyphTable();
    } else {
      gfx::BuildGlyphTable(font_.data(), font_.size());
    }
    show::ResetClouds();
  }
  ~ShowBuffers() {
    gfx::ResetFont();
    gfx::ResetDisplay();
  }
  ShowBuffers(const ShowBuffers&) = delete;
  ShowBuffers& operator=(const ShowBuffers&) = delete;

 private:
  testing_support::TestMachine machine_;
  std::vector<uint8_t> blocks_[4];
  std::vector<uint8_t> work_;
  std::vector<uint8_t> font_;
};

inline std::string WriteSong() {
  const std::string path = testing::TempDir() + "zunda_scene_song_" + std::to_string(getpid()) + ".s3m";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data::kSongS3m), static_cast<std::streamsize>(data::kSongS3mSize));
  return path;
}

// The embedded song loaded and playing; stopped and released at the end.
class Music {
 public:
  Music() {
    const std::string path = WriteSong();
    loaded_ = sound::LoadModule(path.c_str(), 0, 0) == sound::kLoaded;
    std::remove(path.c_str());
    if (loaded_) sound::StartMusic(0xFF, 7, 0);
  }
  ~Music() {
    sound::StopMusic();
    if (loaded_) sound::ReleaseMusic();
  }
  bool loaded() const { return loaded_; }

 private:
  bool loaded_ = false;
};

// Plays from `order` until the row reaches `row`; false if it never does.
inline bool PlayTo(uint8_t order, uint8_t row) {
  sound::SetPosition(order);
  for (int ms = 0; ms < 10000; ++ms) {
    if (sound::GetOrder() == order && sound::GetRow() >= row) return true;
    machine::Idle();
  }
  return false;
}

}  // namespace scene_test
