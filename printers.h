#ifndef GREET_PRINTERS_H
#define GREET_PRINTERS_H

// Each printer writes its one message to standard output, unflushed.
void print();
void print1();

#endif
