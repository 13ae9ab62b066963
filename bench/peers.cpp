// modplay --render side by side with two widely used module players
// (libxmp and libopenmpt, as reference players only: they are no part of
// the program) over the test corpus: every file rendered whole, once
// through, to 16-bit stereo at 44.1 kHz with linear interpolation. Ours is
// the modplay program itself, start-up, load and WAV file included (in the
// temporary folder, as a user's render goes to a disk). Prints each one's speed in seconds of audio per
// second of processor time, user and system (the median of several
// rounds), and our speed over theirs (the median of the rounds' ratios).
// Processor time, not wall time: the machine may be busy with other work.
//
//   zbench_peers [--rounds N] [--volume N] [--verbose] [FILE…]
//
// (default: the corpus, 5 rounds, modplay choosing the volume; --volume N
// renders at that master volume, one pass, as the peers do.)
#include <fcntl.h>
#include <libopenmpt/libopenmpt.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_machine.h"

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr double kLimitSeconds = 20 * 60;  // as modplay: a song that never ends stops here

struct Result {
  double audio = 0;  // seconds rendered
  double cpu = 0;    // processor seconds taken
  bool ok = false;
};

double Seconds(const timespec& t) { return double(t.tv_sec) + 1e-9 * double(t.tv_nsec); }
double Seconds(const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); }

// Processor time of this thread.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Seconds(t);
}

// The seconds of sound in a WAV file written by modplay, from its header
// and size.
double WavSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[44] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  const uint32_t rate = header[24] | header[25] << 8 | header[26] << 16 | uint32_t(header[27]) << 24;
  const uint16_t block = static_cast<uint16_t>(header[32] | header[33] << 8);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || rate == 0 || block == 0 || size < sizeof header) return 0;
  return double(size - sizeof header) / block / rate;
}

// --volume for modplay, or empty for its own choice of the loudest volume
// that does not clip (a search of a few passes over the song).
std::string volume;

Result Ours(const std::string& file, const std::string& folder) {
  const std::string program = testing_support::BinaryPath("modplay"), wav = folder + "/out.wav";
  std::vector<std::string> args = {program, "--render", wav, file};
  if (!volume.empty()) args.insert(args.begin() + 1, {"--volume", volume});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Result r;
  pid_t pid = 0;
  int status = 0;
  rusage usage = {};
  const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  if (spawned) wait4(pid, &status, 0, &usage);
  r.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  posix_spawn_file_actions_destroy(&actions);
  r.ok = spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.audio = WavSeconds(wav);
  std::filesystem::remove(wav);
  return r;
}

Result Xmp(const std::string& file) {
  Result r;
  const double start = ThreadSeconds();
  xmp_context context = xmp_create_context();
  if (xmp_load_module(context, const_cast<char*>(file.c_str())) == 0) {
    xmp_start_player(context, kRate, 0);
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    static int16_t buffer[2 * 4096];
    double frames = 0;
    while (frames < kLimitSeconds * kRate && xmp_play_buffer(context, buffer, sizeof buffer, 1) == 0)
      frames += 4096;
    xmp_end_player(context);
    xmp_release_module(context);
    r.audio = frames / kRate;
    r.ok = true;
  }
  xmp_free_context(context);
  r.cpu = ThreadSeconds() - start;
  return r;
}

Result Openmpt(const std::string& file) {
  Result r;
  const double start = ThreadSeconds();
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr, nullptr);
  if (module != nullptr) {
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    openmpt_module_set_repeat_count(module, 0);
    static int16_t buffer[2 * 4096];
    double frames = 0;
    size_t n = 0;
    while (frames < kLimitSeconds * kRate && (n = openmpt_module_read_interleaved_stereo(module, kRate, 4096, buffer)) > 0)
      frames += double(n);
    openmpt_module_destroy(module);
    r.audio = frames / kRate;
    r.ok = true;
  }
  r.cpu = ThreadSeconds() - start;
  return r;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Engine {
  const char* name;
  std::vector<double> speeds;  // one per round: all audio / all processor time
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--volume") == 0 && i + 1 < argc) {
      volume = argv[++i];
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: zbench_peers [--rounds N] [--volume N] [--verbose] [FILE...]\n");
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty())
    for (const std::string& m : testing_support::CorpusModules()) files.push_back(testing_support::CorpusPath(m));
  if (files.empty()) return 1;
  // modplay's files go to the temporary folder ($TMPDIR, else /tmp). Not
  // to /dev/shm: on Linux a memory file system charges the writer more
  // processor time per page than a disk's page cache does (measured here:
  // twice the system time for the same WAV file).
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "zbench-peers-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("zbench_peers: mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  Engine engines[3] = {{"modplay --render", {}}, {"libxmp", {}}, {"libopenmpt", {}}};
  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    double audio[3] = {}, cpu[3] = {};
    for (const std::string& file : files) {
      const Result results[3] = {Ours(file, folder), Xmp(file), Openmpt(file)};
      for (int e = 0; e < 3; ++e) {
        if (!results[e].ok) {
          std::fprintf(stderr, "zbench_peers: %s failed on %s\n", engines[e].name, file.c_str());
          failed = true;
        }
        audio[e] += results[e].audio;
        cpu[e] += results[e].cpu;
      }
      if (verbose && round == 0)
        std::printf("%-60s %8.1f s  %7.0f %7.0f %7.0f x\n", std::filesystem::path(file).filename().c_str(),
                    results[0].audio, results[0].audio / results[0].cpu, results[1].audio / results[1].cpu,
                    results[2].audio / results[2].cpu);
    }
    for (int e = 0; e < 3; ++e) engines[e].speeds.push_back(audio[e] / cpu[e]);
  }
  std::filesystem::remove_all(folder);
  std::printf("%zu files, median of %d rounds, 44.1 kHz stereo, linear interpolation, modplay %s\n", files.size(),
              rounds, volume.empty() ? "choosing the volume" : ("at --volume " + volume).c_str());
  for (const Engine& e : engines) std::printf("  %-18s %8.0f times real time\n", e.name, Median(e.speeds));
  // The ratios are each round's, whose engines ran file by file in turn
  // under the same load, and their median.
  for (int peer = 1; peer < 3; ++peer) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
      ratios.push_back(engines[0].speeds[size_t(round)] / engines[peer].speeds[size_t(round)]);
    std::printf("  ours / %-11s %8.2f\n", engines[peer].name, Median(ratios));
  }
  return failed ? 1 : 0;
}
