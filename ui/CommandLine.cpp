#include "CommandLine.h"

#include "framework/Text.h"

#include <shellapi.h>
#include <windows.h>

CString FirstCommandLineArgument(const wchar_t* commandLine) {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(commandLine, &count);
    if (!args)
        return CString();
    CString first = count > 1 ? CString(Narrow(args[1])) : CString();
    ::LocalFree(args);
    return first;
}
