/*
 * The scanning library from C: registers one text into an index in FOLDER,
 * finds it again by its bytes, and is refused a missing index with a
 * message.
 *
 * Usage: ScanApiCTest FOLDER   (created if missing; its files are replaced)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "VelbrinScan.h"

/* Takes ownership of message: it is printed, then released, so a caller must not touch it
   afterwards. NULL is accepted and printed as "(no message)". The result is 1 so that callers can
   return it or store it as the exit status. */
static int failed(const char* what, char* message) {
    fprintf(stderr, "ScanApiCTest: %s: %s\n", what, message != NULL ? message : "(no message)");
    velbrin_free(message);
    return 1;
}

int main(int argc, char** argv) {
    static const char text[] =
        "Copper lanterns hung above the harbour wall, and every evening the keeper lit them one by one, "
        "counting the boats that came in past the breakwater before the tide turned against them.\n";
    char document[4096];
    char index_path[4096];
    char missing[4096];
    char* error = NULL;
    FILE* file;
    velbrin_build_summary* summary;
    velbrin_index* index;
    velbrin_result* result;
    const char* paths[1];
    const velbrin_match* match;
    int status = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    /* The result is ignored because the folder may exist already; if it could not be made, the
       fopen below fails and reports it. */
    mkdir(argv[1], 0700);
    snprintf(document, sizeof document, "%s/harbour.txt", argv[1]);
    snprintf(index_path, sizeof index_path, "%s/c.idx", argv[1]);
    snprintf(missing, sizeof missing, "%s/missing.idx", argv[1]);
    file = fopen(document, "wb");
    /* sizeof text counts the terminating NUL, so 1 is taken off. fclose is checked too, as
       buffered bytes may reach the disk only then. */
    if (file == NULL || fwrite(text, 1, sizeof text - 1, file) != sizeof text - 1 || fclose(file) != 0) {
        perror(document);
        return 1;
    }

    paths[0] = document;
    summary = velbrin_build(index_path, paths, 1, NULL, NULL, NULL, &error);
    if (summary == NULL) {
        return failed("build", error);
    }
    /* From here a wrong answer sets status and the run goes on; it stops early only when a handle
       is missing. */
    if (velbrin_build_documents(summary) != 1) {
        status = failed("build registered other than one document", NULL);
    }
    velbrin_build_summary_free(summary);

    index = velbrin_index_open(index_path, &error);
    if (index == NULL) {
        return failed("open", error);
    }
    result = velbrin_scan_bytes(index, text, sizeof text - 1, "copy", &error);
    if (result == NULL) {
        velbrin_index_close(index);
        return failed("scan", error);
    }
    /* Fetched before the count is checked: a missing match comes back NULL, which the match
       accessors below accept. */
    match = velbrin_result_match(result, 0, 0);
    if (velbrin_result_count(result) != 1 || !velbrin_match_exact(match) || velbrin_match_path(match) == NULL ||
        strcmp(velbrin_match_path(match), document) != 0) {
        status = failed("no exact match on the registered text", NULL);
        fprintf(stderr, "%s\n", velbrin_result_json(result, 0));
    }
    velbrin_result_free(result);
    velbrin_index_close(index);

    /* A refusal without a message counts as a failure too. */
    if (velbrin_index_open(missing, &error) != NULL || error == NULL) {
        status = failed("a missing index was opened", NULL);
    }
    velbrin_free(error);
    return status;
}
