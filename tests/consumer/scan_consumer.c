/*
 * A C program built against an installed VelbrinScan (through the CMake
 * package's Scan component or through pkg-config). It opens an index, scans
 * every file on a thread of its own, all on the one handle at once, and
 * prints each file's JSON lines in the order the files were named: what
 * `docindex match --json INDEX FILE...` prints.
 *
 * Usage: scan_consumer_c INDEX FILE...
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VelbrinScan.h"

#if !defined(VELBRIN_VERSION_STRING)
#error "VelbrinScan.h does not carry the release's version"
#endif

struct job {
    velbrin_index* index;
    const char* path;
    velbrin_result* result;
    char* error;
};

static void* scan(void* argument) {
    struct job* job = argument;
    job->result = velbrin_scan_file(job->index, job->path, &job->error);
    return NULL;
}

int main(int argc, char** argv) {
    char* error = NULL;
    velbrin_index* index;
    struct job* jobs;
    pthread_t* threads;
    int count;
    int i;
    int status = 0;

    if (argc < 3) {
        fprintf(stderr, "usage: %s INDEX FILE...\n", argv[0]);
        return 2;
    }
    if (strcmp(velbrin_scan_version(), VELBRIN_VERSION_STRING) != 0) {
        fprintf(stderr, "library %s, header %s\n", velbrin_scan_version(), VELBRIN_VERSION_STRING);
        return 1;
    }
    index = velbrin_index_open(argv[1], &error);
    if (index == NULL) {
        fprintf(stderr, "scan_consumer_c: %s\n", error);
        velbrin_free(error);
        return 1;
    }
    count = argc - 2;
    jobs = calloc((size_t)count, sizeof *jobs);
    threads = calloc((size_t)count, sizeof *threads);
    if (jobs == NULL || threads == NULL) {
        return 1;
    }
    for (i = 0; i < count; ++i) {
        jobs[i].index = index;
        jobs[i].path = argv[i + 2];
        if (pthread_create(&threads[i], NULL, scan, &jobs[i]) != 0) {
            return 1;
        }
    }
    for (i = 0; i < count; ++i) {
        size_t k;
        pthread_join(threads[i], NULL);
        if (jobs[i].result == NULL) {
            fprintf(stderr, "scan_consumer_c: %s: %s\n", jobs[i].path, jobs[i].error);
            velbrin_free(jobs[i].error);
            status = 1;
            continue;
        }
        for (k = 0; k < velbrin_result_count(jobs[i].result); ++k) {
            printf("%s\n", velbrin_result_json(jobs[i].result, k));
        }
        velbrin_result_free(jobs[i].result);
    }
    free(threads);
    free(jobs);
    velbrin_index_close(index);
    return status;
}
