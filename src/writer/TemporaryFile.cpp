/*
 * Derives the name from path and process id alone, so repeated calls agree.
 */
#include "writer/TemporaryFile.h"

#include <unistd.h>

namespace docindex {

std::string temporaryPathFor(const std::string& path) { return path + ".tmp-" + std::to_string(getpid()); }

}  // namespace docindex
