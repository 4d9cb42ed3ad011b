// Kernel handles with one owner (serial/Scoped.h). CreateFile gives
// INVALID_HANDLE_VALUE when it fails, CreateEvent and CreateThread give NULL:
// each kind is held by the owner that knows its own failure value.
#pragma once

#include "serial/Scoped.h"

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

using CHandle = CScoped<HandleTraits>;
using CFileHandle = CScoped<FileHandleTraits>;
