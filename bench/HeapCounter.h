// Counts the heap bytes in use while counting is on, and their peak, for
// every allocation of the program (the store's and the peers' libraries go
// through malloc too).  Used in a child process that measures one store.
#pragma once

#include <cstdint>

namespace HeapCounter {
void Start();       // counting on, from zero
int64_t Peak();     // the most bytes in use at once since Start
int64_t Current();  // the bytes in use now, of those counted since Start
void Stop();
}  // namespace HeapCounter
