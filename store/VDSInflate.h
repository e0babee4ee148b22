// Inflating one large zlib stream on several threads.
//
// The compressed bytes are cut into ranges; every range but the first starts at the first
// place in it where a deflate block plausibly begins, and each range is decoded on a thread of
// its own, bytes it cannot know yet (back-references into the 32 KiB before it) kept as
// markers. A range is only used when the range before it ended exactly where it began, so that
// every range is known to start on a true block boundary; the markers are then resolved in
// order and the whole output checked against the stream's size and Adler-32.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates the zlib stream In[0, InSize) into exactly Size bytes at Out, on up to Threads
// threads. True only when the stream is well formed, its last block is final, it yields exactly
// Size bytes and they match its Adler-32 trailer. False whenever it could not be done this way
// (a damaged stream, a stream without findable block boundaries, a stream that barely
// compresses, too little work to share): the caller then inflates sequentially, which decides. Out's content is undefined after false.
bool InflateParallel(const std::uint8_t* In, std::size_t InSize, std::uint8_t* Out, std::size_t Size,
                     unsigned Threads);

// The number of threads InflateParallel is worth calling with for Size bytes of output on this
// machine (three quarters of the cores the process may run on, WorkerThreads); 1 (inflate
// sequentially) for small payloads or fewer than 4 such cores.
unsigned InflateThreads(std::size_t Size);
