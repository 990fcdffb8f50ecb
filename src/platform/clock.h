// Time: delay sleeps when a terminal shows the screen (after drawing it, so
// an animation is seen) and returns at once on the headless screen.
#pragma once

#include <cstdint>

void delay(uint16_t milliseconds);
// Total milliseconds asked of delay since start (tests check animations).
uint32_t DelayTotal();
// Milliseconds since an arbitrary start, monotonic.
uint32_t MonotonicMs();
