// The test corpus is part of the repository: every file its manifest lists
// is there with the listed size, and has its timeline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_machine.h"

namespace {

TEST(CorpusManifest, EveryFileIsThere) {
  const std::string manifest = testing_support::CorpusPath("MANIFEST.tsv");
  std::ifstream in(manifest);
  ASSERT_TRUE(in.good()) << "test corpus missing: " << manifest;
  std::string line;
  std::getline(in, line);  // the column names
  int files = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file, package, version;
    uintmax_t size = 0;
    fields >> file >> package >> version >> size;
    const std::string path = testing_support::CorpusPath(file);
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(path, error), size) << path << ": " << error.message();
    const std::string timeline = "timelines/" + file.substr(file.find('/') + 1) + ".txt";
    EXPECT_TRUE(std::filesystem::is_regular_file(testing_support::CorpusPath(timeline))) << timeline;
    ++files;
  }
  EXPECT_EQ(static_cast<size_t>(files), testing_support::CorpusModules().size());
}

}  // namespace
