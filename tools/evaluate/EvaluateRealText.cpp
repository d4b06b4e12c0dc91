// Measures what docindex finds in text as people pass it around, on a corpus
// registered the way `docindex build` registers it:
//
// --variants: every text of the corpus reformatted (other line endings,
//   wrapping, case, indentation, one line, typographic punctuation) and
//   queried as a whole. A variant passes when it ranks its document first and
//   scores at least 90 percent of what the unmodified copy scores.
// --excerpts: short excerpts of long documents inside four times as much
//   unrelated text, and the unrelated text alone: whether every excerpt is
//   found at the minimum score, and what else is reported.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <unicode/ustring.h>

#include "Evaluation.h"

using namespace docindex;
using namespace docindex::evaluation;

namespace {

// The defaults here are also the values that --help shows through capture_default_str. With them
// an excerpt query has 2048 + 1024 + 2048 = 5120 code units, so the excerpt is one fifth of the
// query and the unrelated text four times as long.
struct Settings {
    std::vector<std::string> corpus;
    std::vector<std::string> unrelated;
    ProfileSettings profile;
    int minScore = pipeline::kDefaultMinScore;
    bool variants = false;
    bool excerpts = false;
    // Compared with a document's bytes, while excerptLength and context count code units of the
    // decoded text, so the two kinds of length can't be compared with each other directly.
    std::size_t longBytes = 20 * 1024;
    std::size_t excerptLength = 1024;
    std::size_t context = 2048;
    std::size_t perDocument = 20;
    unsigned seed = 1;
    bool verbose = false;
};

// CLI11 keeps references to the fields and writes to them during parsing, so `settings` must
// outlive the parse of `app`.
void addOptions(CLI::App& app, Settings& settings) {
    app.add_option("--corpus", settings.corpus, "Files or folders of registered texts")->required();
    app.add_option("--unrelated", settings.unrelated, "Files or folders of text unrelated to the corpus (--excerpts)");
    app.add_option("--window", settings.profile.window, "Window length")->capture_default_str();
    app.add_option("--sampling", settings.profile.sampling, "Sampling (one window in S)")->capture_default_str();
    app.add_option_function<std::string>(
           "--normalize",
           [&settings](const std::string& name) {
               // The check below turns unknown names away before this callback runs, so value_or
               // only has to supply a value of the right type.
               settings.profile.normalization =
                   pipeline::normalizationNamed(name).value_or(settings.profile.normalization);
           },
           "How texts are normalised before fingerprinting: nfkc-cf-v1 or none (default nfkc-cf-v1)")
        ->check([](const std::string& name) {
            // CLI11 reads an empty string from a check as acceptance and any other string as the
            // error message.
            return pipeline::normalizationNamed(name) ? std::string() : "unknown normalization \"" + name + "\"";
        });
    app.add_option("--min-score", settings.minScore, "Minimum score of a match (--excerpts)")->capture_default_str();
    app.add_flag("--variants", settings.variants, "Query formatting variants of every text");
    app.add_flag("--excerpts", settings.excerpts, "Query short excerpts of long documents in unrelated text");
    app.add_option("--long", settings.longBytes, "Least bytes of a document excerpts are taken from")
        ->capture_default_str();
    app.add_option("--excerpt-length", settings.excerptLength, "Code units per excerpt")->capture_default_str();
    app.add_option("--context", settings.context, "Unrelated code units before and after each excerpt")
        ->capture_default_str();
    app.add_option("--per-document", settings.perDocument, "Excerpts per long document")->capture_default_str();
    app.add_option("--seed", settings.seed, "Random seed")->capture_default_str();
    app.add_flag("--verbose", settings.verbose, "List every failed variant and every missed excerpt");
}

// ---- Formatting variants -------------------------------------------------

bool isBlank(uint16_t unit) { return unit == ' ' || unit == '\t' || unit == '\f' || unit == '\v'; }
// Only these six ASCII characters count as white space. A no-break space, for example, stays part
// of a word when a text is re-wrapped.
bool isWhite(uint16_t unit) { return isBlank(unit) || unit == '\n' || unit == '\r'; }

// The text's lines, without their line breaks (CRLF, LF or CR).
std::vector<Text> linesOf(const Text& text) {
    // Starting with one empty line means the result is never empty. An empty text gives one empty
    // line, and "a\n" gives "a" and "", from which joined() restores the final line break.
    std::vector<Text> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // CRLF has to be taken as one break: "a\r\nb" gives two lines, where treating each
            // unit separately would put an empty line between them.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            lines.emplace_back();
        } else {
            lines.back().push_back(text[i]);
        }
    }
    return lines;
}

// The break goes between lines and not after the last one, so joining the result of linesOf with
// LF gives back an LF text unchanged.
Text joined(const std::vector<Text>& lines, const Text& lineBreak) {
    Text out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out.insert(out.end(), lineBreak.begin(), lineBreak.end());
        }
        out.insert(out.end(), lines[i].begin(), lines[i].end());
    }
    return out;
}

// Splitting first keeps an existing CRLF from becoming CR CR LF.
Text withCrlf(const Text& text) { return joined(linesOf(text), {'\r', '\n'}); }

// Each break becomes one space and nothing is collapsed: "a\n\nb" comes out with two spaces, and
// indentation stays within the line.
Text onOneLine(const Text& text) { return joined(linesOf(text), {' '}); }

// Paragraphs (runs of non-blank lines) filled again to `width` columns, as
// an editor or `fmt` re-wraps them; indentation is not kept.
Text rewrapped(const Text& text, std::size_t width) {
    std::vector<Text> out;
    std::vector<Text> words;
    // Fills the collected words greedily into lines and empties the list for the next paragraph.
    // Without any words it adds nothing, so it can be called at every blank line, even several in
    // a row.
    const auto flush = [&] {
        Text line;
        for (const Text& word : words) {
            // The 1 is the space before the word. At width 40, a line of 35 units still takes a
            // word of 4 (35 + 1 + 4 = 40), but a word of 5 starts a new line. A word longer than
            // the width is not split and stands on a line of its own.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out.push_back(std::move(line));
                // A moved-from vector has no specified content, so it is cleared before being
                // filled again.
                line.clear();
            }
            if (!line.empty()) {
                line.push_back(' ');
            }
            line.insert(line.end(), word.begin(), word.end());
        }
        if (!line.empty()) {
            out.push_back(std::move(line));
        }
        words.clear();
    };
    for (const Text& line : linesOf(text)) {
        // This also holds for an empty line, since all_of is true for an empty range. Each blank
        // line ends the paragraph and leaves one empty line, so the spacing between paragraphs is
        // kept.
        if (std::all_of(line.begin(), line.end(), isBlank)) {
            flush();
            out.emplace_back();
            continue;
        }
        Text word;
        for (const uint16_t unit : line) {
            if (isWhite(unit)) {
                if (!word.empty()) {
                    words.push_back(std::move(word));
                    word.clear();
                }
            } else {
                word.push_back(unit);
            }
        }
        // A word that reaches the end of its line has no white space after it to complete it.
        if (!word.empty()) {
            words.push_back(std::move(word));
        }
    }
    // The last paragraph may end with the text and not with a blank line; its words would
    // otherwise be lost.
    flush();
    return joined(out, {'\n'});
}

// Full Unicode case mapping (root locale), as a word processor applies it.
Text caseMapped(const Text& text, bool upper) {
    const auto* source = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // Case mapping can lengthen a text (ß becomes SS), so there is room to spare: 100 units get
    // 100 + 25 + 16 = 141. This only saves a second round, as the loop below handles whatever
    // doesn't fit.
    Text out(text.size() + text.size() / 4 + 16);
    for (;;) {
        // Must be reset for each round: ICU functions return at once when they are handed a status
        // that already holds an error.
        UErrorCode status = U_ZERO_ERROR;
        auto* target = reinterpret_cast<UChar*>(out.data());
        const auto capacity = static_cast<int32_t>(out.size());
        const int32_t needed = upper ? u_strToUpper(target, capacity, source, length, "", &status)
                                     : u_strToLower(target, capacity, source, length, "", &status);
        // On overflow ICU still returns the full length needed, so the next round has exactly
        // enough room. A result that fills the buffer without a terminating zero only gives a
        // warning, which U_FAILURE doesn't count as an error.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(needed));
            continue;
        }
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(status));
        }
        // Cuts off the unused headroom, which would otherwise be queried as zero units.
        out.resize(static_cast<std::size_t>(needed));
        return out;
    }
}

// A line of blanks alone becomes empty, while blanks at the end of other lines stay. Like every
// variant that joins with LF, it also turns CRLF and CR into LF.
Text indentationSqueezed(const Text& text) {
    std::vector<Text> lines = linesOf(text);
    for (Text& line : lines) {
        line.erase(line.begin(), std::find_if(line.begin(), line.end(), [](uint16_t unit) { return !isBlank(unit); }));
    }
    return joined(lines, {'\n'});
}

Text indented(const Text& text, const Text& indentation) {
    std::vector<Text> lines = linesOf(text);
    for (Text& line : lines) {
        // Empty lines stay empty, as editors leave them when indenting a block. A line holding
        // only blanks is not empty and does get the indentation.
        if (!line.empty()) {
            line.insert(line.begin(), indentation.begin(), indentation.end());
        }
    }
    return joined(lines, {'\n'});
}

// Straight double quotes to “ and ” (opening after white space or an
// opening bracket), apostrophes to ’, "--" to an em dash.
Text typographic(const Text& text) {
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint16_t unit = text[i];
        if (unit == '"') {
            // Looks at the converted output and not at the source, which is why an em dash is
            // tested for: in --"a" the two hyphens have already become one dash when the first
            // quote is reached, and that quote opens.
            const bool opening = out.empty() || isWhite(out.back()) || out.back() == '(' || out.back() == '[' ||
                                 out.back() == '{' || out.back() == 0x2014;
            out.push_back(opening ? 0x201C : 0x201D);
        } else if (unit == '\'') {
            out.push_back(0x2019);
        } else if (unit == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            // Pairs are taken from the left, so three hyphens become an em dash followed by one
            // hyphen.
            out.push_back(0x2014);
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

// `make` is a plain function pointer, so a lambda used for it can't capture anything; widths and
// indentations are therefore written into the lambdas themselves.
struct Variant {
    const char* name;
    Text (*make)(const Text&);
};

// Built once, at the first call. The order is that of the rows in the report, and the unmodified
// text comes first as a reference for the others, since it repeats the query that the baseline is
// taken from.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"unmodified", [](const Text& text) { return text; }},
        {"CRLF line endings", withCrlf},
        {"re-wrapped at 40 columns", [](const Text& text) { return rewrapped(text, 40); }},
        {"re-wrapped at 60 columns", [](const Text& text) { return rewrapped(text, 60); }},
        {"re-wrapped at 100 columns", [](const Text& text) { return rewrapped(text, 100); }},
        {"upper-case", [](const Text& text) { return caseMapped(text, true); }},
        {"lower-case", [](const Text& text) { return caseMapped(text, false); }},
        {"indentation removed", indentationSqueezed},
        {"indented by 4 spaces",
         [](const Text& text) {
             return indented(text, {' ', ' ', ' ', ' '});
         }},
        {"indented by a tab", [](const Text& text) { return indented(text, {'\t'}); }},
        {"on one line", onOneLine},
        {"typographic quotes and dashes", typographic},
    };
    return all;
}

// The documents whose normalised text is the same as each document's
// (itself included): a variant that ties with one of them ranks first.
std::vector<std::size_t> twinGroups(const std::vector<Document>& documents, pipeline::Normalization normalization) {
    std::map<pipeline::Digest, std::size_t> groups;
    std::vector<std::size_t> group(documents.size());
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const pipeline::Digest digest =
            pipeline::digestOfText(pipeline::normalizeText(normalization, documents[d].text));
        // emplace leaves an existing entry alone and returns it, so a digest keeps the number it
        // was given first. Documents with digests A, B, A get the groups 0, 1, 0.
        group[d] = groups.emplace(digest, groups.size()).first->second;
    }
    return group;
}

// Sections count from 0, so of three sections the last is number 2. A document with a single
// section gives an empty string, as its last section is the whole of it. outcomeOf also uses the
// result as a yes or no by testing whether it is empty.
std::string throughLastSection(const Scored& one) {
    return one.sections > 1 && one.section + 1 == static_cast<int>(one.sections) ? " (through its last section)" : "";
}

struct Outcome {
    int score = 0;       // the document's own score
    // Not filled in by outcomeOf. The caller sets it before asking for ratio(), keepsScore() or
    // either pass.
    int baseline = 0;    // the unmodified copy's
    bool first = false;  // ranked above every other text, as docindex lists them
    // An index into the documents, meaningful only when rivalScore is not -1.
    std::size_t rival = 0;
    int rivalScore = -1;  // the best other text's score, -1 for none
    // Every other text with the best other score gets it through its last section.
    bool rivalsThroughLastSection = false;

    double ratio() const { return baseline == 0 ? 0.0 : static_cast<double>(score) / baseline; }
    // Done in integers so that exactly 90 percent passes without rounding: against a baseline of
    // 50, a score of 45 passes (450 >= 450) and 44 does not (440 < 450).
    bool keepsScore() const { return 10 * score >= 9 * baseline; }
    bool passes() const { return first && keepsScore(); }
    // Ranked first, or at least no other text scores higher.
    bool passesWithTies() const { return score > 0 && score >= rivalScore && keepsScore(); }
};

// How a document fares against one query: its own score, whether docindex
// lists it above every document of another text (equal scores are ranked by
// the share of the whole document the query holds), and the best rival.
Outcome outcomeOf(std::size_t d, const std::vector<Scored>& scored, const std::vector<std::size_t>& group) {
    // The order of `scored` matters as much as the scores: whatever stands before document d
    // counts as ranked above it. If d is not in the list at all, its score stays 0 and `first`
    // stays false.
    Outcome outcome;
    bool seen = false;
    bool rivalAbove = false;
    for (const Scored& one : scored) {
        if (one.document == d) {
            outcome.score = one.score;
            outcome.first = !rivalAbove;
            seen = true;
            continue;
        }
        // Twins are neither rivals nor ranked above, since the query can't tell documents of the
        // same normalised text apart.
        if (group[one.document] == group[d]) {
            continue;  // a twin of the same text
        }
        // Anything of another text met before d stands above it, even with an equal score, because
        // the list already has such ties in order.
        rivalAbove = rivalAbove || !seen;
        if (one.score > outcome.rivalScore) {
            outcome.rival = one.document;
            outcome.rivalScore = one.score;
            // A new best score starts the answer afresh. Further rivals with the same score can
            // only turn it to false, so one of them that matched through another section is
            // enough.
            outcome.rivalsThroughLastSection = !throughLastSection(one).empty();
        } else if (one.score == outcome.rivalScore) {
            outcome.rivalsThroughLastSection = outcome.rivalsThroughLastSection && !throughLastSection(one).empty();
        }
    }
    // Being listed ahead of the others doesn't count as a find when the score is 0.
    outcome.first = outcome.first && outcome.score > 0;
    return outcome;
}

// Collects the outcomes of one variant over all the measured documents. Failures are kept by the
// strict rule, so a text that passes only with ties allowed is listed among them.
struct VariantTally {
    std::size_t asked = 0;
    std::size_t passed = 0;
    std::size_t passedWithTies = 0;
    double ratioSum = 0;
    std::vector<std::pair<std::size_t, Outcome>> failures;
    std::size_t worst = 0;
    Outcome worstOutcome;
    bool any = false;

    void add(std::size_t d, const Outcome& outcome) {
        ++asked;
        passed += outcome.passes() ? 1 : 0;
        passedWithTies += outcome.passesWithTies() ? 1 : 0;
        ratioSum += outcome.ratio();
        if (!outcome.passes()) {
            failures.emplace_back(d, outcome);
        }
        // The worst case: the lowest ratio, and of equal ratios a failure.
        const auto rank = [](const Outcome& o) { return std::make_pair(o.ratio(), o.passes() ? 1 : 0); };
        // `any` makes sure the first outcome is taken. A default Outcome has ratio 0 and doesn't
        // pass, so nothing could rank below it and the worst case would never be set.
        if (!any || rank(outcome) < rank(worstOutcome)) {
            worst = d;
            worstOutcome = outcome;
            any = true;
        }
    }
};

std::string shortName(const std::string& path) {
    const std::size_t corpus = path.find("/corpus/");
    // 8 is the length of "/corpus/": "x/corpus/a/b.txt" becomes "a/b.txt". A path without that
    // folder is shown whole.
    return corpus == std::string::npos ? path : path.substr(corpus + 8);
}

std::string describe(const Outcome& outcome, std::size_t d, const std::vector<Document>& documents) {
    std::ostringstream text;
    text << shortName(documents[d].path) << " " << outcome.score << " (unmodified " << outcome.baseline << ")";
    // The rival is named only when it explains the failure. A text that ranks first but has lost
    // too much of its score is shown with its two scores alone.
    if (!outcome.first && outcome.rivalScore >= 0) {
        text << ", " << shortName(documents[outcome.rival].path) << " " << outcome.rivalScore
             << (outcome.rivalsThroughLastSection ? " (through its last section)" : "");
    }
    return text.str();
}

void runVariants(const Settings& settings, const Corpus& corpus, const Profile& profile) {
    const std::vector<Document>& documents = corpus.documents;
    const std::vector<std::size_t> group = twinGroups(documents, settings.profile.normalization);
    // The unmodified copy's own score is the baseline; a text without a
    // fingerprint (shorter than a window, or none selected) cannot be found
    // partially and is left out.
    std::vector<int> baseline(documents.size(), 0);
    std::vector<std::size_t> measured;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        // Scored through the same scan and grouping as the variants, so that the ratios compare
        // like with like.
        baseline[d] = outcomeOf(d, profile.scan(toUtf8(documents[d].text)), group).score;
        if (baseline[d] > 0) {
            measured.push_back(d);
        }
    }
    std::size_t twinned = 0;
    for (const std::size_t d : measured) {
        // The count includes the document itself, hence more than one for a twin.
        twinned += std::count(group.begin(), group.end(), group[d]) > 1 ? 1 : 0;
    }
    std::cout << "Variants: " << measured.size() << " of " << documents.size()
              << " texts have fingerprints and are queried whole (" << twinned
              << " of them share their normalised text with another document: a tie with such a twin ranks "
                 "first, a tie with any other document does not). Window "
              << settings.profile.window << ", sampling 1/" << std::defaultfloat << settings.profile.sampling
              << ", normalisation " << pipeline::normalizationName(settings.profile.normalization) << ".\n\n"
              << "| variant | first and >= 90% of unmodified | the same, ties at the top allowed | mean score ratio "
                 "| worst case |\n"
              << "|---|---:|---:|---:|---|\n";
    for (const Variant& variant : variants()) {
        VariantTally tally;
        for (const std::size_t d : measured) {
            Outcome outcome = outcomeOf(d, profile.scan(toUtf8(variant.make(documents[d].text))), group);
            // Has to come before add(), which works out the ratio and both passes from it.
            outcome.baseline = baseline[d];
            tally.add(d, outcome);
        }
        // With nothing measured, the mean divides by 1 instead of 0, and the worst case falls back
        // to document 0, which exists because main turns an empty corpus away.
        std::cout << "| " << variant.name << " | " << percentOf(tally.passed, tally.asked) << " | "
                  << percentOf(tally.passedWithTies, tally.asked) << " | " << std::fixed << std::setprecision(3)
                  << tally.ratioSum / static_cast<double>(std::max<std::size_t>(1, tally.asked)) << " | "
                  << describe(tally.worstOutcome, tally.worst, documents) << " |\n";
        // Every row takes a scan of each measured text, so it is shown as soon as it is ready.
        std::cout.flush();
        if (settings.verbose) {
            for (const auto& [d, outcome] : tally.failures) {
                std::cerr << "  " << variant.name << ": " << describe(outcome, d, documents) << '\n';
            }
        }
    }
    std::cout << '\n';
}

// ---- Short excerpts of long documents ------------------------------------

struct ExcerptQuery {
    // An index into the corpus's documents, compared with the document of each match to recognise
    // the right one.
    std::size_t source;
    std::size_t at;  // where the excerpt starts in the source's code units
    Text text;       // context, excerpt, context
    Text context;    // the two slices of unrelated text alone, one after the other
};

// `sources` is set to the number of documents that excerpts are taken from. The pool must hold at
// least `context` code units, which main checks beforehand.
std::vector<ExcerptQuery> excerptQueries(const Settings& settings, const Corpus& corpus, std::size_t& sources) {
    // One generator serves all the draws in a fixed order, so the same seed, corpus and settings
    // repeat the same queries. Adding or moving a draw changes every query after it.
    std::mt19937 random(settings.seed);
    const auto slice = [&](std::size_t length) {
        // Both bounds are inclusive: a pool of 5000 units and a slice of 2048 allow starts from 0
        // to 2952, the last of which ends exactly at the pool's end. A pool shorter than the slice
        // would wrap this unsigned subtraction around.
        std::uniform_int_distribution<std::size_t> start(0, corpus.pool.size() - length);
        const auto at = static_cast<std::ptrdiff_t>(start(random));
        return Text(corpus.pool.begin() + at, corpus.pool.begin() + at + static_cast<std::ptrdiff_t>(length));
    };
    std::vector<ExcerptQuery> queries;
    sources = 0;
    for (std::size_t d = 0; d < corpus.documents.size(); ++d) {
        const Document& document = corpus.documents[d];
        // The second test is needed besides the first because bytes and code units differ: a text
        // may have enough bytes and still be shorter than an excerpt, and the subtraction below
        // would then wrap around.
        if (document.bytes.size() <= settings.longBytes || document.text.size() < settings.excerptLength) {
            continue;
        }
        ++sources;
        std::uniform_int_distribution<std::size_t> start(0, document.text.size() - settings.excerptLength);
        for (std::size_t i = 0; i < settings.perDocument; ++i) {
            // Members in a braced list are evaluated from left to right, so the position is drawn
            // before the leading context. In a call with parentheses the order would be open, and
            // a seed could give other queries with another compiler.
            ExcerptQuery query{d, start(random), slice(settings.context), {}};
            const Text after = slice(settings.context);
            // Copied while query.text still holds nothing but the leading context; after the
            // excerpt is appended it would no longer be unrelated text alone.
            query.context = query.text;
            query.context.insert(query.context.end(), after.begin(), after.end());
            const auto from = document.text.begin() + static_cast<std::ptrdiff_t>(query.at);
            query.text.insert(query.text.end(), from, from + static_cast<std::ptrdiff_t>(settings.excerptLength));
            query.text.insert(query.text.end(), after.begin(), after.end());
            queries.push_back(std::move(query));
        }
    }
    return queries;
}

void runExcerpts(const Settings& settings, const Corpus& corpus, const Profile& profile) {
    std::size_t sources = 0;
    const std::vector<ExcerptQuery> queries = excerptQueries(settings, corpus, sources);
    Justification justification(corpus.documents);
    std::size_t found = 0;
    double scoreSum = 0;
    // Only a starting value for std::min. Without any query it would stay at 101, which is why the
    // table prints 0 in that case.
    int lowest = 101;
    std::size_t falseMatches = 0;
    std::size_t falseQueries = 0;
    std::size_t justifiedOthers = 0;
    std::size_t contextMatched = 0;
    std::vector<std::string> misses;
    std::vector<std::string> falses;
    std::vector<std::string> unrelatedMatches;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const ExcerptQuery& query = queries[q];
        // Stays 0 when the scan doesn't report the source document, so an excerpt that isn't found
        // at all also lowers the mean.
        int score = 0;
        bool anyFalse = false;
        for (const Scored& one : profile.scan(toUtf8(query.text))) {
            // The source's score is taken even below the minimum, so that the list of misses shows
            // how close each one came.
            if (one.document == query.source) {
                score = one.score;
            } else if (one.score >= settings.minScore) {
                // Another document above the minimum is not false as such: it may share a passage
                // with the query. Only those that the justification turns down are counted as
                // false matches.
                if (justification.justified(q, query.text, one.document)) {
                    ++justifiedOthers;
                } else {
                    ++falseMatches;
                    anyFalse = true;
                    falses.push_back(shortName(corpus.documents[one.document].path) + " " + std::to_string(one.score) +
                                     " for an excerpt of " + shortName(corpus.documents[query.source].path) + " at " +
                                     std::to_string(query.at) + throughLastSection(one));
                }
            }
        }
        // Counts queries, where falseMatches counts documents: one query with three false matches
        // adds 1 here and 3 there.
        falseQueries += anyFalse ? 1 : 0;
        scoreSum += score;
        lowest = std::min(lowest, score);
        if (score >= settings.minScore) {
            ++found;
        } else {
            misses.push_back(shortName(corpus.documents[query.source].path) + " at code unit " +
                             std::to_string(query.at) + ": " + std::to_string(score));
        }
        bool contextMatch = false;
        // Here a match with any document counts, the excerpt's source included, because the query
        // no longer holds the excerpt. A query counts once in the table, however many documents
        // match, but each match is listed.
        for (const Scored& one : profile.scan(toUtf8(query.context))) {
            if (one.score >= settings.minScore) {
                contextMatch = true;
                unrelatedMatches.push_back(
                    shortName(corpus.documents[one.document].path) + " " + std::to_string(one.score) +
                    throughLastSection(one) + " for the unrelated text around an excerpt of " +
                    shortName(corpus.documents[query.source].path) + " at " + std::to_string(query.at));
            }
        }
        contextMatched += contextMatch ? 1 : 0;
    }
    // runVariants may have left std::fixed set on std::cout; std::defaultfloat takes it back
    // before the sampling is printed.
    std::cout << "Excerpts: " << sources << " documents of more than " << settings.longBytes << " bytes, "
              << settings.perDocument << " excerpts of " << settings.excerptLength
              << " code units each at random positions, between " << settings.context << " and " << settings.context
              << " code units of unrelated text; the unrelated text of each query is also queried alone. Window "
              << settings.profile.window << ", sampling 1/" << std::defaultfloat << settings.profile.sampling
              << ", normalisation " << pipeline::normalizationName(settings.profile.normalization) << ", minimum score "
              << settings.minScore << ".\n\n"
              << "| excerpts found | mean / lowest score of the excerpt's document | false matches (queries) | "
                 "other documents sharing a passage | unrelated text alone with a match |\n"
              << "|---:|---|---:|---:|---:|\n"
              << "| " << found << " / " << queries.size() << " (" << percentOf(found, queries.size()) << ") | "
              << std::fixed << std::setprecision(1)
              << scoreSum / static_cast<double>(std::max<std::size_t>(1, queries.size())) << " / "
              << (queries.empty() ? 0 : lowest) << " | " << falseMatches << " (" << falseQueries << ") | "
              << justifiedOthers << " | " << contextMatched << " / " << queries.size() << " |\n\n";
    // Without --verbose each of the three lists ends after ten entries; the table above has the
    // full counts.
    for (std::size_t i = 0; i < misses.size() && (settings.verbose || i < 10); ++i) {
        std::cout << "- missed: " << misses[i] << '\n';
    }
    for (std::size_t i = 0; i < falses.size() && (settings.verbose || i < 10); ++i) {
        std::cout << "- false: " << falses[i] << '\n';
    }
    for (std::size_t i = 0; i < unrelatedMatches.size() && (settings.verbose || i < 10); ++i) {
        std::cout << "- unrelated: " << unrelatedMatches[i] << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Measure how docindex finds reformatted copies and short excerpts of registered texts."};
    Settings settings;
    addOptions(app, settings);
    // This macro returns from main by itself after --help or a parse error, with CLI11's exit
    // code.
    CLI11_PARSE(app, argc, argv);
    // Asking for neither measurement means both, so a plain run also needs the unrelated text.
    if (!settings.variants && !settings.excerpts) {
        settings.variants = settings.excerpts = true;
    }

    try {
        const Corpus corpus = loadCorpus(settings.corpus, settings.unrelated);
        if (corpus.documents.empty()) {
            std::cerr << "evaluate-real-text: no text in the corpus\n";
            return 2;
        }
        // Guarantees that a slice of `context` units fits into the pool, which excerptQueries
        // relies on. With the default context of 2048 the pool needs at least 4096 code units. The
        // test comes before the profile is built, so the run stops early.
        if (settings.excerpts && corpus.pool.size() < 2 * settings.context) {
            std::cerr << "evaluate-real-text: --excerpts needs unrelated text (--unrelated)\n";
            return 2;
        }
        // Built once from all the documents and then only read, so both measurements query the
        // same profile.
        const Profile profile(settings.profile, corpus.documents);
        if (settings.variants) {
            runVariants(settings, corpus, profile);
        }
        if (settings.excerpts) {
            runExcerpts(settings, corpus, profile);
        }
    } catch (const std::exception& error) {
        std::cerr << "evaluate-real-text: " << error.what() << '\n';
        return 2;
    }
    // The status tells only whether the measurement ran: poor figures still end with 0, so a
    // script has to read the tables to judge them.
    return 0;
}
