#include "printers.h"

#include <cstdio>
#include <cstdlib>

int main() {
    // Fully buffered even on a console, so the greeting leaves in one write.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ));

    print();
    print1();

    // A write error is only known once the buffer is flushed; report it in
    // the exit status and nowhere else.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
