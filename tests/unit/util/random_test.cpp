#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "util/random.h"

namespace
{

// Each source of the chain answers, down to the last one that needs nothing
// from the system (no getrandom, no "/dev/urandom": it must not abort), and
// two draws differ.
TEST(Random, EverySourceOfTheChainGivesFreshBytes)
{
    struct Case {
        const char* label;
        util::RandomChain chain;
        util::RandomSource want;
    } cases[] = {
        {"getrandom", {}, util::RandomSource::Kernel},
        {"urandom", {false, "/dev/urandom"}, util::RandomSource::Urandom},
        {"neither", {false, "/nonexistent/urandom"}, util::RandomSource::Mixed},
        {"none asked", {false, nullptr}, util::RandomSource::Mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::set<std::string> seen;
        for (int i = 0; i < 64; ++i) {
            unsigned char buf[13] = {};
            EXPECT_EQ(util::random_bytes(buf, sizeof buf, c.chain), c.want);
            seen.emplace(reinterpret_cast<const char*>(buf), sizeof buf);
        }
        EXPECT_EQ(seen.size(), 64u);
    }
    EXPECT_NE(util::random_u64(), util::random_u64());
}

} // namespace
