// A path in the test temporary folder that no other test process shares:
// test programs of several build trees may run at the same time.
#pragma once

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

inline std::string TempPath(const std::string& name) {
    static const std::string run =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return ::testing::TempDir() + "loader_" + run + "_" + name;
}

// Removes the file at its path when the test is done with it.
class ScopedTempFile {
public:
    explicit ScopedTempFile(std::string path) : m_path(std::move(path)) {}
    ~ScopedTempFile() { std::remove(m_path.c_str()); }
    ScopedTempFile(const ScopedTempFile&) = delete;
    ScopedTempFile& operator=(const ScopedTempFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
