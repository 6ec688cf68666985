/*
 * Tests loadMedium for the file, temporary-file and shared-memory media against real objects on
 * disk and in POSIX shared memory. Each case puts a path or object name in the payload of a
 * transmit command built by transmission. It then checks the bytes of the returned upload or its
 * error, and for some cases a line that logged finds in a LogCapture active during the call.
 * Temporary files are expected to vanish after a successful load and stay after a refusal, while
 * every shared-memory object is expected to be unlinked either way. kAll enables every medium;
 * copies with one flag cleared check the UnsupportedMedium refusal.
 */
#include "protocols/image_medium.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "os/log_capture.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// The loader reads medium, size, offset, dimensions, format and compression from t; the payload
// carries only the path or object name.
GraphicsCommand transmission(GraphicsTransmission t, std::string_view payload) {
    GraphicsCommand command;
    command.action = GraphicsAction::Transmit;
    command.control = t;
    command.payload.assign(payload.begin(), payload.end());
    return command;
}

// The stream closes when out leaves scope, so the file is complete on disk before loadMedium opens
// it.
void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Both scope and message must match exactly; a message with extra text around it does not count.
bool logged(const LogCapture& capture, std::string_view text) {
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == "kitty_gfx" && entry.message == text) return true;
    return false;
}

// A scratch directory below /tmp, removed with everything in it.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string whose
        // buffer is passed.
        std::string pattern = "/tmp/wendlow-medium-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    // remove_all also takes the FIFO, the link and the subdirectory the tests create inside.
    ~ScratchDir() { fs::remove_all(path); }
};

// Built with the string /tmp and both flags set; the refusal checks copy it and clear allowFile or
// allowSharedMemory.
const MediumOptions kAll{"/tmp", true, true};
using Medium = GraphicsTransmission::Medium;

// Plain files and files under /dev/shm load, with S and O honoured; directories, FIFOs,
// pseudo-filesystem paths (also reached through a link), missing paths and NUL bytes are all
// InvalidData.
TEST(ImageMediumTest, FilesAndTheirSafetyChecks) {
    ScratchDir dir;
    const std::string sixteen(16, 'x');
    writeFile(dir.path / "plain", sixteen);
    // Twenty distinct characters so a slice can be checked exactly: offset 3 and size 5 give
    // characters 3 to 7, "34567"; offset 15 with no size gives the last five, "fghij".
    writeFile(dir.path / "twenty", "0123456789abcdefghij");
    fs::create_directory(dir.path / "sub");
    // Opening a FIFO that has no writer would normally block; the case below expects the load to
    // return at once with a refusal.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    // A link inside the scratch directory pointing into /proc, so the path check must look at
    // where the link leads, not only at the name given.
    fs::create_symlink("/proc/self/status", dir.path / "to-proc");
    // The process id keeps the name unique; this file lies outside the scratch directory and is
    // removed by hand after the cases.
    const std::string shmFile = "/dev/shm/wendlow-medium-" + std::to_string(::getpid());
    writeFile(shmFile, sixteen);

    struct Case {
        const char* name;
        std::string path;
        GraphicsTransmission t;
        std::expected<std::string, Error> result;
        std::string log;
    };
    // Shared by every case refused by the path check, before any open is tried.
    const std::string invalidPath = "failed to validate image file path: error.InvalidData";
    // S of 21 on a 20-byte file fails when the read hits the end. 419,430,401 is one byte above
    // the upload limit and has no log line checked.
    const Case cases[] = {
        {"a regular file", (dir.path / "plain").string(), {.medium = Medium::File}, sixteen, ""},
        {"S and O", (dir.path / "twenty").string(), {.size = 5, .offset = 3, .medium = Medium::File}, "34567", ""},
        {"O to the end", (dir.path / "twenty").string(), {.offset = 15, .medium = Medium::File}, "fghij", ""},
        {"S past the end", (dir.path / "twenty").string(), {.size = 21, .medium = Medium::File},
         std::unexpected(Error::InvalidData), "failed to read image file: error.EndOfStream"},
        {"S above the upload limit", (dir.path / "twenty").string(), {.size = 419'430'401, .medium = Medium::File},
         std::unexpected(Error::InvalidData), ""},
        {"a directory", (dir.path / "sub").string(), {.medium = Medium::File}, std::unexpected(Error::InvalidData),
         "file is not a regular file kind=.directory"},
        {"a FIFO returns at once", (dir.path / "fifo").string(), {.medium = Medium::File},
         std::unexpected(Error::InvalidData), "file is not a regular file kind=.named_pipe"},
        {"/dev/zero", "/dev/zero", {.medium = Medium::File}, std::unexpected(Error::InvalidData), invalidPath},
        {"/proc", "/proc/self/status", {.medium = Medium::File}, std::unexpected(Error::InvalidData), invalidPath},
        {"/sys", "/sys/kernel", {.medium = Medium::File}, std::unexpected(Error::InvalidData), invalidPath},
        {"a link into /proc", (dir.path / "to-proc").string(), {.medium = Medium::File},
         std::unexpected(Error::InvalidData), invalidPath},
        {"a file in /dev/shm", shmFile, {.medium = Medium::File}, sixteen, ""},
        {"a missing file", (dir.path / "missing").string(), {.medium = Medium::File},
         std::unexpected(Error::InvalidData), "failed to open image file: error.FileNotFound"},
        {"a NUL in the path", std::string("/tmp/a\0b", 8), {.medium = Medium::File}, std::unexpected(Error::InvalidData),
         "invalid image path: BadPathName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped where /sys/kernel does not exist, since the case is about the /sys refusal and
        // not about a missing path.
        if (c.path == "/sys/kernel" && !fs::exists(c.path)) continue;
        // A fresh capture per case, so a line logged by one case cannot satisfy the next.
        LogCapture capture;
        auto upload = loadMedium(transmission(c.t, c.path), kAll);
        // ASSERT stops the case on a mismatch, before value() or error() is read from the wrong
        // alternative.
        ASSERT_EQ(upload.has_value(), c.result.has_value());
        if (upload) {
            EXPECT_EQ(std::string(upload->data.begin(), upload->data.end()), *c.result);
        } else {
            EXPECT_EQ(upload.error(), c.result.error());
        }
        // An empty log string means no line is checked, not that nothing may be logged.
        if (!c.log.empty()) EXPECT_TRUE(logged(capture, c.log));
    }
    // The scratch directory's cleanup does not reach /dev/shm, so this file is removed here.
    fs::remove(shmFile);

    // With allowFile cleared, /dev/zero gives UnsupportedMedium rather than the InvalidData of the
    // path check.
    MediumOptions refusing = kAll;
    refusing.allowFile = false;
    EXPECT_EQ(loadMedium(transmission({.medium = Medium::File}, "/dev/zero"), refusing).error(),
              Error::UnsupportedMedium);
}

// A temporary file must carry the marker in its own file name and lie in a temporary directory; a
// successful load deletes it, and a refusal leaves it.
TEST(ImageMediumTest, TemporaryFiles) {
    ScratchDir dir;
    // A directory whose name carries the marker, to show that the marker in a parent directory
    // does not count.
    fs::create_directory(dir.path / "tty-graphics-protocol-dir");
    // A file outside every temporary directory, reached through a link inside one.
    const fs::path elsewhere = fs::current_path() / ("tty-graphics-protocol-elsewhere-" + std::to_string(::getpid()));
    struct Case {
        const char* name;
        fs::path file;      // created with 16 bytes unless empty
        fs::path link;      // when set, the link is what the command names
        std::expected<std::size_t, Error> result;
        // Whether c.file, the link's target in the link case, still exists after the load.
        bool remains;
    };
    const Case cases[] = {
        {"the right name", dir.path / "a-tty-graphics-protocol-1", {}, 16, false},
        {"no marker", dir.path / "plain", {}, std::unexpected(Error::TemporaryFileNotNamedCorrectly), true},
        {"the marker only in a directory name", dir.path / "tty-graphics-protocol-dir" / "plain", {},
         std::unexpected(Error::TemporaryFileNotNamedCorrectly), true},
        {"a link to a file elsewhere", elsewhere, dir.path / "tty-graphics-protocol-link",
         std::unexpected(Error::TemporaryFileNotInTempDir), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target must lie outside every temporary directory; when the working directory is
        // under /tmp it would not, so the link case is skipped.
        if (!c.link.empty() && fs::current_path().string().starts_with("/tmp")) continue;
        // In the link case this writes the target in the working directory, not the link.
        writeFile(c.file, std::string(16, 'y'));
        if (!c.link.empty()) fs::create_symlink(c.file, c.link);
        const fs::path named = c.link.empty() ? c.file : c.link;
        auto upload = loadMedium(transmission({.medium = Medium::TemporaryFile}, named.string()), kAll);
        ASSERT_EQ(upload.has_value(), c.result.has_value());
        if (upload) EXPECT_EQ(upload->data.size(), *c.result);
        else EXPECT_EQ(upload.error(), c.result.error());
        // Success consumes the file; each refusal leaves it, the link's target included.
        EXPECT_EQ(fs::exists(c.file), c.remains);
        // Removes whatever file remains; links left in the scratch directory go with it.
        fs::remove(c.file);
    }
    // A default MediumOptions refuses the temporary-file medium outright.
    EXPECT_EQ(loadMedium(transmission({.medium = Medium::TemporaryFile}, "/tmp/x"), MediumOptions{}).error(),
              Error::UnsupportedMedium);
}

// Shared-memory names start with a slash; the tag and the process id keep each test's objects
// apart.
std::string shmName(std::string_view tag) { return "/wendlow-medium-" + std::string(tag) + std::to_string(::getpid()); }

void createShm(const std::string& name, std::string_view bytes) {
    // O_TRUNC empties any object left under the same name, so its size is exactly what is written
    // next.
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The write sets the object's size to bytes.size(), so objectSize 0 leaves an empty object.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// An open without O_CREAT succeeds only while the name is still linked, which tells whether the
// load unlinked the object.
bool shmExists(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST(ImageMediumTest, SharedMemory) {
    using C = GraphicsTransmission::Compression;
    std::string bytes;
    // Forty bytes, "a" to "z" and then "a" to "n", so every slice is recognisable.
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        GraphicsTransmission t;
        std::size_t objectSize;
        std::expected<std::string, Error> result;
    };
    // With S=0 the length comes from the pixels: 2 × 2 in the default format is 16 bytes (4 per
    // pixel), RGB 2 × 1 is 6 (3 per pixel). With zlib the pixels cannot fix the length, so bytes
    // 30 to 39 are copied. 4 × 4 needs 64 bytes of 40 and is refused; width 20000 is reported as
    // DimensionsTooLarge.
    const Case cases[] = {
        {"S=0 copies the pixels the size asks for", {.width = 2, .height = 2, .medium = Medium::SharedMemory}, 40,
         bytes.substr(0, 16)},
        {"RGB", {.width = 2, .height = 1, .format = GraphicsTransmission::Format::Rgb, .medium = Medium::SharedMemory},
         40, bytes.substr(0, 6)},
        {"o=z copies everything after the offset",
         {.width = 2, .height = 2, .offset = 30, .medium = Medium::SharedMemory, .compression = C::Zlib}, 40,
         bytes.substr(30)},
        {"S and O", {.size = 3, .offset = 2, .medium = Medium::SharedMemory}, 40, bytes.substr(2, 3)},
        {"an object shorter than the pixels", {.width = 4, .height = 4, .medium = Medium::SharedMemory}, 40,
         std::unexpected(Error::InvalidData)},
        {"an offset past the end", {.size = 1, .offset = 41, .medium = Medium::SharedMemory}, 40,
         std::unexpected(Error::InvalidData)},
        {"too wide", {.width = 20000, .height = 1, .medium = Medium::SharedMemory}, 40,
         std::unexpected(Error::DimensionsTooLarge)},
        {"an empty object", {.width = 1, .height = 1, .medium = Medium::SharedMemory}, 0,
         std::unexpected(Error::InvalidData)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = shmName("case");
        // substr(0, objectSize) makes the last case's object zero bytes long.
        createShm(name, std::string_view(bytes).substr(0, c.objectSize));
        auto upload = loadMedium(transmission(c.t, name), kAll);
        ASSERT_EQ(upload.has_value(), c.result.has_value());
        if (upload) EXPECT_EQ(std::string(upload->data.begin(), upload->data.end()), *c.result);
        else EXPECT_EQ(upload.error(), c.result.error());
        // Expected after success and after refusal alike; the unlink below only clears up when the
        // expectation fails.
        EXPECT_FALSE(shmExists(name)) << "the object is consumed";
        ::shm_unlink(name.c_str());
    }

    LogCapture capture;
    const std::string missing = shmName("missing");
    // A missing object is InvalidData, and the log line names the object and the open failure.
    EXPECT_EQ(loadMedium(transmission({.medium = Medium::SharedMemory}, missing), kAll).error(), Error::InvalidData);
    EXPECT_TRUE(logged(capture, "unable to open shared memory " + missing + ": .NOENT"));
    // A 1024-character name, slash included, is also refused as InvalidData.
    EXPECT_EQ(loadMedium(transmission({.medium = Medium::SharedMemory}, "/" + std::string(1023, 'n')), kAll).error(),
              Error::InvalidData);
    MediumOptions refusing = kAll;
    refusing.allowSharedMemory = false;
    // With allowSharedMemory cleared even a missing name yields UnsupportedMedium, not the
    // InvalidData seen above.
    EXPECT_EQ(loadMedium(transmission({.medium = Medium::SharedMemory}, missing), refusing).error(),
              Error::UnsupportedMedium);
}

// The creator may shrink the object while it is being copied: the load then fails cleanly (or
// completes, when the shrinking came too late), and never takes the process down.
TEST(ImageMediumTest, SharedMemoryTruncatedByItsCreator) {
    // 8 MiB, so the copy takes long enough for the cut to land during it in some rounds.
    constexpr std::size_t kSize = 8 << 20;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string name = shmName("shrinking");
        const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The object has its full size before the load opens it.
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        // The thread starts its delay only once the main thread is about to call loadMedium.
        std::atomic<bool> started{false};
        std::thread creator([&] {
            while (!started.load()) std::this_thread::yield();
            // A varying delay lands the cut before, during or after the copy.
            std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
            // Even rounds cut to zero bytes, odd rounds to 4096; either is far below kSize. The
            // delays run from 0 to 1650 microseconds.
            EXPECT_EQ(::ftruncate(fd, round % 2 == 0 ? 0 : 4096), 0);
        });
        started.store(true);
        // S asks for the full size, so a load that sees the cut cannot be satisfied.
        auto upload = loadMedium(transmission({.size = kSize, .medium = Medium::SharedMemory}, name), kAll);
        // Joined before close, since the thread still truncates through fd.
        creator.join();
        ::close(fd);
        // Only the whole 8 MiB or InvalidData is accepted, never a partial upload.
        if (upload) EXPECT_EQ(upload->data.size(), kSize);
        else EXPECT_EQ(upload.error(), Error::InvalidData);
        // The object is unlinked even when it shrank under the load.
        EXPECT_FALSE(shmExists(name));
        ::shm_unlink(name.c_str());
    }
}

}  // namespace
}  // namespace vessa
