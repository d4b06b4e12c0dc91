// Work beside the caller: every part runs once, the failure that comes out
// is the first part's in part order whatever finished first, and work that
// was started is waited for.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/RunParts.h"

namespace {

using namespace std::chrono_literals;

TEST(RunParts, EveryPartRunsOnceAndTheFirstFailingPartsErrorComesOut) {
    std::array<std::atomic<int>, 8> runs{};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    try {
        docindex::runParts(std::size_t{8}, [&](std::size_t part) {
            ++runs[part];
            if (part == 0) {
                onCaller = std::this_thread::get_id() == caller;
            }
            // Part 5 fails at once, part 3 later: 3 is still the one told.
            if (part == 3) {
                std::this_thread::sleep_for(30ms);
                throw std::runtime_error("part 3");
            }
            if (part == 5) {
                throw std::runtime_error("part 5");
            }
        });
        ADD_FAILURE() << "no failure came out";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "part 3");
    }
    for (std::size_t part = 0; part < runs.size(); ++part) {
        EXPECT_EQ(runs[part], 1) << part;
    }
    EXPECT_TRUE(onCaller);

    for (const std::size_t parts : {std::size_t{0}, std::size_t{1}}) {
        int count = 0;
        docindex::runParts(parts, [&](std::size_t) { ++count; });
        EXPECT_EQ(count, static_cast<int>(parts));
    }
}

TEST(Beside, JoinRethrowsOnceAndADroppedOneIsWaitedFor) {
    std::atomic<bool> done{false};
    {
        docindex::Beside slow([&] {
            std::this_thread::sleep_for(30ms);
            done = true;
        });
        EXPECT_TRUE(slow.started());
    }
    EXPECT_TRUE(done) << "the destructor returned before the work was done";

    docindex::Beside failing([] { throw std::logic_error("failed beside"); });
    docindex::Beside moved(std::move(failing));
    EXPECT_THROW(moved.join(), std::logic_error);
    EXPECT_NO_THROW(moved.join());
}

}  // namespace
