/* launch PROGRAM [ARG...]: runs PROGRAM with this environment less the
   variable hyperfine adds to every command it times, so that a timed
   program sees exactly the bench's environment. Without PROGRAM it just
   exits, which times the launcher alone. No C library, so it adds little. */
#include "nolibc.h"

static const char added[] = "HYPERFINE_RANDOMIZED_ENVIRONMENT_OFFSET=";

static int is_added(const char *variable) {
    for (unsigned long i = 0; i < sizeof added - 1; i++) {
        if (variable[i] != added[i]) {
            return 0;
        }
    }
    return 1;
}

/* The kernel leaves argc, then argv and the environment, each ended by a
   null pointer, at the top of the stack. */
__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "\txor %ebp, %ebp\n"
        "\tmov %rsp, %rdi\n"
        "\tand $-16, %rsp\n"
        "\tcall launch\n"
        "\thlt\n");

__attribute__((noreturn, used)) void launch(long *stack);

void launch(long *stack) {
    long argc = stack[0];
    char **argv = (char **)(stack + 1);
    char **environment = argv + argc + 1;
    if (argc < 2) {
        exit_group(0);
    }
    char **kept = environment;
    for (char **variable = environment; *variable; variable++) {
        if (!is_added(*variable)) {
            *kept++ = *variable;
        }
    }
    *kept = 0;
    syscall3(sys_execve, (long)argv[1], (long)(argv + 1), (long)environment);
    exit_group(127);
}
