/*
 * Forwards the extraction namespace's list of built-in extractors to pipeline callers.
 */
#include "pipeline/Extractors.h"

namespace docindex::pipeline {

std::vector<std::string> builtInExtractors() { return extraction::builtInExtractors(); }

}  // namespace docindex::pipeline
