#include "printers.h"

#include <cstdio>

namespace {
// The message is the format: it holds no '%', so it goes out as written.
constexpr const char *message = "Hello World!";
} // namespace

void print() { static_cast<void>(std::printf(message)); }
