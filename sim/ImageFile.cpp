/*
 * Fills a file with pseudo-random bytes derived from a seed, and loads a file into a vector,
 * either whole or just its start. The functions share no state: each opens its own file, closes it
 * before returning, and reports failure as false with a message in `error`. After a failed read
 * the vector may hold partial data, so callers must check the result first.
 */
#include "ImageFile.h"

#include "SimOptions.h"
#include "SplitMix64.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::string Describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

bool WriteRandomImage(const std::string& path, std::uint32_t size, std::uint64_t seed,
                      std::uint64_t fileSize, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = Describe("cannot create", path);
        return false;
    }
    SplitMix64 random = MakeRandom(seed, RandomStream::Image);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(64 * 1024);
    bool ok = true;
    for (std::uint32_t written = 0; written < size && ok;) {
        chunk.clear();
        while (chunk.size() < 64 * 1024 && written + chunk.size() < size) {
            std::uint64_t bits = random.Next();
            // Bytes are taken from the low end of each draw, so the file is the same on any host
            // byte order. A size of 10 takes two draws: eight bytes from the first, two from the
            // second, and the rest is dropped.
            for (int i = 0; i < 8 && written + chunk.size() < size; ++i, bits >>= 8)
                chunk.push_back(static_cast<std::uint8_t>(bits));
        }
        ok = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
        written += static_cast<std::uint32_t>(chunk.size());
    }
    if (!ok)
        error = Describe("cannot write", path);
    // ftruncate past the end leaves a hole: the size is there, the data is not.
    if (ok && fileSize > size &&
        (std::fflush(file) != 0 || ftruncate(fileno(file), static_cast<off_t>(fileSize)) != 0)) {
        error = Describe("cannot extend", path);
        ok = false;
    }
    // Buffered data may reach the disk only here, so a failed close counts as a failed write. The
    // close runs even after an earlier error, whose message `ok` then keeps.
    if (std::fclose(file) != 0 && ok) {
        error = Describe("cannot write", path);
        ok = false;
    }
    return ok;
}

bool ReadImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = Describe("cannot open", path);
        return false;
    }
    image.clear();
    std::uint8_t chunk[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        image.insert(image.end(), chunk, chunk + got);
        // Stops a huge file from being loaded whole; at most one chunk beyond the limit is held.
        if (image.size() > kMaxImageSize)
            break;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and needs the file
    // still open.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        error = Describe("cannot read", path);
        return false;
    }
    if (image.size() > kMaxImageSize) {
        error = path + " is larger than " + std::to_string(kMaxImageSize) +
                " bytes, which 24-bit offsets cannot address";
        return false;
    }
    return true;
}

bool ReadImageStart(const std::string& path, std::uint32_t bytes, std::vector<std::uint8_t>& image,
                    std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = Describe("cannot open", path);
        return false;
    }
    image.assign(bytes, 0);
    const std::size_t got = std::fread(image.data(), 1, image.size(), file);
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        error = Describe("cannot read", path);
        return false;
    }
    // Read errors are already ruled out, so a low count means the file ended early.
    if (got < image.size()) {
        error = path + " holds " + std::to_string(got) + " bytes, fewer than the " +
                std::to_string(bytes) + " asked for";
        return false;
    }
    return true;
}
