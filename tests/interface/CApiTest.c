/* A C caller: this file is compiled as C, includes the public header, opens
 * an index, runs the C queries and releases the results. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VelbrinDynLib.h"

/* Counts failed checks instead of stopping at the first, so one run reports them all; main turns
   the total into exit code 0 or 1. */
static int failures = 0;

#define CHECK(condition)                                              \
    do {                                                              \
        if (!(condition)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* Version 62053, N = 3, one document (number 5, size 6, the MD5 of "abc" as
 * UTF-16BE), capacity 4, T = 0x7FFFFFFF, fingerprints: the rolling hashes of
 * the windows "abc" (96354) and "bcd" (97347). */
static const unsigned char kIndex[] = {
    0x00, 0x00, 0xF2, 0x65, 0x00, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x7F, 0xFF, 0xFF, 0xFF,
    0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xFC, 0x48, 0x46, 0x4A, 0x25, 0x59, 0xEE, 0x60, 0x4B, 0xE7, 0x03, 0x82, 0xC3, 0x9C, 0x66, 0x87,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x78, 0x62, 0x00, 0x01, 0x7C, 0x43,
};

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "c-api-test.idx";
    FILE* file = fopen(path, "wb");
    /* fclose is part of the check because buffered bytes may reach the file only there, and the
       index must be complete before it is opened below. Exit code 2 keeps a setup failure apart
       from a failed check, which gives 1. */
    if (file == NULL || fwrite(kIndex, 1, sizeof kIndex, file) != sizeof kIndex || fclose(file) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }

    /* Starts at a value the OK check below rejects, so a call that left status alone would be
       noticed. */
    int32_t status = 99;
    DocIndexImpl* handle = CreateDocIndexImpl(0, path, &status);
    CHECK(handle != NULL);
    CHECK(status == DOCINDEX_STATUS_OK);
    if (handle == NULL) {
        return 1;
    }

    /* As UTF-16BE these units are the bytes 00 61 00 62 00 63: 6 bytes, matching the size and
       digest stored for document 5. */
    const uint16_t abc[] = {'a', 'b', 'c'};
    DocumentConditionViolation* exact = findExactDocMatches(handle, abc, 3);
    CHECK(exact != NULL && exact->count == 1 && exact->matches[0].documentNumber == 5 &&
          exact->matches[0].score == 200 && exact->matches[0].exact == 1);
    if (exact != NULL) {
        DestroyDocumentConditionViolation_C(exact);
    }
    /* The same letters as three single bytes have another MD5 than the six UTF-16BE bytes, so the
       binary query finds nothing. */
    CHECK(findBinaryDocMatches(handle, (const unsigned char*)"abc", 3) == NULL);

    /* "abcd" holds both windows: 100 percent; "xabc" one of two: 50. */
    const uint16_t abcd[] = {'a', 'b', 'c', 'd'};
    DocumentConditionViolation* partial = findPartialDocMatches(handle, abcd, 4, 60);
    CHECK(partial != NULL && partial->count == 1 && partial->matches[0].score == 100 &&
          partial->matches[0].exact == 0);
    if (partial != NULL) {
        DestroyDocumentConditionViolation_C(partial);
    }
    const uint16_t xabc[] = {'x', 'a', 'b', 'c'};
    /* 50 is below the threshold of 60, so the result is NULL and there is no record to release. */
    CHECK(findPartialDocMatches(handle, xabc, 4, 60) == NULL);

    /* With the threshold at 40, the text refused above now passes with its 50. */
    PartialMatchState* state = initializePartialDocMatches(handle, 40, 16);
    CHECK(state != NULL);
    updatePartialDocMatches(state, xabc, 4);
    DocumentConditionViolation* streamed = finalizePartialDocMatches(state);
    CHECK(streamed != NULL && streamed->count == 1 && streamed->matches[0].score == 50);
    if (streamed != NULL) {
        DestroyDocumentConditionViolation_C(streamed);
    }
    /* The record and the state are released separately, and the state goes before the handle it
       was created from. */
    disposeState(state);

    CHECK(doesContentSizeExist(handle, 6));
    CHECK(!doesContentSizeExist(handle, 0));
    CHECK(!isProfileExactMatchOnly(handle));

    DestroyDocIndexImpl(&handle);
    CHECK(handle == NULL);
    remove(path);

    if (failures == 0) {
        printf("C interface: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
