/*
 * Builds the path of a stored text file and either compares a test's lines with it or, when
 * regenerating, replaces it with them. MatchesStored makes that choice through Regenerating, which
 * asks the environment on each call. The outcome, a failed write included, goes back as an
 * assertion result, so the calling test decides how to report it.
 */
#include "support/stored.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testing_support {

namespace {

std::string StoredPath(const std::string& name) { return std::string(ZUNDA_SOURCE_DIR) + "/tests/expected/" + name; }

// `found` tells a missing file from an empty one, since both give no lines.
std::vector<std::string> ReadLines(const std::string& path, bool& found) {
  std::ifstream in(path);
  found = in.good();
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Written beside the file and renamed over it, so that an interrupted run
// leaves the old file whole.
::testing::AssertionResult Write(const std::string& path, const std::vector<std::string>& lines) {
  // Lets a name contain a new subdirectory.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    // Closing flushes what is still buffered, so the check after it also catches a write that
    // fails late, before the old file is replaced.
    out.close();
    if (!out) return ::testing::AssertionFailure() << "cannot write " << partial;
  }
  // With an error code the rename reports failure instead of throwing.
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) return ::testing::AssertionFailure() << "cannot replace " << path << ": " << error.message();
  return ::testing::AssertionSuccess();
}

}  // namespace

bool Regenerating() {
  const char* value = std::getenv("ZUNDA_REGENERATE");
  return value != nullptr && std::string(value) == "1";
}

::testing::AssertionResult MatchesStored(const std::string& name, const std::vector<std::string>& lines,
                                         const std::string& what) {
  const std::string path = StoredPath(name);
  if (Regenerating()) return Write(path, lines);
  bool found = false;
  const std::vector<std::string> stored = ReadLines(path, found);
  if (!found) {
    return ::testing::AssertionFailure() << "no stored output " << path
                                         << " (ZUNDA_REGENERATE=1 writes it)";
  }
  for (size_t i = 0; i < std::max(stored.size(), lines.size()); ++i) {
    const std::string expected = i < stored.size() ? stored[i] : "(end)";
    const std::string actual = i < lines.size() ? lines[i] : "(end)";
    if (expected == actual) continue;
    return ::testing::AssertionFailure() << name << " line " << i + 1 << " (" << what << ") differs\n  stored: "
                                         << expected << "\n  now:    " << actual;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
