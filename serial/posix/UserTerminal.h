// The user's own terminals: the one qpkload runs in, and those its standard
// input, output and error are. Taken as the serial device, one would be made
// raw and exclusive under the shell, and the load would read the user's keys
// as the receiver's frames.
#pragma once

#include <string>
#include <sys/stat.h>

// What the character device (a stat of it) is to this process: "the terminal
// qpkload runs in" (/dev/tty, or the controlling terminal by its own name),
// "qpkload's own standard input" (output, error); empty when none of these.
std::string UserTerminalRole(const struct stat& device);
