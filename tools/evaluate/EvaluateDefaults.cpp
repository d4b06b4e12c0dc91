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

#include "pipeline/ContentDecoder.h"
#include "pipeline/ContentScanner.h"
#include "pipeline/InputFiles.h"
#include "pipeline/LoadedIndex.h"
#include "writer/IndexWriter.h"

namespace fs = std::filesystem;
using namespace docindex;
using namespace docindex::pipeline;

namespace {

using Text = std::vector<uint16_t>;

constexpr std::size_t kSharedPassage = 64;

struct Document {
    std::string path;
    Text text;
};

void collectTexts(const fs::path& root, std::vector<Document>& out, std::set<Digest>& digests) {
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
        if (!digests.insert(digestOfText(text)).second) {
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

using Reported = Match;

// Threshold 1: every document with a score of at least 1 percent comes back,
// and each minimum score is applied afterwards, as the library would with
// that threshold.
constexpr int kReportEverything = 1;

std::vector<int> parseList(const std::string& list) {
    std::vector<int> values;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        values.push_back(std::stoi(item));
    }
    return values;
}

struct Settings {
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
};

void addOptions(CLI::App& app, Settings& settings) {
    app.add_option("--corpus", settings.corpus, "Files or folders of registered texts")->required();
    app.add_option("--unrelated", settings.unrelated, "Files or folders of text unrelated to the corpus")->required();
    app.add_option("--windows", settings.windows, "Window lengths to try")->capture_default_str();
    app.add_option("--samplings", settings.samplings, "Samplings to try (one window in S)")->capture_default_str();
    app.add_option("--min-scores", settings.minScores, "Minimum scores to report at")->capture_default_str();
    app.add_option("--min-source", settings.minimumSource, "Least code units of a document excerpts are taken from")
        ->capture_default_str();
    app.add_option("--padding", settings.padding, "Unrelated code units before and after each excerpt")
        ->capture_default_str();
    app.add_option("--unrelated-queries", settings.unrelatedQueries, "Queries of unrelated text alone")
        ->capture_default_str();
    app.add_option("--unrelated-length", settings.unrelatedLength, "Code units per unrelated query")
        ->capture_default_str();
    app.add_option("--seed", settings.seed, "Random seed")->capture_default_str();
    app.add_flag("--diagnose", settings.diagnose, "List the documents most often reported falsely");
}

struct Corpus {
    std::vector<Document> documents;
    std::vector<Document> others;
    // All unrelated texts one after the other: queries are sliced from it.
    Text pool;
};

Corpus loadCorpus(const Settings& settings) {
    Corpus corpus;
    std::set<Digest> digests;
    for (const auto& path : settings.corpus) {
        collectTexts(path, corpus.documents, digests);
    }
    std::set<Digest> otherDigests;
    for (const auto& path : settings.unrelated) {
        collectTexts(path, corpus.others, otherDigests);
    }
    for (const auto& other : corpus.others) {
        corpus.pool.insert(corpus.pool.end(), other.text.begin(), other.text.end());
        corpus.pool.push_back('\n');
    }
    return corpus;
}

// Excerpts of 10, 30 and 60 percent of every long enough document, each
// between two slices of unrelated text; then unrelated text alone.
class QueryMaker {
public:
    QueryMaker(const Settings& settings, const Corpus& corpus)
        : settings_(settings), corpus_(corpus), random_(settings.seed) {}

    std::vector<Query> make() {
        std::vector<Query> queries;
        for (std::size_t d = 0; d < corpus_.documents.size(); ++d) {
            const Text& text = corpus_.documents[d].text;
            if (text.size() < settings_.minimumSource) {
                continue;
            }
            ++sources_;
            for (const int percent : {10, 30, 60}) {
                queries.push_back(excerpt(d, percent));
            }
        }
        for (std::size_t i = 0; i < settings_.unrelatedQueries; ++i) {
            queries.push_back({slice(settings_.unrelatedLength), -1, 0});
        }
        return queries;
    }

    std::size_t sources() const { return sources_; }

private:
    Text slice(std::size_t length) {
        std::uniform_int_distribution<std::size_t> start(0, corpus_.pool.size() - length);
        const std::size_t at = start(random_);
        return Text(corpus_.pool.begin() + static_cast<std::ptrdiff_t>(at),
                    corpus_.pool.begin() + static_cast<std::ptrdiff_t>(at + length));
    }

    Query excerpt(std::size_t d, int percent) {
        const Text& text = corpus_.documents[d].text;
        const std::size_t length = text.size() * static_cast<std::size_t>(percent) / 100;
        std::uniform_int_distribution<std::size_t> start(0, text.size() - length);
        const std::size_t at = start(random_);
        Query query{slice(settings_.padding), static_cast<int>(d), percent};
        query.text.insert(query.text.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                          text.begin() + static_cast<std::ptrdiff_t>(at + length));
        const Text after = slice(settings_.padding);
        query.text.insert(query.text.end(), after.begin(), after.end());
        return query;
    }

    const Settings& settings_;
    const Corpus& corpus_;
    std::mt19937 random_;
    std::size_t sources_ = 0;
};

// Whether a query holds a passage of a document is the same for every
// setting: worked out once, for the documents a query reports.
class Justification {
public:
    Justification(const std::vector<Query>& queries, const std::vector<Document>& documents)
        : queries_(queries), passages_(passagesOf(documents)), queryPassages_(queries.size()) {}

    bool justified(std::size_t q, uint32_t document) {
        const auto key = std::make_pair(q, document);
        const auto found = known_.find(key);
        if (found != known_.end()) {
            return found->second;
        }
        auto& hashes = queryPassages_[q];
        if (hashes.empty()) {
            hashes = passageHashes(queries_[q].text);
        }
        const bool shares = sharesPassage(hashes, passages_[document - 1]);
        known_.emplace(key, shares);
        return shares;
    }

private:
    const std::vector<Query>& queries_;
    std::vector<std::unordered_set<uint64_t>> passages_;
    std::vector<std::vector<uint64_t>> queryPassages_;
    std::map<std::pair<std::size_t, uint32_t>, bool> known_;
};

void printIntroduction(const Settings& settings, const Corpus& corpus, std::size_t sources) {
    std::size_t corpusUnits = 0;
    for (const auto& document : corpus.documents) {
        corpusUnits += document.text.size();
    }
    std::cout << "Corpus: " << corpus.documents.size() << " distinct texts (" << corpusUnits << " code units); "
              << sources << " of them of at least " << settings.minimumSource
              << " code units give excerpts of 10, 30 and "
              << "60 percent, each between two slices of " << settings.padding << " code units of unrelated text; "
              << settings.unrelatedQueries << " queries of " << settings.unrelatedLength
              << " code units of unrelated text alone (" << corpus.others.size() << " files, " << corpus.pool.size()
              << " code units).\n\n";
    std::cout << "| window | sampling | min score | found 10% | found 30% | found 60% | mean score 10/30/60 | "
                 "false on excerpts | unrelated queries with a match | index KiB |\n"
              << "|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|\n";
}

// One setting's index, built in memory, and what every query reports from it.
struct Trial {
    int window;
    int sampling;
    IndexWriter writer;
    std::size_t indexBytes = 0;
    std::vector<std::vector<Reported>> results;
};

Trial runTrial(int window, int sampling, const std::vector<Document>& documents, const std::vector<Query>& queries) {
    IndexSettings settings;
    settings.windowLength = static_cast<uint16_t>(window);
    settings.selectionThreshold = thresholdForSampling(sampling);
    Trial trial{window, sampling, IndexWriter(settings), 0, {}};
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const Text& text = documents[d].text;
        trial.writer.addText(static_cast<uint32_t>(d + 1), static_cast<uint32_t>(2 * text.size()), text.data(),
                             text.size());
    }
    std::stringstream bytes;
    trial.writer.write(bytes);
    trial.indexBytes = bytes.str().size();
    const LoadedIndex index = LoadedIndex::load(bytes);
    trial.results.reserve(queries.size());
    for (const auto& query : queries) {
        trial.results.push_back(index.matchPartially(query.text, kReportEverything));
    }
    return trial;
}

// How one minimum score fares over every query of a trial.
struct Tally {
    std::map<int, std::size_t> found;
    std::map<int, std::size_t> asked;
    std::map<int, double> scoreSum;
    std::size_t falseOnExcerpts = 0;
    std::map<uint32_t, std::size_t> falseByDocument;
    std::size_t unrelatedHit = 0;

    std::string share(int percent) const {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1)
             << (asked.count(percent) ? 100.0 * static_cast<double>(found.at(percent)) /
                                            static_cast<double>(asked.at(percent))
                                      : 0.0)
             << "%";
        return text.str();
    }
    std::string mean(int percent) const {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1)
             << (asked.count(percent) ? scoreSum.at(percent) / static_cast<double>(asked.at(percent)) : 0.0);
        return text.str();
    }
};

Tally tallyTrial(const Trial& trial, int minScore, const std::vector<Query>& queries, Justification& justification,
                 bool diagnose) {
    Tally tally;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const Query& query = queries[q];
        const auto source = static_cast<uint32_t>(query.source + 1);
        bool hit = false;
        bool anyUnrelated = false;
        int sourceScore = 0;
        for (const auto& reported : trial.results[q]) {
            if (query.source >= 0 && reported.document == source) {
                sourceScore = reported.score;
            }
            if (reported.score < minScore) {
                continue;
            }
            if (query.source >= 0 && reported.document == source) {
                hit = true;
            } else if (query.source < 0) {
                anyUnrelated = true;
            } else if (!justification.justified(q, reported.document)) {
                ++tally.falseOnExcerpts;
                if (diagnose) {
                    ++tally.falseByDocument[reported.document];
                }
            }
        }
        if (query.source >= 0) {
            ++tally.asked[query.percent];
            tally.found[query.percent] += hit ? 1 : 0;
            tally.scoreSum[query.percent] += sourceScore;
        } else if (anyUnrelated) {
            ++tally.unrelatedHit;
        }
    }
    return tally;
}

void printRow(const Trial& trial, int minScore, const Tally& tally, std::size_t unrelatedQueries) {
    std::cout << "| " << trial.window << " | 1/" << trial.sampling << " | " << minScore << " | " << tally.share(10)
              << " | " << tally.share(30) << " | " << tally.share(60) << " | " << tally.mean(10) << " / "
              << tally.mean(30) << " / " << tally.mean(60) << " | " << tally.falseOnExcerpts << " | "
              << tally.unrelatedHit << " / " << unrelatedQueries << " | " << trial.indexBytes / 1024 << " |\n";
    std::cout.flush();
}

void printWorst(const Trial& trial, const Tally& tally, const std::vector<Document>& documents) {
    std::vector<std::pair<std::size_t, uint32_t>> worst;
    for (const auto& [document, count] : tally.falseByDocument) {
        worst.emplace_back(count, document);
    }
    std::sort(worst.rbegin(), worst.rend());
    for (std::size_t i = 0; i < worst.size() && i < 15; ++i) {
        const auto& written = trial.writer.documents()[worst[i].second - 1];
        const Document& document = documents[worst[i].second - 1];
        std::cerr << "  false " << worst[i].first << "x: " << document.path << " (" << document.text.size()
                  << " units, " << written.fingerprints.size() << " fingerprints)\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Measure docindex settings on a corpus of texts."};
    Settings settings;
    addOptions(app, settings);
    CLI11_PARSE(app, argc, argv);

    const Corpus corpus = loadCorpus(settings);
    if (corpus.documents.empty() || corpus.pool.size() < 2 * settings.padding + settings.unrelatedLength) {
        std::cerr << "evaluate-defaults: not enough text in the corpus or the unrelated texts\n";
        return 2;
    }
    QueryMaker maker(settings, corpus);
    const std::vector<Query> queries = maker.make();
    Justification justification(queries, corpus.documents);
    printIntroduction(settings, corpus, maker.sources());

    try {
        for (const int window : parseList(settings.windows)) {
            for (const int sampling : parseList(settings.samplings)) {
                const Trial trial = runTrial(window, sampling, corpus.documents, queries);
                for (const int minScore : parseList(settings.minScores)) {
                    const Tally tally = tallyTrial(trial, minScore, queries, justification, settings.diagnose);
                    printRow(trial, minScore, tally, settings.unrelatedQueries);
                    if (settings.diagnose) {
                        printWorst(trial, tally, corpus.documents);
                    }
                }
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "evaluate-defaults: " << error.what() << '\n';
        return 2;
    }
    return 0;
}
