/*
 * Checks reading whole files as text or bytes under a size limit, from a path or from an open
 * descriptor, and the errors given when a read is refused. The fixture gives each test a new
 * temporary folder, which is removed with its contents afterwards. The tests go from plain files
 * to sources whose size says little, such as sparse files and pipes, and end with the readers that
 * accept regular files only. A limit is inclusive: a file of exactly that many bytes is read, and
 * one byte more gives the too-large error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qm_core/file.hpp"

namespace qm_core {
namespace {

namespace fs = std::filesystem;

class ReadFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string, and folder_ is set from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "qm-core-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Creates the file or replaces its contents, so a test may reuse a name. The stream is a
    // temporary that ends with its statement, which flushes and closes the file before the path is
    // returned.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path folder_;
};

TEST_F(ReadFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    struct Case {
        std::size_t size;
        std::uint64_t limit;
        bool read;
    };
    // The pairs 10 and 11, and 65,536 and 65,537, straddle their limits by one byte. A limit of 0
    // still admits an empty file.
    const Case cases[] = {
        {0, 0, true},           {0, 10, true},         {1, 0, false},         {10, 10, true},
        {11, 10, false},        {65'536, 65'536, true}, {65'537, 65'536, false}, {200'000, kAnyFileSize, true},
        {200'000, 199'999, false},
    };
    for (const Case& c : cases) {
        std::string bytes(c.size, '\0');
        // Neighbouring bytes differ by 7 modulo 256, so the pattern repeats only after 256 bytes
        // and a lost, doubled or swapped byte shows up in the comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        const fs::path path = write("file", bytes);
        const auto text = read_file_text(path, c.limit);
        const auto raw = read_file_bytes(path, c.limit);
        const std::string label = std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit);
        if (c.read) {
            ASSERT_TRUE(text) << label;
            EXPECT_EQ(*text, bytes) << label;
            ASSERT_TRUE(raw) << label;
            EXPECT_EQ(std::string(raw->begin(), raw->end()), bytes) << label;
        } else {
            ASSERT_FALSE(text) << label;
            EXPECT_TRUE(is_too_large(text.error())) << label;
            ASSERT_FALSE(raw) << label;
            EXPECT_TRUE(is_too_large(raw.error())) << label;
        }
    }
}

// A sparse file claims far more than it holds: the claim alone is refused,
// before any of it is allocated or read.
TEST_F(ReadFile, RefusesAClaimedSizeBeyondTheLimitBeforeReading) {
    const fs::path path = folder_ / "sparse";
    write("sparse", "");
    // This sets an apparent size of 2^40 bytes against a limit of 2^20. The shift needs the 64-bit
    // type, as it would overflow an int.
    fs::resize_file(path, std::uint64_t{1} << 40);
    const auto bytes = read_file_bytes(path, 1'048'576);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(is_too_large(bytes.error()));
}

TEST_F(ReadFile, GivesTheSystemErrorOfTheFailedCall) {
    const auto missing = read_file_text(folder_ / "missing", kAnyFileSize);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);
    EXPECT_FALSE(is_too_large(missing.error()));

    // A folder exists and can be opened for reading on Linux, but reading bytes from it fails with
    // EISDIR, so this covers a different failure from the missing path.
    const auto folder = read_file_bytes(folder_, kAnyFileSize);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().value(), EISDIR);
}

TEST_F(ReadFile, NamesTheLimitInTheTextOfItsRefusal) {
    const fs::path path = write("long", std::string(11, 'q'));
    const auto refused = read_file_text(path, 10);
    ASSERT_FALSE(refused);
    // The limit is passed again for the message. It appears only in the text for a file that is
    // too large; other errors give the system's own text, as the missing file shows.
    EXPECT_EQ(read_failure_text(refused.error(), 10), "file is larger than 10 bytes");
    const auto missing = read_file_text(folder_ / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(read_failure_text(missing.error(), 10), "No such file or directory");
}

// A pipe has no size to trust: what arrives is counted as it comes, and the
// writer going on past the limit is refused once the limit is crossed.
TEST_F(ReadFile, CountsBytesOfUnknownSizeAsTheyArrive) {
    for (const std::size_t sent : {std::size_t{0}, std::size_t{300'000}, std::size_t{300'001}}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Writing needs its own thread: 300,000 bytes exceed the usual capacity of a pipe, so a
        // write ahead of the read would block for good. The thread also closes the write end,
        // which gives the reader its end of file.
        std::thread writer([fd = ends[1], sent] {
            const std::string bytes(sent, 'q');
            std::size_t done = 0;
            while (done < bytes.size()) {
                // The leading :: picks the system call, because the fixture's own write would
                // otherwise hide it. One call may take only part of the bytes, hence the loop over
                // done.
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;  // the reader gave up
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        const auto text = read_file_text(ends[0], 300'000);
        ::close(ends[0]);
        // The join comes after the read end is closed, since a writer still blocked on a full pipe
        // would otherwise never finish.
        writer.join();
        if (sent <= 300'000) {
            ASSERT_TRUE(text) << sent;
            EXPECT_EQ(*text, std::string(sent, 'q'));
        } else {
            ASSERT_FALSE(text) << sent;
            EXPECT_TRUE(is_too_large(text.error()));
        }
    }
}

// The bytes ahead of the descriptor's offset are what the limit weighs.
TEST_F(ReadFile, ReadsOnFromTheDescriptorsOffset) {
    const fs::path path = write("offset", std::string(10, 'a') + std::string(90, 'b'));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);
    // The file holds 100 bytes, but only 90 lie past offset 10, so a limit of 90 is enough and 89
    // is one too few.
    const auto within = read_file_text(fd, 90);
    ASSERT_TRUE(within);
    EXPECT_EQ(*within, std::string(90, 'b'));
    // The first read may have moved the offset, so it is set back to 10 to weigh the same 90 bytes
    // again.
    ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);
    const auto beyond = read_file_text(fd, 89);
    ASSERT_FALSE(beyond);
    EXPECT_TRUE(is_too_large(beyond.error()));
    ::close(fd);
}

// Settings and configuration files: a FIFO, a folder or a device in a file's
// place is refused at once (a FIFO without a writer would hold a blocking
// open forever); a regular file still reads within its limit.
TEST_F(ReadFile, ReadsOnlyARegularFileWhereOneIsWanted) {
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder");
    const fs::path regular = write("regular", "{}");
    struct Case {
        fs::path path;
        bool read;
    };
    // The first three exist but are not regular files, and each must give the same error through
    // both readers.
    const Case cases[] = {{fifo, false}, {folder_ / "folder", false}, {"/dev/null", false}, {regular, true}};
    for (const Case& c : cases) {
        const auto text = read_regular_file_text(c.path, 10);
        const auto bytes = read_regular_file_bytes(c.path, 10);
        if (c.read) {
            ASSERT_TRUE(text) << c.path;
            EXPECT_EQ(*text, "{}");
            ASSERT_TRUE(bytes) << c.path;
            EXPECT_EQ(bytes->size(), 2u);
            continue;
        }
        ASSERT_FALSE(text) << c.path;
        EXPECT_EQ(text.error(), not_regular_file()) << c.path;
        EXPECT_EQ(read_failure_text(text.error(), 10), "not a regular file");
        ASSERT_FALSE(bytes) << c.path;
        EXPECT_EQ(bytes.error(), not_regular_file()) << c.path;
    }
    const auto longer = read_regular_file_text(regular, 1);
    ASSERT_FALSE(longer);
    EXPECT_TRUE(is_too_large(longer.error()));
    // A missing path keeps its system error and is not reported as something other than a regular
    // file.
    const auto missing = read_regular_file_text(folder_ / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);
}

}  // namespace
}  // namespace qm_core
