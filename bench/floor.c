/* The floor: the greeting written with the least any program can do, one
   write(2) and exit_group(2), with no C library and no start-up code. */
#include "nolibc.h"

static const char greeting[] = "Hello World!Hello Kivo!";

__attribute__((noreturn)) void _start(void);

void _start(void) {
    long length = (long)sizeof greeting - 1;
    exit_group(syscall3(sys_write, 1, (long)greeting, length) == length ? 0 : 1);
}
