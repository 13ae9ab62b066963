// WAV output: a RIFF header with a PCM "fmt " chunk and a "data" chunk,
// written with zero sizes at the start and completed in Finish. Sizes are
// 32-bit: a recording that would pass 4 GB stops growing there (and ok()
// turns false, naming the limit). Left out: other sample formats and extra
// chunks.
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

WavWriter::~WavWriter() = default;

bool WavWriter::Open(const std::string& path, const std::vector<std::string>& inputs) {
  firstRate_ = 0;
  headerRate_ = 0;
  resampling_ = false;
  frames_ = 0;
  full_ = false;
  opened_ = file_.Open(path, inputs);
  finished_ = !opened_;
  return opened_ && WriteHeader();
}

std::string WavWriter::error() const {
  if (!file_.ok()) return file_.error();
  if (full_) return "cannot write " + file_.path() + ": the WAV format's 4 GB limit was reached";
  return opened_ ? "" : "cannot write: no file was opened";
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
  return file_.WriteAt(0, h.data(), h.size());
}

void WavWriter::WriteFrames(const int16_t* stereo, size_t frames) {
  if (!ok()) return;
  if ((frames_ + frames) * kFrameBytes > kMaxDataBytes) {
    full_ = true;
    return;
  }
  const void* data = stereo;
  size_t size = frames * kFrameBytes;
  if constexpr (std::endian::native != std::endian::little) {
    bytes_.clear();
    for (size_t i = 0; i < 2 * frames; ++i) Put16(bytes_, static_cast<uint16_t>(stereo[i]));
    data = bytes_.data();
  }
  if (file_.Write(data, size)) frames_ += frames;
}

void WavWriter::Drain() {
  int16_t chunk[2 * kPullFrames];
  size_t n;
  while ((n = resampler_.Pull(chunk, kPullFrames)) > 0) WriteFrames(chunk, n);
}

void WavWriter::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  if (!ok() || finished_) return;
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
  if (finished_ || !ok()) return;
  if (resampling_) {
    resampler_.Flush();
    Drain();
  }
  finished_ = true;
  WriteHeader();
}

bool WavWriter::Commit() {
  Finish();
  if (!ok()) {
    file_.Discard();
    return false;
  }
  return file_.Commit();
}

void WavWriter::Discard() {
  file_.Discard();
  finished_ = true;
}

}  // namespace out
