// The one argument the loader takes from its command line.
#pragma once

#include "framework/String.h"

// The first argument after the program's name, split as the platform splits
// a command line (blanks separate, double quotes group and go); empty when
// there is none. UTF-16, as the platform gives it: a file name in any
// language.
CStringW FirstCommandLineArgument(const wchar_t* commandLine);
