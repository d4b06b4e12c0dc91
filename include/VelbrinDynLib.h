/*
 * VelbrinDynLib: recognise registered documents in content.
 *
 * Contract of the C interface
 * ---------------------------
 * - An index handle (DocIndexImpl) is opaque. It is made by CreateDocIndexImpl
 *   (or CreateDocIndexImplFromStream from C++) and released by
 *   DestroyDocIndexImpl, once, after its last query and after every
 *   PartialMatchState built on it has been disposed of.
 * - Every query returns either NULL, meaning "no match" (nothing to release),
 *   or a DocumentConditionViolation that the caller owns and releases with
 *   DestroyDocumentConditionViolation_C. A record does not depend on the
 *   handle: it stays valid after the handle is destroyed.
 * - A PartialMatchState is made by initializePartialDocMatches and released
 *   by disposeState.
 * - A NULL handle, text or state gives NULL (or false) and no error.
 * - Text is always a pointer to 16-bit code units in the machine's byte order
 *   together with a count of code units, never of bytes.
 * - Thresholds are percentages of which only the low 8 bits count.
 * - Every query only reads the handle: whole-content queries, the two
 *   questions and partial matching (one-shot, or streamed with a state per
 *   caller), on a salted index or not, may run concurrently on one handle.
 *   A state belongs to one caller at a time.
 * - No function lets an error escape: creation reports through *status, the
 *   queries answer NULL or false when they cannot complete (for instance when
 *   memory is exhausted).
 *
 * What a host calling this library directly gets
 * ----------------------------------------------
 * This library matches the text it is given exactly as it is given, and
 * answers with the index's record numbers. `docindex build` by default
 * normalises texts before it fingerprints them (Unicode compatibility forms,
 * case, punctuation variants, white space) and registers a long document as
 * a document record followed by section records, whose numbers are not
 * documents. On such an index raw text scores low, and a match on a long
 * document comes back as the number of one of its sections. For hosts that
 * call this library directly, write the index with
 *     docindex build --normalize none --no-sections -o profile.idx ...
 * (texts fingerprinted as they are; a long document keeps the 255 windows
 * with the lowest rolling hashes in one record, so every record number is a
 * document). A host that wants the answers `docindex match` gives (the same
 * normalisation, extraction of documents and archives, sections ranked as
 * one document, names from the manifest) links the scanning library,
 * VelbrinScan.h, instead.
 */
#ifndef VELBRIN_DYN_LIB_H
#define VELBRIN_DYN_LIB_H
#include "VelbrinDynLibVersion.h"

#include <stdint.h>

#ifdef __cplusplus
#include <istream>
#include <vector>
#else
#include <stdbool.h>
#endif

/*
 * On Windows a caller of the DLL imports the functions (the build defines
 * VELBRIN_BUILDING_LIBRARY on the library's own objects, which export them);
 * code linked with the static core defines VELBRIN_STATIC and neither imports
 * nor exports. Elsewhere the functions are the only visible symbols.
 */
#if defined(_WIN32)
#if defined(VELBRIN_BUILDING_LIBRARY)
#define VELBRIN_API __declspec(dllexport)
#elif defined(VELBRIN_STATIC)
#define VELBRIN_API
#else
#define VELBRIN_API __declspec(dllimport)
#endif
#else
#define VELBRIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status values written by the creation functions. Pinned: never renumbered. */
enum {
    /* The handle was created. */
    DOCINDEX_STATUS_OK = 0,
    /* The index could not be opened, or a read from it failed or found it corrupt. */
    DOCINDEX_STATUS_IO_ERROR = -1,
    /* The index starts with an unknown magic number: the profile must be re-indexed. */
    DOCINDEX_STATUS_WRONG_VERSION = -2,
    /* Any other failure while loading (memory exhausted, an unreadable layout). */
    DOCINDEX_STATUS_INTERNAL_ERROR = -3
};

/* The loaded index of one document profile. */
typedef struct DocIndexImpl DocIndexImpl;

/* A partial-match query fed in chunks. */
typedef struct PartialMatchState PartialMatchState;

/* One matched document: 12 bytes, fields at their natural alignment. */
typedef struct DocumentMatch {
    /* 200 for a whole-content match; a percentage for a partial match. */
    unsigned char score;
    uint32_t documentNumber;
    /* 1 for a whole-content match, 0 for a partial match. */
    unsigned char exact;
} DocumentMatch;

/* A non-empty query result, highest score first. */
typedef struct DocumentConditionViolation {
    int32_t count;
    DocumentMatch* matches;
} DocumentConditionViolation;

/*
 * Loads the index file at indexPath; a NULL indexPath gives NULL and
 * DOCINDEX_STATUS_IO_ERROR. binaryLimit is the number of leading bytes of a
 * binary content that binary matching digests. status may be NULL; otherwise
 * it receives one of the DOCINDEX_STATUS_ values.
 */
VELBRIN_API DocIndexImpl* CreateDocIndexImpl(int32_t binaryLimit, const char* indexPath, int32_t* status);

/* Releases *handleRef (handleRef not NULL) and sets it to NULL; does nothing when it holds NULL. */
VELBRIN_API void DestroyDocIndexImpl(DocIndexImpl** handleRef);

/* Releases a record returned by a query (not NULL). */
VELBRIN_API void DestroyDocumentConditionViolation_C(DocumentConditionViolation* record);

/* The document whose content digest equals the MD5 of the text written as UTF-16BE. */
VELBRIN_API DocumentConditionViolation* findExactDocMatches(const DocIndexImpl* handle, const uint16_t* text,
                                                            uint32_t count);

/* The document whose content digest equals the MD5 of the first min(length, binaryLimit) bytes. */
VELBRIN_API DocumentConditionViolation* findBinaryDocMatches(const DocIndexImpl* handle, const unsigned char* content,
                                                             uint32_t length);

/* Whether any registered document has this content size (0 is never found). */
VELBRIN_API bool doesContentSizeExist(const DocIndexImpl* handle, int32_t size);

/* Whether the profile carries no partial-match data. */
VELBRIN_API bool isProfileExactMatchOnly(const DocIndexImpl* handle);

/* The documents that share at least `threshold` percent of their fingerprints with the text. */
VELBRIN_API DocumentConditionViolation* findPartialDocMatches(DocIndexImpl* handle, const uint16_t* text,
                                                              uint32_t count, int32_t threshold);

/*
 * Opens a streamed partial match. capacity is a hint for the largest chunk;
 * chunks of any length are accepted. NULL for a NULL handle and for an index
 * whose window length is 0.
 */
VELBRIN_API PartialMatchState* initializePartialDocMatches(DocIndexImpl* handle, int32_t threshold,
                                                           uint32_t capacity);

/* Feeds the next chunk. For the result of one whole pass, every chunk but the last must be
 * longer than window length - 1 code units. */
VELBRIN_API void updatePartialDocMatches(PartialMatchState* state, const uint16_t* text, uint32_t count);

/* Scores what has been fed so far; the state stays open for more chunks. */
VELBRIN_API DocumentConditionViolation* finalizePartialDocMatches(PartialMatchState* state);

/* Releases the state (not the handle). */
VELBRIN_API void disposeState(PartialMatchState* state);

#ifdef __cplusplus
} /* extern "C" */

/* C++ callers only: these take standard library types. */
extern "C" {

/* Loads an index from the caller's stream, positioned at the start of the index; on success the
 * stream is left just behind the last record. The stream stays the caller's. */
VELBRIN_API DocIndexImpl* CreateDocIndexImplFromStream(int32_t binaryLimit, std::istream* stream, int32_t* status);

/* The document whose content digest is the given 16 bytes (digest not NULL). */
VELBRIN_API DocumentConditionViolation* findDocMatchesByMD5(const DocIndexImpl* handle,
                                                            const std::vector<unsigned char>* digest);

} /* extern "C" */
#endif

#endif /* VELBRIN_DYN_LIB_H */
