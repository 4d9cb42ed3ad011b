#include "ImageSnapshot.h"

#include "Sha256.h"

#include <algorithm>
#include <cstring>

std::int64_t ReachableBytes(std::int64_t size) {
    return std::clamp<std::int64_t>(size, 0, kReachableBytes);
}

std::vector<std::uint8_t> ReadFileStart(std::int64_t n, const ReadAt& readAt) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t got =
            readAt(static_cast<std::int64_t>(done), bytes.data() + done, bytes.size() - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    bytes.shrink_to_fit();
    return bytes;
}

CImageSnapshot::CImageSnapshot(std::vector<std::uint8_t> bytes, std::shared_ptr<void> keep)
    : m_bytes(std::move(bytes)), m_keep(std::move(keep)),
      m_sha256(Sha256Hex(m_bytes.data(), m_bytes.size())) {}

bool CImageSnapshot::ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) {
    if (offset < 0 || n < 0 || std::int64_t{offset} + n > Held())
        return false;
    std::memcpy(buffer, m_bytes.data() + offset, static_cast<std::size_t>(n));
    return true;
}

OpenedImage ImageOfFile(const std::string& problem, std::int64_t size, std::string stamp,
                        const ReadAt& readAt, std::shared_ptr<void> keep) {
    OpenedImage image;
    if (!problem.empty()) {
        image.problem = problem;
        return image;
    }
    // Every unit would fail its first request past the end.
    if (size == 0) {
        image.problem = kEmptyImageProblem;
        return image;
    }
    image.size = size;
    image.stamp = std::move(stamp);
    image.file = std::make_shared<CImageSnapshot>(ReadFileStart(ReachableBytes(size), readAt),
                                                  std::move(keep));
    return image;
}
