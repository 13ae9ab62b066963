// What the loaded song set the card up with. The loader fills it in, the
// player and the queries read it.
#include "sound/card/memory.h"

namespace sound {

uint32_t bankFill[4] = {};
uint32_t frequencyConstant = 0;

// The player turns a period p into the card's frequency value as
// frequencyConstant / p. Entry n serves n active channels; the card runs at
// least 14 voices, so entries 0–14 are equal. Each value is close to
// 8363 × 1712 × 1024 / R(n), R(n) = 617,400 / n Hz being the card's output
// rate; these are the measured values the songs were tuned to, which differ
// from that formula by up to 0.1%.
const uint32_t FrequencyConstants[33] = {
    332528, 332528, 332528, 332528, 332528, 332528, 332528, 332528, 332528,
    332528, 332528, 332528, 332528, 332528, 332528, 355935, 379909, 403981,
    427537, 451216, 474580, 498793, 521869, 547183, 570604, 593705, 618756,
    640372, 663553, 688475, 711870, 736910, 759819};

}  // namespace sound
