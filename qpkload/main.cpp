// qpkload: loads a .QPK firmware image into a satellite receiver over a
// serial line, from a terminal or a script.
#include "Options.h"
#include "TerminalLoader.h"

#include "version.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    QpkloadOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "qpkload: %s\n%s", error.c_str(), UsageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("qpkload %s\n", LOADER_VERSION_TEXT);
        return 0;
    }
    CTerminalLoader loader(options);
    return loader.Run();
}
