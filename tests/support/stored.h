// Outputs stored in tests/expected/ and compared line by line: a change of
// behaviour shows as the first line that differs. An intended change is
// taken by running the tests with ZUNDA_REGENERATE=1 in the environment,
// which writes the files instead of comparing, and reviewing their diff.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// True when the stored files are to be written rather than compared.
bool Regenerating();

// Compares `lines` with tests/expected/`name`, one string per line, or
// writes them there when regenerating. `what` names a line's fields in
// the failure message.
::testing::AssertionResult MatchesStored(const std::string& name, const std::vector<std::string>& lines,
                                         const std::string& what);

}  // namespace testing_support
