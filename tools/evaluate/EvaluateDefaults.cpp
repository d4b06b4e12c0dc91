// Indexes a corpus with each window length and sampling asked for, queries
// excerpts of its documents embedded in unrelated text and unrelated text
// alone, and prints, as a Markdown table, how often each setting finds the
// excerpt's document and how often it reports a document it should not.
//
// A document reported for an excerpt of another document is not counted as
// a false match when the query really holds a passage of it (at least
// kSharedPassage characters in common, ignoring case and line wrapping):
// licence texts copy whole sentences and paragraphs from each other, and
// finding those is right.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <CLI/CLI.hpp>

#include "ContentDecoder.h"
#include "FileReading.h"
#include "VelbrinDynLib.h"
#include "matching/TextDigest.h"
#include "writer/IndexWriter.h"

namespace fs = std::filesystem;
using namespace docindex;
using namespace docindex::cli;

namespace {

using Text = std::vector<uint16_t>;

constexpr std::size_t kSharedPassage = 64;

struct Document {
    std::string path;
    Text text;
};

void collectTexts(const fs::path& root, std::vector<Document>& out, std::set<std::vector<unsigned char>>& digests) {
    std::vector<fs::path> files;
    if (fs::is_regular_file(root)) {
        files.push_back(root);
    } else if (fs::is_directory(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<unsigned char> bytes;
    for (const auto& file : files) {
        if (!readWholeFile(file.string(), bytes).empty()) {
            continue;
        }
        Text text;
        if (decodeContent(bytes.data(), bytes.size(), text) == Encoding::Binary || text.empty()) {
            continue;
        }
        // Identical texts (a link and its target, one licence in two
        // packages) are one document.
        if (!digests.insert(md5OfText(text.data(), text.size())).second) {
            continue;
        }
        out.push_back({file.string(), std::move(text)});
    }
}

// Licence texts wrap and capitalise the same sentences differently, so
// passages are compared with case folded and each run of white space taken
// as one space.
Text normalised(const Text& text) {
    Text out;
    out.reserve(text.size());
    bool space = false;
    for (const uint16_t unit : text) {
        const bool white = unit == ' ' || unit == '\t' || unit == '\n' || unit == '\r' || unit == '\f';
        if (white) {
            space = true;
            continue;
        }
        if (space && !out.empty()) {
            out.push_back(' ');
        }
        space = false;
        out.push_back(unit >= 'A' && unit <= 'Z' ? static_cast<uint16_t>(unit + 32) : unit);
    }
    return out;
}

// The hash of every kSharedPassage-unit passage of a text, rolled.
std::vector<uint64_t> passageHashes(const Text& raw) {
    const Text text = normalised(raw);
    std::vector<uint64_t> hashes;
    if (text.size() < kSharedPassage) {
        return hashes;
    }
    constexpr uint64_t base = 1000003;
    uint64_t top = 1;
    for (std::size_t i = 1; i < kSharedPassage; ++i) {
        top *= base;
    }
    uint64_t hash = 0;
    for (std::size_t i = 0; i < kSharedPassage; ++i) {
        hash = hash * base + text[i] + 1;
    }
    hashes.push_back(hash);
    for (std::size_t i = kSharedPassage; i < text.size(); ++i) {
        hash = (hash - (text[i - kSharedPassage] + 1ull) * top) * base + text[i] + 1;
        hashes.push_back(hash);
    }
    return hashes;
}

std::vector<std::unordered_set<uint64_t>> passagesOf(const std::vector<Document>& documents) {
    std::vector<std::unordered_set<uint64_t>> passages(documents.size());
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const auto hashes = passageHashes(documents[d].text);
        passages[d].insert(hashes.begin(), hashes.end());
    }
    return passages;
}

bool sharesPassage(const std::vector<uint64_t>& query, const std::unordered_set<uint64_t>& passages) {
    for (const uint64_t hash : query) {
        if (passages.count(hash) != 0) {
            return true;
        }
    }
    return false;
}

struct Query {
    Text text;
    int source;  // the document an excerpt comes from; -1 for unrelated text
    int percent; // 10, 30, 60, or 0 for unrelated text
};

struct Reported {
    uint32_t document;
    int score;
};

std::vector<Reported> partialMatches(DocIndexImpl* handle, const Text& text) {
    std::vector<Reported> reported;
    // Threshold 1: every document with a score of at least 1 percent comes
    // back, and each minimum score is applied afterwards, as the library
    // would with that threshold.
    DocumentConditionViolation* record =
        findPartialDocMatches(handle, text.data(), static_cast<uint32_t>(text.size()), 1);
    if (record != nullptr) {
        for (int32_t i = 0; i < record->count; ++i) {
            reported.push_back({record->matches[i].documentNumber, record->matches[i].score});
        }
        DestroyDocumentConditionViolation_C(record);
    }
    return reported;
}

std::vector<int> parseList(const std::string& list) {
    std::vector<int> values;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        values.push_back(std::stoi(item));
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Measure docindex settings on a corpus of texts."};
    std::vector<std::string> corpus;
    std::vector<std::string> unrelated;
    std::string windows = "16,24,32,48,64";
    std::string samplings = "4,8,16,32";
    std::string minScores = "3,5,10";
    std::size_t minimumSource = 2000;
    std::size_t padding = 3000;
    std::size_t unrelatedQueries = 400;
    std::size_t unrelatedLength = 6000;
    unsigned seed = 1;
    bool diagnose = false;
    app.add_option("--corpus", corpus, "Files or folders of registered texts")->required();
    app.add_option("--unrelated", unrelated, "Files or folders of text unrelated to the corpus")->required();
    app.add_option("--windows", windows, "Window lengths to try")->capture_default_str();
    app.add_option("--samplings", samplings, "Samplings to try (one window in S)")->capture_default_str();
    app.add_option("--min-scores", minScores, "Minimum scores to report at")->capture_default_str();
    app.add_option("--min-source", minimumSource, "Least code units of a document excerpts are taken from")
        ->capture_default_str();
    app.add_option("--padding", padding, "Unrelated code units before and after each excerpt")->capture_default_str();
    app.add_option("--unrelated-queries", unrelatedQueries, "Queries of unrelated text alone")->capture_default_str();
    app.add_option("--unrelated-length", unrelatedLength, "Code units per unrelated query")->capture_default_str();
    app.add_option("--seed", seed, "Random seed")->capture_default_str();
    app.add_flag("--diagnose", diagnose, "List the documents most often reported falsely");
    CLI11_PARSE(app, argc, argv);

    std::vector<Document> documents;
    std::set<std::vector<unsigned char>> digests;
    for (const auto& path : corpus) {
        collectTexts(path, documents, digests);
    }
    std::vector<Document> others;
    std::set<std::vector<unsigned char>> otherDigests;
    for (const auto& path : unrelated) {
        collectTexts(path, others, otherDigests);
    }
    Text pool;
    for (const auto& other : others) {
        pool.insert(pool.end(), other.text.begin(), other.text.end());
        pool.push_back('\n');
    }
    if (documents.empty() || pool.size() < 2 * padding + unrelatedLength) {
        std::cerr << "evaluate-defaults: not enough text in the corpus or the unrelated texts\n";
        return 2;
    }
    const auto passages = passagesOf(documents);

    std::mt19937 random(seed);
    auto slice = [&](std::size_t length) {
        std::uniform_int_distribution<std::size_t> start(0, pool.size() - length);
        const std::size_t at = start(random);
        return Text(pool.begin() + static_cast<std::ptrdiff_t>(at),
                    pool.begin() + static_cast<std::ptrdiff_t>(at + length));
    };
    std::vector<Query> queries;
    std::size_t sources = 0;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const Text& text = documents[d].text;
        if (text.size() < minimumSource) {
            continue;
        }
        ++sources;
        for (const int percent : {10, 30, 60}) {
            const std::size_t length = text.size() * static_cast<std::size_t>(percent) / 100;
            std::uniform_int_distribution<std::size_t> start(0, text.size() - length);
            const std::size_t at = start(random);
            Query query{slice(padding), static_cast<int>(d), percent};
            query.text.insert(query.text.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                              text.begin() + static_cast<std::ptrdiff_t>(at + length));
            const Text after = slice(padding);
            query.text.insert(query.text.end(), after.begin(), after.end());
            queries.push_back(std::move(query));
        }
    }
    for (std::size_t i = 0; i < unrelatedQueries; ++i) {
        queries.push_back({slice(unrelatedLength), -1, 0});
    }
    // Whether each query holds a passage of each document is the same for
    // every setting: worked out once, for the documents a query reports.
    std::map<std::pair<std::size_t, uint32_t>, bool> justified;
    std::vector<std::vector<uint64_t>> queryPassages(queries.size());
    auto isJustified = [&](std::size_t q, uint32_t document) {
        const auto key = std::make_pair(q, document);
        const auto found = justified.find(key);
        if (found != justified.end()) {
            return found->second;
        }
        auto& hashes = queryPassages[q];
        if (hashes.empty()) {
            hashes = passageHashes(queries[q].text);
        }
        const bool shares = sharesPassage(hashes, passages[document - 1]);
        justified.emplace(key, shares);
        return shares;
    };

    std::size_t corpusUnits = 0;
    for (const auto& document : documents) {
        corpusUnits += document.text.size();
    }
    std::cout << "Corpus: " << documents.size() << " distinct texts (" << corpusUnits << " code units); "
              << sources << " of them of at least " << minimumSource << " code units give excerpts of 10, 30 and "
              << "60 percent, each between two slices of " << padding << " code units of unrelated text; "
              << unrelatedQueries << " queries of " << unrelatedLength << " code units of unrelated text alone ("
              << others.size() << " files, " << pool.size() << " code units).\n\n";
    std::cout << "| window | sampling | min score | found 10% | found 30% | found 60% | mean score 10/30/60 | "
                 "false on excerpts | unrelated queries with a match | index KiB |\n"
              << "|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|\n";

    for (const int window : parseList(windows)) {
        for (const int sampling : parseList(samplings)) {
            IndexSettings settings;
            settings.windowLength = static_cast<uint16_t>(window);
            settings.selectionThreshold = thresholdForSampling(sampling);
            IndexWriter writer(settings);
            for (std::size_t d = 0; d < documents.size(); ++d) {
                const Text& text = documents[d].text;
                writer.addText(static_cast<uint32_t>(d + 1), static_cast<uint32_t>(2 * text.size()), text.data(),
                               text.size());
            }
            std::stringstream bytes;
            writer.write(bytes);
            const std::size_t indexBytes = bytes.str().size();
            int32_t status = 0;
            DocIndexImpl* handle = CreateDocIndexImplFromStream(0, &bytes, &status);
            if (handle == nullptr) {
                std::cerr << "evaluate-defaults: the written index did not load (status " << status << ")\n";
                return 2;
            }
            std::vector<std::vector<Reported>> results;
            results.reserve(queries.size());
            for (const auto& query : queries) {
                results.push_back(partialMatches(handle, query.text));
            }
            DestroyDocIndexImpl(&handle);

            for (const int minScore : parseList(minScores)) {
                std::map<int, std::size_t> found;
                std::map<int, std::size_t> asked;
                std::map<int, double> scoreSum;
                std::size_t falseOnExcerpts = 0;
                std::map<uint32_t, std::size_t> falseByDocument;
                std::size_t unrelatedHit = 0;
                for (std::size_t q = 0; q < queries.size(); ++q) {
                    const Query& query = queries[q];
                    bool hit = false;
                    bool anyUnrelated = false;
                    int sourceScore = 0;
                    for (const auto& reported : results[q]) {
                        if (query.source >= 0 && reported.document == static_cast<uint32_t>(query.source + 1)) {
                            sourceScore = reported.score;
                        }
                        if (reported.score < minScore) {
                            continue;
                        }
                        if (query.source >= 0 && reported.document == static_cast<uint32_t>(query.source + 1)) {
                            hit = true;
                        } else if (query.source < 0) {
                            anyUnrelated = true;
                        } else if (!isJustified(q, reported.document)) {
                            ++falseOnExcerpts;
                            if (diagnose) {
                                ++falseByDocument[reported.document];
                            }
                        }
                    }
                    if (query.source >= 0) {
                        ++asked[query.percent];
                        found[query.percent] += hit ? 1 : 0;
                        scoreSum[query.percent] += sourceScore;
                    } else if (anyUnrelated) {
                        ++unrelatedHit;
                    }
                }
                auto share = [&](int percent) {
                    std::ostringstream text;
                    text << std::fixed << std::setprecision(1)
                         << (asked[percent] ? 100.0 * static_cast<double>(found[percent]) /
                                                  static_cast<double>(asked[percent])
                                            : 0.0)
                         << "%";
                    return text.str();
                };
                auto mean = [&](int percent) {
                    std::ostringstream text;
                    text << std::fixed << std::setprecision(1)
                         << (asked[percent] ? scoreSum[percent] / static_cast<double>(asked[percent]) : 0.0);
                    return text.str();
                };
                std::cout << "| " << window << " | 1/" << sampling << " | " << minScore << " | " << share(10)
                          << " | " << share(30) << " | " << share(60) << " | " << mean(10) << " / " << mean(30)
                          << " / " << mean(60) << " | " << falseOnExcerpts << " | " << unrelatedHit << " / "
                          << unrelatedQueries << " | " << indexBytes / 1024 << " |\n";
                std::cout.flush();
                if (diagnose) {
                    std::vector<std::pair<std::size_t, uint32_t>> worst;
                    for (const auto& [document, count] : falseByDocument) {
                        worst.emplace_back(count, document);
                    }
                    std::sort(worst.rbegin(), worst.rend());
                    for (std::size_t i = 0; i < worst.size() && i < 15; ++i) {
                        const auto& written = writer.documents()[worst[i].second - 1];
                        std::cerr << "  false " << worst[i].first << "x: " << documents[worst[i].second - 1].path
                                  << " (" << documents[worst[i].second - 1].text.size() << " units, "
                                  << written.fingerprints.size() << " fingerprints)\n";
                    }
                }
            }
        }
    }
    return 0;
}
