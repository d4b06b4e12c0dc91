// The corpora and queries the shard tests match: documents that compete for
// the same inputs, written to a folder, and the queries and options that make
// shards compete (equal scores, a binary matched by its whole bytes and by its
// first bytes), with what a scan answers for them in full.
#ifndef VELBRIN_TESTS_PIPELINE_SHARD_CORPUS_H
#define VELBRIN_TESTS_PIPELINE_SHARD_CORPUS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "scan/IndexSet.h"
#include "scan/MatchReport.h"
#include "build/Registration.h"

namespace shard_corpus {

namespace fs = std::filesystem;
using namespace docindex::pipeline;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spit(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Folder {
public:
    explicit Folder(const std::string& name)
        : root_(fs::temp_directory_path() / ("velbrin-shards-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Folder() { fs::remove_all(root_); }
    fs::path operator/(const std::string& name) const { return root_ / name; }

private:
    fs::path root_;
};

// A corpus where documents compete: prose of varied lengths from one
// vocabulary (so that short common runs recur), a few passages that several
// documents share, long texts registered as sections, a content under two
// paths, and binaries, one of which starts with another.
struct Corpus {
    std::vector<std::string> texts;
    std::vector<std::string> passages;
    std::string prefixBinary;  // registered, and the first bytes of longBinary
    std::string longBinary;    // registered too
};

inline Corpus writeCorpus(const fs::path& folder, unsigned seed) {
    std::mt19937 random(seed);
    const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 600; ++i) {
        std::string word;
        for (std::size_t k = 0, n = 2 + below(7); k < n; ++k) {
            word += static_cast<char>('a' + below(26));
        }
        vocabulary.push_back(word);
    }
    const auto prose = [&](std::size_t length) {
        std::string text;
        while (text.size() < length) {
            text += vocabulary[below(vocabulary.size())];
            text += below(12) == 0 ? ".\n" : " ";
        }
        return text;
    };
    Corpus corpus;
    for (int i = 0; i < 5; ++i) {
        corpus.passages.push_back(prose(300 + below(600)));
    }
    for (int i = 0; i < 36; ++i) {
        const std::size_t kind = below(10);
        const std::size_t length = kind < 3 ? 150 + below(1500) : kind < 8 ? 1500 + below(7000) : 15000 + below(45000);
        std::string text = prose(length);
        for (std::size_t p = below(3); p > 0; --p) {
            text.insert(below(text.size()), " " + corpus.passages[below(corpus.passages.size())] + " ");
        }
        corpus.texts.push_back(text);
        spit(folder / ("doc" + std::to_string(100 + i) + ".txt"), text);
    }
    // The same content under another path: one document with two paths.
    spit(folder / "zz-copy.txt", corpus.texts[4]);
    for (int i = 0; i < 3; ++i) {
        std::string bytes(200 + below(3000), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(below(256));
        }
        bytes[1] = '\0';
        spit(folder / ("blob" + std::to_string(i) + ".bin"), bytes);
        corpus.prefixBinary = bytes;
    }
    corpus.longBinary = corpus.prefixBinary + std::string(500, '\x01') + std::string("\0tail", 5);
    spit(folder / "zzz-long.bin", corpus.longBinary);
    return corpus;
}

struct Query {
    std::string bytes;
    // Queries of a group share their options.
    std::size_t group = 0;
    ScanOptions options;
};

// Least scores with many credited records and with few, where lies what
// matched, and the digest of a binary's first bytes.
inline ScanOptions optionsOfGroup(std::size_t group, int64_t binaryLimit) {
    ScanOptions options;
    options.minScore = group == 0 ? 1 : group == 3 ? 40 : 5;
    options.explain = group == 0 || group == 2;
    if (group <= 1) {
        options.binaryLimit = binaryLimit;
    }
    return options;
}

inline std::vector<Query> queriesOf(const Corpus& corpus, unsigned seed) {
    std::mt19937 random(seed);
    const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto excerpt = [&](std::size_t length) {
        const std::string& text = corpus.texts[below(corpus.texts.size())];
        const std::size_t n = std::min(length, text.size());
        return text.substr(below(text.size() - n + 1), n);
    };
    std::vector<std::string> contents;
    for (int i = 0; i < 6; ++i) {
        contents.push_back(corpus.texts[below(corpus.texts.size())]);
    }
    for (int i = 0; i < 14; ++i) {
        contents.push_back(excerpt(100 + below(6000)));
    }
    for (int i = 0; i < 8; ++i) {
        contents.push_back(excerpt(500 + below(3000)) + " unrelated words here " + excerpt(500 + below(3000)) + " " +
                           corpus.passages[below(corpus.passages.size())] + excerpt(300));
    }
    // A passage alone: every document holding it competes, with equal scores.
    for (const std::string& passage : corpus.passages) {
        contents.push_back(passage);
    }
    // Another case and spacing: found through the normalisation.
    std::string shouted = excerpt(2500);
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](char c) {
        return c == ' ' ? '\t' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    contents.push_back(shouted);
    contents.push_back(corpus.prefixBinary);
    // Its whole digest is one document's, its first bytes another's.
    contents.push_back(corpus.longBinary);
    contents.push_back("nothing registered says this");

    std::vector<Query> queries;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        Query query;
        query.bytes = contents[i];
        // The binaries are looked up by their first bytes too.
        query.group = i + 3 >= contents.size() ? i % 2 : i % 4;
        query.options = optionsOfGroup(query.group, static_cast<int64_t>(corpus.prefixBinary.size()));
        queries.push_back(query);
    }
    return queries;
}

// What a scan gives, in full: the records as the library ordered them, and
// the report as every front end shows it.
struct Answer {
    std::vector<Match> exact;
    std::vector<Match> partial;
    std::string shown;
};

inline std::vector<Answer> answersOf(const IndexSet& index, const std::vector<Query>& queries) {
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Query& query = queries[i];
        index.scanContent("q" + std::to_string(i), reinterpret_cast<const unsigned char*>(query.bytes.data()),
                          query.bytes.size(), query.options, 0,
                          [&](const std::string&, const ScanResult& result, const MatchReport& report) {
                              answers.push_back({result.exact, result.partial, reportJson(result, report).dump()});
                          });
    }
    return answers;
}

inline void expectSameAnswers(const std::vector<Answer>& expected, const std::vector<Answer>& got) {
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("query " + std::to_string(i));
        EXPECT_EQ(expected[i].exact, got[i].exact);
        EXPECT_EQ(expected[i].partial, got[i].partial);
        EXPECT_EQ(expected[i].shown, got[i].shown);
    }
}

struct NullObserver : BuildObserver {};

inline BuildSummary build(const fs::path& corpus, const fs::path& output, const std::string& saltFile,
                          std::size_t shardDocuments = 0, uint64_t shardBytes = 0) {
    BuildOptions options;
    options.output = output.string();
    options.paths = {corpus.string()};
    options.saltFile = saltFile;
    options.shardDocuments = shardDocuments;
    options.shardBytes = shardBytes;
    NullObserver observer;
    return buildIndex(options, observer);
}

}  // namespace shard_corpus

#endif
