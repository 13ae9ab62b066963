// A pattern entry as a tracker shows it: note, instrument, volume column and
// command, each part with a colour of its own and dots where it is empty.
#pragma once

#include <cstdint>
#include <string>

#include "sound/sound.h"

namespace modplay {

// Columns of one entry: "C-4 01 40 A0F".
constexpr int kEntryColumns = 13;

struct EntryParts {
  std::string note, instrument, volume, command;  // 3, 2, 2 and 3 columns
};

// The parts of an entry, the command in the letters of the song's format
// (1 MOD, 2 S3M, 3 XM): S3M's letters for S3M, MOD and XM's digits and
// letters otherwise.
EntryParts EntryText(const sound::PatternEntry& entry, uint8_t format);

}  // namespace modplay
