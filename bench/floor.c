/* The floor: the greeting written with the least any program can do, one
   write(2) and exit_group(2), with no C library and no start-up code.
   x86-64 Linux only. The bench defines GREETING, that of
   tests/program/greeting.cmake. */
#if !defined(__x86_64__) || !defined(__linux__)
#error "the floor is written for x86-64 Linux"
#endif

enum { sys_write = 1, sys_exit_group = 231 };

static long syscall3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

static const char greeting[] = GREETING;

__attribute__((noreturn)) void _start(void);

void _start(void) {
    long length = (long)sizeof greeting - 1;
    long written = syscall3(sys_write, 1, (long)greeting, length);
    syscall3(sys_exit_group, written == length ? 0 : 1, 0, 0);
    __builtin_unreachable();
}
