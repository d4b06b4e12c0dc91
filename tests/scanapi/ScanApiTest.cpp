// The scanning library through its C interface only, against the docindex
// tool: what it answers must be what the tool prints, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CliSupport.h"
#include "VelbrinScan.h"

namespace {

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;
using nlohmann::json;

// Frees what the library hands over, at the end of a scope.
struct Message {
    // Null until a failing call writes its message here through &text. One Message can serve
    // several calls in a row, since a later failure replaces the earlier text.
    char* text = nullptr;
    ~Message() { velbrin_free(text); }
    std::string str() const { return text != nullptr ? text : "(no message)"; }
};
// Holds the handle even when opening failed, since closing null does nothing. Copying one would
// close the same handle twice, so these wrappers are built in place and never passed by value. A
// Result declared after its Index is released before it.
struct Index {
    velbrin_index* handle;
    ~Index() { velbrin_index_close(handle); }
};
struct Result {
    velbrin_result* handle;
    ~Result() { velbrin_result_free(handle); }
};
struct Options {
    // Created with the object, so a test can set options at once and hand the same handle to
    // opening, scanning or building.
    velbrin_options* handle = velbrin_options_create();
    ~Options() { velbrin_options_destroy(handle); }
};

// The lines a result holds, each ended as the tool ends it.
std::string linesOf(const velbrin_result* result) {
    // A null result counts zero contents and so gives an empty string. Tests therefore check the
    // handle first, or a failed scan could pass for one without lines.
    std::string lines;
    for (size_t i = 0; i < velbrin_result_count(result); ++i) {
        lines += std::string(velbrin_result_json(result, i)) + "\n";
    }
    return lines;
}

// One corpus and its indexes for every test: the tool builds them, as a
// host's would be.
class ScanApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs at the same time out of each other's folder. Anything left
        // under that name by an earlier process is cleared first.
        root_ = fs::temp_directory_path() / ("velbrin-scanapi-" + std::to_string(getpid()));
        fs::remove_all(root_);
        // Short and long texts (the long ones registered in sections), a
        // passage two of them share, a binary, and the paragraph that the
        // archive fixture's innermost member quotes.
        const std::string shared = prose(500, 600);
        for (unsigned i = 0; i < 6; ++i) {
            // The length asked for is 30000 for t0 and t3, and 1500 + 700 * i for the others: 2200
            // for t1, 2900 for t2, 4300 for t4 and 5000 for t5.
            std::string text = prose(i, i % 3 == 0 ? 30000 : 1500 + 700 * i);
            // Even numbers, so t0, t2 and t4, carry the shared passage, placed in the middle
            // between spaces so that it does not run into the words around it.
            if (i % 2 == 0) {
                text.insert(text.size() / 2, " " + shared + " ");
            }
            spit(root_ / "corpus" / ("t" + std::to_string(i) + ".txt"), text);
        }
        // The length 7 is given because the literal holds NUL bytes; without it the string would
        // end after "ELF". With the six texts and the paragraph below, the corpus comes to eight
        // documents, a number several tests rely on.
        spit(root_ / "corpus" / "blob.bin", std::string("\177ELF\0\0\1", 7) + prose(9, 500));
        fs::copy_file(fs::path(FORMAT_FIXTURES) / "paragraph.txt", root_ / "corpus" / "paragraph.txt");

        // Bytes 12000 to 14499 of a long text. substr throws if t3 is shorter than 12000 bytes, so
        // shortening the long texts can break the setup here.
        spit(root_ / "q" / "excerpt.txt", slurp(root_ / "corpus" / "t3.txt").substr(12000, 2500));
        // Three parts: 1000 bytes of t2, prose from a seed the corpus does not use, and the shared
        // passage. The input thus has something to find in several documents without being a copy
        // of one.
        spit(root_ / "q" / "mixed.txt", slurp(root_ / "corpus" / "t2.txt").substr(200, 1000) + prose(77, 600) + shared);
        // The text of t1 with each line feed turned into a carriage return and line feed: the same
        // words under different bytes.
        spit(root_ / "q" / "crlf.txt", [] {
            std::string text = slurp(root_ / "corpus" / "t1.txt");
            std::string crlf;
            for (char c : text) {
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            }
            return crlf;
        }());
        spit(root_ / "q" / "unrelated.txt", prose(1234, 3000));
        spit(root_ / "q" / "empty.txt", "");
        // An unchanged copy of t4, which other tests use wherever they need an exact match.
        fs::copy_file(root_ / "corpus" / "t4.txt", root_ / "q" / "whole.txt");
        fs::copy_file(root_ / "corpus" / "blob.bin", root_ / "q" / "blob.bin");
        fs::copy_file(fs::path(FORMAT_FIXTURES) / "bundle.tar.gz", root_ / "q" / "bundle.tar.gz");

        // The names are relative because run starts the tool in root_. The inputs are written
        // before this, but they lie under q and so stay out of the corpus.
        ASSERT_TRUE(run({"build", "-q", "-o", "one.idx", "corpus"}).exited(0));
        // Eight documents at three to a shard make shards of 3, 3 and 2. IndexTellsWhatItHolds
        // expects these three shards.
        ASSERT_TRUE(run({"build", "-q", "--shard-docs", "3", "-o", "profile.set", "corpus"}).exited(0));
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // Runs the tool with root_ as its working folder, so arguments may be relative to it. The
    // build test has its own variant that runs in the test's current folder.
    static Ended run(std::vector<std::string> arguments) {
        clisupport::Invocation invocation;
        invocation.folder = root_;
        invocation.arguments = std::move(arguments);
        return clisupport::runDocindex(invocation);
    }
    static std::string at(const std::string& relative) { return (root_ / relative).string(); }

    // The inputs every comparison runs over, as paths the tool is given.
    static std::vector<std::string> inputs() {
        // The last path, q/missing.txt, is never written: it makes the comparisons cover an input
        // that cannot be read. Adding an input here widens each test that loops over this list.
        return {at("q/excerpt.txt"), at("q/mixed.txt"), at("q/crlf.txt"),      at("q/unrelated.txt"), at("q/empty.txt"),
                at("q/whole.txt"),   at("q/blob.bin"),  at("q/bundle.tar.gz"), at("q/missing.txt")};
    }

    static fs::path root_;
};

// Empty until SetUpTestSuite assigns it, so at and inputs give useful paths only once the suite is
// set up.
fs::path ScanApi::root_;

TEST_F(ScanApi, OpenFailuresGiveNullAndTheToolsMessage) {
    spit(root_ / "bad" / "text.idx", prose(3, 500));
    fs::copy_file(root_ / "one.idx", root_ / "bad" / "broken.idx");
    // An index's manifest is looked for under the index's name with ".manifest.json" added. This
    // one stops in the middle of its JSON, while the index beside it is intact.
    spit(root_ / "bad" / "broken.idx.manifest.json", "{\"version\": ");
    // Without its manifest, an index of sections would name the wrong
    // documents.
    fs::copy_file(root_ / "one.idx", root_ / "bad" / "alone.idx");
    // Its own manifest with a document appended names a record it does not
    // hold.
    fs::copy_file(root_ / "one.idx", root_ / "bad" / "appended.idx");
    // ordered_json keeps the keys in the order they were read, so the appended document is the one
    // change in content. A plain json object would sort them.
    nlohmann::ordered_json appended = nlohmann::ordered_json::parse(slurp(root_ / "one.idx.manifest.json"));
    appended["documents"].push_back(appended["documents"][0]);
    spit(root_ / "bad" / "appended.idx.manifest.json", appended.dump(2));
    // The last case is the folder itself, given where an index file is expected.
    const std::string cases[] = {"bad/missing.idx", "bad/text.idx",     "bad/broken.idx",
                                 "bad/alone.idx",   "bad/appended.idx", "bad"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        const Ended tool = run({"match", at(path), at("q/excerpt.txt")});
        ASSERT_TRUE(tool.exited(2)) << tool.shown();
        Message message;
        EXPECT_EQ(velbrin_index_open(at(path).c_str(), &message.text), nullptr);
        // The tool prints its own name before the message and a line end after it; the library
        // gives the bare message. Adding both makes the comparison cover the whole of the tool's
        // error output.
        EXPECT_EQ("docindex: " + message.str() + "\n", tool.err);
        // A second failure through the same variable replaces the message.
        EXPECT_EQ(velbrin_index_open(at(path).c_str(), &message.text), nullptr);
        EXPECT_EQ("docindex: " + message.str() + "\n", tool.err);
        // The error pointer is optional: a caller that passes null still gets the null handle.
        EXPECT_EQ(velbrin_index_open(at(path).c_str(), nullptr), nullptr);
    }
    // The folder lies in the root all tests share, so it is removed rather than left for the next
    // one.
    fs::remove_all(root_ / "bad");
}

TEST_F(ScanApi, LinesAreTheToolsForFilesAndBytes) {
    // The same inputs go through a single index and a set of three shards, each compared with the
    // tool's answer for that same index.
    for (const char* index : {"one.idx", "profile.set"}) {
        Message message;
        Index opened{velbrin_index_open(at(index).c_str(), &message.text)};
        ASSERT_NE(opened.handle, nullptr) << message.str();
        for (const std::string& input : inputs()) {
            SCOPED_TRACE(std::string(index) + " " + input);
            const Ended tool = run({"match", "--json", at(index), input});
            // A file that cannot be read still gives a result, not null: the failure is told
            // inside its line, as the tool does for q/missing.txt.
            Result file{velbrin_scan_file(opened.handle, input.c_str(), &message.text)};
            ASSERT_NE(file.handle, nullptr) << message.str();
            EXPECT_EQ(linesOf(file.handle), tool.out);
            if (fs::exists(input)) {
                const std::string bytes = slurp(input);
                // The path is passed as the name of the bytes, because the name appears in the
                // line; any other name would make the output differ from the tool's. Inputs that
                // do not exist have no bytes to hand over and skip this part.
                Result held{
                    velbrin_scan_bytes(opened.handle, bytes.data(), bytes.size(), input.c_str(), &message.text)};
                ASSERT_NE(held.handle, nullptr) << message.str();
                EXPECT_EQ(linesOf(held.handle), tool.out);
            }
        }
    }
}

// Every accessor tells what the content's JSON line says.
TEST_F(ScanApi, AccessorsTellWhatTheLineSays) {
    Message message;
    Index opened{velbrin_index_open(at("one.idx").c_str(), &message.text)};
    ASSERT_NE(opened.handle, nullptr) << message.str();
    // These two flags record that a section and an archive member really came up. Without them the
    // checks could pass on nothing but zeros and empty strings if the corpus changed.
    bool sawSection = false;
    bool sawMember = false;
    for (const std::string& input : inputs()) {
        Result result{velbrin_scan_file(opened.handle, input.c_str(), &message.text)};
        ASSERT_NE(result.handle, nullptr) << message.str();
        // Even an empty or unreadable input yields a content, so a loop that runs zero times
        // cannot hide a failure.
        ASSERT_GE(velbrin_result_count(result.handle), 1u);
        for (size_t i = 0; i < velbrin_result_count(result.handle); ++i) {
            const json line = json::parse(velbrin_result_json(result.handle, i));
            SCOPED_TRACE(line.dump());
            EXPECT_EQ(velbrin_result_name(result.handle, i), line["input"].get<std::string>());
            // A key left out of the line corresponds to an empty string from the accessor; value
            // supplies that default. The error and note checks work the same way.
            EXPECT_EQ(velbrin_result_container(result.handle, i), line.value("container", ""));
            sawMember = sawMember || !line.value("container", "").empty();
            EXPECT_EQ(velbrin_result_error(result.handle, i), line.value("error", ""));
            // The keys read below are not expected on an error line, and operator[] on a const
            // json must not be used with a missing key. Hence the early continue, after checking
            // that there are no matches.
            if (line.contains("error")) {
                EXPECT_EQ(velbrin_result_match_count(result.handle, i), 0u);
                continue;
            }
            EXPECT_EQ(velbrin_result_kind(result.handle, i), line["kind"].get<std::string>());
            EXPECT_EQ(velbrin_result_note(result.handle, i), line.value("note", ""));
            EXPECT_EQ(velbrin_result_bytes(result.handle, i), line["bytes"].get<uint64_t>());
            // The accessors number the matches in one run, exact ones first, then partial ones.
            // With one exact and two partial documents, index 0 is exact and indexes 1 and 2 are
            // partial. The list is put together in that order, with a flag for the group each
            // entry came from.
            std::vector<std::pair<json, bool>> expected;
            for (const json& document : line["exact"]) {
                expected.emplace_back(document, true);
            }
            for (const json& document : line["partial"]) {
                expected.emplace_back(document, false);
            }
            // ASSERT rather than EXPECT, since the loop below pairs matches and documents by index
            // and needs equal counts.
            ASSERT_EQ(velbrin_result_match_count(result.handle, i), expected.size());
            for (size_t j = 0; j < expected.size(); ++j) {
                const auto& [document, exact] = expected[j];
                const velbrin_match* match = velbrin_result_match(result.handle, i, j);
                ASSERT_NE(match, nullptr);
                EXPECT_EQ(velbrin_match_document(match), document["document"].get<uint32_t>());
                EXPECT_EQ(velbrin_match_score(match), document["score"].get<int32_t>());
                EXPECT_EQ(velbrin_match_exact(match), exact ? 1 : 0);
                // An exact match must report 100, whatever its entry holds; the share is read from
                // the line for partial matches alone.
                EXPECT_EQ(velbrin_match_share(match), exact ? 100 : document["share"].get<int32_t>());
                // 0 from the accessor means that the match has no section, which the line shows by
                // leaving the key out.
                const int32_t section = document.contains("section") ? document["section"]["number"].get<int32_t>() : 0;
                EXPECT_EQ(velbrin_match_section(match), section);
                sawSection = sawSection || section != 0;
                // A document without a path is null in the line and NULL from the accessor, which
                // is not the same as an empty string.
                if (document["path"].is_null()) {
                    EXPECT_EQ(velbrin_match_path(match), nullptr);
                } else {
                    EXPECT_STREQ(velbrin_match_path(match), document["path"].get<std::string>().c_str());
                }
                ASSERT_EQ(velbrin_match_path_count(match), document["paths"].size());
                for (size_t k = 0; k < document["paths"].size(); ++k) {
                    EXPECT_EQ(velbrin_match_path_at(match, k), document["paths"][k].get<std::string>());
                }
            }
        }
    }
    // The corpus is laid out so that both are seen (members only where the
    // archive extractors are built in).
    EXPECT_TRUE(sawSection);
#if VELBRIN_HAVE_ARCHIVES
    // Compiled in only with archive support; elsewhere the bundle is not opened, and no content
    // need have a container.
    EXPECT_TRUE(sawMember);
#endif
}

TEST_F(ScanApi, TextIsReadAsUtf8AndNeverAsADocument) {
    Message message;
    Index opened{velbrin_index_open(at("one.idx").c_str(), &message.text)};
    ASSERT_NE(opened.handle, nullptr) << message.str();
    // A registered text handed over as text finds what its file finds.
    const std::string excerpt = slurp(root_ / "q" / "excerpt.txt");
    // Both scans get the same name, since it is part of the lines compared below.
    Result text{velbrin_scan_text(opened.handle, excerpt.data(), excerpt.size(), "excerpt", &message.text)};
    Result bytes{velbrin_scan_bytes(opened.handle, excerpt.data(), excerpt.size(), "excerpt", &message.text)};
    ASSERT_NE(text.handle, nullptr) << message.str();
    ASSERT_NE(bytes.handle, nullptr) << message.str();
    EXPECT_EQ(linesOf(text.handle), linesOf(bytes.handle));
    // Two empty answers would also be equal, so this makes sure that something was found.
    EXPECT_GT(velbrin_result_match_count(text.handle, 0), 0u);
    // Text that happens to begin like an archive is still text: one content.
    const std::string zipLike = std::string("PK\x03\x04", 4) + prose(5, 400);
    Result archive{velbrin_scan_text(opened.handle, zipLike.data(), zipLike.size(), "note", &message.text)};
    ASSERT_NE(archive.handle, nullptr) << message.str();
    // Had the bytes been taken for an archive, the kind or the number of contents could differ.
    // The count is asserted before content 0 is looked at.
    ASSERT_EQ(velbrin_result_count(archive.handle), 1u);
    EXPECT_STREQ(velbrin_result_kind(archive.handle, 0), "text");
    EXPECT_STREQ(velbrin_result_name(archive.handle, 0), "note");
}

// Many threads on one handle get what one thread gets, on a shard set held
// loaded and on one loaded a shard at a time during each scan (whose scans
// take turns).
TEST_F(ScanApi, ManyThreadsScanOneHandle) {
    Message message;
    Index loaded{velbrin_index_open(at("profile.set").c_str(), &message.text)};
    ASSERT_NE(loaded.handle, nullptr) << message.str();
    // The lines one thread gets from the loaded set, in the order of inputs. They serve as the
    // measure for both handles, so the test also shows that the two ways of loading agree.
    std::vector<std::string> expected;
    for (const std::string& input : inputs()) {
        Result result{velbrin_scan_file(loaded.handle, input.c_str(), nullptr)};
        ASSERT_NE(result.handle, nullptr);
        expected.push_back(linesOf(result.handle));
    }
    Options small;
    // A limit this small keeps the set from being held loaded, so its shards are read during each
    // scan. It is given at opening; the scans below pass no options.
    ASSERT_EQ(velbrin_options_set(small.handle, "max-memory", "1", &message.text), 0) << message.str();
    Index byShard{velbrin_index_open_with(at("profile.set").c_str(), small.handle, &message.text)};
    ASSERT_NE(byShard.handle, nullptr) << message.str();

    const std::string whole = slurp(root_ / "q" / "whole.txt");
    for (velbrin_index* handle : {loaded.handle, byShard.handle}) {
        // The threads only count what differs; the main thread checks the total once they have all
        // ended. It is atomic because eight threads may raise it at once.
        std::atomic<int> differences{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 8; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            // The rest is captured by reference and outlives them, as they are joined within this
            // pass of the loop.
            threads.emplace_back([&, t] {
                for (unsigned round = 0; round < 3; ++round) {
                    for (std::size_t i = 0; i < expected.size(); ++i) {
                        // Each thread starts elsewhere in the list, so that
                        // different inputs run side by side.
                        const std::size_t k = (i + t) % expected.size();
                        // With nine inputs, thread 2 starts at input 2 and ends at (8 + 2) % 9 =
                        // 1. Over three rounds, eight threads make 216 file scans on each handle.
                        // The Result lives for one pass, so results are released while other
                        // threads are scanning.
                        Result result{velbrin_scan_file(handle, inputs()[k].c_str(), nullptr)};
                        if (result.handle == nullptr || linesOf(result.handle) != expected[k]) {
                            ++differences;
                        }
                    }
                    Result held{velbrin_scan_text(handle, whole.data(), whole.size(), "whole", nullptr)};
                    // No separate null check is needed: a failed scan has a match count of 0 and
                    // so is counted as a difference.
                    if (velbrin_result_match_count(held.handle, 0) == 0 ||
                        !velbrin_match_exact(velbrin_result_match(held.handle, 0, 0))) {
                        ++differences;
                    }
                }
            });
        }
        // Joining comes before the count is read, and before the vector goes out of scope:
        // destroying a thread that is still joinable ends the program.
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(differences.load(), 0) << (handle == loaded.handle ? "loaded" : "a shard at a time");
    }
}

// Options set by name scan as the tool does with the same options given on
// its command line; a refused value says what the tool says of it.
TEST_F(ScanApi, OptionsAreTheTools) {
    // The same choice in two spellings: names and values for velbrin_options_set, and the
    // arguments that ask the tool for it. A switch without a value on the command line takes
    // "true" here.
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        std::vector<std::string> tool;
    };
    // Each case starts from fresh options, so nothing carries over. The last one sets three
    // options together, and "jobs" there matches the tool's short -j.
    const Case cases[] = {
        {{{"min-score", "40"}}, {"--min-score", "40"}},
        {{{"top", "1"}}, {"--top", "1"}},
        {{{"no-extract", "true"}}, {"--no-extract"}},
        {{{"explain", "true"}}, {"--explain"}},
        {{{"max-depth", "0"}}, {"--max-depth", "0"}},
        {{{"encoding", "windows-1252"}}, {"--encoding", "windows-1252"}},
        // Read when the index is opened, and used by every scan of it.
        {{{"binary-limit", "16"}}, {"--binary-limit", "16"}},
        {{{"top", "2"}, {"min-score", "30"}, {"jobs", "3"}}, {"--top", "2", "--min-score", "30", "-j", "3"}},
    };
    for (const Case& c : cases) {
        Options options;
        std::string shown;
        for (const auto& [name, value] : c.set) {
            Message message;
            ASSERT_EQ(velbrin_options_set(options.handle, name, value, &message.text), 0)
                << name << ": " << message.str();
            shown += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(shown);
        Message message;
        // The same options go to both opening and scanning, because some are read at opening and
        // others by the scan. Leaving them out of either call would let a case differ from the
        // tool.
        Index opened{velbrin_index_open_with(at("one.idx").c_str(), options.handle, &message.text)};
        ASSERT_NE(opened.handle, nullptr) << message.str();
        for (const std::string& input : inputs()) {
            SCOPED_TRACE(input);
            std::vector<std::string> arguments = {"match", "--json"};
            arguments.insert(arguments.end(), c.tool.begin(), c.tool.end());
            arguments.insert(arguments.end(), {at("one.idx"), input});
            const Ended tool = run(arguments);
            Result result{velbrin_scan_file_with(opened.handle, input.c_str(), options.handle, &message.text)};
            ASSERT_NE(result.handle, nullptr) << message.str();
            EXPECT_EQ(linesOf(result.handle), tool.out);
        }
    }

    // Known names with values that are refused: numbers out of range, text where a number belongs,
    // and an encoding that is not supported.
    const std::pair<const char*, const char*> refused[] = {
        {"min-score", "101"}, {"max-depth", "65"}, {"max-depth", "x"}, {"encoding", "ebcdic"}, {"jobs", "5000"},
    };
    // One set of options lives through all the refusals, with "top" set beforehand, so the last
    // check can tell whether a refused value disturbed it.
    Options options;
    ASSERT_EQ(velbrin_options_set(options.handle, "top", "1", nullptr), 0);
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name);
        const Ended tool = run({"match", std::string("--") + name, value, at("one.idx"), at("q/whole.txt")});
        Message message;
        EXPECT_EQ(velbrin_options_set(options.handle, name, value, &message.text), -1);
        // Only the tool's first error line is compared, so anything it prints after that does not
        // matter.
        EXPECT_EQ("docindex: " + message.str(), tool.err.substr(0, tool.err.find('\n')));
    }
    // Names come without their dashes.
    Message unknown;
    EXPECT_EQ(velbrin_options_set(options.handle, "no-such-option", "1", &unknown.text), -1);
    EXPECT_EQ(unknown.str(), "unknown option 'no-such-option'");
    // What was set before the refusals still holds.
    Index opened{velbrin_index_open(at("one.idx").c_str(), nullptr)};
    // The index is opened without options and they are given to the scan alone, so the limit of
    // one comes from this call. The tool runs with --top 1 and none of the refused values.
    Result result{velbrin_scan_file_with(opened.handle, at("q/mixed.txt").c_str(), options.handle, nullptr)};
    EXPECT_EQ(linesOf(result.handle), run({"match", "--json", "--top", "1", at("one.idx"), at("q/mixed.txt")}).out);
}

// Collects the calls a build makes to its progress callback. The build is given record as the
// callback and the address of a Progress as the context, which record casts back; passing any
// other pointer as context would be undefined.
struct Progress {
    std::vector<std::tuple<size_t, size_t, std::string, bool>> calls;
    static void record(void* context, size_t done, size_t total, const char* path) {
        // The path is copied into a string, so the list does not depend on how long the pointer
        // stays valid. The flag keeps a null path apart from an empty one, as both are stored as
        // "".
        static_cast<Progress*>(context)->calls.emplace_back(done, total, path != nullptr ? path : "", path != nullptr);
    }
};

TEST_F(ScanApi, BuildWritesWhatTheToolWritesAndTellsItsProgress) {
    const std::string corpus = at("corpus");
    // The tool runs in the folder the library builds in, which both
    // manifests record.
    const auto runHere = [](std::vector<std::string> arguments) {
        clisupport::Invocation invocation;
        // run would use root_, and the manifests would then differ in the folder they record.
        invocation.folder = fs::current_path();
        invocation.arguments = std::move(arguments);
        return clisupport::runDocindex(invocation);
    };
    ASSERT_TRUE(runHere({"build", "-q", "-o", at("tool.idx"), corpus}).exited(0));
    spit(root_ / "unreadable" / "x.txt", "");
    const char* paths[] = {corpus.c_str()};
    Progress progress;
    Message message;
    velbrin_build_summary* summary =
        velbrin_build(at("lib.idx").c_str(), paths, 1, nullptr, &Progress::record, &progress, &message.text);
    ASSERT_NE(summary, nullptr) << message.str();
    // Six texts, blob.bin and paragraph.txt.
    EXPECT_EQ(velbrin_build_documents(summary), 8u);
    EXPECT_EQ(velbrin_build_unreadable(summary), 0u);
    EXPECT_EQ(velbrin_build_manifest(summary), at("lib.idx") + ".manifest.json");
    // Summaries have no wrapper here, so each is released by hand before the variable takes the
    // next one.
    velbrin_build_summary_free(summary);
    // Whole files are compared, which holds for two single indexes although they have different
    // names. The shard sets further down need their names evened out first.
    EXPECT_EQ(slurp(root_ / "lib.idx"), slurp(root_ / "tool.idx"));
    EXPECT_EQ(slurp(root_ / "lib.idx.manifest.json"), slurp(root_ / "tool.idx.manifest.json"));

    // Each file once, in order, then the end.
    ASSERT_EQ(progress.calls.size(), 9u);
    // done counts the files finished before the call: the first call has 0 and a path, the eighth
    // 7 and a path. The ninth has done equal to total, 8, and a null path, which marks the end.
    for (size_t i = 0; i < progress.calls.size(); ++i) {
        const auto& [done, total, path, named] = progress.calls[i];
        EXPECT_EQ(done, i);
        EXPECT_EQ(total, 8u);
        EXPECT_EQ(named, i < 8);
        if (named) {
            // rfind with position 0 can match only at the start, so this asks whether the path
            // begins with the corpus folder.
            EXPECT_EQ(path.rfind(corpus + "/", 0), 0u) << path;
        }
    }

    // Without a callback, and with a path that cannot be read, which is left
    // out and told.
    const std::string missing = at("corpus/gone.txt");
    // The corpus folder comes first and is readable, so the build succeeds and the missing file is
    // only counted and reported. A missing file alone is refused, as the last part of this test
    // shows.
    const char* withMissing[] = {paths[0], missing.c_str()};
    summary = velbrin_build(at("lib2.idx").c_str(), withMissing, 2, nullptr, nullptr, nullptr, &message.text);
    ASSERT_NE(summary, nullptr) << message.str();
    EXPECT_EQ(velbrin_build_unreadable(summary), 1u);
    ASSERT_EQ(velbrin_build_message_count(summary), 1u);
    // Only the start of the message is checked; the reason after the colon is left open.
    EXPECT_EQ(std::string(velbrin_build_message(summary, 0)).rfind("cannot read " + missing + ": ", 0), 0u);
    velbrin_build_summary_free(summary);

    // With build options, what the tool writes with the same options; and
    // options that exclude each other refused as the tool refuses them.
    Options options;
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"normalize", "none"},
                                      {"window", "32"},
                                      {"sampling", "4"},
                                      {"shard-docs", "3"},
                                      {"no-sections", "true"}}) {
        ASSERT_EQ(velbrin_options_set(options.handle, name, value, &message.text), 0) << message.str();
    }
    // The same five options as set above, with the tool's short -w and -s standing for "window"
    // and "sampling".
    ASSERT_TRUE(runHere({"build", "-q", "--normalize", "none", "-w", "32", "-s", "4", "--shard-docs", "3",
                         "--no-sections", "-o", at("tool.set"), corpus})
                    .exited(0));
    summary = velbrin_build(at("lib.set").c_str(), paths, 1, options.handle, nullptr, nullptr, &message.text);
    ASSERT_NE(summary, nullptr) << message.str();
    velbrin_build_summary_free(summary);
    // The files are named after the set: the same but for that name.
    const auto named = [](std::string text) {
        // Each "lib.set" becomes "tool.set". The search goes on from the start of the replacement,
        // which does not contain "lib.set" itself, so the loop moves forward and ends.
        for (std::size_t at = text.find("lib.set"); at != std::string::npos; at = text.find("lib.set", at)) {
            text.replace(at, 7, "tool.set");
        }
        return text;
    };
    // The empty suffix is the set file itself; the others are the first and last of the three
    // shards and their manifests.
    for (const char* suffix :
         {"", ".shard-0001.idx", ".shard-0003.idx", ".shard-0001.idx.manifest.json", ".shard-0003.idx.manifest.json"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(fs::exists(at(std::string("tool.set") + suffix)));
        EXPECT_EQ(named(slurp(at(std::string("lib.set") + suffix))), slurp(at(std::string("tool.set") + suffix)));
    }
    // "sampling" is still set from above, and "threshold" excludes it. Setting the second one
    // succeeds; the clash comes out when the build is asked for, so that is where the message is
    // expected.
    ASSERT_EQ(velbrin_options_set(options.handle, "threshold", "-5", &message.text), 0) << message.str();
    const Ended both = run({"build", "-q", "-s", "4", "-t", "-5", "-o", at("both.idx"), corpus});
    EXPECT_EQ(velbrin_build(at("both.idx").c_str(), paths, 1, options.handle, nullptr, nullptr, &message.text),
              nullptr);
    EXPECT_EQ("docindex: " + message.str(), both.err.substr(0, both.err.find('\n')));

    // Nothing readable: no index, the tool's message.
    const char* onlyMissing[] = {missing.c_str()};
    const Ended tool = run({"build", "-q", "-o", at("none.idx"), missing});
    EXPECT_EQ(velbrin_build(at("none.idx").c_str(), onlyMissing, 1, nullptr, nullptr, nullptr, &message.text), nullptr);
    // The tool may print other lines first, so the comparison takes its output from the last
    // "docindex: " to the end.
    EXPECT_EQ("docindex: " + message.str() + "\n", tool.err.substr(tool.err.rfind("docindex: ")));
    EXPECT_FALSE(fs::exists(root_ / "none.idx"));
    // Removes the single indexes and their manifests; the shard sets stay until TearDownTestSuite
    // clears the root.
    for (const char* name : {"tool.idx", "lib.idx", "lib2.idx"}) {
        fs::remove(root_ / name);
        fs::remove(root_ / (std::string(name) + ".manifest.json"));
    }
}

TEST_F(ScanApi, NullAndOutOfRangeArgumentsAreDefined) {
    Message message;
    Index opened{velbrin_index_open(at("one.idx").c_str(), &message.text)};
    ASSERT_NE(opened.handle, nullptr) << message.str();
    const char text[] = "some text";

    // Calls that take errptr refuse with a message.
    const std::vector<std::pair<const char*, std::function<void*(char**)>>> refused = {
        {"open NULL", [](char** e) { return velbrin_index_open(nullptr, e); }},
        {"scan file NULL index", [&](char** e) { return velbrin_scan_file(nullptr, at("q/whole.txt").c_str(), e); }},
        {"scan file NULL path", [&](char** e) { return velbrin_scan_file(opened.handle, nullptr, e); }},
        {"scan bytes NULL data", [&](char** e) { return velbrin_scan_bytes(opened.handle, nullptr, 4, "x", e); }},
        {"scan bytes NULL name", [&](char** e) { return velbrin_scan_bytes(opened.handle, text, 4, nullptr, e); }},
        {"scan text NULL index", [&](char** e) { return velbrin_scan_text(nullptr, text, 4, "x", e); }},
        {"scan text NULL text", [&](char** e) { return velbrin_scan_text(opened.handle, nullptr, 4, "x", e); }},
        {"build NULL output",
         [](char** e) { return velbrin_build(nullptr, nullptr, 0, nullptr, nullptr, nullptr, e); }},
        {"build NULL paths",
         [&](char** e) { return velbrin_build(at("x.idx").c_str(), nullptr, 2, nullptr, nullptr, nullptr, e); }},
        {"build NULL path",
         [&](char** e) {
             // Here the array is valid and its one entry is null, unlike the case before, where
             // the array itself is missing.
             const char* paths[] = {nullptr};
             return velbrin_build(at("x.idx").c_str(), paths, 1, nullptr, nullptr, nullptr, e);
         }},
    };
    // Each call is made twice: with an error pointer it must give null and a message, and without
    // one it must still give null. A null return means there is no handle to release.
    for (const auto& [what, call] : refused) {
        SCOPED_TRACE(what);
        Message refusal;
        EXPECT_EQ(call(&refusal.text), nullptr);
        EXPECT_NE(refusal.text, nullptr);
        EXPECT_EQ(call(nullptr), nullptr);
    }
    Message refusal;
    // Kept out of the table because it returns -1 where the others return a null pointer.
    EXPECT_EQ(velbrin_options_set(nullptr, "top", "1", &refusal.text), -1);
    EXPECT_NE(refusal.text, nullptr);

    // An empty content is scanned, with no data needed.
    Result empty{velbrin_scan_bytes(opened.handle, nullptr, 0, "empty", &message.text)};
    ASSERT_NE(empty.handle, nullptr) << message.str();
    // Zero bytes still count as one content, so a caller can read content 0 of an empty input.
    EXPECT_EQ(velbrin_result_count(empty.handle), 1u);

    // Accessors: NULL, or an index past the end, give NULL, "" or 0.
    Result result{velbrin_scan_file(opened.handle, at("q/whole.txt").c_str(), &message.text)};
    ASSERT_NE(result.handle, nullptr) << message.str();
    const size_t past = velbrin_result_count(result.handle);
    // One pass uses a null result with index 0, the other a real result with its count, the first
    // index past the end. The list type is spelled out because nullptr and a handle do not deduce
    // to one type.
    for (const velbrin_result* r : std::initializer_list<const velbrin_result*>{nullptr, result.handle}) {
        const size_t i = r == nullptr ? 0 : past;
        // The text accessors give an empty string, not null, so callers may use the answer as a C
        // string without a check. Matches and their paths are different: they do give null.
        EXPECT_STREQ(velbrin_result_json(r, i), "");
        EXPECT_STREQ(velbrin_result_name(r, i), "");
        EXPECT_STREQ(velbrin_result_kind(r, i), "");
        EXPECT_STREQ(velbrin_result_container(r, i), "");
        EXPECT_STREQ(velbrin_result_error(r, i), "");
        EXPECT_STREQ(velbrin_result_note(r, i), "");
        EXPECT_EQ(velbrin_result_bytes(r, i), 0u);
        EXPECT_EQ(velbrin_result_match_count(r, i), 0u);
        EXPECT_EQ(velbrin_result_match(r, i, 0), nullptr);
    }
    EXPECT_EQ(velbrin_result_count(nullptr), 0u);
    // Content 0 is valid here and only the match index is too high, by one.
    EXPECT_EQ(velbrin_result_match(result.handle, 0, velbrin_result_match_count(result.handle, 0)), nullptr);
    EXPECT_EQ(velbrin_match_document(nullptr), 0u);
    EXPECT_EQ(velbrin_match_path(nullptr), nullptr);
    EXPECT_EQ(velbrin_match_path_count(nullptr), 0u);
    // The input is a copy of t4, so there is a first match to ask; 99 lies past the end of its
    // paths.
    EXPECT_EQ(velbrin_match_path_at(velbrin_result_match(result.handle, 0, 0), 99), nullptr);
    EXPECT_EQ(velbrin_match_score(nullptr), 0);
    EXPECT_EQ(velbrin_match_exact(nullptr), 0);
    EXPECT_EQ(velbrin_match_section(nullptr), 0);
    EXPECT_EQ(velbrin_match_share(nullptr), 0);
    EXPECT_EQ(velbrin_index_documents(nullptr), 0u);
    EXPECT_EQ(velbrin_index_shards(nullptr), 0u);
    EXPECT_EQ(velbrin_index_warning_count(nullptr), 0u);
    // The index is valid but opened with its manifest in place, so it has no warnings and 5 is out
    // of range.
    EXPECT_STREQ(velbrin_index_warning(opened.handle, 5), "");
    EXPECT_EQ(velbrin_build_documents(nullptr), 0u);
    EXPECT_EQ(velbrin_build_message_count(nullptr), 0u);
    EXPECT_STREQ(velbrin_build_message(nullptr, 0), "");
    EXPECT_STREQ(velbrin_build_manifest(nullptr), "");

    // Releasing NULL does nothing.
    velbrin_index_close(nullptr);
    velbrin_result_free(nullptr);
    velbrin_options_destroy(nullptr);
    velbrin_build_summary_free(nullptr);
    velbrin_free(nullptr);
}

TEST_F(ScanApi, IndexTellsWhatItHolds) {
    Message message;
    Index one{velbrin_index_open(at("one.idx").c_str(), &message.text)};
    Index set{velbrin_index_open(at("profile.set").c_str(), &message.text)};
    ASSERT_NE(one.handle, nullptr) << message.str();
    ASSERT_NE(set.handle, nullptr) << message.str();
    EXPECT_EQ(velbrin_index_documents(one.handle), 8u);
    EXPECT_EQ(velbrin_index_shards(one.handle), 1u);
    EXPECT_EQ(velbrin_index_documents(set.handle), 8u);
    // Three documents to a shard, so eight fill 3, 3 and 2. The set still reports the sum of its
    // documents, as the single index does.
    EXPECT_EQ(velbrin_index_shards(set.handle), 3u);
    EXPECT_EQ(velbrin_index_warning_count(one.handle), 0u);
    // Compares the version the library reports with the one in the header this test was compiled
    // against, so a mismatched pair shows up.
    EXPECT_STREQ(velbrin_scan_version(), VELBRIN_VERSION_STRING);

    // An index without sections opens without its manifest, with the
    // tool's warning.
    spit(root_ / "short" / "a.txt", prose(40, 900));
    // One short text, which gets no sections. That is what lets the index open without its
    // manifest, while bad/alone.idx in the first test is refused.
    ASSERT_TRUE(run({"build", "-q", "-o", "short/a.idx", "short/a.txt"}).exited(0));
    fs::remove(root_ / "short" / "a.idx.manifest.json");
    const Ended tool = run({"match", at("short/a.idx"), at("short/a.txt")});
    Index alone{velbrin_index_open(at("short/a.idx").c_str(), &message.text)};
    ASSERT_NE(alone.handle, nullptr) << message.str();
    ASSERT_EQ(velbrin_index_warning_count(alone.handle), 1u);
    // The tool prints the warning on its error output with its name in front; its answer on
    // standard output is not compared here.
    EXPECT_EQ("docindex: " + std::string(velbrin_index_warning(alone.handle, 0)) + "\n", tool.err);
    fs::remove_all(root_ / "short");
}

// An index named by a FIFO is read once, as its writer writes it, with the
// manifest named for it; the lines are those of the file. Were it opened a
// second time, the writer, done with the first, opens the FIFO again and
// closes it at once: that open finds nothing, a refusal, never a wait.
TEST_F(ScanApi, AnIndexIsOpenedFromAFifo) {
    const fs::path fifo = root_ / "fifo.idx";
    // mkfifo fails if the name is already taken.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    // Set once the opening call has come back, to tell the writer that no further open can follow.
    std::atomic<bool> returned{false};
    // The writer needs a thread of its own: opening a FIFO for writing waits until someone opens
    // it for reading, which the main thread does below.
    std::thread writer([&] {
        const std::string bytes = slurp(root_ / "one.idx");
        const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        // A write to a FIFO may take fewer bytes than offered, so the loop continues from what was
        // written. If the FIFO could not be opened, out is negative and nothing is written.
        for (std::size_t done = 0; out >= 0 && done < bytes.size();) {
            const ssize_t wrote = ::write(out, bytes.data() + done, bytes.size() - done);
            // With SIGPIPE ignored, a reader that has gone away shows up as a failed write and
            // ends the loop, instead of ending the process.
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (out >= 0) {
            ::close(out);
        }
        // The time limit keeps this thread from running on for good if the opening call never
        // returns.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!returned && std::chrono::steady_clock::now() < until) {
            // O_NONBLOCK makes this open fail at once when nobody is reading, so the writer never
            // blocks here. If a reader is waiting, the open succeeds, and closing it gives that
            // reader an end of file.
            const int again = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (again >= 0) {
                ::close(again);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    Options options;
    Message message;
    // The manifest has to be named: the default name would be that of the FIFO with
    // ".manifest.json" added, and no such file exists.
    ASSERT_EQ(velbrin_options_set(options.handle, "manifest", at("one.idx.manifest.json").c_str(), &message.text), 0)
        << message.str();
    Index opened{velbrin_index_open_with(fifo.c_str(), options.handle, &message.text)};
    // Set before the join, or the writer would keep trying until its five seconds are up. The
    // handle is checked only after the join, since leaving the test with the thread unjoined would
    // end the program.
    returned = true;
    writer.join();
    ASSERT_NE(opened.handle, nullptr) << message.str();
    // No warning means that the named manifest was found and used.
    EXPECT_EQ(velbrin_index_warning_count(opened.handle), 0u);
    // The tool reads the regular file the FIFO was fed from, so equal lines show that the index
    // arrived whole.
    const Ended tool = run({"match", "--json", at("one.idx"), at("q/excerpt.txt")});
    Result result{velbrin_scan_file(opened.handle, at("q/excerpt.txt").c_str(), &message.text)};
    ASSERT_NE(result.handle, nullptr) << message.str();
    EXPECT_EQ(linesOf(result.handle), tool.out);
    fs::remove(fifo);
}

}  // namespace
