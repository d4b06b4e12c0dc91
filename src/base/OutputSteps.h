// The file-system calls that put written files in place: create, write,
// fsync, rename, and fsync of the folder. Each call is one numbered step, so
// that a crash test can end the process at any of them (endAtOutputStep, in
// test builds only) and check what a crash there leaves behind. POSIX only.
#ifndef VELBRIN_BASE_OUTPUT_STEPS_H
#define VELBRIN_BASE_OUTPUT_STEPS_H

#include <cstddef>
#include <string>

namespace docindex {

// ": " and the system's text for an errno value, or nothing for 0: the tail
// of a message that says why a step failed.
std::string reasonFor(int error);

// Each returns 0 on success, else the errno value; EINTR is retried.

// Creates a new file for writing, with `mode` less the umask; it must not
// exist yet.
int createNewFile(const std::string& path, int& fd, unsigned mode = 0666);
// Writes some of the bytes (at least one on success); `written` receives how many.
int writeSome(int fd, const void* data, std::size_t length, std::size_t& written);
// The file's contents reach the disk before the call returns.
int syncFile(int fd);
int renameFile(const std::string& from, const std::string& to);
// The entries of the folder holding `path` (a rename into it) reach the disk.
int syncFolderOf(const std::string& path);

// Asks the system to begin writing `length` bytes of the file from `offset`
// to the disk now, without waiting for them, so that the file's syncFile
// later waits only for what is still unwritten. Only a hint, and not a step:
// it changes nothing a crash leaves, and where it is not available, or
// fails, the sync does all the writing as before.
void beginWriteback(int fd, unsigned long long offset, unsigned long long length);

#ifdef VELBRIN_TEST_HOOKS
// The fault hook of the crash test, compiled only into the test copy of the
// tool (VELBRIN_TEST_HOOKS): the `step`-th of the calls above (counted from 1
// over the process's life) does not happen; the process gets `signal`
// instead (SIGKILL: as if killed; SIGINT or SIGTERM: as if interrupted, so
// that its handlers run). 0 turns the hook off.
void endAtOutputStep(unsigned long step, int signal);
#endif

}  // namespace docindex

#endif
