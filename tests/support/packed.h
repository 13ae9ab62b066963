// Comparing fields of the song's packed records: the test macros take their
// arguments by reference, and a reference to a misaligned field is not
// allowed, so tests compare a copy.
#pragma once

template <typename T>
constexpr T Unpacked(T value) {
  return value;
}
