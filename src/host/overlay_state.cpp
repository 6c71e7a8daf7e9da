/*
 * Defines the overlay's shared state value, which starts as Hidden.
 */
#include "host/overlay_state.h"

std::atomic<int32_t> OverlayState{Hidden};
