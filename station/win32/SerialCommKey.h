// The COM ports the system lists: one value each under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, named after the driver's device
// ("\Device\Serial11") and holding the port's name ("COM12"). Both are read
// whole, however long a driver makes them.
#pragma once

#include "ComNames.h"

#include <string>
#include <vector>
#include <windows.h>

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The entries of a key laid out as SERIALCOMM is (a test passes a key of its
// own); none when the key is not there: no port has ever been.
std::vector<ComPortEntry> ReadSerialCommKey(HKEY root, const wchar_t* path);
