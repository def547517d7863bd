/* Linux system calls without a C library, for the bench's own programs:
   they must cost nothing beyond the calls they make. x86-64 only. */
#ifndef BENCH_NOLIBC_H
#define BENCH_NOLIBC_H

#if !defined(__x86_64__) || !defined(__linux__)
#error "the bench's own programs are written for x86-64 Linux"
#endif

enum { sys_write = 1, sys_execve = 59, sys_exit_group = 231 };

static inline long syscall3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

static inline __attribute__((noreturn)) void exit_group(long status) {
    syscall3(sys_exit_group, status, 0, 0);
    __builtin_unreachable();
}

#endif
