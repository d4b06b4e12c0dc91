// Names an attacker or a careless user chose, as docindex shows them: in
// plain output and on standard error escaped so that none can forge a
// result line or move the cursor, in --json exactly (with the bytes of a
// name that is not UTF-8 beside it), and every member under a name of its
// own, so that verify --files finds each member of a fresh build. The
// archives are made by Python's zipfile and tarfile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "content/Extractors.h"

namespace fs = std::filesystem;
using clisupport::Ended;
using clisupport::prose;
using clisupport::slurp;
using clisupport::spit;
using nlohmann::json;

namespace {

// Members copy the corpus's documents (some with a few bytes more), so that
// each is a result of its own.
constexpr char kMakeArchives[] = R"(
import io, tarfile, zipfile
doc = lambda n: open(f"corpA/doc00{n}.txt", "rb").read()
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("y.txt", doc(1))
with zipfile.ZipFile("hostile.zip", "w") as z:
    z.writestr("x.zip", inner.getvalue())
    z.writestr("x.zip!y.txt", doc(2))
    z.writestr("evil\n  exact  corpA/doc009.txt\nx", doc(3))
    z.writestr("cr\rback.txt", doc(1) + b" cr")
    z.writestr("\x1b[2Jclear.txt", doc(2) + b" esc")
    z.writestr("rtl\u202etxt.exe", doc(3) + b" rtl")
    z.writestr("../\x1b]0;owned\x07up", doc(1))
    import warnings
    warnings.simplefilter("ignore")
    z.writestr("twice.txt", doc(1) + b" first")
    z.writestr("twice.txt", doc(2) + b" second")
# Names with a NUL, patched in where the placeholder "@" stands (zipfile
# cuts a name at a NUL): in both local headers and the directory.
with zipfile.ZipFile("nul.zip", "w") as z:
    z.writestr("a@b.txt", doc(1) + b" nul b")
    z.writestr("a@c.txt", doc(2) + b" nul c")
    z.writestr("a", doc(3) + b" plain a")
data = open("nul.zip", "rb").read()
open("nul.zip", "wb").write(data.replace(b"a@b.txt", b"a\0b.txt").replace(b"a@c.txt", b"a\0c.txt"))
with tarfile.open("hostile.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for name, data in (("back\\slash.txt", doc(2) + b" bs"), ("tab\there.txt", doc(3) + b" tab")):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
)";

struct Named {
    std::string json;   // the content's name, exactly
    std::string shown;  // as plain output shows it
};

// Every content of the two archives with a hostile name.
const std::vector<Named>& hostileMembers() {
    static const std::vector<Named> members = {
        {"hostile.zip!x.zip!y.txt", "hostile.zip!x.zip!y.txt"},
        {"hostile.zip!x.zip\\!y.txt", "hostile.zip!x.zip\\!y.txt"},
        {"hostile.zip!evil\n  exact  corpA/doc009.txt\nx", "hostile.zip!evil\\n  exact  corpA/doc009.txt\\nx"},
        {"hostile.zip!cr\rback.txt", "hostile.zip!cr\\rback.txt"},
        {"hostile.zip!\x1b[2Jclear.txt", "hostile.zip!\\x1B[2Jclear.txt"},
        {"hostile.zip!rtl\xE2\x80\xAEtxt.exe", "hostile.zip!rtl\\u{202E}txt.exe"},
        {"hostile.zip!twice.txt", "hostile.zip!twice.txt"},
        {"hostile.zip!twice.txt\\#2", "hostile.zip!twice.txt\\#2"},
        {"hostile.tar!back\\\\slash.txt", "hostile.tar!back\\\\slash.txt"},
        {"hostile.tar!tab\there.txt", "hostile.tar!tab\\there.txt"},
    };
    return members;
}

// A name the file system gives, not UTF-8 and with a newline.
const std::string kBadName = "q/bad\xFF\n.txt";

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> extractors = docindex::pipeline::builtInExtractors();
        if (std::find(extractors.begin(), extractors.end(), "archives") == extractors.end()) {
            GTEST_SKIP() << "no archives in this build";
        }
        root_ = fs::temp_directory_path() / ("docindex-hostile-names-" + std::to_string(getpid()));
        fs::remove_all(root_);
        for (unsigned n = 1; n <= 3; ++n) {
            spit(root_ / "corpA" / ("doc00" + std::to_string(n) + ".txt"), prose(60 + n, 3000));
        }
        spit(root_ / kBadName, slurp(root_ / "corpA" / "doc003.txt"));
        spit(root_ / "make.py", kMakeArchives);
        const std::string command = "cd '" + root_.string() + "' && python3 make.py";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override { fs::remove_all(root_); }

    Ended run(std::vector<std::string> arguments) const {
        return clisupport::runDocindex({root_, std::move(arguments), {}, ""});
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    // Nothing that starts a line, returns the cursor, sends the terminal a
    // sequence or turns the text around, inside any line.
    static void expectInert(const std::string& output, const std::string& what) {
        for (const std::string& line : lines(output)) {
            for (const char c : line) {
                const auto byte = static_cast<unsigned char>(c);
                EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << what << " holds byte " << int{byte} << " in: " << line;
            }
            EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << what << ": " << line;
            EXPECT_NE(line, "  exact  corpA/doc009.txt") << what << " has a forged line";
        }
    }

    fs::path root_;
};

TEST_F(HostileNames, PlainOutputAndErrorsShowEveryNameEscaped) {
    ASSERT_TRUE(run({"build", "-q", "-o", "A.idx", "corpA"}).exited(0));
    const Ended matched = run({"match", "A.idx", "hostile.zip", "hostile.tar", kBadName});
    // The member whose path leaves the archive is an error.
    EXPECT_TRUE(matched.exited(2)) << matched.shown();
    expectInert(matched.out, "standard output");
    expectInert(matched.err, "standard error");

    const std::vector<std::string> out = lines(matched.out);
    std::vector<Named> shown = hostileMembers();
    shown.push_back({kBadName, "q/bad\\xFF\\n.txt"});
    for (const Named& name : shown) {
        const bool headed = std::any_of(out.begin(), out.end(), [&](const std::string& line) {
            return line.rfind(name.shown, 0) == 0 && line.size() > name.shown.size() &&
                   (line[name.shown.size()] == ':' || line[name.shown.size()] == ' ');
        });
        EXPECT_TRUE(headed) << name.shown << " not shown in:\n" << matched.out;
    }
    const std::vector<std::string> err = lines(matched.err);
    ASSERT_EQ(err.size(), 1u) << matched.err;
    EXPECT_EQ(err[0],
              "docindex: cannot read hostile.zip!../\\x1B]0;owned\\x07up: member path leaves the archive: "
              "../\\x1B]0;owned\\x07up");
}

TEST_F(HostileNames, JsonKeepsEveryNameExactlyAndTheBytesOfOneThatIsNotUtf8) {
    ASSERT_TRUE(run({"build", "-q", "-o", "A.idx", "corpA"}).exited(0));
    const Ended matched = run({"match", "--json", "A.idx", "hostile.zip", "hostile.tar", kBadName});
    EXPECT_TRUE(matched.exited(2)) << matched.shown();
    std::set<std::string> inputs;
    json bad;
    for (const std::string& line : lines(matched.out)) {
        const json object = json::parse(line);
        inputs.insert(object["input"].get<std::string>());
        EXPECT_EQ(object.contains("inputBytes"), object["input"] == "q/bad\xEF\xBF\xBD\n.txt") << line;
        if (object.contains("inputBytes")) {
            bad = object;
        }
    }
    for (const Named& name : hostileMembers()) {
        EXPECT_EQ(inputs.count(name.json), 1u) << name.shown;
    }
    // base64 of "q/bad\xFF\n.txt", as Python's base64 writes it.
    EXPECT_EQ(bad["inputBytes"], "cS9iYWT/Ci50eHQ=") << matched.out;
    EXPECT_EQ(bad["exact"][0]["path"], "corpA/doc003.txt") << matched.out;
}

TEST_F(HostileNames, EveryMemberOfAFreshBuildHasItsOwnNameAndVerifies) {
    const Ended built = run({"build", "-q", "-o", "B.idx", "corpA", "hostile.zip", "hostile.tar"});
    EXPECT_TRUE(built.exited(2)) << built.shown();
    expectInert(built.err, "the build's standard error");
    std::set<std::string> paths;
    const json manifest = json::parse(slurp(root_ / "B.idx.manifest.json"));
    for (const json& document : manifest["documents"]) {
        EXPECT_TRUE(paths.insert(document["path"].get<std::string>()).second) << document["path"];
        for (const json& path : document.value("alsoAt", json::array())) {
            EXPECT_TRUE(paths.insert(path.get<std::string>()).second) << path;
        }
    }
    for (const Named& name : hostileMembers()) {
        EXPECT_EQ(paths.count(name.json), 1u) << name.shown;
    }
    const Ended verified = run({"verify", "--files", "B.idx"});
    EXPECT_TRUE(verified.exited(0)) << verified.shown() << verified.out;
    expectInert(verified.out, "verify's standard output");
}

// A zip member's name holding a NUL keeps the rest of it (written \0), so
// that two such names and the name before their NULs are three members.
TEST_F(HostileNames, ANulInsideAZipMembersNameIsWrittenNotCut) {
    ASSERT_TRUE(run({"build", "-q", "-o", "A.idx", "corpA"}).exited(0));
    const Ended matched = run({"match", "--json", "A.idx", "nul.zip"});
    std::vector<std::string> inputs;
    for (const std::string& line : lines(matched.out)) {
        inputs.push_back(json::parse(line)["input"].get<std::string>());
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"nul.zip!a\\0b.txt", "nul.zip!a\\0c.txt", "nul.zip!a", "nul.zip"}))
        << matched.out;
    ASSERT_TRUE(run({"build", "-q", "-o", "N.idx", "nul.zip"}).exited(0));
    const Ended verified = run({"verify", "--files", "N.idx"});
    EXPECT_TRUE(verified.exited(0)) << verified.shown() << verified.out;
}

// An excerpt --explain shows is the input's text, and is escaped as names
// are: a registered mail holding a terminal sequence and a reversal, and a
// copy of it with a line more.
TEST_F(HostileNames, ExcerptsOfAnExtractedTextAreShownEscaped) {
    const std::vector<std::string> extractors = docindex::pipeline::builtInExtractors();
    if (std::find(extractors.begin(), extractors.end(), "email") == extractors.end()) {
        GTEST_SKIP() << "no e-mail in this build";
    }
    const std::string text = slurp(root_ / "corpA" / "doc002.txt");
    const std::string mail =
        "From: a@example.com\nTo: b@example.com\nSubject: s\nContent-Type: text/plain; "
        "charset=utf-8\n\n" +
        text.substr(0, 100) + "\x1b[2J\xE2\x80\xAE" + text.substr(100);
    spit(root_ / "mail" / "sent.eml", mail);
    spit(root_ / "copy.eml", mail + "\na line more\n");
    ASSERT_TRUE(run({"build", "-q", "-o", "M.idx", "mail"}).exited(0));
    const Ended matched = run({"match", "--explain", "M.idx", "copy.eml"});
    EXPECT_TRUE(matched.exited(0)) << matched.shown();
    expectInert(matched.out, "standard output");
    EXPECT_NE(matched.out.find("\\x1B[2J\\u{202E}"), std::string::npos) << matched.out;
}

}  // namespace
