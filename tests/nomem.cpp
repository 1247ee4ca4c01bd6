// Linked into a copy of heapcell to show how it ends when its own allocation
// fails: this operator new, for single objects, always throws
// std::bad_alloc. Nothing else is replaced; malloc and the rest still work.

#include <cstddef>
#include <new>

void *operator new(std::size_t /*size*/)
{
    throw std::bad_alloc();
}
