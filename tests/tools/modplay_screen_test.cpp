// modplay's keys and screens on their own: escape sequences decoded (or
// ignored) as the terminal sends them, and the status line and the full
// view never wider than the terminal, whatever the channel count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/sound.h"
#include "support/test_machine.h"
#include "tools/modplay/keys.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/screen_state.h"

namespace {

using modplay::Command;

TEST(ModplayScreen, KeysDecodeAsTheTerminalSendsThem) {
  const struct {
    std::string typed;
    std::vector<Command> commands;
    int channel = -1;  // the Mute's channel, where there is one
  } cases[] = {
      {" ", {Command::Pause}},
      {"\x1b[C\x1b[D", {Command::NextOrder, Command::PreviousOrder}},
      {"\x1bOA\x1bOB", {Command::PreviousFile, Command::NextFile}},  // application cursor keys
      {"\x1b[1;2C", {Command::NextOrder}},                          // with a modifier
      {"\x1b", {Command::Quit}},                                    // Esc alone
      {"\x1b[5~\x1b[15~", {}},                                      // Page Up, F5: nothing
      {"0", {Command::Mute}, 9},
      {"1", {Command::Mute}, 0},
      {"+-=", {Command::VolumeUp, Command::VolumeDown, Command::VolumeUp}},
      {"xyz\x7f\t", {}},
      {"h?q", {Command::Help, Command::Help, Command::Quit}},
      {"\x1b[", {}},  // a sequence cut off by the read
  };
  for (const auto& c : cases) {
    const std::vector<modplay::KeyCommand> got = modplay::DecodeKeys(c.typed);
    ASSERT_EQ(got.size(), c.commands.size()) << testing::PrintToString(c.typed);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].command, c.commands[i]) << testing::PrintToString(c.typed);
    if (c.channel >= 0) {
      EXPECT_EQ(got[0].channel, c.channel);
    }
  }
}

// Visible columns of each line of a frame: escape sequences left out, one
// column a character.
std::vector<int> LineWidths(const std::string& frame) {
  std::vector<int> widths(1, 0);
  for (size_t i = 0; i < frame.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(frame[i]);
    if (c == 0x1b) {
      size_t j = i + 2;  // CSI: parameters up to a final byte
      while (j < frame.size() && (frame[j] < 0x40 || frame[j] > 0x7E)) ++j;
      if (frame[j] == 'H') widths.push_back(0);  // a move to the next line's start
      i = j;
    } else if (c == '\r' || c == '\n') {
      widths.push_back(0);
    } else if ((c & 0xC0) != 0x80) {
      ++widths.back();
    }
  }
  return widths;
}

modplay::PlayerMoment Moment(unsigned channels) {
  modplay::PlayerMoment m;
  m.order = 0;
  m.row = 5;
  m.rows = sound::GetPatternRows(0);
  m.speed = 6;
  m.tempo = 125;
  m.elapsed = 83.4;
  m.channels = channels;
  for (unsigned c = 0; c < channels; ++c) {
    m.levels[c] = uint8_t(c * 2);
    m.muted[c] = c == 3;
  }
  return m;
}

TEST(ModplayScreen, LinesNeverPassTheTerminalsWidth) {
  const testing_support::TestMachine machine;
  ASSERT_EQ(sound::LoadModule(testing_support::CorpusPath("s3m/gweled__autonom.s3m").c_str(), 0, 0), 0);
  modplay::SongFacts facts;
  facts.name = "a song name of the full twenty-eight";
  facts.fileName = "a_rather_long_file_name_of_a_module.s3m";
  facts.format = "S3M";
  facts.formatKind = 2;
  facts.fileCount = 12;
  facts.orderCount = 30;
  facts.lengthKnown = true;
  facts.length = 115;
  facts.loops = modplay::kLoopForever;
  for (unsigned channels : {4u, 14u, 32u}) {
    const modplay::PlayerMoment m = Moment(channels);
    for (int width : {12, 20, 40, 61, 80, 132, 200}) {
      const std::string status = modplay::StatusLine(m, facts, width);
      for (int w : LineWidths(status)) EXPECT_LT(w, width) << channels << " channels, width " << width;
      for (int height : {3, 8, 50}) {
        for (bool instruments : {false, true}) {
          modplay::Panels panels;
          panels.instruments = instruments;
          panels.help = height == 8;
          const std::vector<int> widths = LineWidths(modplay::FullView(m, facts, panels, width, height));
          EXPECT_EQ(int(widths.size()) - 1, height) << width << "x" << height;  // one move per line
          for (int w : widths) EXPECT_LE(w, width) << channels << " channels, " << width << "x" << height;
        }
      }
    }
  }
  sound::ReleaseMusic();
}

}  // namespace
