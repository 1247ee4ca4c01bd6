// Linked into the sanitizer build of heapcell: its cell is meant to live
// until the process exits, so leak detection is off, whoever runs it.

extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}
