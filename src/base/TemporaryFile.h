// Files are written under a temporary name beside their final path, synced
// to the disk, and renamed into place, so that a failed or interrupted write
// never leaves a partial file under the final name. This is the one place
// that names those files, and that cleans up after them: when the process
// fails (the destructor), when a signal ends it (removeTemporaryFilesNow),
// and after a kill that left no chance to (removeLeftoversBeside, next time).
#ifndef VELBRIN_BASE_TEMPORARY_FILE_H
#define VELBRIN_BASE_TEMPORARY_FILE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace docindex {

// "profile.idx" -> "profile.idx.tmp-<process id>": beside the final path, so
// the rename stays on one file system, and unique per process.
std::string temporaryPathFor(const std::string& path);

// Whether a file name has the form of a temporary file: "<name>.tmp-<digits>".
bool isTemporaryFileName(const std::string& name);

// The temporary files that processes no longer running left beside each of
// `paths` (a build killed before it could remove them): removes them and
// returns how many there were. Those of running processes are left alone.
std::size_t removeLeftoversBeside(const std::vector<std::string>& paths);

// Removes every temporary file this process is writing now. Async-signal-safe
// (it only unlinks names recorded beforehand), for the handler of a signal
// that ends the process.
void removeTemporaryFilesNow() noexcept;

// Where a file written to `path` goes, and what is there now.
struct OutputTarget {
    // `path` itself or, where it is a symbolic link, the path the chain of
    // links ends at (relative links taken from the folder of the link).
    std::string path;
    bool exists = false;  // a regular file is there, to be replaced
    unsigned mode = 0;    // its permission bits, owner and group
    unsigned owner = 0;
    unsigned group = 0;
};

// Resolves the output path of `what` ("the index"): links are followed to
// the file they lead to, which is replaced and the link kept, or created
// where the last link dangles. Throws std::runtime_error where links loop,
// or where the path leads to anything but a regular file (a folder, a
// device, a FIFO, a socket), which is never opened and never replaced. Only
// the path is looked at (lstat), so a FIFO cannot block the call.
OutputTarget outputTargetOf(const std::string& path, const std::string& what);

// One file being written under its temporary name.
class TemporaryFile {
public:
    // Creates the temporary file for `finalPath`, beside the file it leads
    // to (outputTargetOf), with the mode, owner and group of the file it
    // replaces where it can (owner and group need the right to give them),
    // else with 0666 less the umask. Errors name `what` ("the index") and the
    // final path, never the temporary name.
    TemporaryFile(std::string finalPath, std::string what);
    // Removes the temporary file unless it was moved into place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Writes all the bytes; throws std::runtime_error.
    void write(const void* data, std::size_t length);
    // The contents reach the disk and the file is closed: only a synced file
    // may be renamed into place, or a crash could leave the final name on an
    // empty or partial file.
    void sync();
    // Renames the synced file to its final path; throws std::runtime_error,
    // also where something other than a regular file (a link among them)
    // took the target's place since it was resolved. The caller syncs the
    // folder (syncFoldersOf) once everything is in place.
    void moveIntoPlace();

    const std::string& finalPath() const { return finalPath_; }
    // The file the final path leads to, which the rename replaces.
    const std::string& targetPath() const { return target_.path; }

private:
    [[noreturn]] void fail(const std::string& doing, int error) const;
    void closeFile();

    // The final path, and where it is a link, the file it leads to.
    std::string named() const;

    std::string finalPath_;
    std::string what_;
    OutputTarget target_;
    std::string temporary_;
    int fd_ = -1;
    // Bytes written, and how many of them were handed to the disk's
    // writeback (beginWriteback) before the sync.
    unsigned long long written_ = 0;
    unsigned long long writebackFrom_ = 0;
    std::optional<std::size_t> slot_;
    bool placed_ = false;
};

// Syncs the folders the files were moved into (syncFolderOf), each folder
// once; returns 0, or the errno value of the first that failed.
int syncFoldersOf(const std::vector<const TemporaryFile*>& files);

}  // namespace docindex

#endif
