#include "QpkFileName.h"

#include <cwchar>

bool IsQpkFileName(const wchar_t* path) {
    const wchar_t* name = std::wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    const wchar_t* dot = std::wcschr(name, L'.');
    if (!dot)
        return false;
    const wchar_t expected[] = L"QPK";
    for (int i = 0; i < 3; ++i)
        if ((dot[1 + i] & ~0x20) != expected[i]) // ASCII case only
            return false;                        // the terminator ends a shorter tail here
    return true;
}
