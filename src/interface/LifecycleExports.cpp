// Creating and destroying index handles from C.
#include <new>
#include <string>

#include "VelbrinDynLib.h"
#include "index/DocIndexImpl.h"
#include "interface/Errors.h"

namespace {

void reportStatus(int32_t* status, int32_t value) {
    if (status != nullptr) {
        *status = value;
    }
}

// Runs the construction and turns every way it can fail into a null handle
// and a status; nothing escapes to the C caller.
template <class Construct>
DocIndexImpl* createHandle(int32_t* status, Construct&& construct) noexcept {
    try {
        DocIndexImpl* handle = construct();
        reportStatus(status, DOCINDEX_STATUS_OK);
        return handle;
    } catch (const docindex::IOException&) {
        reportStatus(status, DOCINDEX_STATUS_IO_ERROR);
    } catch (const docindex::WrongVersionException&) {
        reportStatus(status, DOCINDEX_STATUS_WRONG_VERSION);
    } catch (...) {
        reportStatus(status, DOCINDEX_STATUS_INTERNAL_ERROR);
    }
    return nullptr;
}

}  // namespace

extern "C" VELBRIN_API DocIndexImpl* CreateDocIndexImpl(int32_t binaryLimit, const char* indexPath, int32_t* status) {
    if (indexPath == nullptr) {
        // No file can be opened from no path: answered like a stream that is
        // missing, not left to the string constructor to fail.
        reportStatus(status, DOCINDEX_STATUS_IO_ERROR);
        return nullptr;
    }
    return createHandle(status, [&] {
        const std::string path(indexPath);
        return new DocIndexImpl(static_cast<uint32_t>(binaryLimit), path);
    });
}

extern "C" VELBRIN_API DocIndexImpl* CreateDocIndexImplFromStream(int32_t binaryLimit, std::istream* stream,
                                                                  int32_t* status) {
    return createHandle(status, [&] { return new DocIndexImpl(static_cast<uint32_t>(binaryLimit), stream); });
}

extern "C" VELBRIN_API void DestroyDocIndexImpl(DocIndexImpl** handleRef) {
    if (handleRef == nullptr || *handleRef == nullptr) {
        return;
    }
    delete *handleRef;
    *handleRef = nullptr;
}
