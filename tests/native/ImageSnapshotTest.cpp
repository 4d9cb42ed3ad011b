// qpkload's firmware file: opened once, checked on its own descriptor, never
// waited for, served from the copy read as the run began.
#include "station/ImageSnapshot.h"
#include "station/OpenImage.h"
#include "station/posix/FirmwareOpen.h"

#include "TempPath.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Paths a case made, removed at its end.
struct FileScene {
    std::vector<std::string> paths;
    // Descriptors a case leaves open for the length of the test; they are closed before the paths
    // go.
    std::vector<int> fds;
    ~FileScene() {
        for (int fd : fds)
            ::close(fd);
        // Newest first, so that something made inside a folder goes before the folder.
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            // unlink refuses a directory, and rmdir then takes it. Failures are ignored on purpose
            // of the cases where the name is gone by now or was never created.
            if (::unlink(it->c_str()) != 0)
                ::rmdir(it->c_str());
        }
    }
    // Notes the name for removal before anything is created under it, so a case that fails halfway
    // is still cleaned up. It does not create the file itself.
    std::string Path(const std::string& name) {
        paths.push_back(TempPath(name));
        return paths.back();
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = Path(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void; the path is returned even if the file could not be made.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

struct FileCase {
    const char* name;
    // Runs inside the test, builds what is to be opened and returns its path; whatever it
    // registers in the scene is removed when the test ends.
    std::function<std::string(FileScene&)> make;
    std::int64_t size;      // -1: refused
    const char* problemHas; // of a refusal
};

class FirmwareOpen : public ::testing::TestWithParam<FileCase> {};

TEST_P(FirmwareOpen, TakesRegularFilesOnlyAndNeverWaits) {
    const FileCase& c = GetParam();
    FileScene scene;
    const std::string path = c.make(scene);
    ASSERT_FALSE(HasFatalFailure());

    // Opened on a thread of its own, so an open that blocks shows as a failure after two seconds
    // instead of hanging the whole run.
    auto opening = std::async(std::launch::async, [&path] { return OpenFirmwareFile(path); });
    if (opening.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits";
        // A writer lets a FIFO's open go.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The future from std::async waits in its destructor, so the test could not end while the
        // open is stuck. The writer is therefore closed only once the open has come back.
        opening.wait();
        if (writer >= 0)
            ::close(writer);
    }
    OpenedFirmware file = opening.get();
    if (c.size < 0) {
        EXPECT_FALSE(file);
        EXPECT_NE(file.problem.find(c.problemHas), std::string::npos) << file.problem;
        return;
    }
    ASSERT_TRUE(file) << file.problem;
    EXPECT_EQ(file.size, c.size);
    // The transfer reads it blocking, and no program qpkload starts gets it.
    EXPECT_EQ(::fcntl(file.fd.Get(), F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec is a flag of the descriptor and is read with F_GETFD, while O_NONBLOCK above
    // belongs to the open file and is read with F_GETFL.
    EXPECT_NE(::fcntl(file.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat named {};
    struct stat opened {};
    // stat follows links, so for LinkToAFile the inode compared is the target's, the one the
    // descriptor must hold.
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    ASSERT_EQ(::fstat(file.fd.Get(), &opened), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
}

const FileCase kFileCases[] = {
    {"RegularFile", [](FileScene& s) { return s.File("fw.qpk", std::string(1000, 'x')); }, 1000,
     nullptr},
    {"EmptyFile", [](FileScene& s) { return s.File("empty.qpk", ""); }, 0, nullptr},
    // A size past 32 bits is taken as the file system gives it.
    {"SparseFiveGiB",
     [](FileScene& s) {
         const std::string path = s.File("sparse.qpk", std::string(65536, 's'));
         // Extends the 65536 written bytes with a hole, which takes up no disk space where the
         // file system supports it. Cut to 32 bits, 5 GiB would read as 1 GiB.
         EXPECT_EQ(::truncate(path.c_str(), 5LL << 30), 0);
         return path;
     },
     5LL << 30, nullptr},
    {"LinkToAFile",
     [](FileScene& s) {
         const std::string target = s.File("target.qpk", "abc");
         const std::string link = s.Path("link.qpk");
         // The expected size of 3 is that of the target's "abc", not the length of the link's own
         // text.
         EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
         return link;
     },
     3, nullptr},
    {"Missing", [](FileScene& s) { return s.Path("absent.qpk"); }, -1, "No such file"},
    {"Directory",
     [](FileScene& s) {
         const std::string dir = s.Path("folder.qpk");
         EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
         return dir;
     },
     -1, "it is a directory"},
    // Nobody writes it: an open without O_NONBLOCK would wait for ever.
    {"Fifo",
     [](FileScene& s) {
         const std::string fifo = s.Path("fifo.qpk");
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
     },
     -1, "it is a FIFO"},
    {"LinkToAFifo",
     [](FileScene& s) {
         const std::string fifo = s.Path("fifo2.qpk");
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         const std::string link = s.Path("fifolink.qpk");
         // The type that counts is the one at the far end of the link, so the refusal has to speak
         // of a FIFO.
         EXPECT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
         return link;
     },
     -1, "it is a FIFO"},
    {"CharacterDevice", [](FileScene&) { return std::string("/dev/null"); }, -1,
     "it is a character device"},
    {"Socket",
     [](FileScene& s) {
         const std::string path = s.Path("sock.qpk");
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         // Handed to the scene before the checks below, so it is closed whatever they find.
         s.fds.push_back(fd);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         EXPECT_LT(path.size(), sizeof address.sun_path);
         // copy adds no terminator. At most one byte less than the array is copied into a zeroed
         // address, so a NUL remains behind the path.
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         // bind is what creates the socket's name in the file system.
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         return path;
     },
     -1, "it is a socket"},
};

INSTANTIATE_TEST_SUITE_P(Qpkload, FirmwareOpen, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes served are those of the file that was measured, whatever happens
// to its name afterwards.
TEST(FirmwareOpen, TheDescriptorKeepsTheFileItMeasured) {
    FileScene scene;
    const std::string path = scene.File("kept.qpk", "original bytes");
    // Also 14 bytes long, so only the content can tell which of the two files was read.
    const std::string other = scene.File("other.qpk", "replacement!!!");
    OpenedFirmware file = OpenFirmwareFile(path);
    ASSERT_TRUE(file) << file.problem;
    // The path now leads to the other file, while the first lives on without a name for as long as
    // the descriptor is open.
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    // Zeroed and longer than the text, so the bytes read end in a NUL for the string below.
    char got[32] = {};
    ASSERT_EQ(::pread(file.fd.Get(), got, sizeof got, 0), 14);
    EXPECT_EQ(std::string(got), "original bytes");
}

// The seed fixes the bytes, so each run sees the same ones. Each byte is the low eight bits of one
// draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Whatever happens to the file on disk once the run has begun, every block
// is served as it was then, and the file's stamp tells that it changed.
TEST(ImageSnapshot, ServesTheBytesTheRunBeganWith) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path, FileScene&)> act;
        bool changed;
    };
    // As long as the original but from another seed, so a change in size cannot give the rewrite
    // or the replacement away.
    const std::string newer = RandomBytes(100000, 2);
    const Case cases[] = {
        {"left alone", [](const std::string&, FileScene&) {}, false},
        // As "cat other.qpk > fw.qpk": the same file, the same size.
        {"rewritten in place",
         [&newer](const std::string& path, FileScene&) {
             std::FILE* f = std::fopen(path.c_str(), "wb");
             ASSERT_NE(f, nullptr);
             std::fwrite(newer.data(), 1, newer.size(), f);
             std::fclose(f);
         },
         true},
        {"cut short",
         [](const std::string& path, FileScene&) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); },
         true},
        {"replaced",
         [&newer](const std::string& path, FileScene& scene) {
             const std::string other = scene.File("other.qpk", newer);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         },
         true},
        {"removed",
         [](const std::string& path, FileScene&) { ASSERT_EQ(::unlink(path.c_str()), 0); }, true},
    };
    const std::string original = RandomBytes(100000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileScene scene;
        const std::string path = scene.File("served.qpk", original);
        const OpenedImage image = OpenImage(path);
        ASSERT_NE(image.file, nullptr) << image.problem;
        ASSERT_EQ(image.size, static_cast<std::int64_t>(original.size()));
        // Falls between the opening and the first ReadBlock, so each block below is asked for
        // after the file has changed.
        c.act(path, scene);
        // An ASSERT inside one of the lambdas returns from the lambda alone; this check makes it
        // end the test.
        ASSERT_FALSE(HasFatalFailure());

        std::string served;
        std::uint8_t block[255];
        for (std::size_t offset = 0; offset < original.size(); offset += sizeof block) {
            const auto n =
                static_cast<std::int32_t>(std::min(sizeof block, original.size() - offset));
            ASSERT_TRUE(image.file->ReadBlock(static_cast<std::int32_t>(offset), block, n))
                << "at " << offset;
            served.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(n));
        }
        // Compared as a bool so that a failure does not print 100000 random bytes twice.
        EXPECT_TRUE(served == original) << "other bytes served";
        // The stamp is taken again by path. It must differ even when the size is the same, as
        // after the rewrite, and when no file is left there.
        EXPECT_EQ(ImageStamp(path) != image.stamp, c.changed);
    }
}

// The copy holds the file's start up to what a request can reach (a 24-bit
// offset and one block), as much of it as could be read; a request past
// what it holds fails as a read of the file would.
TEST(ImageSnapshot, HoldsWhatARequestCanReach) {
    EXPECT_EQ(ReachableBytes(1000), 1000);
    EXPECT_EQ(ReachableBytes(0), 0);
    // The highest 24-bit offset is 0xFFFFFF and a block has at most 255 bytes, so nothing from
    // byte 16777470 on can be asked for. A file one byte longer than that, as below, gets the same
    // limit.
    EXPECT_EQ(ReachableBytes(5LL << 30), 0xFFFFFF + 255);
    EXPECT_EQ(ReachableBytes(0xFFFFFF + 256), 0xFFFFFF + 255);

    struct Case {
        const char* what;
        std::int64_t asked;
        std::int64_t fileBytes;  // what the file gives before its end
        std::int64_t failsAfter; // a read error after so many bytes; -1: none
        std::size_t piece;       // most bytes one read gives
        std::int64_t held;
    };
    const Case cases[] = {
        {"whole, in one read", 1000, 1000, -1, 1 << 20, 1000},
        {"whole, in short reads", 1000, 1000, -1, 7, 1000},
        {"shorter than its size said", 4096, 4, -1, 1 << 20, 4},
        {"a read error", 1000, 1000, 300, 100, 300},
        {"nothing asked", 0, 1000, -1, 1 << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where each read began, in the order ReadFileStart asked.
        std::vector<std::int64_t> offsets;
        const std::vector<std::uint8_t> bytes = ReadFileStart(
            c.asked, [&](std::int64_t offset, std::uint8_t* buffer, std::size_t n) -> std::int64_t {
                offsets.push_back(offset);
                if (c.failsAfter >= 0 && offset >= c.failsAfter)
                    return -1;
                // A read before the error is cut to end exactly at it. With failsAfter 300 and
                // pieces of 100, the reads at 0, 100 and 200 succeed, the one at 300 returns -1,
                // and 300 bytes are held.
                const std::int64_t end = c.failsAfter >= 0 ? c.failsAfter : c.fileBytes;
                const std::int64_t got =
                    std::min<std::int64_t>({static_cast<std::int64_t>(n),
                                            static_cast<std::int64_t>(c.piece), end - offset});
                for (std::int64_t k = 0; k < got; ++k)
                    buffer[k] = static_cast<std::uint8_t>(offset + k);
                // Gives 0 at the end of the file, the way read does. The 4-byte file answers 4 and
                // then, if asked again, 0, though 4096 bytes were wanted.
                return std::max<std::int64_t>(got, 0);
            });
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), c.held);
        for (std::size_t k = 0; k < bytes.size(); ++k)
            ASSERT_EQ(bytes[k], static_cast<std::uint8_t>(k)) << "byte " << k;
        // After a short read the next one has to go on behind the bytes already received, and
        // neither an end nor an error may be tried again.
        for (std::size_t k = 1; k < offsets.size(); ++k)
            EXPECT_GT(offsets[k], offsets[k - 1]) << "a read again at the same offset";

        CImageSnapshot snapshot(bytes);
        EXPECT_EQ(snapshot.Held(), c.held);
        std::uint8_t block[255];
        const auto held = static_cast<std::int32_t>(c.held);
        const std::int32_t n = std::min<std::int32_t>(held, 255);
        // The block that ends exactly where the copy ends: for 1000 bytes held, 255 from offset
        // 745. With nothing held it is 0 bytes at offset 0, which still succeeds.
        EXPECT_TRUE(snapshot.ReadBlock(held - n, block, n));
        // One byte past the end refuses the whole request; no shorter block is given in its place.
        EXPECT_FALSE(snapshot.ReadBlock(held - n, block, n + 1));
        EXPECT_FALSE(snapshot.ReadBlock(held, block, 1));
        EXPECT_FALSE(snapshot.ReadBlock(-1, block, 1));
    }
}

// A file past 16 MiB: the copy ends where the last block a receiver can ask
// for ends, and that block is the file's.
TEST(ImageSnapshot, ALargeFileIsReadAsFarAsARequestReaches) {
    FileScene scene;
    const std::string tail = RandomBytes(1024, 3);
    const std::string path = scene.File("large.qpk", "");
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Puts tail[512] at offset 0xFFFFFF. The tail also runs on past the last byte a request
        // can reach, so real data lies on both sides of the copy's end.
        ASSERT_EQ(std::fseek(f, 0xFFFFFF - 512, SEEK_SET), 0);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(::truncate(path.c_str(), 5LL << 30), 0);
    const OpenedImage image = OpenImage(path);
    ASSERT_NE(image.file, nullptr) << image.problem;
    // The size reported is the file's own, not that of the shorter copy.
    EXPECT_EQ(image.size, 5LL << 30);
    std::uint8_t block[255];
    ASSERT_TRUE(image.file->ReadBlock(0xFFFFFF, block, 255));
    EXPECT_EQ(std::memcmp(block, tail.data() + 512, 255), 0);
    // Needs one byte more than the copy holds. The file itself goes on far beyond, so it is the
    // copy's end that refuses it.
    EXPECT_FALSE(image.file->ReadBlock(0xFFFFFF + 1, block, 255));
}

} // namespace
