/*
 * A C program built against an installed VelbrinDynLib (through its CMake
 * package or its pkg-config file). It loads an index, looks up the exact text
 * of one registered file, then the middle half of it, and fails unless both
 * find the same document.
 *
 * Usage: consumer_c INDEX FILE   (FILE: an ASCII text registered in INDEX,
 * which was built with --normalize none so raw text is matched as it is)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VelbrinDynLib.h"

#if !defined(VELBRIN_VERSION_MAJOR) || !defined(VELBRIN_VERSION_STRING)
#error "VelbrinDynLib.h does not carry the release's version"
#endif

static uint16_t* read_text(const char* path, uint32_t* count) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        return NULL;
    }
    uint16_t* text = NULL;
    uint32_t length = 0;
    int byte;
    while ((byte = fgetc(file)) != EOF) {
        if ((length & 1023) == 0) {
            uint16_t* grown = realloc(text, (length + 1024) * sizeof *text);
            if (grown == NULL) {
                free(text);
                fclose(file);
                return NULL;
            }
            text = grown;
        }
        text[length++] = (uint16_t)byte; /* ASCII: one code unit per byte */
    }
    fclose(file);
    *count = length;
    return text;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s INDEX FILE\n", argv[0]);
        return 2;
    }
    printf("VelbrinDynLib %s (%d.%d.%d)\n", VELBRIN_VERSION_STRING, VELBRIN_VERSION_MAJOR, VELBRIN_VERSION_MINOR,
           VELBRIN_VERSION_PATCH);
#ifdef EXPECTED_VERSION
    if (strcmp(VELBRIN_VERSION_STRING, EXPECTED_VERSION) != 0) {
        fprintf(stderr, "the header says %s, the package %s\n", VELBRIN_VERSION_STRING, EXPECTED_VERSION);
        return 1;
    }
#endif

    uint32_t count = 0;
    uint16_t* text = read_text(argv[2], &count);
    if (text == NULL || count < 8) {
        fprintf(stderr, "%s: no text to look up\n", argv[2]);
        free(text);
        return 2;
    }
    int32_t status = DOCINDEX_STATUS_INTERNAL_ERROR;
    DocIndexImpl* index = CreateDocIndexImpl(1 << 20, argv[1], &status);
    if (index == NULL) {
        fprintf(stderr, "%s: not loaded (status %d)\n", argv[1], (int)status);
        free(text);
        return 2;
    }

    int failed = 1;
    uint32_t exactDocument = 0;
    DocumentConditionViolation* exact = findExactDocMatches(index, text, count);
    if (exact != NULL) {
        if (exact->count == 1 && exact->matches[0].exact == 1 && exact->matches[0].score == 200) {
            exactDocument = exact->matches[0].documentNumber;
            printf("exact: document %u\n", (unsigned)exactDocument);
        }
        DestroyDocumentConditionViolation_C(exact);
    }

    DocumentConditionViolation* partial = findPartialDocMatches(index, text + count / 4, count / 2, 20);
    if (partial != NULL) {
        for (int32_t i = 0; i < partial->count; ++i) {
            printf("partial: document %u, %u%%\n", (unsigned)partial->matches[i].documentNumber,
                   (unsigned)partial->matches[i].score);
            if (exactDocument != 0 && partial->matches[i].documentNumber == exactDocument)
                failed = 0;
        }
        DestroyDocumentConditionViolation_C(partial);
    }
    if (failed)
        fprintf(stderr, "%s: the file and its middle half were not both found in %s\n", argv[2], argv[1]);

    DestroyDocIndexImpl(&index);
    free(text);
    return failed;
}
