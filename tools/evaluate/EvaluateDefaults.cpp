// Registers a corpus with each window length and sampling asked for, the way
// `docindex build` does (normalisation, sections), queries excerpts of its
// documents embedded in unrelated text and unrelated text alone the way
// `docindex match` does, and prints, as a Markdown table, how often each
// setting finds the excerpt's document and how often it reports a document
// it should not.
//
// A document reported for an excerpt of another document is not counted as
// a false match when the query really holds a passage of it (see
// Justification in Evaluation.h): licence texts copy whole sentences and
// paragraphs from each other, and finding those is right.
#include <algorithm>
#include <atomic>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Evaluation.h"
#include "base/Processors.h"
#include "base/RunParts.h"

using namespace docindex;
using namespace docindex::evaluation;

namespace {

// A query's place in the vector is its identity: the trials' results and the Justification cache
// are both looked up by that index. The list must therefore keep its order and its contents once
// the first trial has run.
struct Query {
    Text text;
    Bytes content;  // the text as UTF-8, what the scanner is fed
    int source;     // the corpus place of the document an excerpt comes from; -1 for unrelated text
    int percent;    // 10, 30, 60, or 0 for unrelated text
};

// The initial values double as the option defaults. The three lists stay strings until parseList
// splits them, the window lengths and samplings in runTrials, the minimum scores only in main
// after the trials.
struct Settings {
    std::vector<std::string> corpus;
    std::vector<std::string> unrelated;
    std::string windows = "16,24,32,48,64";
    std::string samplings = "4,8,16,32";
    std::string minScores = "3,5,8,10";
    pipeline::Normalization normalization = pipeline::kDefaultNormalization;
    std::size_t minimumSource = 2000;
    std::size_t padding = 3000;
    std::size_t unrelatedQueries = 400;
    std::size_t unrelatedLength = 6000;
    unsigned seed = 1;
    unsigned jobs = 0;
    bool diagnose = false;
};

// Options are bound to the fields by reference, so the settings object must outlive the parse.
// capture_default_str copies the value a field holds at this moment into the help text, which is
// why the defaults must already be set.
void addOptions(CLI::App& app, Settings& settings) {
    app.add_option("--corpus", settings.corpus, "Files or folders of registered texts")->required();
    app.add_option("--unrelated", settings.unrelated, "Files or folders of text unrelated to the corpus")->required();
    app.add_option("--windows", settings.windows, "Window lengths to try")->capture_default_str();
    app.add_option("--samplings", settings.samplings, "Samplings to try (one window in S)")->capture_default_str();
    app.add_option("--min-scores", settings.minScores, "Minimum scores to report at")->capture_default_str();
    app.add_option_function<std::string>(
           "--normalize",
           [&settings](const std::string& name) {
               settings.normalization = pipeline::normalizationNamed(name).value_or(settings.normalization);
           },
           "How texts are normalised before fingerprinting: nfkc-cf-v1 or none (default nfkc-cf-v1)")
        ->check([](const std::string& name) {
            // CLI11 reads an empty string from a check as acceptance and a non-empty one as the
            // error to show.
            return pipeline::normalizationNamed(name) ? std::string() : "unknown normalization \"" + name + "\"";
        });
    app.add_option("--min-source", settings.minimumSource, "Least code units of a document excerpts are taken from")
        ->capture_default_str();
    app.add_option("--padding", settings.padding, "Unrelated code units before and after each excerpt")
        ->capture_default_str();
    app.add_option("--unrelated-queries", settings.unrelatedQueries, "Queries of unrelated text alone")
        ->capture_default_str();
    app.add_option("--unrelated-length", settings.unrelatedLength, "Code units per unrelated query")
        ->capture_default_str();
    app.add_option("--seed", settings.seed, "Random seed")->capture_default_str();
    app.add_option("--jobs", settings.jobs, "Settings measured at once (0: one per processor)")->capture_default_str();
    app.add_flag("--diagnose", settings.diagnose, "List the documents most often reported falsely");
}

// Excerpts of 10, 30 and 60 percent of every long enough document, each
// between two slices of unrelated text; then unrelated text alone.
class QueryMaker {
public:
    // Keeps references to both arguments, so they must outlive the maker. The seed fixes the whole
    // sequence of draws, and with it the queries, for a given corpus and standard library.
    QueryMaker(const Settings& settings, const Corpus& corpus)
        : settings_(settings), corpus_(corpus), random_(settings.seed) {}

    // Meant to be called once per maker: a second call would go on from the current random state,
    // give other queries and add to the source count again. Documents below the minimum length
    // give no excerpts but are still registered, so they can still be reported falsely.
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
            queries.push_back({slice(settings_.unrelatedLength), {}, -1, 0});
        }
        // The UTF-8 form is made only when every text is complete, so the scanner and the
        // justification check work from the same code units.
        for (Query& query : queries) {
            query.content = toUtf8(query.text);
        }
        return queries;
    }

    // Zero until make() has run.
    std::size_t sources() const { return sources_; }

private:
    // Needs length <= pool size, or the unsigned subtraction wraps. The size check in main covers
    // both lengths used here. Both ends of the distribution are included: with a pool of 10000
    // units and a length of 3000, the start lies in 0 to 7000, and 7000 gives the last 3000 units.
    Text slice(std::size_t length) {
        std::uniform_int_distribution<std::size_t> start(0, corpus_.pool.size() - length);
        const std::size_t at = start(random_);
        return Text(corpus_.pool.begin() + static_cast<std::ptrdiff_t>(at),
                    corpus_.pool.begin() + static_cast<std::ptrdiff_t>(at + length));
    }

    // The length is rounded down. A document of 2000 units at 10 percent gives 200 units starting
    // anywhere from 0 to 1800, and with the default padding a query of 3000 + 200 + 3000 = 6200
    // units.
    Query excerpt(std::size_t d, int percent) {
        const Text& text = corpus_.documents[d].text;
        const std::size_t length = text.size() * static_cast<std::size_t>(percent) / 100;
        std::uniform_int_distribution<std::size_t> start(0, text.size() - length);
        const std::size_t at = start(random_);
        // The draws come in a fixed order: excerpt start, slice before, slice after. Reordering
        // them changes every later query for the same seed.
        Query query{slice(settings_.padding), {}, static_cast<int>(d), percent};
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

// The source count must be read after the queries are made. The text ends with a blank line and
// the table head, so the rows have to follow with nothing else printed in between.
void printIntroduction(const Settings& settings, const Corpus& corpus, std::size_t sources) {
    std::size_t corpusUnits = 0;
    for (const auto& document : corpus.documents) {
        corpusUnits += document.text.size();
    }
    std::cout << "Corpus: " << corpus.documents.size() << " distinct texts (" << corpusUnits << " code units), "
              << "normalised as " << pipeline::normalizationName(settings.normalization) << "; " << sources
              << " of them of at least " << settings.minimumSource << " code units give excerpts of 10, 30 and "
              << "60 percent, each between two slices of " << settings.padding << " code units of unrelated text; "
              << settings.unrelatedQueries << " queries of " << settings.unrelatedLength
              << " code units of unrelated text alone (" << corpus.others.size() << " files, " << corpus.pool.size()
              << " code units).\n\n";
    std::cout << "| window | sampling | min score | found 10% | found 30% | found 60% | mean score 10/30/60 | "
                 "false on excerpts | unrelated queries with a match | index KiB |\n"
              << "|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|\n";
}

// One setting's profile, registered in memory, and what every query reports
// from it.
struct Trial {
    int window = 0;
    int sampling = 0;
    std::size_t indexBytes = 0;
    std::vector<std::size_t> records;  // per document: 1, or its number of sections
    // results[q] belongs to queries[q] and holds scores down to 1. The minimum scores are applied
    // afterwards by tallyTrial, so one trial serves them all.
    std::vector<std::vector<Scored>> results;
};

// Runs on several threads at once, sharing the documents and queries read-only. The profile lives
// only as long as this call; what outlasts it are the sizes, record counts and scores copied into
// the trial.
Trial runTrial(int window, int sampling, pipeline::Normalization normalization, const std::vector<Document>& documents,
               const std::vector<Query>& queries) {
    ProfileSettings settings;
    settings.window = static_cast<unsigned>(window);
    settings.sampling = sampling;
    settings.normalization = normalization;
    const Profile profile(settings, documents);
    Trial trial;
    trial.window = window;
    trial.sampling = sampling;
    trial.indexBytes = profile.indexBytes();
    for (std::size_t d = 0; d < documents.size(); ++d) {
        trial.records.push_back(profile.recordsOf(d));
    }
    trial.results.reserve(queries.size());
    for (const auto& query : queries) {
        trial.results.push_back(profile.scan(query.content));
    }
    return trial;
}

// Every (window, sampling) pair, measured on `jobs` threads at once; the
// trials come back in the order asked for.
std::vector<Trial> runTrials(const Settings& settings, const std::vector<Document>& documents,
                             const std::vector<Query>& queries) {
    // Windows vary slowest. With the defaults there are 5 x 4 = 20 pairs, and place 5 is window 24
    // with sampling 8. The table rows follow this order.
    std::vector<std::pair<int, int>> asked;
    for (const int window : parseList(settings.windows)) {
        for (const int sampling : parseList(settings.samplings)) {
            asked.emplace_back(window, sampling);
        }
    }
    // One slot per pair, sized before any thread starts. A worker writes only to the slots it has
    // claimed and the vectors never grow, so the writes need no lock.
    std::vector<Trial> trials(asked.size());
    std::vector<std::string> errors(asked.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each place to exactly one worker. A worker stops when it
        // draws a place past the end, so the counter may finish above the number of pairs.
        for (std::size_t i = next++; i < asked.size(); i = next++) {
            // A failure is noted in the pair's own slot and the worker goes on to the next pair;
            // the error is thrown again once the workers are done.
            try {
                trials[i] = runTrial(asked[i].first, asked[i].second, settings.normalization, documents, queries);
            } catch (const std::exception& error) {
                errors[i] = error.what();
            }
        }
    };
    // More threads than pairs would find nothing to claim.
    const std::size_t jobs = std::min(docindex::threadsFor(settings.jobs), asked.size());
    // The part number is ignored because work is shared out through the counter: a thread that
    // drew a quick pair simply takes another.
    docindex::runParts(jobs, [&](std::size_t) { work(); });
    // Throws the first error in the order of the pairs, not the first in time. A single failed
    // pair discards all the trials.
    for (const auto& error : errors) {
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
    }
    return trials;
}

// How one minimum score fares over every query of a trial.
struct Tally {
    // These three maps are keyed by excerpt percentage and filled together, once per excerpt
    // query, so a percentage present in asked is present in the other two as well.
    std::map<int, std::size_t> found;
    std::map<int, std::size_t> asked;
    std::map<int, double> scoreSum;
    std::size_t falseOnExcerpts = 0;
    // Filled only with diagnose, whereas falseOnExcerpts is always counted.
    std::map<std::size_t, std::size_t> falseByDocument;
    // Of those, the reports that came through a long document's last section.
    std::map<std::size_t, std::size_t> falseThroughLastSection;
    // And those through any other section of a long document.
    std::size_t falseThroughOtherSection = 0;
    std::size_t unrelatedHit = 0;
    // With diagnose: the documents reported for unrelated text, and of those
    // reports the ones through a last section.
    std::map<std::size_t, std::size_t> unrelatedByDocument;
    std::map<std::size_t, std::size_t> unrelatedThroughLastSection;

    // A percentage that was never asked, as when no document is long enough, prints as 0.0% and
    // does not divide by zero.
    std::string share(int percent) const {
        return asked.count(percent) ? percentOf(found.count(percent) ? found.at(percent) : 0, asked.at(percent))
                                    : percentOf(0, 0);
    }
    // The mean runs over all excerpts asked, a missed document counting as 0, and includes scores
    // below the minimum. Scores of 12, 4 and 0 give 16 / 3 = 5.3 whatever the minimum score, so
    // this column repeats across the rows of one trial.
    std::string mean(int percent) const {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1)
             << (asked.count(percent) ? scoreSum.at(percent) / static_cast<double>(asked.at(percent)) : 0.0);
        return text.str();
    }
};

// Sections count from 0, so section 3 of 4 is the last. A document without sections fails the
// first test, and an unset section of -1 gives 0, which cannot equal a count above 1.
bool throughLastSection(const Scored& reported) {
    return reported.sections > 1 && reported.section + 1 == static_cast<int>(reported.sections);
}

// Only compares stored scores and scans nothing. The same query list must be passed on every call
// that shares a justification, since its cache knows a query only by its index.
Tally tallyTrial(const Trial& trial, int minScore, const std::vector<Query>& queries, Justification& justification,
                 bool diagnose) {
    Tally tally;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const Query& query = queries[q];
        const bool excerpt = query.source >= 0;
        // For unrelated text the -1 becomes a huge number here; it is compared only behind the
        // excerpt test.
        const auto source = static_cast<std::size_t>(query.source);
        bool hit = false;
        bool anyUnrelated = false;
        int sourceScore = 0;
        for (const Scored& reported : trial.results[q]) {
            const bool own = excerpt && reported.document == source;
            // Taken before the threshold is applied, so that the mean score also reflects sources
            // that were found too weakly to be reported.
            if (own) {
                sourceScore = reported.score;
            }
            if (reported.score < minScore) {
                continue;
            }
            if (own) {
                // The order of the cases matters: an excerpt's own document is a hit, any report
                // for unrelated text counts against the setting without a justification check, and
                // only other documents reported for an excerpt are checked for a shared passage.
                hit = true;
            } else if (!excerpt) {
                anyUnrelated = true;
                if (diagnose) {
                    ++tally.unrelatedByDocument[reported.document];
                    if (throughLastSection(reported)) {
                        ++tally.unrelatedThroughLastSection[reported.document];
                    }
                }
            } else if (!justification.justified(q, query.text, reported.document)) {
                ++tally.falseOnExcerpts;
                if (diagnose) {
                    ++tally.falseByDocument[reported.document];
                    if (throughLastSection(reported)) {
                        ++tally.falseThroughLastSection[reported.document];
                    } else if (reported.sections > 1) {
                        ++tally.falseThroughOtherSection;
                    }
                }
            }
        }
        // Each excerpt is counted once, hit or not. Adding 0 for a miss still creates the entry in
        // found.
        if (excerpt) {
            ++tally.asked[query.percent];
            tally.found[query.percent] += hit ? 1 : 0;
            tally.scoreSum[query.percent] += sourceScore;
        } else if (anyUnrelated) {
            // Counts queries, not reports: unrelated text that matches five documents adds 1.
            ++tally.unrelatedHit;
        }
    }
    return tally;
}

// The index size is rounded down to whole KiB. The flush puts the row out before printWorst writes
// its details to the other stream.
void printRow(const Trial& trial, int minScore, const Tally& tally, std::size_t unrelatedQueries) {
    std::cout << "| " << trial.window << " | 1/" << trial.sampling << " | " << minScore << " | " << tally.share(10)
              << " | " << tally.share(30) << " | " << tally.share(60) << " | " << tally.mean(10) << " / "
              << tally.mean(30) << " / " << tally.mean(60) << " | " << tally.falseOnExcerpts << " | "
              << tally.unrelatedHit << " / " << unrelatedQueries << " | " << trial.indexBytes / 1024 << " |\n";
    std::cout.flush();
}

// Writes to standard error, so the Markdown table on standard output stays free of diagnostics.
// The figures it reads are gathered only when tallyTrial ran with diagnose.
void printWorst(const Trial& trial, const Tally& tally, const std::vector<Document>& documents) {
    std::vector<std::pair<std::size_t, std::size_t>> worst;
    for (const auto& [document, count] : tally.falseByDocument) {
        worst.emplace_back(count, document);
    }
    // Sorting through reverse iterators puts the largest first, and the count leads each pair.
    // {2,5}, {7,1}, {2,9} become {7,1}, {2,9}, {2,5}: by count, then by higher document place.
    std::sort(worst.rbegin(), worst.rend());
    std::size_t throughLast = 0;
    for (const auto& [document, count] : tally.falseThroughLastSection) {
        throughLast += count;
    }
    std::cerr << "  " << throughLast << " of " << tally.falseOnExcerpts
              << " false reports on excerpts came through a long document's last section, "
              << tally.falseThroughOtherSection << " through another of its sections\n";
    for (std::size_t i = 0; i < worst.size() && i < 15; ++i) {
        const std::size_t d = worst[i].second;
        const Document& document = documents[d];
        const auto last = tally.falseThroughLastSection.find(d);
        std::cerr << "  false " << worst[i].first << "x: " << document.path << " (" << document.text.size()
                  << " units, " << trial.records[d] << " records)";
        if (last != tally.falseThroughLastSection.end()) {
            std::cerr << ", " << last->second << "x through its last section";
        }
        std::cerr << '\n';
    }
    // Unlike the list above, this one is in corpus order and has no limit of 15.
    for (const auto& [d, count] : tally.unrelatedByDocument) {
        const auto last = tally.unrelatedThroughLastSection.find(d);
        std::cerr << "  unrelated " << count << "x: " << documents[d].path << " (" << documents[d].text.size()
                  << " units, " << trial.records[d] << " records)";
        if (last != tally.unrelatedThroughLastSection.end()) {
            std::cerr << ", " << last->second << "x through its last section";
        }
        std::cerr << '\n';
    }
}

}  // namespace

// Returns 0 when the table is complete and 2 when there is too little text or an exception is
// caught. CLI11_PARSE returns from main by itself on --help or a wrong option.
int main(int argc, char** argv) {
    CLI::App app{"Measure docindex settings on a corpus of texts."};
    Settings settings;
    addOptions(app, settings);
    CLI11_PARSE(app, argc, argv);

    try {
        const Corpus corpus = loadCorpus(settings.corpus, settings.unrelated);
        // Guarantees that every slice fits into the pool. With the defaults at least 2 x 3000 +
        // 6000 = 12000 units of unrelated text are needed.
        if (corpus.documents.empty() || corpus.pool.size() < 2 * settings.padding + settings.unrelatedLength) {
            std::cerr << "evaluate-defaults: not enough text in the corpus or the unrelated texts\n";
            return 2;
        }
        QueryMaker maker(settings, corpus);
        const std::vector<Query> queries = maker.make();
        // One object serves all rows, so each query's passages are hashed at most once. Its cache
        // is changed without a lock, which works because the tallies run on this thread alone.
        Justification justification(corpus.documents);
        printIntroduction(settings, corpus, maker.sources());

        const std::vector<Trial> trials = runTrials(settings, corpus.documents, queries);
        for (const Trial& trial : trials) {
            for (const int minScore : parseList(settings.minScores)) {
                const Tally tally = tallyTrial(trial, minScore, queries, justification, settings.diagnose);
                printRow(trial, minScore, tally, settings.unrelatedQueries);
                if (settings.diagnose) {
                    printWorst(trial, tally, corpus.documents);
                }
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "evaluate-defaults: " << error.what() << '\n';
        return 2;
    }
    return 0;
}
