#pragma once
// The daily board figures: the live board of today for the small and the large organisation, one
// request after another, and the large one asked for many times at once (every one must answer),
// with tessaro's peak memory.

#include "driver/group.hpp"

namespace tessaro::bench {

// "board.small", "board.large" (against the small one scaled by the number of employees),
// "board.large_concurrent", and the peak memories "memory.board" and "memory.board_concurrent".
FigureGroup board_figures();

}  // namespace tessaro::bench
