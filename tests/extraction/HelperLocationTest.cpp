// Where an installed tree's helper is found (beside the file that holds
// the code that starts it, whatever the prefix), and which files are never
// run as a helper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "extraction/Extraction.h"
#include "extraction/HelperLocation.h"

namespace {

namespace fs = std::filesystem;
using docindex::extraction::detail::helperNear;
using docindex::extraction::detail::helperRefusal;

TEST(HelperLocation, TheHelperIsFoundAlongThePathFromItsHolder) {
    const struct {
        const char* holder;
        const char* relative;
        const char* helper;
    } cases[] = {
        // The tool, and the scanning library in a multiarch and a plain
        // library folder, installed under a user's prefix.
        {"/home/u/velbrin/bin/docindex", "../libexec/velbrin", "/home/u/velbrin/libexec/velbrin/velbrin-pdf-text"},
        {"/home/u/velbrin/lib/x86_64-linux-gnu/libVelbrinScan.so.1", "../../libexec/velbrin",
         "/home/u/velbrin/libexec/velbrin/velbrin-pdf-text"},
        {"/usr/lib64/libVelbrinScan.so.1", "../libexec/velbrin", "/usr/libexec/velbrin/velbrin-pdf-text"},
        // Helpers in the holder's own folder, and paths with idle parts.
        {"/opt/v/bin/docindex", ".", "/opt/v/bin/velbrin-pdf-text"},
        {"//opt/./v//bin/docindex", "./../libexec//velbrin/", "/opt/v/libexec/velbrin/velbrin-pdf-text"},
        {"/docindex", "libexec/velbrin", "/libexec/velbrin/velbrin-pdf-text"},
        // Nothing is made of a holder that is not an absolute file name, or
        // of a path that would climb past the root or start over at it.
        {"bin/docindex", "../libexec/velbrin", ""},
        {"", "../libexec/velbrin", ""},
        {"/opt/v/bin/", "../libexec/velbrin", ""},
        {"/bin/docindex", "../../libexec/velbrin", ""},
        {"/opt/v/bin/docindex", "/tmp", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helperNear(c.holder, c.relative, "velbrin-pdf-text"), c.helper) << c.holder << " + " << c.relative;
    }
}

class HelperRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("velbrin-helper-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        helper_ = (folder_ / "helper").string();
        fs::copy_file(VELBRIN_FAKE_HELPER, helper_, fs::copy_options::overwrite_existing);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string answer(const std::string& program) {
        const std::string document = "echo:ran";
        const docindex::extraction::Limits limits;
        docindex::extraction::Budget budget(limits);
        const auto extracted = docindex::extraction::extractInHelper(
            program, reinterpret_cast<const unsigned char*>(document.data()), document.size(), budget, 0);
        return extracted.error.empty() ? extracted.text : extracted.error;
    }

    fs::path folder_;
    std::string helper_;
};

// A file that anyone may rewrite, one that cannot be executed and a folder
// are not run; the same helper with sensible modes is.
TEST_F(HelperRefusal, OnlyARegularExecutableThatOthersCannotRewriteRuns) {
    const struct {
        mode_t mode;
        std::string refusal;
    } cases[] = {
        {0755, ""},
        {0775, ""},
        {0777, "may be rewritten by anyone, so it is not run"},
        {0757, "may be rewritten by anyone, so it is not run"},
        {0644, "is missing (Permission denied)"},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(helper_.c_str(), c.mode), 0);
        if (root && (c.mode & 0111) == 0) {
            continue;
        }
        EXPECT_EQ(helperRefusal(helper_), c.refusal) << std::oct << c.mode;
        EXPECT_EQ(answer(helper_), c.refusal.empty() ? "ran"
                                                     : "text not extracted: its helper program " + helper_ + " " +
                                                           c.refusal + ": matched by its bytes only")
            << std::oct << c.mode;
    }
    EXPECT_EQ(helperRefusal(folder_.string()), "is not a regular file");
}

}  // namespace
