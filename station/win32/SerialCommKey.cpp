#include "SerialCommKey.h"

#include "base/win32/Handle.h"
#include "base/win32/WinText.h"

std::vector<ComPortEntry> ReadSerialCommKey(HKEY root, const wchar_t* path) {
    std::vector<ComPortEntry> ports;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return ports;
    const CRegistryKeyHandle held(opened);
    const HKEY key = held.Get();
    // The longest name (in characters, without its null) and data (in bytes)
    // of the key's values size the buffers, so that nothing is cut off.
    DWORD longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return ports;
    std::wstring name(longestName + 1, L'\0');
    // One character more than the longest data: registry strings need not
    // end in a null.
    std::wstring data(longestData / sizeof(wchar_t) + 2, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataBytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, &name[0], &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(&data[0]), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::size_t length = dataBytes / sizeof(wchar_t);
        while (length > 0 && data[length - 1] == L'\0')
            --length;
        ports.push_back({Utf8FromWide(data.data(), length), Utf8FromWide(name.data(), nameLength)});
    }
    return ports;
}
