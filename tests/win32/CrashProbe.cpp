// crash_probe: a 32-bit program that faults, for the test bed to see that a
// crash ends the process with the exception's status instead of waiting in a
// debugger.
#include <windows.h>

int main() {
    volatile int* volatile nowhere = nullptr; // read at run time: a real fault
    *nowhere = 1;
    return 0;
}
