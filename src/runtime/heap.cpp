#include "runtime/heap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zellwyn_launcher::runtime {

void bound_heap_retention() {
#ifdef __GLIBC__
    // Setting either threshold also turns off their growth with the blocks freed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

void release_free_heap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zellwyn_launcher::runtime
