// Output files: whole or not at all under their name, never the input, and
// every failure (a missing folder, a full device, a size limit, a folder in
// the way) reported with the file's name and the reason, leaving nothing.
#include "platform/out/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/out/png_writer.h"
#include "platform/out/wav_writer.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with everything in it.
class Folder {
 public:
  Folder() {
    std::string pattern = fs::temp_directory_path() / "zunda-out-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, hidden ones included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename());
    return names;
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(OutputFile, TheNameShowsTheOldFileUntilCommitAndThenTheWholeNewOne) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  Put(dir / "out.bin", "old");
  out::OutputFile file;
  ASSERT_TRUE(file.Open(dir / "out.bin")) << file.error();
  ASSERT_TRUE(file.Write("new bytes", 9));
  ASSERT_TRUE(file.WriteAt(0, "N", 1));
  ASSERT_TRUE(file.Write("!", 1));
  EXPECT_EQ(Read(dir / "out.bin"), "old");
  EXPECT_EQ(dir.Names().size(), 2u);  // the temporary file beside it
  ASSERT_TRUE(file.Commit()) << file.error();
  EXPECT_EQ(Read(dir / "out.bin"), "New bytes!");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"out.bin"});
  // The mode a plain create gives, not mkstemp's 0600.
  struct stat info;
  ASSERT_EQ(stat((dir / "out.bin").c_str(), &info), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, DroppedWithoutCommitLeavesTheFolderAsItWas) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  Put(dir / "kept.bin", "old");
  for (const char* name : {"kept.bin", "fresh.bin"}) {
    out::OutputFile file;
    ASSERT_TRUE(file.Open(dir / name));
    ASSERT_TRUE(file.Write("partial", 7));
  }
  {
    out::OutputFile file;
    ASSERT_TRUE(file.Open(dir / "discarded.bin"));
    file.Discard();
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"kept.bin"});
  EXPECT_EQ(Read(dir / "kept.bin"), "old");
}

// The input under its own name, through a hard link and through a symbolic
// link: refused before anything is written.
TEST(OutputFile, TheInputIsNeverTheOutput) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  Put(dir / "song.s3m", "module bytes");
  ASSERT_EQ(link((dir / "song.s3m").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(symlink("song.s3m", (dir / "soft").c_str()), 0);
  for (const char* output : {"song.s3m", "hard", "soft"}) {
    out::OutputFile file;
    EXPECT_FALSE(file.Open(dir / output, {dir / "other.mod", dir / "song.s3m"})) << output;
    EXPECT_EQ(file.error(), "cannot write " + (dir / output) + ": it is the input file " + (dir / "song.s3m"));
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(Read(dir / "song.s3m"), "module bytes");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"hard", "soft", "song.s3m"}));
}

// A symbolic link to an output file is kept; the file it names is replaced.
TEST(OutputFile, ALinkedOutputReplacesTheLinkedFile) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  Put(dir / "real.wav", "old");
  ASSERT_EQ(symlink("real.wav", (dir / "link.wav").c_str()), 0);
  out::OutputFile file;
  ASSERT_TRUE(file.Open(dir / "link.wav"));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit()) << file.error();
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(Read(dir / "real.wav"), "new");
}

// Every failure names the file and the reason, and no partial file stays.
TEST(OutputFile, FailuresAreReportedWithTheReason) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  fs::create_directory(dir / "folder");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir / "missing/out.wav", "No such file or directory"},
      {dir / "folder", "Is a directory"},
      {"/dev/full", "No space left on device"},  // a device is written in place
  };
  const std::string block(1 << 16, 'x');
  for (const auto& c : cases) {
    out::OutputFile file;
    bool ok = file.Open(c.path);
    for (int i = 0; ok && i < 4; ++i) ok = file.Write(block.data(), block.size());
    ok = ok && file.Commit();
    EXPECT_FALSE(ok) << c.path;
    EXPECT_EQ(file.error(), "cannot write " + c.path + ": " + c.reason);
    EXPECT_FALSE(file.ok());
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A file-size limit (ulimit -f) shows as a failed write, not as the end of
// the process by SIGXFSZ.
TEST(OutputFile, ASizeLimitIsAFailedWrite) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  {
    out::OutputFile file;
    ASSERT_TRUE(file.Open(dir / "big.bin"));
    struct rlimit limit = old;
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string block(1 << 16, 'x');
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i) ok = file.Write(block.data(), block.size());
    ok = ok && file.Commit();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(file.error(), "cannot write " + (dir / "big.bin") + ": File too large");
  }
  for (const auto& name : dir.Names()) ADD_FAILURE() << name << " left";
}

// A large file has room reserved ahead of its writes: the file that comes
// out is the bytes written, with nothing reserved past its end, and a size
// limit past the point where reserving starts is still a failed write.
TEST(OutputFile, ALargeFileIsItsBytesAndNoMore) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  const std::string block(3 << 20, 'x');
  {
    out::OutputFile file;
    ASSERT_TRUE(file.Open(dir / "large.bin"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(file.Write(block.data(), block.size()));
    ASSERT_TRUE(file.Write("end", 3));
    ASSERT_TRUE(file.WriteAt(0, "head", 4));
    ASSERT_TRUE(file.Commit()) << file.error();
  }
  struct stat info;
  ASSERT_EQ(stat((dir / "large.bin").c_str(), &info), 0);
  const off_t size = 4 * off_t(block.size()) + 3;
  EXPECT_EQ(info.st_size, size);
  EXPECT_LE(off_t(info.st_blocks) * 512, size + (1 << 16));
  const std::string bytes = Read(dir / "large.bin");
  EXPECT_EQ(bytes.substr(0, 5), "headx");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "xend");

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  {
    out::OutputFile file;
    ASSERT_TRUE(file.Open(dir / "limited.bin"));
    struct rlimit limit = old;
    limit.rlim_cur = 5 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool ok = true;
    for (int i = 0; ok && i < 3; ++i) ok = file.Write(block.data(), block.size());
    ok = ok && file.Commit();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(file.error(), "cannot write " + (dir / "limited.bin") + ": File too large");
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"large.bin"});
}

// Small writes are gathered in memory: the file is still every byte in the
// order written, pieces of any size, and an overwrite lands on bytes not
// yet out.
TEST(OutputFile, GatheredWritesKeepTheirOrderAndTheirOverwrites) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  out::OutputFile file;
  ASSERT_TRUE(file.Open(dir / "pieces.bin"));
  std::string expected;
  auto write = [&](const std::string& piece) {
    expected += piece;
    return file.Write(piece.data(), piece.size());
  };
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(write(std::string(size_t(i * 37 % 701), char('a' + i % 26))));
  ASSERT_TRUE(write(std::string(3000000, '#')));
  ASSERT_TRUE(write("tail"));
  // Near the end first, while those bytes still wait; then at the start,
  // long written out.
  ASSERT_TRUE(file.WriteAt(expected.size() - 3, "AI", 2));
  ASSERT_TRUE(file.WriteAt(0, "HEAD", 4));
  ASSERT_TRUE(write("!"));
  ASSERT_TRUE(file.Commit()) << file.error();
  expected.replace(0, 4, "HEAD");
  expected.replace(expected.size() - 4, 2, "AI");
  EXPECT_EQ(Read(dir / "pieces.bin"), expected);
}

// A finished file's buffer serves the next one: files open at once each
// keep their own, and one that takes a used buffer starts empty.
TEST(OutputFile, FilesOpenAtOnceKeepTheirOwnBytes) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  auto fill = [](out::OutputFile& file, char c, size_t bytes) {
    for (size_t done = 0; done < bytes; done += 1000) ASSERT_TRUE(file.Write(std::string(1000, c).data(), 1000));
  };
  out::OutputFile used, a, b;
  ASSERT_TRUE(used.Open(dir / "used.bin"));
  fill(used, 'u', 300000);
  used.Discard();
  ASSERT_TRUE(a.Open(dir / "a.bin"));
  ASSERT_TRUE(b.Open(dir / "b.bin"));
  fill(a, 'a', 300000);
  fill(b, 'b', 200000);
  fill(a, 'a', 300000);
  ASSERT_TRUE(a.Commit()) << a.error();
  ASSERT_TRUE(b.Commit()) << b.error();
  EXPECT_EQ(Read(dir / "a.bin"), std::string(600000, 'a'));
  EXPECT_EQ(Read(dir / "b.bin"), std::string(200000, 'b'));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"a.bin", "b.bin"}));
}

TEST(OutputFile, ADeviceIsWrittenInPlace) {
  out::OutputFile file;
  ASSERT_TRUE(file.Open("/dev/null"));
  ASSERT_TRUE(file.Write("bytes", 5));
  EXPECT_TRUE(file.Commit()) << file.error();
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The writers on top: a WAV or PNG that cannot be completed is not left.
TEST(OutputFile, WavAndPngWritersReportAndRemoveWhatFailed) {
  Folder dir;
  ASSERT_TRUE(dir.ok());
  std::string error;
  const uint8_t rgb[4 * 2 * 3] = {};
  EXPECT_TRUE(out::WritePng(dir / "ok.png", 4, 2, rgb, &error)) << error;
  EXPECT_FALSE(out::WritePng(dir / "missing/x.png", 4, 2, rgb, &error));
  EXPECT_EQ(error, "cannot write " + (dir / "missing/x.png") + ": No such file or directory");
  EXPECT_FALSE(out::WritePng("/dev/full", 4, 2, rgb, &error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");

  out::WavWriter wav;
  wav.Open("/dev/full");  // may already fail at the header
  const int16_t silence[2 * 4096] = {};
  for (int i = 0; i < 64; ++i) wav.OnAudio(silence, 4096, 44100);
  EXPECT_FALSE(wav.Commit());
  EXPECT_EQ(wav.error(), "cannot write /dev/full: No space left on device");
  {
    out::WavWriter dropped;
    ASSERT_TRUE(dropped.Open(dir / "dropped.wav"));
    dropped.OnAudio(silence, 4096, 44100);
    dropped.Finish();
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"ok.png"});
}

}  // namespace
