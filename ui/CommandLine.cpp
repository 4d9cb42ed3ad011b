/*
 * Lets the platform split the line, then copies one argument out.
 */
#include "CommandLine.h"

#include <windows.h>

#include <shellapi.h> // after windows.h, which it needs

CStringW FirstCommandLineArgument(const wchar_t* commandLine) {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(commandLine, &count);
    if (!args)
        return CStringW();
    // Copied before LocalFree, which releases the strings along with the array.
    CStringW first = count > 1 ? CStringW(args[1]) : CStringW();
    ::LocalFree(args);
    return first;
}
