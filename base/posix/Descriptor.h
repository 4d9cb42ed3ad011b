// A file descriptor with one owner (base/Scoped.h).
#pragma once

#include "base/Scoped.h"

#include <unistd.h>

struct DescriptorTraits {
    using Type = int;
    static constexpr int Invalid() { return -1; }
    static void Close(int fd) { ::close(fd); }
};

using CFd = CScoped<DescriptorTraits>;
