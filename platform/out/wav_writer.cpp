// WAV output: a RIFF header with a PCM "fmt " chunk and a "data" chunk,
// written with zero sizes at the start and completed in Finish. Sizes are
// 32-bit: a recording that would pass 4 GB stops growing there (and ok()
// turns false). Left out: other sample formats and extra chunks.
#include "platform/out/wav_writer.h"

#include <bit>

#include <cmath>

namespace out {

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kFrameBytes = 4;  // 16-bit left and right
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;
constexpr size_t kPullFrames = 1024;
constexpr uint32_t kSilentRate = 44100;  // a file that got no sound: the card's 14-voice rate
// Written in large pieces: the file system's cost per write outweighs the
// copy by far at the C library's usual 4 KB.
constexpr size_t kWriteBuffer = 256 * 1024;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

WavWriter::~WavWriter() { Finish(); }

bool WavWriter::Open(const std::string& path) {
  Finish();
  file_ = std::fopen(path.c_str(), "wb");
  buffer_.resize(kWriteBuffer);
  ok_ = file_ != nullptr && std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size()) == 0;
  firstRate_ = 0;
  headerRate_ = 0;
  resampling_ = false;
  frames_ = 0;
  return ok_ && WriteHeader();
}

bool WavWriter::WriteHeader() {
  uint32_t dataBytes = static_cast<uint32_t>(frames_ * kFrameBytes);
  uint32_t rate = headerRate_ ? headerRate_ : kSilentRate;
  std::vector<uint8_t> h;
  PutTag(h, "RIFF");
  Put32(h, 36 + dataBytes);
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  Put32(h, 16);
  Put16(h, 1);  // PCM
  Put16(h, 2);  // channels
  Put32(h, rate);
  Put32(h, rate * kFrameBytes);
  Put16(h, kFrameBytes);
  Put16(h, 16);  // bits
  PutTag(h, "data");
  Put32(h, dataBytes);
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size()) ok_ = false;
  return ok_;
}

void WavWriter::WriteFrames(const int16_t* stereo, size_t frames) {
  if (!file_ || !ok_) return;
  if ((frames_ + frames) * kFrameBytes > kMaxDataBytes) {
    ok_ = false;
    return;
  }
  const void* data = stereo;
  size_t size = frames * kFrameBytes;
  if constexpr (std::endian::native != std::endian::little) {
    bytes_.clear();
    for (size_t i = 0; i < 2 * frames; ++i) Put16(bytes_, static_cast<uint16_t>(stereo[i]));
    data = bytes_.data();
  }
  if (std::fwrite(data, 1, size, file_) != size) {
    ok_ = false;
    return;
  }
  frames_ += frames;
}

void WavWriter::Drain() {
  int16_t chunk[2 * kPullFrames];
  size_t n;
  while ((n = resampler_.Pull(chunk, kPullFrames)) > 0) WriteFrames(chunk, n);
}

void WavWriter::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  if (!file_) return;
  if (firstRate_ == 0) {
    firstRate_ = rate;
    headerRate_ = static_cast<uint32_t>(std::lround(rate));
    resampler_.Reset(rate);
  }
  if (!resampling_ && rate == firstRate_) return WriteFrames(stereo, frames);
  resampling_ = true;
  resampler_.Push(stereo, frames, rate);
  Drain();
}

void WavWriter::Finish() {
  if (!file_) return;
  if (resampling_) {
    resampler_.Flush();
    Drain();
  }
  WriteHeader();
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
}

}  // namespace out
