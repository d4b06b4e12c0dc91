/*
 * VelbrinScan: the answers `docindex match` gives, for programs that embed
 * them. An index (or a shard set) is opened with its manifest; files, byte
 * buffers and texts are scanned through the same extraction, decoding and
 * normalisation as the tool, and each content's matches come back by
 * document, with the line `docindex match --json` prints for it.
 *
 * Conventions
 * -----------
 * Objects. Every object is an opaque pointer. Each one made by a function
 *   is released by exactly one function, once:
 *     velbrin_index_open[_with]      -> velbrin_index_close
 *     velbrin_scan_*                 -> velbrin_result_free
 *     velbrin_options_create         -> velbrin_options_destroy
 *     velbrin_build                  -> velbrin_build_summary_free
 *     a message in *errptr           -> velbrin_free
 *   A velbrin_match belongs to its result. Strings returned by accessors
 *   belong to the object asked and live as long as it does (a result's and a
 *   match's strings as long as the result): never free them.
 *
 * Errors. A function that can fail takes `char** errptr` last. On failure it
 *   returns NULL (or -1) and, when errptr is not NULL, sets *errptr to a
 *   message allocated with malloc, which the caller frees with velbrin_free;
 *   a message already in *errptr is freed first, so that one variable can
 *   be passed to several calls. On success *errptr is left as it was. For
 *   a failure the tool can meet too, the message is what docindex prints
 *   after "docindex: ".
 *   A NULL result always means failure, never "no match": a scan that
 *   matched nothing returns a result listing its contents with no matches.
 *   An input that cannot be read (a missing file, a broken archive member)
 *   is not a failure either: its content carries the reason in
 *   velbrin_result_error, as its JSON line does.
 *   No C++ exception leaves this library.
 *
 * NULL. A NULL object or a NULL string argument is refused with an error by
 *   functions that take errptr; accessors given NULL or an index out of
 *   range return NULL (velbrin_match_path, velbrin_match_path_at,
 *   velbrin_result_match), "" (the other strings) or 0. Releasing NULL does nothing. The options argument
 *   of every *_with function may be NULL for the defaults.
 *
 * Threads. One index handle may be scanned by any number of threads at
 *   once; it must not be closed while a scan on it runs. A result (and its
 *   matches) is read-only: any thread may read it, several at once. An
 *   options object may be read by concurrent calls once set, but is not
 *   shared while it is being set. Builds are independent of each other; two
 *   builds must not write the same output at once.
 *
 * Processes. Extracting a PDF's text starts the helper program
 *   velbrin-pdf-text; in a process running a single thread, the other
 *   extractors run in a forked child. Every child is waited for before the
 *   call returns.
 *
 * Options. Settings are named as docindex names its options, without the
 *   dashes in front, with values written as on its command line:
 *     velbrin_options_set(options, "min-score", "30", &err);
 *   A scan reads the options of `docindex match`; a build those of
 *   `docindex build` (a name both take is set for both); see
 *   docs/scan-library.md. "manifest", "binary-limit" and "max-memory" are
 *   read when an index is opened; a scan takes them from its index. A scan
 *   runs on the calling thread whatever "jobs" says.
 */
#ifndef VELBRIN_SCAN_H
#define VELBRIN_SCAN_H
#include <stddef.h>
#include <stdint.h>

#include "VelbrinDynLibVersion.h"

#if defined(VELBRIN_BUILDING_SCAN) && defined(__GNUC__)
#define VELBRIN_SCAN_API __attribute__((visibility("default")))
#else
#define VELBRIN_SCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velbrin_index velbrin_index;
typedef struct velbrin_result velbrin_result;
typedef struct velbrin_match velbrin_match;
typedef struct velbrin_options velbrin_options;
typedef struct velbrin_build_summary velbrin_build_summary;

/* The release of the library loaded at run time (VELBRIN_VERSION_STRING is
 * the release of the headers compiled against). */
VELBRIN_SCAN_API const char* velbrin_scan_version(void);

/* Frees a message set in *errptr. */
VELBRIN_SCAN_API void velbrin_free(void* p);

/* ---- Options ---- */

/* Options with every default; NULL when memory is exhausted. */
VELBRIN_SCAN_API velbrin_options* velbrin_options_create(void);
VELBRIN_SCAN_API void velbrin_options_destroy(velbrin_options* options);
/* Sets one option by its docindex name from its text ("true" or "false"
 * for a flag such as "no-extract"). Returns 0, or -1 and *errptr for an
 * unknown name or a value out of range; the options are then unchanged. */
VELBRIN_SCAN_API int velbrin_options_set(velbrin_options* options, const char* name, const char* value, char** errptr);

/* ---- Index ---- */

/* An index file or a shard set, with its manifest (beside it, or the
 * "manifest" option's), checked as docindex checks it. NULL and *errptr on
 * failure. */
VELBRIN_SCAN_API velbrin_index* velbrin_index_open(const char* path, char** errptr);
VELBRIN_SCAN_API velbrin_index* velbrin_index_open_with(const char* path, const velbrin_options* options,
                                                        char** errptr);
VELBRIN_SCAN_API void velbrin_index_close(velbrin_index* index);
/* Documents registered, over every shard; shards (1 for one index). */
VELBRIN_SCAN_API size_t velbrin_index_documents(const velbrin_index* index);
VELBRIN_SCAN_API size_t velbrin_index_shards(const velbrin_index* index);
/* What opening found worth telling (docindex prints it on stderr). */
VELBRIN_SCAN_API size_t velbrin_index_warning_count(const velbrin_index* index);
VELBRIN_SCAN_API const char* velbrin_index_warning(const velbrin_index* index, size_t i);

/* ---- Scanning ---- */

/* A file by its path, as `docindex match INDEX PATH` reads it ("-" is
 * standard input). */
VELBRIN_SCAN_API velbrin_result* velbrin_scan_file(velbrin_index* index, const char* path, char** errptr);
VELBRIN_SCAN_API velbrin_result* velbrin_scan_file_with(velbrin_index* index, const char* path,
                                                        const velbrin_options* options, char** errptr);
/* A content held in memory, read as a file of that name would be (its
 * format recognised, its members scanned); name names it in the result.
 * data may be NULL when size is 0. */
VELBRIN_SCAN_API velbrin_result* velbrin_scan_bytes(velbrin_index* index, const void* data, size_t size,
                                                    const char* name, char** errptr);
VELBRIN_SCAN_API velbrin_result* velbrin_scan_bytes_with(velbrin_index* index, const void* data, size_t size,
                                                         const char* name, const velbrin_options* options,
                                                         char** errptr);
/* A text in UTF-8: decoded as UTF-8 whatever it looks like, and never
 * opened as a document format. */
VELBRIN_SCAN_API velbrin_result* velbrin_scan_text(velbrin_index* index, const char* utf8, size_t size,
                                                   const char* name, char** errptr);
VELBRIN_SCAN_API velbrin_result* velbrin_scan_text_with(velbrin_index* index, const char* utf8, size_t size,
                                                        const char* name, const velbrin_options* options,
                                                        char** errptr);

/* ---- Results ----
 * Contents are in the order docindex prints them: an archive's members
 * before the archive, the input itself last. */

VELBRIN_SCAN_API size_t velbrin_result_count(const velbrin_result* result);
/* The line docindex match --json prints for content i, without its newline. */
VELBRIN_SCAN_API const char* velbrin_result_json(const velbrin_result* result, size_t i);
/* "outer.zip!inner.txt" for a member. */
VELBRIN_SCAN_API const char* velbrin_result_name(const velbrin_result* result, size_t i);
/* "text", "binary", "pdf", "zip", ... */
VELBRIN_SCAN_API const char* velbrin_result_kind(const velbrin_result* result, size_t i);
/* The kind of its container, "" for the input itself. */
VELBRIN_SCAN_API const char* velbrin_result_container(const velbrin_result* result, size_t i);
/* Why it could not be read, "" when it was. */
VELBRIN_SCAN_API const char* velbrin_result_error(const velbrin_result* result, size_t i);
/* Read, but its text or members not all taken out; "" when none. */
VELBRIN_SCAN_API const char* velbrin_result_note(const velbrin_result* result, size_t i);
VELBRIN_SCAN_API uint64_t velbrin_result_bytes(const velbrin_result* result, size_t i);
/* Exact matches first, then partial ones, as in the JSON line. */
VELBRIN_SCAN_API size_t velbrin_result_match_count(const velbrin_result* result, size_t i);
VELBRIN_SCAN_API const velbrin_match* velbrin_result_match(const velbrin_result* result, size_t i, size_t j);
VELBRIN_SCAN_API void velbrin_result_free(velbrin_result* result);

VELBRIN_SCAN_API uint32_t velbrin_match_document(const velbrin_match* match);
/* The first path; NULL when the manifest does not name the document. */
VELBRIN_SCAN_API const char* velbrin_match_path(const velbrin_match* match);
/* Every path of a document registered under several. */
VELBRIN_SCAN_API size_t velbrin_match_path_count(const velbrin_match* match);
VELBRIN_SCAN_API const char* velbrin_match_path_at(const velbrin_match* match, size_t k);
/* 200 for an exact match, else the percentage. */
VELBRIN_SCAN_API int32_t velbrin_match_score(const velbrin_match* match);
/* 1 or 0. */
VELBRIN_SCAN_API int velbrin_match_exact(const velbrin_match* match);
/* The record number of the best section of a long document; 0 for none. */
VELBRIN_SCAN_API int32_t velbrin_match_section(const velbrin_match* match);
/* About how much of the whole document the content holds, in percent (100
 * for an exact match). */
VELBRIN_SCAN_API int32_t velbrin_match_share(const velbrin_match* match);

/* ---- Building ---- */

/* Told of a build's progress on the thread that called velbrin_build, in
 * the order of the files: file `done` (from 0) of `total` is at `path`
 * next. A last call has done == total and path NULL. */
typedef void (*velbrin_progress_fn)(void* context, size_t done, size_t total, const char* path);

/* Registers the files and folders (folders walked recursively, in name
 * order) into an index at output with its manifest beside it, or a shard set
 * with the "shard-docs" or "shard-bytes" option, as `docindex build` does.
 * progress may be NULL. Returns the build's summary, or NULL and *errptr
 * when no index could be written (the previous index and manifest are then
 * as they were). */
VELBRIN_SCAN_API velbrin_build_summary* velbrin_build(const char* output, const char* const* paths, size_t count,
                                                      const velbrin_options* options, velbrin_progress_fn progress,
                                                      void* context, char** errptr);
VELBRIN_SCAN_API void velbrin_build_summary_free(velbrin_build_summary* summary);
VELBRIN_SCAN_API size_t velbrin_build_documents(const velbrin_build_summary* summary);
/* Paths that could not be read and are not in the index. */
VELBRIN_SCAN_API size_t velbrin_build_unreadable(const velbrin_build_summary* summary);
/* The manifest written (for a shard set, the set file). */
VELBRIN_SCAN_API const char* velbrin_build_manifest(const velbrin_build_summary* summary);
/* What docindex build prints on stderr as it goes: unreadable inputs,
 * contents registered in part. */
VELBRIN_SCAN_API size_t velbrin_build_message_count(const velbrin_build_summary* summary);
VELBRIN_SCAN_API const char* velbrin_build_message(const velbrin_build_summary* summary, size_t i);

#ifdef __cplusplus
}
#endif

#endif /* VELBRIN_SCAN_H */
