// Linked into a copy of heapcell to show how it ends when the free store is
// exhausted: every single-object allocation fails the standard way.

#include <cstddef>
#include <new>

void *operator new(std::size_t /*size*/)
{
    throw std::bad_alloc();
}
