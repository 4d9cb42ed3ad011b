// Win32 handles with one owner (base/Scoped.h). CreateFile gives
// INVALID_HANDLE_VALUE when it fails, CreateEvent and CreateThread give NULL:
// each kind is held by the owner that knows its own failure value and its
// own way of letting go.
#pragma once

#include "base/Scoped.h"

#include <windows.h>

struct HandleTraits { // events, threads
    using Type = HANDLE;
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE handle) { ::CloseHandle(handle); }
};

struct FileHandleTraits { // files and devices
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { ::CloseHandle(handle); }
};

struct RegistryKeyTraits { // opened keys (advapi32)
    using Type = HKEY;
    static HKEY Invalid() { return nullptr; }
    static void Close(HKEY key) { ::RegCloseKey(key); }
};

struct MenuTraits { // menus made by the program, not a window's own (user32)
    using Type = HMENU;
    static HMENU Invalid() { return nullptr; }
    static void Close(HMENU menu) { ::DestroyMenu(menu); }
};

using CHandle = CScoped<HandleTraits>;
using CFileHandle = CScoped<FileHandleTraits>;
using CRegistryKeyHandle = CScoped<RegistryKeyTraits>;
using CMenuHandle = CScoped<MenuTraits>;
