// The one argument the loader takes from its command line.
#pragma once

#include "framework/String.h"

// The first argument after the program's name, split as the platform splits
// a command line (blanks separate, double quotes group and go); empty when
// there is none. Code page 1254, as the program keeps its texts.
CString FirstCommandLineArgument(const wchar_t* commandLine);
