// Builds and scans on several threads give what one thread gives: the same
// index and manifest byte for byte, the same results in the same order, the
// same errors where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "ShardCorpus.h"
#include "content/Extractors.h"
#include "scan/IndexSet.h"
#include "scan/MatchReport.h"
#include "base/OrderedWork.h"
#include "build/Registration.h"

using namespace shard_corpus;

namespace {

const std::string kFixtures = FORMAT_FIXTURES;

// Items of very different sizes: item i emits a number of results that
// varies a lot, after work that varies a lot, so that threads finish out of
// order.
std::size_t resultsOf(std::size_t item) { return 1 + (item * 7919) % 23; }
std::size_t workOf(std::size_t item) { return (item % 5 == 0) ? 200000 : 100 * (item % 7); }

TEST(OrderedWork, HandsOnWhatOneThreadWouldInItsOrderAndRunsBoundedAhead) {
    const std::size_t count = 300;
    for (const std::size_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE("threads: " + std::to_string(threads));
        const OrderedLimits limits{3 * threads, 4};
        std::atomic<long> lastHandedOn{-1};
        std::atomic<bool> tooFarAhead{false};
        std::vector<std::pair<std::size_t, std::size_t>> handed;
        std::thread::id caller = std::this_thread::get_id();
        bool onCaller = true;
        runInOrder<std::size_t>(
            count, threads, limits,
            [&](std::size_t i, const std::function<void(std::size_t)>& emit) {
                // Begun no further than `ahead` past the first item not yet
                // handed on (every item has a result, so that one follows
                // the last handed on).
                if (static_cast<long>(i) >= lastHandedOn.load() + 1 + static_cast<long>(std::max(limits.ahead, threads))) {
                    tooFarAhead = true;
                }
                volatile std::size_t spin = 0;
                for (std::size_t k = 0; k < workOf(i); ++k) {
                    spin = spin + k;
                }
                for (std::size_t r = 0; r < resultsOf(i); ++r) {
                    emit(r);
                }
            },
            [&](std::size_t i, std::size_t& result) {
                onCaller = onCaller && std::this_thread::get_id() == caller;
                lastHandedOn = static_cast<long>(i);
                handed.emplace_back(i, result);
            });
        std::vector<std::pair<std::size_t, std::size_t>> expected;
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t r = 0; r < resultsOf(i); ++r) {
                expected.emplace_back(i, r);
            }
        }
        EXPECT_EQ(handed, expected);
        EXPECT_TRUE(onCaller) << "results are handed on on the calling thread";
        EXPECT_FALSE(tooFarAhead);
    }
}

#ifdef __linux__
// One thread per core means per core the process may run on: a process
// held to some cores (taskset, a cpuset) runs that many threads, not one
// per core of the machine.
TEST(OrderedWork, OneThreadPerCoreCountsTheCoresTheProcessMayRunOn) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            cores.push_back(cpu);
        }
    }
    EXPECT_EQ(threadsFor(0), cores.size());
    EXPECT_EQ(threadsFor(3), 3u);
    for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
        if (cores.size() < allowed) {
            continue;
        }
        std::size_t seen = 0;
        // On a thread of its own, whose mask alone is narrowed.
        std::thread([&] {
            cpu_set_t narrow;
            CPU_ZERO(&narrow);
            for (std::size_t i = 0; i < allowed; ++i) {
                CPU_SET(cores[i], &narrow);
            }
            if (sched_setaffinity(0, sizeof narrow, &narrow) == 0) {
                seen = threadsFor(0);
            }
        }).join();
        EXPECT_EQ(seen, allowed);
    }
}
#endif

TEST(OrderedWork, AFailureComesInItsPlaceAndStopsTheWork) {
    struct Case {
        const char* name;
        bool workFails;  // else handing on fails
    };
    for (const Case& c : {Case{"an item fails", true}, Case{"handing on fails", false}}) {
        for (const std::size_t threads : {1u, 6u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads: " + std::to_string(threads));
            const std::size_t failing = 40;
            std::atomic<std::size_t> begun{0};
            std::vector<std::size_t> handed;
            std::string thrown;
            try {
                runInOrder<std::size_t>(
                    10000, threads, OrderedLimits{2 * threads, 2},
                    [&](std::size_t i, const std::function<void(std::size_t)>& emit) {
                        ++begun;
                        emit(i);
                        if (c.workFails && i == failing) {
                            throw std::runtime_error("item " + std::to_string(i));
                        }
                        emit(i);
                    },
                    [&](std::size_t i, std::size_t& result) {
                        if (!c.workFails && i == failing) {
                            throw std::runtime_error("handing on " + std::to_string(result));
                        }
                        handed.push_back(result);
                    });
            } catch (const std::runtime_error& error) {
                thrown = error.what();
            }
            EXPECT_EQ(thrown, c.workFails ? "item 40" : "handing on 40");
            // Everything before the failure, in order; the item that failed
            // as far as it went.
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < failing; ++i) {
                expected.insert(expected.end(), {i, i});
            }
            if (c.workFails) {
                expected.push_back(failing);
            }
            EXPECT_EQ(handed, expected);
            EXPECT_LE(begun.load(), failing + 1 + 2 * threads + threads);
        }
    }
}

// What a build told its observer, in order.
struct Transcript : BuildObserver {
    void registering(std::size_t total) override { lines.push_back("registering " + std::to_string(total)); }
    void progress(std::size_t done, const std::string& path) override {
        lines.push_back("progress " + std::to_string(done) + " " + path);
    }
    void registered() override { lines.push_back("registered"); }
    void unreadable(const std::string& path, const std::string& reason) override {
        lines.push_back("unreadable " + path + ": " + reason);
    }
    void note(const std::string& path, const std::string& note) override { lines.push_back("note " + path + ": " + note); }
    std::vector<std::string> lines;
};

// The registered folder: the shard tests' corpus (texts of very different
// sizes, long ones registered as sections, the same content under two
// paths, binaries), empty files, documents and archives with members.
void writeMixedCorpus(const fs::path& folder) {
    writeCorpus(folder, 11);
    spit(folder / "empty-1.txt", "");
    spit(folder / "sub" / "empty-2.txt", "");
    for (const char* name : {"bundle.tar.gz", "contract.pdf", "contract.docx", "mail.eml", "page.html"}) {
        fs::copy_file(kFixtures + "/" + name, folder / "sub" / name);
    }
    // A copy of a member's content: the same content as a document inside an
    // archive.
    fs::copy_file(kFixtures + "/paragraph.txt", folder / "sub" / "paragraph.txt");
    fs::create_symlink(folder / "doc101.txt", folder / "sub" / "link.txt");
}

TEST(ParallelBuild, WritesTheSameIndexAndManifestAndTellsTheSameForEveryThreadCount) {
    const Folder folder("parallel-build");
    writeMixedCorpus(folder / "corpus");
    spit(folder / "salt", std::string(32, 's'));
    struct Case {
        const char* name;
        std::size_t shardDocuments;
    };
    for (const Case& c : {Case{"one index", 0}, Case{"a shard set", 7}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files;
        std::vector<std::string> told;
        for (const std::size_t threads : {1u, 3u, 8u}) {
            SCOPED_TRACE("threads: " + std::to_string(threads));
            const fs::path out = folder / ("j" + std::to_string(threads));
            fs::create_directories(out);
            BuildOptions options;
            options.output = (out / "profile.idx").string();
            // A file named twice, a missing one, and one that cannot be read
            // although it is there (it fails on reading).
            options.paths = {(folder / "corpus").string(), (folder / "corpus" / "doc103.txt").string(),
                             (folder / "missing.txt").string(), "/proc/self/mem"};
            options.saltFile = (folder / "salt").string();
            options.shardDocuments = c.shardDocuments;
            options.threads = threads;
            Transcript transcript;
            const BuildSummary summary = buildIndex(options, transcript);
            EXPECT_GE(summary.unreadable, 2u);
            EXPECT_GE(summary.sectioned, 1u);
            EXPECT_EQ(summary.empty, 2u);
            EXPECT_GE(summary.sameContent, 1u);
            std::string written;
            std::vector<fs::path> paths;
            for (const auto& entry : fs::directory_iterator(out)) {
                paths.push_back(entry.path());
            }
            std::sort(paths.begin(), paths.end());
            for (const fs::path& path : paths) {
                written += path.filename().string() + "\n" + slurp(path) + "\n";
            }
            std::string lines;
            for (const std::string& line : transcript.lines) {
                lines += line + "\n";
            }
            files.push_back(written);
            told.push_back(lines);
        }
        for (std::size_t i = 1; i < files.size(); ++i) {
            EXPECT_TRUE(files[i] == files[0]) << "the files differ from those of one thread";
            EXPECT_EQ(told[i], told[0]);
        }
    }
}

struct Scanned {
    std::vector<std::string> lines;
};

Scanned scanAll(const IndexSet& set, const std::vector<std::string>& inputs, const ScanOptions& options,
                std::size_t threads) {
    Scanned scanned;
    set.scan(inputs, options, 0, threads, [&](const std::string& input, const ScanResult& result, const MatchReport& report) {
        scanned.lines.push_back(input + "\t" + reportJson(result, report).dump());
    });
    return scanned;
}

TEST(ParallelScan, ReportsWhatOneThreadReportsInInputOrder) {
    const Folder folder("parallel-scan");
    writeMixedCorpus(folder / "corpus");
    spit(folder / "salt", std::string(32, 't'));
    struct Case {
        const char* name;
        bool salted;
        std::size_t shardDocuments;
        uint64_t maxMemory;
    };
    const std::vector<Case> cases = {
        {"one index", false, 0, 0},
        {"a salted index", true, 0, 0},
        {"a shard set", false, 9, 0},
        {"a salted shard set loaded one shard at a time", true, 9, 1},
    };
    // Inputs of very different sizes, in an order of their own, with inputs
    // that cannot be read among them and archives with members.
    std::vector<std::string> inputs;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "corpus")) {
        if (entry.is_regular_file()) {
            inputs.push_back(entry.path().string());
        }
    }
    std::sort(inputs.begin(), inputs.end(), [](const std::string& a, const std::string& b) {
        return std::hash<std::string>()(a) < std::hash<std::string>()(b);
    });
    inputs.insert(inputs.begin() + 5, (folder / "missing.txt").string());
    inputs.insert(inputs.begin() + 17, "/proc/self/mem");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildOptions options;
        options.output = (folder / (std::string(c.shardDocuments ? "set-" : "index-") + (c.salted ? "salted" : "plain")))
                             .string();
        options.paths = {(folder / "corpus").string()};
        if (c.salted) {
            options.saltFile = (folder / "salt").string();
        }
        options.shardDocuments = c.shardDocuments;
        Transcript quiet;
        buildIndex(options, quiet);
        IndexOpenOptions open;
        open.maxMemory = c.maxMemory;
        const IndexSet set = IndexSet::open(options.output, open);
        EXPECT_EQ(set.oneShardAtATime(), c.maxMemory != 0);
        for (const bool explain : {false, true}) {
            ScanOptions scan;
            scan.explain = explain;
            scan.minScore = 1;
            const Scanned one = scanAll(set, inputs, scan, 1);
            // Built with the extractors, archives' members are results of
            // their own.
            ASSERT_GE(one.lines.size(), inputs.size() + (builtInExtractors().empty() ? 0 : 1));
            for (const std::size_t threads : {2u, 8u}) {
                const Scanned many = scanAll(set, inputs, scan, threads);
                EXPECT_EQ(many.lines, one.lines) << "threads: " << threads << ", explain: " << explain;
            }
        }
    }
}

}  // namespace
