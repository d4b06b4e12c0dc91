// The library's own failure types. Each derives directly from std::exception
// (none from another) so that every boundary can catch each by its own name.
#ifndef VELBRIN_INTERFACE_ERRORS_H
#define VELBRIN_INTERFACE_ERRORS_H

#include <exception>
#include <string>
#include <utility>

namespace docindex {

#define VELBRIN_DECLARE_EXCEPTION(Name)                                         \
    class Name : public std::exception {                                        \
    public:                                                                     \
        explicit Name(std::string message) : message_(std::move(message)) {}   \
        ~Name() override = default;                                             \
        const char* what() const noexcept override { return message_.c_str(); } \
                                                                                \
    private:                                                                    \
        std::string message_;                                                   \
    }

// A Java exception was pending after a call into the virtual machine.
VELBRIN_DECLARE_EXCEPTION(NativeException);
// The index could not be opened or read.
VELBRIN_DECLARE_EXCEPTION(IOException);
// The index file starts with a magic number this library does not read.
VELBRIN_DECLARE_EXCEPTION(WrongVersionException);

#undef VELBRIN_DECLARE_EXCEPTION

inline constexpr const char* kReadErrorMessage = "Error while reading from the stream";
inline constexpr const char* kUnknownReadErrorMessage = "Unknown error while reading from the stream";

}  // namespace docindex

#endif
