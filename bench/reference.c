/* The start-up benchmark's reference: heapcell's report, written with C
   stdio instead of C++ streams, with the same flushes, the same close of
   stdout and the same error report. */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    float *ptr = malloc(sizeof *ptr);
    if (ptr == NULL)
        abort();
    *ptr = 1.9F;

    int ok =
        printf("The HEAP ADDRESS stored in ptr is %p\n", (void *)ptr) >= 0 && fflush(stdout) == 0;
    ok = ok && printf("The VALUE stored at that address is %g\n", (double)*ptr) >= 0 &&
         fflush(stdout) == 0;
    if (ok && close(STDOUT_FILENO) == 0)
        return 0;
    int const err = errno;
    char msg[256];
    snprintf(msg, sizeof msg, "heapcell: write error: %s\n", strerror(err));
    fputs(msg, stderr);
    return 1;
}
