// Loading an index of about a million documents and fifty million
// fingerprints: load time, fingerprints per second and peak memory, beside
// the file's size and the time a plain read of the same file takes.
//
//   LoadBench [documents] [fingerprints-per-document] [distinct-fingerprints] [runs]
//
// The file has just been written, so both the plain read and the load find it
// in the page cache; neither drops it. Each is run `runs` times (3 by
// default), alternately, each time in a fresh child process, and the fastest
// of each is compared: on a shared machine the fastest is the least disturbed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchIndexBytes.h"
#include "VelbrinDynLib.h"
#include "index/DocumentIndex.h"
#include "index/IndexFormat.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::putWord;

// Writes the index bytes directly: the point is the loader, not the writer.
void generate(const std::string& path, uint32_t documents, uint32_t perDocument, uint32_t distinct) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> bytes;
    putWord(bytes, docindex::kUnsaltedVersion);
    putWord(bytes, 16);
    putWord(bytes, 0);
    putWord(bytes, 0);
    putWord(bytes, 0);
    putWord(bytes, documents);
    putWord(bytes, distinct);
    putWord(bytes, 0x07FFFFFF);
    std::mt19937 random(42);
    for (uint32_t d = 1; d <= documents; ++d) {
        putWord(bytes, d);
        putWord(bytes, 1000 + d % 5000);
        putWord(bytes, 0);
        putWord(bytes, 0);
        putWord(bytes, 0);
        for (std::size_t i = 0; i < docindex::kDigestLength; ++i) {
            bytes.push_back(static_cast<unsigned char>(random()));
        }
        putWord(bytes, perDocument);
        for (uint32_t f = 0; f < perDocument; ++f) {
            // Fingerprints from a pool of `distinct` values spread over the int range.
            const uint32_t pick = random() % distinct;
            putWord(bytes, pick * 2654435761u);
        }
        if (bytes.size() > (1u << 24)) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs `body` in a child so that its peak resident size is its own.
template <class Body>
Run inChild(Body body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const auto start = Clock::now();
        const bool ok = body();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double message[2] = {seconds, ok ? 1.0 : 0.0};
        if (write(pipeFds[1], message, sizeof message) != static_cast<ssize_t>(sizeof message)) {
            _exit(2);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    double message[2] = {0, 0};
    const ssize_t got = read(pipeFds[0], message, sizeof message);
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = message[0];
    run.ok = got == static_cast<ssize_t>(sizeof message) && message[1] == 1.0;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t documents = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const uint32_t perDocument = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 50;
    const uint32_t distinct = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 10000000;
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/velbrin-load-bench.idx";

    std::printf("generating %u documents x %u fingerprints (%u distinct values)...\n", documents, perDocument,
                distinct);
    generate(path, documents, perDocument, distinct);
    std::ifstream sizeProbe(path, std::ios::binary | std::ios::ate);
    const double fileMiB = static_cast<double>(sizeProbe.tellg()) / (1024.0 * 1024.0);

    // Reference: reading the same bytes in one go into fresh memory, which
    // the read itself is the first to touch (as the loader's tables are).
    const std::size_t fileBytes = static_cast<std::size_t>(fileMiB * 1024 * 1024);
    const auto plainRead = [&] {
        std::ifstream in(path, std::ios::binary);
        std::unique_ptr<char[]> all(new char[fileBytes + 1]);
        in.read(all.get(), static_cast<std::streamsize>(fileBytes + 1));
        return static_cast<std::size_t>(in.gcount()) == fileBytes;
    };
    const auto loadIndex = [&] {
        int32_t status = 0;
        DocIndexImpl* handle = CreateDocIndexImpl(0, path.c_str(), &status);
        const bool ok = handle != nullptr && status == DOCINDEX_STATUS_OK;
        DestroyDocIndexImpl(&handle);
        return ok;
    };
    Run raw;
    Run load;
    for (int r = 0; r < runs; ++r) {
        const Run rawRun = inChild(plainRead);
        const Run loadRun = inChild(loadIndex);
        if (r == 0 || rawRun.seconds < raw.seconds) {
            raw = rawRun;
        }
        if (r == 0 || loadRun.seconds < load.seconds) {
            load = loadRun;
        }
        // The peak is the highest any run reached.
        raw.peakKiB = std::max(raw.peakKiB, rawRun.peakKiB);
        load.peakKiB = std::max(load.peakKiB, loadRun.peakKiB);
        raw.ok = raw.ok && rawRun.ok;
        load.ok = load.ok && loadRun.ok;
        std::printf("run %d: plain read %.3f s, load %.3f s\n", r + 1, rawRun.seconds, loadRun.seconds);
    }
    if (std::getenv("VELBRIN_KEEP_INDEX") == nullptr) {
        std::remove(path.c_str());
    }

    const double fingerprints = static_cast<double>(documents) * perDocument;
    std::printf("reference: one std::ifstream::read of the whole file (in the page cache) into a new buffer it\n"
                "is the first to touch, on one thread; it parses, hashes and builds nothing, and the load also\n"
                "touches its tables for the first time, so most of the gap is work the reference does not do\n");
    std::printf("processors reported: %u (the loader starts one thread per processor it may run on, at most %u)\n",
                std::thread::hardware_concurrency(), docindex::kMaxLoadThreads);
    std::printf("%-28s %12s %14s %12s\n", "fastest of each", "seconds", "peak RSS MiB", "vs read");
    std::printf("%-28s %12.3f %14.1f %12s\n", "plain read of the file", raw.seconds, raw.peakKiB / 1024.0, "1.00x");
    std::printf("%-28s %12.3f %14.1f %11.2fx\n", "CreateDocIndexImpl", load.seconds, load.peakKiB / 1024.0,
                load.seconds / raw.seconds);
    std::printf("file size            %10.1f MiB\n", fileMiB);
    std::printf("fingerprints/second  %10.1f M\n", fingerprints / load.seconds / 1e6);
    std::printf("peak memory / file   %10.2f\n", load.peakKiB / 1024.0 / fileMiB);
    return load.ok && raw.ok ? 0 : 1;
}
