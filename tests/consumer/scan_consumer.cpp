// A C++ program built against an installed VelbrinScan through the CMake
// package's Scan component. It reads every file into memory, scans the
// buffers from several threads on one handle, and prints each file's JSON
// lines in the order named (what `docindex match --json INDEX FILE...`
// prints); then, on stderr, the best match of each file as the accessors
// tell it.
//
// Usage: scan_consumer_cpp INDEX FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VelbrinScan.h"

namespace {

struct CloseIndex {
    void operator()(velbrin_index* index) const { velbrin_index_close(index); }
};
struct FreeResult {
    void operator()(velbrin_result* result) const { velbrin_result_free(result); }
};
using Result = std::unique_ptr<velbrin_result, FreeResult>;

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INDEX FILE...\n", argv[0]);
        return 2;
    }
    char* error = nullptr;
    const std::unique_ptr<velbrin_index, CloseIndex> index(velbrin_index_open(argv[1], &error));
    if (!index) {
        std::fprintf(stderr, "scan_consumer_cpp: %s\n", error);
        velbrin_free(error);
        return 1;
    }
    const std::size_t count = static_cast<std::size_t>(argc - 2);
    std::vector<Result> results(count);
    std::vector<std::string> errors(count);
    // Two threads, each taking every other file.
    std::vector<std::thread> threads;
    for (std::size_t first = 0; first < 2; ++first) {
        threads.emplace_back([&, first] {
            for (std::size_t i = first; i < count; i += 2) {
                const std::string bytes = slurp(argv[i + 2]);
                char* message = nullptr;
                results[i].reset(velbrin_scan_bytes(index.get(), bytes.data(), bytes.size(), argv[i + 2], &message));
                if (message != nullptr) {
                    errors[i] = message;
                    velbrin_free(message);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int status = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!results[i]) {
            std::fprintf(stderr, "scan_consumer_cpp: %s: %s\n", argv[i + 2], errors[i].c_str());
            status = 1;
            continue;
        }
        const velbrin_result* result = results[i].get();
        for (std::size_t k = 0; k < velbrin_result_count(result); ++k) {
            std::printf("%s\n", velbrin_result_json(result, k));
        }
        const std::size_t last = velbrin_result_count(result) - 1;
        if (const velbrin_match* best = velbrin_result_match(result, last, 0)) {
            const char* path = velbrin_match_path(best);
            std::fprintf(stderr, "%s: %s %d%%\n", velbrin_result_name(result, last), path != nullptr ? path : "?",
                         static_cast<int>(velbrin_match_score(best)));
        }
    }
    return status;
}
