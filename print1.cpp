#include "printers.h"

#include <cstdio>

namespace {
// The message is the format: it holds no '%', so it goes out as written.
constexpr const char *message = "Hello Kivo!";
} // namespace

void print1() { static_cast<void>(std::printf(message)); }
