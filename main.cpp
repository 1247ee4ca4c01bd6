// heapcell: put one float on the free store, store 1.9 in it, and report
// where it lives and what it holds.

#include <cerrno>
#include <cstring>
#include <iostream>

int main()
{
    // The cell lives until the process exits; the system reclaims it then.
    auto *ptr = new float; // NOLINT(cppcoreguidelines-owning-memory)
    *ptr = 1.9F;

    std::cout << "The HEAP ADDRESS stored in ptr is " << ptr << std::endl;
    std::cout << "The VALUE stored at that address is " << *ptr << std::endl;

    // Each line was flushed, so a failed write has set the stream's error
    // state and left its reason in errno; once failed, the stream writes
    // nothing more that could overwrite it.
    int status = 0;
    if (!std::cout) {
        int const err = errno;
        std::cerr << "heapcell: write error";
        if (err != 0)
            std::cerr << ": " << std::strerror(err);
        std::cerr << std::endl;
        status = 1;
    }
    // cppcheck-suppress memleak ; the cell is meant to live until exit
    return status;
}
