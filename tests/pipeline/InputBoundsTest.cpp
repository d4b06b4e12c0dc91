// An input is read within its bounds and as one content: a file that
// changes between its open and its end fails at its end, a stream past the
// size limit or its deadline ends there cut short (with the part read), and
// an input of just the limit is whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/InputFiles.h"
#include "content/InputWalk.h"

namespace {

namespace fs = std::filesystem;
using docindex::pipeline::ContentEnd;
using docindex::pipeline::ContentOrigin;
using docindex::pipeline::ContentSink;
using docindex::pipeline::ExtractionSettings;
using docindex::pipeline::InputStream;

class InputBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("velbrin-input-bounds-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    fs::path folder_;
};

// Reads the stream to its end: the bytes, or the error it ended with.
std::string readThrough(InputStream& stream, std::string& error) {
    std::string bytes;
    unsigned char buffer[4096];
    for (;;) {
        const long got = stream.read(buffer, sizeof buffer);
        if (got < 0) {
            error = stream.error();
            return bytes;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
}

TEST_F(InputBoundsTest, AFileChangedBetweenItsOpenAndItsEndFailsThere) {
    const std::string content(10000, 'a');
    const struct {
        const char* change;
        void (*make)(const std::string& path);
        std::string error;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, ""},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "b"; },
         "changed while it was read: 10000 bytes when opened, 10001 read, 10001 now"},
        {"shrunk", [](const std::string& path) { fs::resize_file(path, 100); },
         "changed while it was read: 10000 bytes when opened, 4096 read, 100 now"},
        {"rewritten in place",
         [](const std::string& path) {
             struct stat info {};
             ASSERT_EQ(stat(path.c_str(), &info), 0);
             struct timespec times[2] = {info.st_atim, info.st_mtim};
             times[1].tv_sec -= 60;
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         "changed while it was read: modified since it was opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string path = write("file.txt", content);
        InputStream stream(path);
        unsigned char first[4096];
        ASSERT_EQ(stream.read(first, sizeof first), 4096);
        c.make(path);
        std::string error;
        readThrough(stream, error);
        EXPECT_EQ(error, c.error);
    }
    // A file of the kernel's says it is empty and is not.
    InputStream status("/proc/self/status");
    std::string error;
    EXPECT_FALSE(readThrough(status, error).empty());
    EXPECT_EQ(error, "");
}

// What the walk of an input handed on: its bytes and its end (one content).
struct Walked {
    std::size_t contents = 0;
    std::string bytes;
    ContentEnd end;
};

class Recorder : public ContentSink {
public:
    explicit Recorder(Walked& walked) : walked_(walked) {}
    void bytes(const unsigned char* data, std::size_t length) override {
        walked_.bytes.append(reinterpret_cast<const char*>(data), length);
    }
    void text(const char*, std::size_t) override {}
    void end(const ContentEnd& end) override {
        walked_.end = end;
        ++walked_.contents;
    }

private:
    Walked& walked_;
};

Walked walk(const std::string& input, const ExtractionSettings& settings) {
    Walked walked;
    docindex::pipeline::walkInput(input, settings, [&walked](const ContentOrigin&) -> std::unique_ptr<ContentSink> {
        return std::make_unique<Recorder>(walked);
    });
    return walked;
}

TEST_F(InputBoundsTest, AStreamPastItsSizeIsCutThereAndOneOfJustTheSizeIsWhole) {
    ExtractionSettings settings;
    settings.limits.maxInputBytes = 100000;
    const Walked zeros = walk("/dev/zero", settings);
    EXPECT_EQ(zeros.contents, 1u);
    EXPECT_EQ(zeros.bytes.size(), 100000u);
    EXPECT_TRUE(zeros.end.cutShort);
    EXPECT_EQ(zeros.end.error, "");
    EXPECT_EQ(zeros.end.note, "cut short: larger than the limit of 100000 bytes (--max-input-size)");

    const std::string text(100000, 'x');
    const std::string path = write("limit.txt", text);
    const Walked whole = walk(path, settings);
    EXPECT_EQ(whole.bytes, text);
    EXPECT_FALSE(whole.end.cutShort);
    EXPECT_EQ(whole.end.note, "");
    settings.limits.maxInputBytes = 99999;
    const Walked over = walk(path, settings);
    EXPECT_EQ(over.bytes, text.substr(0, 99999));
    EXPECT_TRUE(over.end.cutShort);

    // A content handed over in memory (a host's buffer, a file a Dask client
    // shipped) has the same bound as the file it came from.
    Walked held;
    docindex::pipeline::walkContent(
        "held.txt", reinterpret_cast<const unsigned char*>(text.data()), text.size(), settings,
        [&held](const ContentOrigin&) -> std::unique_ptr<ContentSink> { return std::make_unique<Recorder>(held); });
    EXPECT_EQ(held.bytes, over.bytes);
    EXPECT_TRUE(held.end.cutShort);
    EXPECT_EQ(held.end.note, over.end.note);
}

// A FIFO whose writer stays silent after a first piece: the walk opens it
// without waiting, waits for more no longer than the deadline, and keeps
// the piece.
TEST_F(InputBoundsTest, ASilentFifoEndsAtTheDeadlineWithWhatItGave) {
    const std::string fifo = (folder_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExtractionSettings settings;
    settings.limits.maxTime = std::chrono::milliseconds(200);
    {
        // No writer at all: the open does not wait for one.
        const auto start = std::chrono::steady_clock::now();
        const Walked nobody = walk(fifo, settings);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(nobody.contents, 1u);
        EXPECT_TRUE(nobody.end.cutShort);
    }
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string piece = "the first and only piece of this stream\n";
    ASSERT_EQ(::write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    const auto start = std::chrono::steady_clock::now();
    const Walked silent = walk(fifo, settings);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(writer);
    EXPECT_EQ(silent.contents, 1u);
    EXPECT_EQ(silent.bytes, piece);
    EXPECT_TRUE(silent.end.cutShort);
    EXPECT_EQ(silent.end.note, "cut short: took longer than the limit of 0.2 s (--extract-timeout)");
}

}  // namespace
