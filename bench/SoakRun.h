#pragma once

// The soak: a burst of pseudo-random reports (the block ends on the last one, the companion
// receives exactly the expected messages in order), then plug/unplug cycles (every one
// reconnects; descriptors, threads and memory stay flat).
namespace bench {

int RunSoak(int cycles, int burst);

}  // namespace bench
