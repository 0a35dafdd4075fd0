// Settings of the C library's allocator for a process that runs for days and does its big
// work in bursts.
#pragma once

namespace tolv::platform {

// Makes memory freed at the end of the heap of any thread go back to the system once more than
// 1 MiB of it is free there, instead of the allocator's moving threshold, which a large block
// freed once raises for good (up to 64 MiB per thread heap). Blocks of 4 MiB and more get a
// mapping of their own. Call once, early, before threads start; a refusal changes nothing.
void KeepFreedHeapSmall();

}  // namespace tolv::platform
