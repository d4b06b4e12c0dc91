// Files are written under a temporary name beside their final path and
// renamed into place, so that a failed write never leaves a partial file
// under the final name. This is the one place that names those files.
#ifndef VELBRIN_WRITER_TEMPORARY_FILE_H
#define VELBRIN_WRITER_TEMPORARY_FILE_H

#include <string>

namespace docindex {

// "profile.idx" -> "profile.idx.tmp-<process id>": beside the final path, so
// the rename stays on one file system, and unique per process.
std::string temporaryPathFor(const std::string& path);

}  // namespace docindex

#endif
