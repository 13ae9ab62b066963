// The per-second CRCs of the card's output against what a WAV writer puts in
// its file for the same stream, with zlib's crc32 over each second's bytes of
// the data chunk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/out/second_crcs.h"
#include "platform/out/wav_writer.h"
#include "support/test_machine.h"

namespace {

// Feeds one stream of 16-bit stereo sound to two sinks and expects equal lists of second number
// and CRC. Feed passes the same chunks to SecondCrcs, which reports through a callback, and, by
// way of FromWavFile, to a WAV writer whose committed file is read back and cut into seconds. A
// last test compares Crc32Of itself with zlib.
struct Chunk {
  double rate;
  size_t frames;
};

using Crcs = std::vector<std::pair<uint32_t, uint32_t>>;

// A different sound in each channel, so that a swap of left and right shows.
std::vector<int16_t> Sound(size_t frames, size_t start) {
  std::vector<int16_t> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    // The phase counts frames from the start of the stream, at 44100 whatever the chunk's rate, so
    // both sinks get identical samples.
    double t = double(start + i) / 44100;
    out[2 * i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * t)));
    out[2 * i + 1] = static_cast<int16_t>(std::lround(-9000 * std::sin(2 * std::numbers::pi * 97 * t)));
  }
  return out;
}

void Feed(machine::AudioSink& sink, const std::vector<Chunk>& chunks) {
  size_t start = 0;
  for (const Chunk& c : chunks) {
    std::vector<int16_t> sound = Sound(c.frames, start);
    sink.OnAudio(sound.data(), c.frames, c.rate);
    start += c.frames;
  }
}

// What the file holds: one CRC per header rate's worth of frames.
Crcs FromWavFile(const std::vector<Chunk>& chunks, const testing_support::TempFolder& folder) {
  std::string path = folder / "sound.wav";
  {
    out::WavWriter wav;
    EXPECT_TRUE(wav.Open(path));
    Feed(wav, chunks);
    EXPECT_TRUE(wav.Commit()) << wav.error();
  }
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  EXPECT_GE(bytes.size(), 44u);
  uint32_t rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | uint32_t(bytes[27]) << 24;
  Crcs crcs;
  // Four bytes a frame, two channels of 16 bits. At a header rate of 44100 a second is 176400
  // bytes, so 90000 frames (360000 bytes) give two full CRCs and a third over the last 7200 bytes.
  size_t second = size_t(rate) * 4;
  for (size_t at = 44; at < bytes.size(); at += second) {
    size_t size = std::min(second, bytes.size() - at);
    crcs.emplace_back(uint32_t(crcs.size()), uint32_t(crc32(crc32(0, Z_NULL, 0), bytes.data() + at, uInt(size))));
  }
  return crcs;
}

TEST(SecondCrcs, AreThoseOfTheWavFilesSeconds) {
  // 617400 / 14 is exactly 44100, but 617400 / 19 is about 32494.74, which the header's
  // whole-number rate cannot hold; the seconds must follow the header's rate.
  const double card14 = 617400.0 / 14, card15 = 617400.0 / 15, card19 = 617400.0 / 19;
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  } cases[] = {
      {"a part second at the end", {{card14, 30000}, {card14, 30000}, {card14, 30000}}},
      {"whole seconds only", {{card14, 44100}, {card14, 44100}}},
      {"a rate of a fraction of a hertz", {{card19, 50000}, {card19, 20000}}},
      {"the rate changes and changes back", {{card14, 50000}, {card15, 60000}, {card14, 10000}}},
      {"no sound at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder folder;
    Crcs got;
    out::SecondCrcs crcs([&](uint32_t second, uint32_t crc) { got.emplace_back(second, crc); });
    Feed(crcs, c.chunks);
    // Must come before the comparison, as the stream may end inside a second.
    crcs.Finish();
    EXPECT_EQ(got, FromWavFile(c.chunks, folder));
  }
}

TEST(SecondCrcs, Crc32OfIsZlibsCrc32InPieces) {
  std::vector<uint8_t> bytes(1000);
  // i * 37 alone would repeat every 256 bytes; i >> 3 adds 32 more each time round.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + (i >> 3));
  uint32_t whole = uint32_t(crc32(crc32(0, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
  EXPECT_EQ(out::Crc32Of(out::Crc32Of(0, bytes.data(), 333), bytes.data() + 333, 667), whole);
  EXPECT_EQ(out::Crc32Of(0, nullptr, 0), 0u);
}

}  // namespace
