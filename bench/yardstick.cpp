// The bench's yardstick: the greeting in one write(2) from main, in a
// program built as greet is. What greet costs beyond it is greet's own.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {
constexpr std::string_view greeting = GREETING;
} // namespace

int main() {
    const ssize_t written =
        write(STDOUT_FILENO, greeting.data(), greeting.size());
    return written == static_cast<ssize_t>(greeting.size()) ? EXIT_SUCCESS
                                                            : EXIT_FAILURE;
}
