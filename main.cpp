// heapcell: put one float on the free store, store 1.9 in it, and report
// where it lives and what it holds.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

int main()
{
    // The cell lives until the process exits; the system reclaims it then.
    auto *ptr = new float;
    *ptr = 1.9F;

    std::cout << "The HEAP ADDRESS stored in ptr is " << ptr << std::endl;
    std::cout << "The VALUE stored at that address is " << *ptr << std::endl;

    // Each line was flushed, so a failed write has set the stream's error
    // state and left its reason in errno; once failed, the stream writes
    // nothing more that could overwrite it. Some file systems report a
    // failed write only when the file is closed, so stdout is closed here.
    // Its buffers are empty by now: the library has nothing left to write to
    // the descriptor at exit.
    int status = 0;
    if (!std::cout || close(STDOUT_FILENO) != 0) {
        int const err = errno;
        std::string msg = "heapcell: write error";
        if (err != 0)
            msg += std::string(": ") + std::strerror(err);
        msg += '\n';
        // One insertion, so the whole line reaches stderr in one write.
        std::cerr << msg;
        status = 1;
    }
    // cppcheck-suppress memleak ; the cell is meant to live until exit
    return status;
}
