// Where a format's helper program is found: beside the code that starts it.
// An installed tree may sit under any prefix (`cmake --install --prefix`),
// so the helper is looked for relative to the file that holds this code
// (the executable that linked it, or the shared library: the scanning
// library, the Python module), along the path from the bin or lib folder
// to the helpers' that the build computed (the Python module, installed in
// the interpreter's package folder, says its own path from there:
// setHelperFolderFromLibrary); then where the build meant to install it. A
// program running from the build tree uses the build's own helpers. Nothing
// here is taken from the environment.
#ifndef VELBRIN_EXTRACTION_HELPERLOCATION_H
#define VELBRIN_EXTRACTION_HELPERLOCATION_H

#include <string>

namespace docindex::extraction::detail {

// The file `holder` (absolute) holds the code that starts helpers; the
// helpers' folder is `relative` from its folder (GNUInstallDirs' bin or lib
// folder to libexec/velbrin: "../libexec/velbrin", "../../libexec/velbrin",
// or "." for the same folder). The helper's path with "." and ".." folded
// in; "" for a holder that is not an absolute file name or a relative
// folder that climbs above the root.
std::string helperNear(const std::string& holder, const std::string& relative, const std::string& helper);

// Why `program` must not be run, as the end of a sentence that names it
// ("is missing (No such file or directory)"), or "" when it may: it must be
// a regular file that we may execute, owned by us or by root, that not
// everyone may rewrite.
std::string helperRefusal(const std::string& program);

}  // namespace docindex::extraction::detail

#endif
