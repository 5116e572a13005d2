// The order statistics and the spilling stores of the paged search, on
// their own (built from the library's sources, which do not export them).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "extras/scratch.h"
#include "extras/select.h"

namespace {

uint64_t next(uint64_t &s) {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The key orders doubles as < does, -0 below +0, NaNs outside the
// infinities by their sign bit; and it is undone exactly.
TEST(OrderKey, OrdersEveryDouble) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double ordered[] = {-nan, -inf, -1e308, -1.0, -4.9406564584124654e-324, -0.0, 0.0,
                              4.9406564584124654e-324, 2.2250738585072014e-308, 1.0, 1e308, inf, nan};
    for (size_t i = 0; i + 1 < sizeof ordered / sizeof ordered[0]; ++i)
        EXPECT_LT(alg::order_key(ordered[i]), alg::order_key(ordered[i + 1])) << i;
    for (double v : ordered) EXPECT_EQ(alg::order_key(alg::from_order_key(alg::order_key(v))), alg::order_key(v));
}

// Several ranks at once against a sort, for caps that collect everything at
// once, after some narrowing, or only once all 64 bits are fixed.
TEST(RankSelection, AgainstASort) {
    uint64_t s = 5;
    const struct {
        const char *name;
        size_t n;
        int kind;
    } cases[] = {{"spread", 5000, 0}, {"ties", 5000, 1}, {"low_bits", 5000, 2}, {"zeros", 3000, 3}, {"one", 1, 0}};
    for (const auto &c : cases) {
        std::vector<double> v(c.n);
        for (double &x : v) {
            const uint64_t r = next(s);
            switch (c.kind) {
                case 0: x = static_cast<double>(static_cast<int64_t>(r)) * 1e-12; break;
                case 1: x = static_cast<double>(r % 7); break;
                case 2: x = 1.0 + static_cast<double>(r % 300) * 0x1p-52; break;
                default: x = r % 3 == 0 ? -0.0 : r % 3 == 1 ? 0.0 : -1.0; break;
            }
        }
        std::vector<uint64_t> keys(c.n);
        for (size_t i = 0; i < c.n; ++i) keys[i] = alg::order_key(v[i]);
        std::sort(keys.begin(), keys.end());
        const std::vector<uint64_t> ranks = {0, c.n / 2, c.n - 1, c.n / 3, c.n / 2, (c.n - 1) / 200};
        for (size_t cap : {size_t{1}, size_t{10}, size_t{1000}, c.n}) {
            SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(cap));
            alg::RankSelection sel(c.n, ranks, cap);
            while (!sel.done()) {
                for (double x : v) sel.add(x);
                sel.end_pass();
            }
            EXPECT_LE(sel.passes(), 5);
            for (size_t i = 0; i < ranks.size(); ++i)
                EXPECT_EQ(alg::order_key(sel.value(i)), keys[static_cast<size_t>(ranks[i])]) << ranks[i];
        }
    }
    // A second pass with other values is noticed.
    alg::RankSelection sel(4, {1}, 1);
    for (double x : {1.0, 2.0, 3.0, 4.0}) sel.add(x);
    sel.end_pass();
    for (double x : {1.0, 3.0, 4.0}) sel.add(x);  // 2.0, the one kept, is missing
    EXPECT_THROW(sel.end_pass(), alg::SelectionMismatch);
}

// A spool that outgrows its budget moves to a file and gives every record
// back in order; a column in a file reads back what was written.
TEST(Scratch, SpoolAndColumnInFiles) {
    for (long long budget : {0LL, 8LL * 1024 * 8, LLONG_MAX}) {
        SCOPED_TRACE(budget);
        alg::Workspace space{alg::Budget(budget), "/tmp"};
        {
            alg::TypedSpool<long long> spool(space);
            for (long long k = 0; k < 5000; ++k) spool.push(k * k);
            long long x = 0, k = 0;
            while (spool.next(x)) {
                ASSERT_EQ(x, k * k);
                ++k;
            }
            EXPECT_EQ(k, 5000);
        }
        EXPECT_EQ(space.budget.left(), budget);  // all given back
        alg::Column col(100000, space);
        EXPECT_EQ(col.in_memory(), budget == LLONG_MAX);
        std::vector<double> a(100000), b(100000);
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i) * 0.5;
        col.write(0, 60000, a.data());
        col.write(60000, 40000, a.data() + 60000);
        col.read(12345, 70000, b.data());
        for (size_t i = 0; i < 70000; ++i) ASSERT_EQ(b[i], a[i + 12345]);
    }
    alg::Workspace nowhere{alg::Budget(0), "/nonexistent-folder"};
    EXPECT_THROW(alg::Column(10, nowhere), alg::ScratchFailed);
}

}  // namespace
