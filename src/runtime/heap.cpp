#include "runtime/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zellwyn_launcher::runtime {

void bound_heap_retention() {
#ifdef __GLIBC__
    // One heap for all threads: glibc gives a thread heap's free top back only as it frees
    // a large block, never on malloc_trim, so the pool threads' heaps would each keep what
    // one large call left them. Setting either threshold also turns off their growth with
    // the blocks freed; both lie above the buffers a download or a digest reuses.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

void release_free_heap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zellwyn_launcher::runtime
