#pragma once
// How the program's heap gives memory back. glibc keeps what a large call freed: each
// thread's own heap holds on to its free top up to a threshold that rises with the largest
// block ever freed (tens of MiB once a manifest body was), and malloc_trim leaves those tops
// alone. Repeated checks of a large pack, each on other pool threads, would then grow the
// resident size call after call.
//
// Thread rules: bound_heap_retention() once at the start of main, before other threads;
// release_free_heap() from any thread. Neither fails.

namespace zellwyn_launcher::runtime {

// One heap shared by all threads, and fixed thresholds: blocks of 4 MiB and more are mapped
// on their own and unmapped when freed, and a free top beyond 4 MiB goes back at once.
void bound_heap_retention();

// Hands the free pages of every thread's heap back to the system; for after a large call.
void release_free_heap();

}  // namespace zellwyn_launcher::runtime
