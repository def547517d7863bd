// Unit tests of print and print1: each writes its half of the greeting,
// exactly, and the same again when called twice. The halves come from
// tests/program/greeting.cmake, as GREETING_PRINT and GREETING_PRINT1.
#include "printers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Printer {
    const char *name;
    void (*call)();
    std::string message;
};

// A failing case names its printer and message, not the struct's bytes.
void PrintTo(const Printer &printer, std::ostream *out) {
    *out << printer.name << " writing \"" << printer.message << '"';
}

// Where each of a failure's two texts comes from.
constexpr const char *where =
    "the tests' greeting is tests/program/greeting.cmake's, the program's is "
    "print.cpp's and print1.cpp's";

// What `printer` writes to standard output when called `times` times.
std::string written(void (*printer)(), int times) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < times; ++i) {
        printer();
    }
    return testing::internal::GetCapturedStdout();
}

class PrinterTest : public testing::TestWithParam<Printer> {};

TEST_P(PrinterTest, WritesExactlyItsMessage) {
    EXPECT_EQ(written(GetParam().call, 1), GetParam().message) << where;
}

TEST_P(PrinterTest, WritesItTwiceBackToBackWhenCalledTwice) {
    EXPECT_EQ(written(GetParam().call, 2),
              GetParam().message + GetParam().message)
        << where;
}

// Each printer with its own half of the greeting.
INSTANTIATE_TEST_SUITE_P(
    Printers, PrinterTest,
    testing::Values(Printer{"print", print, GREETING_PRINT},
                    Printer{"print1", print1, GREETING_PRINT1}),
    [](const testing::TestParamInfo<Printer> &param) {
        return std::string(param.param.name);
    });

} // namespace
