// Reaching native Linux programs from a Windows test under Wine: Wine starts
// an ELF program from CreateProcess, but gives no handle to wait on it, so
// such a program reports through files, read here by their Windows names.
#pragma once

#include <string>

std::string EnvironmentVariable(const char* name); // "" when not set

// Wine's drive Z: is the Unix root.
std::string WindowsPathOf(std::string unixPath);

// Starts a native program through the shell with no standard streams of
// ours, so that it does not hold ctest's output pipes open after the test.
bool StartNativeProgram(const std::string& shellCommand);

std::string ReadWholeFile(const std::string& windowsPath);
