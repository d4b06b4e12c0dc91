// Normalises decoded text before it is fingerprinted, so that a copy of a
// registered text that differs only in line endings, wrapping, letter case,
// indentation or typographic punctuation still shares its fingerprints.
// Registration and matching both run their text through it; the exact digest
// of a whole content stays that of the text as decoded.
//
// The rules of Normalization::Standard ("nfkc-cf-v1"), applied in this order:
//  1. NFKC_Casefold: compatibility forms folded (fullwidth letters, ligatures),
//     full case folding ("STRASSE" and "straße" agree), default ignorable code
//     points such as the soft hyphen removed.
//  2. Punctuation variants folded: single quotes and primes to ', double quotes
//     and double primes to " (the double primes before step 1, which would
//     split them into two primes), hyphens, dashes and minus signs to -, with
//     a run of - kept as one, bullets to * (the tables are in
//     TextNormalizer.cpp).
//  3. White space: every run becomes one space; none is kept at the start or
//     the end of the text.
// An unpaired surrogate becomes U+FFFD, so the output is always well-formed
// UTF-16.
//
// A name is recorded in every manifest, so it must keep its meaning forever:
// a change of the rules is a new Normalization with a new name.
#ifndef VELBRIN_CONTENT_TEXT_NORMALIZER_H
#define VELBRIN_CONTENT_TEXT_NORMALIZER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace docindex::pipeline {

enum class Normalization { None, Standard };

// "none" and "nfkc-cf-v1".
const char* normalizationName(Normalization normalization);
// The normalization of a recorded name, or nothing for an unknown name.
std::optional<Normalization> normalizationNamed(const std::string& name);

inline constexpr Normalization kDefaultNormalization = Normalization::Standard;

// The Unicode version whose data NFKC_Casefold uses here ("15.0"): manifests
// record it, since characters a later version assigns may normalise otherwise.
std::string normalizationUnicodeVersion();

// Normalises one text fed in pieces of any size. The output does not depend on
// where the pieces break: it is always that of normalizeText on the whole text.
// Memory stays bounded whatever the text: a stretch without a normalisation
// boundary is cut after a fixed number of code units of content.
class TextNormalizer {
public:
    explicit TextNormalizer(Normalization normalization);
    ~TextNormalizer();
    TextNormalizer(TextNormalizer&&) noexcept;
    TextNormalizer& operator=(TextNormalizer&&) noexcept;
    TextNormalizer(const TextNormalizer&) = delete;
    TextNormalizer& operator=(const TextNormalizer&) = delete;

    // Appends the normalised form of the next `count` decoded code units to
    // `out`, holding back the units that may still combine with what follows.
    // When `origins` is given, appends for every unit appended to `out` the
    // position of the decoded unit it comes from, counted from the first unit
    // ever fed (0-based, across all feeds): the first unit of the character or
    // combining sequence it was normalised from; a space that stands for a
    // run of white space takes the position of the run's first unit.
    void feed(const uint16_t* units, std::size_t count, std::vector<uint16_t>& out,
              std::vector<uint64_t>* origins = nullptr);
    // Ends the text: flushes what is held back. The normaliser is spent
    // afterwards: further calls append nothing.
    void finish(std::vector<uint16_t>& out, std::vector<uint64_t>* origins = nullptr);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// One-shot form.
std::vector<uint16_t> normalizeText(Normalization normalization, const std::vector<uint16_t>& text);

}  // namespace docindex::pipeline

#endif
