// Inputs made as the work gets to them: the walk of a named path (which a
// build and a match share), the ordered work over a source of items, and a
// scan whose inputs come from a walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ShardCorpus.h"
#include "base/FolderWalk.h"
#include "base/OrderedWork.h"
#include "scan/IndexSet.h"
#include "scan/WalkedInputs.h"

using namespace shard_corpus;

namespace {

std::string kindOf(WalkedPath::Kind kind) {
    switch (kind) {
        case WalkedPath::Kind::File:
            return "file";
        case WalkedPath::Kind::Other:
            return "other";
        case WalkedPath::Kind::Unreadable:
            return "unreadable";
    }
    return "?";
}

// What a walk of `path` finds, one line each: kind, path (from `root`), named,
// reason.
std::vector<std::string> walked(const fs::path& root, const std::string& path) {
    std::vector<std::string> lines;
    FolderWalk walk(path);
    WalkedPath found;
    while (walk.next(found)) {
        const std::string shown =
            found.path.rfind(root.string(), 0) == 0 ? found.path.substr(root.string().size() + 1) : found.path;
        lines.push_back(kindOf(found.kind) + " " + shown + (found.named ? " named" : "") +
                        (found.reason.empty() ? "" : ": " + found.reason));
    }
    return lines;
}

// A folder that this process cannot list even though it exists (a process of
// root lists every folder whatever its mode).
bool unlistable(const fs::path& folder) {
    ::chmod(folder.c_str(), 0);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    return static_cast<bool>(error);
}

class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("velbrin-folder-walk-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        ::chmod((root_ / "tree/locked").c_str(), 0755);
        fs::remove_all(root_);
    }
    fs::path root_;
};

// Every folder in name order (bytes, so "B" before "a"), a nested folder
// walked where its name comes; what a build leaves out left out (a FIFO,
// a link to a folder, which keeps loops of folders out); links that lead
// nowhere (broken, or a loop of links) unreadable; links to files taken.
TEST_F(FolderWalkTest, WalksATreeInNameOrderWithTheSkipsOfABuild) {
    const fs::path tree = root_ / "tree";
    spit(tree / "b.txt", "b");
    spit(tree / "B.txt", "B");
    spit(tree / "sub/deeper/c.txt", "c");
    spit(tree / "sub/d.txt", "d");
    spit(tree / "z.txt", "z");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
    fs::create_directory_symlink("..", tree / "sub/up");
    fs::create_symlink("loop", tree / "loop");
    fs::create_symlink("nowhere", tree / "broken");
    fs::create_symlink("b.txt", tree / "link.txt");
    const std::vector<std::string> expected = {
        "file tree/B.txt",
        "file tree/b.txt",
        "unreadable tree/broken: broken symbolic link",
        "file tree/link.txt",
        "unreadable tree/loop: broken symbolic link",
        "file tree/sub/d.txt",
        "file tree/sub/deeper/c.txt",
        "file tree/z.txt",
    };
    EXPECT_EQ(walked(root_, tree.string()), expected);
    // A folder named through a link to it is walked all the same.
    fs::create_directory_symlink(tree / "sub", root_ / "named-link");
    EXPECT_EQ(walked(root_, (root_ / "named-link").string()),
              (std::vector<std::string>{"file named-link/d.txt", "file named-link/deeper/c.txt"}));
}

TEST_F(FolderWalkTest, ANamedPathIsWhatItIs) {
    spit(root_ / "a.txt", "a");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(root_ / "empty");
    struct Case {
        const char* name;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"a.txt", {"file a.txt named"}},
        {"fifo", {"other fifo named"}},
        {"missing", {"unreadable missing named: No such file or directory"}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walked(root_, (root_ / c.name).string()), c.found) << c.name;
    }
}

TEST_F(FolderWalkTest, AFolderThatCannotBeListedIsUnreadableAndTheWalkGoesOn) {
    spit(root_ / "tree/a.txt", "a");
    spit(root_ / "tree/locked/hidden.txt", "h");
    spit(root_ / "tree/z.txt", "z");
    if (!unlistable(root_ / "tree/locked")) {
        GTEST_SKIP() << "this process lists folders whatever their mode";
    }
    const std::vector<std::string> expected = {
        "file tree/a.txt",
        "unreadable tree/locked: Permission denied",
        "file tree/z.txt",
    };
    EXPECT_EQ(walked(root_, (root_ / "tree").string()), expected);
}

// A source that waits for its next item (names read from a pipe) holds back
// no result already made: item 1 is made only once item 0's result has been
// handed on, which would never happen were the source asked under the lock
// that handing on takes. Items come in order, the source is not asked again
// once it has ended, and one that fails fails in its place.
TEST(OrderedWorkFromSource, ASourceThatWaitsHoldsBackNothingAndEndsOrFailsInItsPlace) {
    for (const std::size_t threads : {1u, 4u}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE("threads: " + std::to_string(threads) + (fails ? ", the source fails" : ""));
            std::mutex mutex;
            std::condition_variable handedOn;
            std::size_t handed = 0;
            std::atomic<bool> waitedInVain{false};
            std::atomic<std::size_t> askedAfterEnd{0};
            bool ended = false;
            std::vector<std::size_t> results;
            std::string thrown;
            try {
                runInOrderFrom<std::size_t, std::size_t>(
                    [&](std::size_t i, std::size_t& item) {
                        if (ended) {
                            ++askedAfterEnd;
                        }
                        if (i == 1 && threads > 1) {
                            std::unique_lock<std::mutex> lock(mutex);
                            if (!handedOn.wait_for(lock, std::chrono::seconds(5), [&] { return handed > 0; })) {
                                waitedInVain = true;
                            }
                        }
                        if (i == 6) {
                            ended = true;
                            if (fails) {
                                throw std::runtime_error("the list broke");
                            }
                            return false;
                        }
                        item = 10 * i;
                        return true;
                    },
                    threads, OrderedLimits{2, 1},
                    [](std::size_t, std::size_t& item, const std::function<void(std::size_t)>& emit) {
                        emit(item);
                        emit(item + 1);
                    },
                    [&](std::size_t, std::size_t& result) {
                        results.push_back(result);
                        const std::lock_guard<std::mutex> lock(mutex);
                        ++handed;
                        handedOn.notify_all();
                    });
            } catch (const std::runtime_error& error) {
                thrown = error.what();
            }
            EXPECT_FALSE(waitedInVain);
            EXPECT_EQ(askedAfterEnd.load(), 0u);
            EXPECT_EQ(results, (std::vector<std::size_t>{0, 1, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51}));
            EXPECT_EQ(thrown, fails ? "the list broke" : "");
        }
    }
}

// A scan whose inputs come from a walk: the files of a tree in walk order,
// the index matched and its manifest (found in the tree) left out, a link
// that leads nowhere an input with its error; and the walk is asked for no
// more than a few inputs ahead of those handed over.
TEST(WalkedScan, ScansATreeAsItsFilesNamedInWalkOrderAndRunsBoundedAhead) {
    const Folder folder("walked-scan");
    const fs::path tree = folder / "tree";
    writeCorpus(tree / "corpus", 7);
    build(tree / "corpus", tree / "profile.idx", "");
    fs::create_symlink("nowhere", tree / "corpus/broken");
    const IndexSet set = IndexSet::open((tree / "profile.idx").string());

    // What scanning each file the walk finds gives, in walk order; a path
    // that leads nowhere is its error.
    std::vector<std::string> expected;
    FolderWalk walk(tree.string());
    for (WalkedPath found; walk.next(found);) {
        if (found.kind == WalkedPath::Kind::Unreadable) {
            expected.push_back(found.path + " " + found.path + " 0 " + found.reason);
        } else if (fs::path(found.path).parent_path() == tree / "corpus") {
            set.scan({found.path}, ScanOptions(), 0, 1,
                     [&](const std::string& input, const ScanResult& result, const MatchReport&) {
                         expected.push_back(input + " " + result.name + " " + std::to_string(result.exact.size()));
                     });
        }
    }
    ASSERT_GT(expected.size(), 30u);
    ASSERT_NE(std::find(expected.begin(), expected.end(),
                        (tree / "corpus/broken").string() + " " + (tree / "corpus/broken").string() +
                            " 0 broken symbolic link"),
              expected.end());

    class Counted : public WalkedInputs {
    public:
        using WalkedInputs::WalkedInputs;
        bool next(ScanInput& input) override {
            const bool more = WalkedInputs::next(input);
            made += more ? 1 : 0;
            return more;
        }
        std::atomic<std::size_t> made{0};
    };
    for (const std::size_t threads : {1u, 3u}) {
        SCOPED_TRACE("threads: " + std::to_string(threads));
        Counted inputs({tree.string()}, nullptr,
                       OwnFiles((tree / "profile.idx").string(), (tree / "profile.idx.manifest.json").string()));
        std::vector<std::string> got;
        std::size_t mostAhead = 0;
        set.scan(inputs, ScanOptions(), 0, threads,
                 [&](const std::string& input, const ScanResult& result, const MatchReport&) {
                     got.push_back(input + " " + result.name + " " + std::to_string(result.exact.size()) +
                                   (result.error.empty() ? "" : " " + result.error));
                     mostAhead = std::max(mostAhead, inputs.made.load() - got.size());
                 });
        EXPECT_EQ(got, expected);
        EXPECT_LE(mostAhead, 4 * threads + threads + 1);
    }
}

}  // namespace
