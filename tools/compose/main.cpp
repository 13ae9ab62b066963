// compose: writes the intro's music, an S3M module made entirely from the
// code in this folder (instruments in synth.cpp, score in piece.cpp).
// Usage: compose OUTPUT.s3m
#include <cstdio>
#include <string>
#include <vector>

#include "tools/compose/piece.h"
#include "tools/compose/s3m_writer.h"
#include "tools/compose/score.h"

namespace {

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compose OUTPUT.s3m\n");
    return 2;
  }
  const compose::Module module = compose::ComposePiece();
  for (const std::string& e : compose::ScoreErrors()) std::fprintf(stderr, "score: %s\n", e.c_str());
  if (!compose::ScoreErrors().empty()) return 1;
  if (const std::string problem = compose::CheckModule(module); !problem.empty()) {
    std::fprintf(stderr, "compose: %s\n", problem.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes = compose::WriteS3m(module);
  if (!WriteFile(argv[1], bytes)) {
    std::fprintf(stderr, "compose: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes, %zu positions\n", argv[1], bytes.size(), module.positions.size());
  return 0;
}
