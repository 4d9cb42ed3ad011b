// qpkload's firmware file: opened once, checked on its own descriptor, never
// waited for; and the share of it the receiver has been given.
#include "qpkload/ServedBytes.h"
#include "qpkload/posix/FirmwareOpen.h"

#include "TempPath.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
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
    // Kept in the order of making, and removed backwards: a link goes before the file it points
    // to.
    std::vector<std::string> paths;
    std::vector<int> fds;
    ~FileScene() {
        for (int fd : fds)
            ::close(fd);
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            // unlink refuses a directory, which rmdir then takes. For a path where nothing was
            // made, such as absent.qpk, both fail and the results are ignored.
            if (::unlink(it->c_str()) != 0)
                ::rmdir(it->c_str());
        }
    }
    // The path is noted before anything exists there, so a case that fails halfway is still
    // cleaned up.
    std::string Path(const std::string& name) {
        paths.push_back(TempPath(name));
        return paths.back();
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = Path(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

// One kind of path and what the open must make of it. make runs inside the test, with that test's
// own scene, and returns the path to open.
struct FileCase {
    const char* name;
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

    // The open runs on a thread of its own so that one that blocks shows up as a failure after two
    // seconds and does not hang the whole run.
    auto opening = std::async(std::launch::async, [&path] { return OpenFirmwareFile(path); });
    if (opening.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits";
        // A writer lets a FIFO's open go.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The writer stays open until the blocked open has returned; get() below would otherwise
        // wait for ever on the same thread.
        opening.wait();
        if (writer >= 0)
            ::close(writer);
    }
    OpenedFirmware file = opening.get();
    // A refusal converts to false and carries its reason in problem. problemHas is null for the
    // accepted cases, so it must not be used past this branch.
    if (c.size < 0) {
        EXPECT_FALSE(file);
        EXPECT_NE(file.problem.find(c.problemHas), std::string::npos) << file.problem;
        return;
    }
    ASSERT_TRUE(file) << file.problem;
    EXPECT_EQ(file.size, c.size);
    // The transfer reads it blocking, and no program qpkload starts gets it.
    EXPECT_EQ(::fcntl(file.fd.Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(file.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat named {};
    struct stat opened {};
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    ASSERT_EQ(::fstat(file.fd.Get(), &opened), 0);
    // stat follows links, so for LinkToAFile this compares the descriptor with the target's inode
    // and not the link's.
    EXPECT_EQ(opened.st_ino, named.st_ino);
}

const FileCase kFileCases[] = {
    {"RegularFile", [](FileScene& s) { return s.File("fw.qpk", std::string(1000, 'x')); }, 1000,
     nullptr},
    {"EmptyFile", [](FileScene& s) { return s.File("empty.qpk", ""); }, 0, nullptr},
    // A size past 32 bits is taken as the file system gives it.
    {"SparseFiveGiB",
     [](FileScene& s) {
         // 64 KiB are written and truncate extends the file to 5368709120 bytes, leaving a hole
         // that takes no disk space. A size cut to 32 bits would come out as 1073741824.
         const std::string path = s.File("sparse.qpk", std::string(65536, 's'));
         EXPECT_EQ(::truncate(path.c_str(), 5LL << 30), 0);
         return path;
     },
     5LL << 30, nullptr},
    {"LinkToAFile",
     [](FileScene& s) {
         const std::string target = s.File("target.qpk", "abc");
         const std::string link = s.Path("link.qpk");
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
         // The link is made to a FIFO so that a check of the name alone, without following it,
         // would see a link and miss what an open would wait on.
         const std::string fifo = s.Path("fifo2.qpk");
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         const std::string link = s.Path("fifolink.qpk");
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
         // The scene closes the socket at its end. The name that bind makes in the file system
         // outlives the descriptor and is removed with the other paths.
         s.fds.push_back(fd);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path is a fixed array. A path strictly shorter than it leaves room for the
         // terminating zero, which the zeroed address supplies because copy writes none.
         EXPECT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         return path;
     },
     -1, "it is a socket"},
};

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Qpkload, FirmwareOpen, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes served are those of the file that was measured, whatever happens
// to its name afterwards.
TEST(FirmwareOpen, TheDescriptorKeepsTheFileItMeasured) {
    FileScene scene;
    const std::string path = scene.File("kept.qpk", "original bytes");
    const std::string other = scene.File("other.qpk", "replacement!!!");
    OpenedFirmware file = OpenFirmwareFile(path);
    ASSERT_TRUE(file) << file.problem;
    // The name now leads to the other file, while the open descriptor keeps the first one's inode
    // alive. Both texts are 14 bytes long, so only the content can tell them apart.
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    char got[32] = {};
    // 32 bytes are asked for and 14 come back, the whole file. The rest of the zeroed buffer ends
    // the string for the comparison below.
    ASSERT_EQ(::pread(file.fd.Get(), got, sizeof got, 0), 14);
    EXPECT_EQ(std::string(got), "original bytes");
}

TEST(ServedBytes, CountsEachByteOnce) {
    struct Block {
        std::int64_t offset, n;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::int64_t distinct;
    };
    // The same range, bytes 510 to 764, 3000 times over: a plain sum would give 765000 where 255
    // is right.
    const std::vector<Block> oneBlockAgain(3000, Block{510, 255});
    // Blocks are half-open ranges. In Overlapping, [0,200), [100,300) and [250,350) join to 350
    // bytes; in BridgesTwoRanges, [50,250) closes the gap between [0,100) and [200,300), giving
    // 300. Zero and negative lengths add nothing.
    const Case cases[] = {
        {"OneBlockAskedFor3000Times", oneBlockAgain, 255},
        {"InSequence", {{0, 255}, {255, 255}, {510, 100}}, 610},
        {"Backwards", {{510, 100}, {255, 255}, {0, 255}}, 610},
        {"Overlapping", {{0, 200}, {100, 200}, {250, 100}}, 350},
        {"Inside", {{0, 1000}, {10, 20}, {999, 1}, {0, 1000}}, 1000},
        {"BridgesTwoRanges", {{0, 100}, {200, 100}, {50, 200}}, 300},
        {"CoversSeveral", {{10, 5}, {30, 5}, {50, 5}, {0, 100}}, 100},
        {"TouchingEnds", {{100, 50}, {50, 50}, {150, 50}}, 150},
        {"Empty", {{0, 0}, {40, 0}, {40, -3}}, 0},
        {"PastFourGiB", {{5LL << 30, 255}, {(5LL << 30) + 100, 255}}, 355},
    };
    for (const Case& c : cases) {
        CServedBytes served;
        for (const Block& block : c.blocks)
            served.Add(block.offset, block.n);
        EXPECT_EQ(served.Count(), c.distinct) << c.name;
    }
}

// Random blocks over a small file, each step against a plain bitmap.
TEST(ServedBytes, AgreesWithABitmapAtEveryStep) {
    constexpr int kFile = 4096;
    // A fixed seed makes a failure repeatable; the round and block in the message say where it
    // happened.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> offsetOf(0, kFile - 1);
    std::uniform_int_distribution<int> lengthOf(0, 255);
    for (int round = 0; round < 20; ++round) {
        CServedBytes served;
        // A block may run past the end of the file: offset 4095 with length 255 reaches index
        // 4349, and the bitmap has 4352 places.
        std::vector<bool> bitmap(kFile + 256);
        std::int64_t set = 0;
        for (int i = 0; i < 200; ++i) {
            const int offset = offsetOf(random);
            const int n = lengthOf(random);
            served.Add(offset, n);
            for (int k = offset; k < offset + n; ++k) {
                // Counts a bit just when it turns from clear to set, so set stays the number of
                // distinct bytes without recounting the bitmap.
                set += bitmap[k] ? 0 : 1;
                bitmap[k] = true;
            }
            ASSERT_EQ(served.Count(), set) << "round " << round << ", block " << i;
        }
    }
}

} // namespace
