#include "printers.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

int main() {
    // Standard output's buffer is greet's own, so that nothing is allocated:
    // room for the greeting and more, as glibc writes straight through a
    // buffer of under 128 bytes. Static, because the C library's exit still
    // flushes the stream after main has returned.
    constexpr std::size_t buffer_size = 256;
    static std::array<char, buffer_size> buffer{};
    // Fully buffered even on a console, so the greeting leaves in one write.
    static_cast<void>(
        std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size()));

    print();
    print1();

    // A write error is only known once the buffer is flushed; report it in
    // the exit status and nowhere else.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
