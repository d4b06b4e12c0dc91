// Reading inputs with errors that say what went wrong (errno's text).
#ifndef DOCINDEX_FILE_READING_H
#define DOCINDEX_FILE_READING_H

#include <string>
#include <vector>

namespace docindex::cli {

// Reads a whole file. Returns an empty string on success, else the reason.
std::string readWholeFile(const std::string& path, std::vector<unsigned char>& content);

std::string hexOf(const unsigned char* bytes, std::size_t length);

}  // namespace docindex::cli

#endif
