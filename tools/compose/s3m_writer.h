// Turning the composer's module into S3M file bytes, and the checks that keep
// the music within what the show's timing and memory can take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/compose/module.h"

namespace compose {

// The first problem that would make the module unfit for the show (a command
// that changes the timing or the order sequence, too many instruments, a
// sample too long or with a bad loop), or an empty text.
std::string CheckModule(const Module& module);

// The S3M file: header, order list (identical patterns stored once),
// paragraph pointers, explicit pan values, instrument headers, packed
// patterns, then the sample data, each part on a 16-byte boundary.
std::vector<uint8_t> WriteS3m(const Module& module);

// Packs one pattern the S3M way: its length word, then per row the entries
// (flag byte with the channel, then note and instrument, volume, command and
// parameter as the flag says) and a 0 byte.
std::vector<uint8_t> PackPattern(const Pattern& pattern);

}  // namespace compose
