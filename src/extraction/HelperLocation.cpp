#include "extraction/HelperLocation.h"

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <link.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extraction/Formats.h"

namespace docindex::extraction {

namespace detail {

std::string helperNear(const std::string& holder, const std::string& relative, const std::string& helper) {
    if (holder.empty() || holder[0] != '/' || holder.back() == '/' || (!relative.empty() && relative[0] == '/')) {
        return "";
    }
    // The holder's folders, then the relative path's, folded as they come.
    std::vector<std::string> folders;
    auto walk = [&folders](const std::string& path, std::size_t end) {
        for (std::size_t at = 0; at < end;) {
            std::size_t next = path.find('/', at);
            if (next == std::string::npos || next > end) {
                next = end;
            }
            const std::string part = path.substr(at, next - at);
            at = next + 1;
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (folders.empty()) {
                    return false;
                }
                folders.pop_back();
                continue;
            }
            folders.push_back(part);
        }
        return true;
    };
    if (!walk(holder, holder.rfind('/')) || !walk(relative, relative.size())) {
        return "";
    }
    std::string path;
    for (const std::string& folder : folders) {
        path += "/" + folder;
    }
    return path + "/" + helper;
}

std::string helperRefusal(const std::string& program) {
    struct stat status;
    if (::stat(program.c_str(), &status) != 0 || ::access(program.c_str(), X_OK) != 0) {
        return std::string("is missing (") + std::strerror(errno) + ")";
    }
    if (!S_ISREG(status.st_mode)) {
        return "is not a regular file";
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        return "may be rewritten by anyone, so it is not run";
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "belongs to another user, so it is not run";
    }
    return "";
}

}  // namespace detail

namespace {

// The helpers' folder from the folder of a shared library that is not
// installed in the lib folder, as that library said (nullptr: the lib
// folder's path).
std::atomic<const char*> helperFromLibrary{nullptr};

std::string resolved(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) {
        return "";
    }
    std::string held(real);
    std::free(real);
    return held;
}

// Whether `path` (made absolute) lies in the build tree.
bool inBuildTree(const char* path) {
    if (path == nullptr || std::strchr(path, '/') == nullptr) {
        return false;
    }
    const std::string tree = std::string(VELBRIN_BUILD_TREE) + "/";
    return resolved(path).compare(0, tree.size(), tree) == 0;
}

// A program started from the build tree (a test, the tool before it is
// installed), or one that loaded a library of it (the Python module, the
// scanning library), is the build's.
bool runsFromBuildTree() {
    static const bool fromBuild = [] {
        if (inBuildTree("/proc/self/exe")) {
            return true;
        }
        Dl_info info;
        return ::dladdr(reinterpret_cast<void*>(&inBuildTree), &info) != 0 && inBuildTree(info.dli_fname);
    }();
    return fromBuild;
}

// The helpers' folder as installed beside the file that holds this code:
// the executable's (named by the kernel, not by argv[0]) or the shared
// library's, as the dynamic loader opened it. "" where that file cannot be
// told.
std::string helperFolderNearThisCode() {
    std::string holder;
    const char* relative = nullptr;
#if defined(__GLIBC__)
    Dl_info info;
    struct link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&helperFolderNearThisCode), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return "";
    }
    // The loader names the executable "" (dladdr would answer argv[0],
    // which whoever starts the program chooses).
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        holder = resolved("/proc/self/exe");
        relative = VELBRIN_HELPER_FROM_BINDIR;
    } else if (map->l_name[0] == '/') {
        holder = resolved(map->l_name);
        const char* own = helperFromLibrary.load();
        relative = own != nullptr ? own : VELBRIN_HELPER_FROM_LIBDIR;
    }
#endif
    if (holder.empty() || relative == nullptr || relative[0] == '\0') {
        return "";
    }
    const std::string near = detail::helperNear(holder, relative, "");
    return near.empty() ? near : near.substr(0, near.size() - 1);
}

bool exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

void setHelperFolderFromLibrary(const char* relative) { helperFromLibrary.store(relative); }

std::string helperPath(const char* helper) {
    if (runsFromBuildTree()) {
        return std::string(VELBRIN_HELPER_BUILD_DIR) + "/" + helper;
    }
    static const std::string nearFolder = helperFolderNearThisCode();
    const std::string installed = std::string(VELBRIN_HELPER_INSTALL_DIR) + "/" + helper;
    if (nearFolder.empty()) {
        return installed;
    }
    // Where this tree put it, unless only the build's own install place
    // has one; a missing helper is reported where this tree wants it.
    const std::string near = nearFolder + "/" + helper;
    return exists(near) || !exists(installed) ? near : installed;
}

}  // namespace docindex::extraction
