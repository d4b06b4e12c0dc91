// Which windows of a text the index holds, and in which records: what a
// front end needs to show where a partial match lies. The library's own
// queries only count; this names positions. Not part of the shared library.
#ifndef VELBRIN_MATCHING_INDEXED_WINDOWS_H
#define VELBRIN_MATCHING_INDEXED_WINDOWS_H

#include <cstdint>
#include <functional>

struct DocIndexImpl;

namespace docindex {

// Calls found(position, record) for every selected window of the text whose
// fingerprint the index holds, once for each record that holds it, in window
// order. Runs the handle's window pass, so it must not overlap with partial
// matches on the same salted handle.
void forEachIndexedWindow(DocIndexImpl& handle, const uint16_t* text, uint32_t count,
                          const std::function<void(uint32_t position, uint32_t record)>& found);

}  // namespace docindex

#endif
