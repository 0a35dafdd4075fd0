// Settings of the C library's allocator for a process that runs for days and does its big
// work in bursts.
#pragma once

namespace tolv::platform {

// Makes memory freed at the end of the heap of any thread go back to the system once more than
// 1 MiB of it is free there, instead of the allocator's moving threshold, which a large block
// freed once raises for good (up to 64 MiB per thread heap). Blocks of 4 MiB and more get a
// mapping of their own. Call once, early, before threads start; a refusal changes nothing.
void KeepFreedHeapSmall();

// Gives the system back the free pages of every heap (malloc_trim), and also the free end of
// the calling thread's own heap, which malloc_trim leaves alone on any heap but the main one
// (only a large free there trims it): a run whose last frees were small blocks would otherwise
// keep its peak. Call it on the thread that did the work, once that work's memory is freed.
void ReturnFreedHeap();

}  // namespace tolv::platform
