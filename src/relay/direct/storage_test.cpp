/*
 * Exercises the direct-pairing storage against a fresh temporary directory for each test. `load`
 * wraps `identity` with a fixed socket file, port and clock, and `file` names that pair's `.json`
 * and `.lock` files. The tests cover reuse, expiry and reset, a size limit of 16384 bytes, and a
 * table of refused layouts and file contents with their exact messages. They also cover
 * `save_file` with injected flush failures, refusal of a concurrent start, and the generated
 * certificate's fields as decoded by the openssl command line.
 */
#include "relay/direct/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "support/child_process.h"

namespace wendlow::relay::direct {
namespace {

namespace fs = std::filesystem;

// Fixed clock in seconds since the epoch, so expiry values can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kOwnership =
    "Direct pairing storage must be owned by you and accessible only to you (directory 0700, files 0600).";

class DirectStorage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "wendlow-direct-XXXXXX").string();
        // `mkdtemp` replaces the XXXXXX in place, which is why the pattern is kept in a mutable
        // string.
        root_ = mkdtemp(pattern.data());
        socket_ = root_ / "fennet.sock";
        // The socket path must exist, because `identity_name` resolves it with
        // `std::filesystem::canonical`.
        std::ofstream(socket_) << "";
        // Nested below directories that do not yet exist, so `identity` has to create every level
        // itself.
        storage_ = root_ / "config/wendlow/direct-pairing";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::expected<Identity, std::string> load(const std::string& address = "192.0.2.10", bool reset = false,
                                              std::int64_t now = kNow) {
        return identity(storage_, socket_, address, 10001, reset, now);
    }
    fs::path file(const std::string& extension) { return storage_ / (identity_name(socket_, 10001).value() + extension); }
    void write(const fs::path& path, const std::string& text, mode_t mode = 0600) {
        std::ofstream(path, std::ios::trunc) << text;
        // Permissions are set after writing, so the requested mode applies whatever the umask gave
        // the new file.
        fs::permissions(path, static_cast<fs::perms>(mode));
    }

    std::string saved_text() {
        std::ifstream in(file(".json"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string replace(std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        // A missing substring fails the test, and the text is then returned unchanged.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }
    // The key array with its first number taken out: 31 numbers.
    static std::string drop_one_key_byte(std::string text) {
        // Adding 7 skips the `"key":[` prefix. Erasing through the first comma turns `[a,b,...]`
        // into `[b,...]`.
        const auto start = text.find("\"key\":[") + 7;
        return text.erase(start, text.find(',', start) + 1 - start);
    }

    fs::path root_, socket_, storage_;
};

TEST_F(DirectStorage, CreatesReusesAndReplaces) {
    const auto first = load();
    ASSERT_TRUE(first) << first.error();
    struct stat status {};
    ASSERT_EQ(stat(storage_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file(".json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // 315360000 seconds is 3650 days after the fixed clock.
    EXPECT_EQ(first->expires, static_cast<std::uint64_t>(kNow + 315360000));
    // 43 characters is the unpadded base64url length of 32 bytes.
    EXPECT_EQ(first->fingerprint().size(), 43u);

    const auto again = load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key, first->key);
    EXPECT_EQ(again->fingerprint(), first->fingerprint());

    // Valid until the second before it expires; replaced at that second.
    EXPECT_EQ(load("192.0.2.10", false, static_cast<std::int64_t>(first->expires) - 1)->key, first->key);
    const auto expired = load("192.0.2.10", false, static_cast<std::int64_t>(first->expires));
    ASSERT_TRUE(expired);
    EXPECT_NE(expired->key, first->key);

    // A different bound address makes the saved identity unusable, so a new one is generated.
    const auto moved = load("198.51.100.7");
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->fingerprint(), expired->fingerprint());
    EXPECT_EQ(moved->address, "198.51.100.7");
    const auto reset = load("198.51.100.7", true);
    ASSERT_TRUE(reset);
    EXPECT_NE(reset->key, moved->key);
    EXPECT_EQ(load("198.51.100.7")->key, reset->key);

    for (const auto& entry : fs::directory_iterator(storage_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << "temporary file left behind";
    }
}

TEST_F(DirectStorage, FileOfExactlyTheLimitIsRead) {
    const auto saved = load();
    ASSERT_TRUE(saved);
    std::string text = saved->file_text();
    // Pads with JSON whitespace until the file is exactly 16384 bytes; the next write adds one
    // byte past the limit.
    text.append(16384 - text.size(), ' ');
    write(file(".json"), text);
    EXPECT_EQ(load()->key, saved->key);
    write(file(".json"), text + " ");
    EXPECT_EQ(load().error(), "Direct pairing file is too large.");
}

TEST_F(DirectStorage, RefusalTable) {
    ASSERT_TRUE(load());
    const auto valid = saved_text();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    // Each `arrange` step changes exactly one thing in freshly reset storage, and the `load` that
    // follows must fail with `expected`.
    const Case cases[] = {
        {"directory 0755", [&] { fs::permissions(storage_, static_cast<fs::perms>(0755)); }, kOwnership},
        {"directory is a symbolic link",
         [&] {
             fs::rename(storage_, root_ / "real");
             fs::create_directory_symlink(root_ / "real", storage_);
         },
         kOwnership},
        {"identity file is a symbolic link",
         [&] {
             fs::rename(file(".json"), root_ / "elsewhere.json");
             fs::create_symlink(root_ / "elsewhere.json", file(".json"));
         },
         "Too many levels of symbolic links"},
        {"identity file is a FIFO",
         [&] {
             fs::remove(file(".json"));
             ASSERT_EQ(mkfifo(file(".json").c_str(), 0600), 0);
         },
         "Direct pairing storage must contain regular files."},
        {"identity file 0644", [&] { fs::permissions(file(".json"), static_cast<fs::perms>(0644)); }, kOwnership},
        {"lock file 0644", [&] { fs::permissions(file(".lock"), static_cast<fs::perms>(0644)); }, kOwnership},
        {"16385 bytes", [&] { write(file(".json"), std::string(16385, ' ')); }, "Direct pairing file is too large."},
        {"not JSON", [&] { write(file(".json"), "{"); }, "Direct pairing file is invalid. Use Reset pairing to replace it."},
        {"version 2",
         [&] { write(file(".json"), replace(valid, "\"version\":1", "\"version\":2")); },
         "Unsupported direct pairing file version."},
        {"key of 31 numbers",
         [&] { write(file(".json"), drop_one_key_byte(valid)); },
         "Direct pairing file is invalid. Use Reset pairing to replace it."},
        {"repeated key",
         [&] { write(file(".json"), replace(valid, "{\"version\":1", "{\"version\":1,\"version\":1")); },
         "Direct pairing file is invalid. Use Reset pairing to replace it."},
        {"expires as text",
         [&] { write(file(".json"), replace(valid, "\"expires\":", "\"expires\":\"1\",\"x\":")); },
         "Direct pairing file is invalid. Use Reset pairing to replace it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link left by the symbolic-link case is removed on its own, and the directory it
        // pointed to is cleared on the next lines.
        if (fs::is_symlink(storage_)) fs::remove(storage_);
        fs::remove_all(storage_);
        fs::remove_all(root_ / "real");
        fs::remove(root_ / "elsewhere.json");
        // A reset load rebuilds the directory, lock and identity file before each case changes
        // them.
        ASSERT_TRUE(load("192.0.2.10", true));
        c.arrange();
        const auto loaded = load();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.expected);
    }
}

TEST_F(DirectStorage, SaveTable) {
    fs::create_directories(storage_);
    const fs::path target = storage_ / "identity.json";
    const fs::path temporary = target.string() + "." + std::to_string(getpid()) + ".tmp";
    const auto read_text = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Fails the n-th flush (1: the file, 2: the directory) with EIO; 0 never.
    const auto failing_sync = [](int failing) {
        return [failing, calls = 0](int fd) mutable {
            if (++calls != failing) return ::fsync(fd);
            errno = EIO;
            return -1;
        };
    };
    struct Case {
        const char* name;
        int failing_flush;
        bool stale_temporary;
        std::string expected_text;  // in the target afterwards
        std::optional<std::string> error, unflushed;
    };
    const Case cases[] = {
        {"plain save", 0, false, "new", std::nullopt, std::nullopt},
        {"stale temporary from a crash", 0, true, "new", std::nullopt, std::nullopt},
        {"file flush fails: nothing replaced", 1, false, "old", "Input/output error", std::nullopt},
        {"directory flush fails after the rename: replaced, and said so", 2, false, "new", std::nullopt,
         "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(target, "old");
        // A stale temporary with mode 0644 must not block the save or survive it.
        if (c.stale_temporary) write(temporary, "half-written by a crashed run", 0644);
        const auto saved = save_file(storage_, target, "new", failing_sync(c.failing_flush));
        EXPECT_EQ(saved ? std::nullopt : std::optional(saved.error()), c.error);
        if (saved) {
            EXPECT_EQ(saved->unflushed, c.unflushed);
        }
        EXPECT_EQ(read_text(target), c.expected_text);
        // The target ends at 0600 in every case, including the one where it was not replaced.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // The only entry left is the target, so no temporary survives a success or a failure.
        EXPECT_EQ(std::distance(fs::directory_iterator(storage_), fs::directory_iterator()), 1)
            << "no temporary is left";
    }
}

TEST_F(DirectStorage, ConcurrentStartIsRefused) {
    ASSERT_TRUE(load());
    const int held = open(file(".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock file is held from outside, the way a second relay process would hold it.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(load().error(), "Direct pairing settings are in use. Try starting the connection again.");
    close(held);
    // Once the outside holder closes its descriptor, the same load succeeds.
    EXPECT_TRUE(load().has_value());
}

TEST(DirectIdentity, CertificateFields) {
    const auto identity = Identity::generate("192.0.2.10", kNow);
    ASSERT_TRUE(identity) << identity.error();
    std::string pattern = (fs::temp_directory_path() / "wendlow-cert-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    const auto der = dir / "certificate.der";
    std::ofstream(der, std::ios::binary)
        .write(reinterpret_cast<const char*>(identity->certificate.data()),
               static_cast<std::streamsize>(identity->certificate.size()));
    // Decodes the DER certificate with the openssl command line and searches its text dump.
    const auto shown = test_support::run_child({"/usr/bin/openssl", "x509", "-inform", "DER", "-noout", "-text", "-in", der});
    fs::remove_all(dir);
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const char* expected : {"IP Address:192.0.2.10", "Digital Signature", "TLS Web Server Authentication",
                                 "ecdsa-with-SHA256", "prime256v1"}) {
        EXPECT_NE(shown.out.find(expected), std::string::npos) << expected << "\n" << shown.out;
    }
    // The same as `expires == kNow + 315360000`, measured from a point one day before `kNow`.
    EXPECT_EQ(identity->expires - (kNow - 86400), 315360000u + 86400u);
    EXPECT_TRUE(identity->acceptor().has_value());
}

}  // namespace
}  // namespace wendlow::relay::direct
