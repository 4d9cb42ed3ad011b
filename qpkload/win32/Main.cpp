// qpkload's entry on Windows. The command line comes as UTF-16; the program
// takes it as UTF-8, so that a file named in any language ("Güncel
// yazılım.QPK", a folder in Cyrillic) reaches it whole, which the C
// runtime's narrow arguments in the system's code page would not give.
#include "base/win32/WinText.h"

#include <cstdio>
#include <string>
#include <vector>

int QpkloadMain(int argc, char* argv[]);

int wmain(int argc, wchar_t* wargv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8FromWide(wargv[i], wcslen(wargv[i])));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    // The lines the program prints through the C runtime (usage, --list,
    // command-line errors) are UTF-8 as well; the console is given back its
    // own code page at the end. (The load's output goes to the console as
    // UTF-16, ConsoleText.h.)
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0)
        SetConsoleOutputCP(CP_UTF8);
    const int status = QpkloadMain(argc, argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    if (codePage != 0)
        SetConsoleOutputCP(codePage);
    return status;
}
