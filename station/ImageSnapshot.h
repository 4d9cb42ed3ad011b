// The part of the firmware file a receiver can ask for, read into memory once
// as the run begins. A request names a 24-bit offset and at most 255 bytes, so
// nothing past 0xFFFFFF + 255 bytes is ever served, however large the file.
// Every line of a station serves this one copy: a file rewritten on disk
// meanwhile (same name, same size) changes nothing that is served; a restart
// loads the new one. The size the transfer checks requests against stays the
// file's own; a file that gave fewer bytes than its size said fails a request
// past them as a read that failed. Its SHA-256 is taken once, as it is made:
// the image every unit of the run gets is the one it names.
#pragma once

#include "protocol/FirmwareFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr std::int64_t kReachableBytes = 0xFFFFFF + 255;

// How much of a file of size bytes a request can reach.
std::int64_t ReachableBytes(std::int64_t size);

// Reads the first n bytes of a file through readAt (the bytes read at an
// offset into a buffer of a length: 0 at the file's end, below 0 on an error);
// fewer when the file ends or fails first.
using ReadAt =
    std::function<std::int64_t(std::int64_t offset, std::uint8_t* buffer, std::size_t length)>;
std::vector<std::uint8_t> ReadFileStart(std::int64_t n, const ReadAt& readAt);

// Read by any number of transfer threads at once: nothing in it changes.
class CImageSnapshot : public IFirmwareFile {
public:
    // keep: whatever must stay open as long as the copy is served (on Windows
    // the file's handle, which keeps other programs from writing it).
    explicit CImageSnapshot(std::vector<std::uint8_t> bytes, std::shared_ptr<void> keep = nullptr);
    bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) override;
    std::int64_t Held() const { return static_cast<std::int64_t>(m_bytes.size()); }
    // Of the bytes held, as 64 lowercase hex digits; empty when the system's
    // library could not compute it.
    const std::string& Sha256() const { return m_sha256; }

private:
    const std::vector<std::uint8_t> m_bytes;
    const std::shared_ptr<void> m_keep;
    const std::string m_sha256;
};

// The firmware file of a run, its bytes read into memory at once: every
// line's transfer serves that copy, whatever happens to the file on disk
// afterwards.
struct OpenedImage {
    std::shared_ptr<CImageSnapshot> file; // null when refused
    std::int64_t size = 0;                // as the file system gave it
    std::string problem;                  // why it was refused: "cannot open NAME: <problem>"
    std::string stamp;                    // the file as opened, for ImageStamp to compare
};

// Why a file of 0 bytes is no image.
inline constexpr char kEmptyImageProblem[] = "it is empty (0 bytes), not a firmware file";

// The image of a firmware file each system opens and checks in its own way
// (station/posix, station/win32): refused with problem when it is not empty,
// and with kEmptyImageProblem when size is 0; otherwise what a receiver can reach of the file's
// size bytes, read through readAt (only within this call), with keep held as long as the copy is.
OpenedImage ImageOfFile(const std::string& problem, std::int64_t size, std::string stamp,
                        const ReadAt& readAt, std::shared_ptr<void> keep = nullptr);
