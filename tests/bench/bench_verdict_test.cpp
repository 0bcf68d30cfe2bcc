// The intervals and verdicts by which every benchmark decides a goal
// (bench/support/paired.h), on ratio sets whose answer is known.

#include "paired.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using bench_support::interval;
using bench_support::paired_ratio;
using bench_support::verdict;

// Verdicts compared by their words, which a failure then prints.
std::string word(verdict decided) {
    return bench_support::verdict_text(decided);
}

// n ratios evenly spread over [low, high], in a scrambled order (the order
// the pairs were taken in must not matter to a rank interval).
std::vector<double> spread_ratios(int n, double low, double high) {
    std::vector<double> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int slot = (i * 7 + 3) % n;
        values[static_cast<std::size_t>(slot)] = n == 1 ? low : low + (high - low) * i / (n - 1);
    }
    return values;
}

// A series of pairs whose ratios are the given ones.
paired_ratio series_of(const std::vector<double>& ratios) {
    bench_support::pair_series series;
    for (const double ratio : ratios)
        series.add(100.0 * ratio, 100.0);
    return series.result();
}

// P(X <= k), X binomial(n, 1/2), by another way than the header's: from
// lgamma.
double binomial_tail(int n, int k) {
    double sum = 0;
    for (int i = 0; i <= k; ++i)
        sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) -
                        n * std::log(2.0));
    return sum;
}

TEST(MedianInterval, RankHoldsTheMedianWithAtLeast95PerCentAndNoRankAboveDoes) {
    for (int n = 1; n <= 300; ++n) {
        const int rank = bench_support::median_rank(n);
        if (rank > 0) {
            EXPECT_LE(2 * binomial_tail(n, rank - 1), 0.05 + 1e-12) << n << " values";
        }
        EXPECT_GT(2 * binomial_tail(n, rank), 0.05) << n << " values";
    }
}

TEST(MedianInterval, KnownRanks) {
    struct known {
        int values;
        int rank;
    };
    for (const known& one : {known{1, 0}, known{5, 0}, known{6, 1}, known{11, 2}, known{31, 10},
                             known{41, 14}, known{100, 40}}) {
        EXPECT_EQ(bench_support::median_rank(one.values), one.rank) << one.values << " values";
    }
}

TEST(MedianInterval, IsTheRankedOrderStatistics) {
    const interval range = bench_support::median_interval(spread_ratios(31, 1.0, 31.0));
    ASSERT_TRUE(range.known);
    EXPECT_DOUBLE_EQ(range.lower, 10.0);
    EXPECT_DOUBLE_EQ(range.upper, 22.0);
    EXPECT_FALSE(bench_support::median_interval(spread_ratios(5, 1.0, 1.0)).known);
}

TEST(Verdict, DecidedOnTheWholeInterval) {
    struct decision {
        bench_support::goal wanted;
        interval measured;
        verdict expected;
    };
    const auto at_most = bench_support::at_most(1.2);
    const auto at_least = bench_support::at_least(1.0);
    const decision table[] = {
        {at_most, {1.00, 1.10, true}, verdict::met},
        {at_most, {1.00, 1.20, true}, verdict::met},
        {at_most, {1.10, 1.30, true}, verdict::inconclusive},
        {at_most, {1.20, 1.30, true}, verdict::inconclusive},
        {at_most, {1.21, 1.30, true}, verdict::missed},
        {at_most, {1.00, 1.10, false}, verdict::inconclusive},
        {at_least, {1.00, 1.30, true}, verdict::met},
        {at_least, {0.90, 1.10, true}, verdict::inconclusive},
        {at_least, {0.80, 0.99, true}, verdict::missed},
        {bench_support::no_goal(), {5.0, 6.0, true}, verdict::none},
    };
    for (const decision& one : table) {
        EXPECT_EQ(word(one.wanted.decide(one.measured)), word(one.expected))
            << bench_support::goal_text(one.wanted) << " on " << one.measured.lower << "-"
            << one.measured.upper;
    }
}

TEST(Verdict, KnownRatioSets) {
    struct ratio_set {
        const char* what;
        std::vector<double> ratios;
        bench_support::goal wanted;
        verdict expected;
    };
    const auto at_most = bench_support::at_most(1.2);
    const ratio_set table[] = {
        {"all within", spread_ratios(31, 1.00, 1.10), at_most, verdict::met},
        {"all past", spread_ratios(31, 1.30, 1.40), at_most, verdict::missed},
        {"median on the bound", spread_ratios(31, 1.00, 1.40), at_most, verdict::inconclusive},
        // The median, 1.15, is within the goal; its interval is not.
        {"median within, interval across", spread_ratios(31, 0.90, 1.40), at_most,
         verdict::inconclusive},
        // A few wild pairs in the tails leave the verdict alone.
        {"outliers",
         [] {
             std::vector<double> ratios = spread_ratios(41, 1.00, 1.10);
             ratios[0] = 9.0;
             ratios[1] = 7.0;
             ratios[2] = 0.1;
             return ratios;
         }(),
         at_most, verdict::met},
        {"too few pairs", spread_ratios(5, 1.00, 1.00), at_most, verdict::inconclusive},
        {"at least, within", spread_ratios(31, 1.10, 1.30), bench_support::at_least(1.0),
         verdict::met},
        {"at least, past", spread_ratios(31, 0.70, 0.90), bench_support::at_least(1.0),
         verdict::missed},
    };
    for (const ratio_set& one : table) {
        const paired_ratio result = series_of(one.ratios);
        EXPECT_EQ(word(one.wanted.decide(result.ratio_interval)), word(one.expected)) << one.what;
    }
}

TEST(Growth, RoundsAreDrawnWholeWithBothSeries) {
    // The floor's ratio swings from round to round (the machine's load);
    // the library's follows it at 1.1 times. Drawn together the growth is
    // 1.1 in every resample; drawn apart it would spread far past 1.2.
    std::vector<double> floor_ratios = spread_ratios(41, 1.0, 3.0);
    std::vector<double> library_ratios;
    for (const double ratio : floor_ratios)
        library_ratios.push_back(1.1 * ratio);
    const bench_support::growth figure =
        bench_support::growth_of(series_of(library_ratios), series_of(floor_ratios));
    ASSERT_TRUE(figure.value_interval.known);
    EXPECT_NEAR(figure.value, 1.1, 1e-9);
    EXPECT_NEAR(figure.value_interval.lower, 1.1, 1e-9);
    EXPECT_NEAR(figure.value_interval.upper, 1.1, 1e-9);
    EXPECT_EQ(word(bench_support::at_most(1.2).decide(figure.value_interval)), word(verdict::met));
    EXPECT_EQ(figure.rounds, 41);
}

TEST(Growth, KnownSeriesGiveVerdicts) {
    struct growth_case {
        const char* what;
        std::vector<double> library;
        std::vector<double> floor;
        verdict expected;
    };
    const std::vector<double> steady(41, 1.5);
    const growth_case table[] = {
        {"the same growth", spread_ratios(41, 1.4, 1.6), spread_ratios(41, 1.4, 1.6), verdict::met},
        {"steadily more", spread_ratios(41, 2.0, 2.2), steady, verdict::missed},
        // Growth 1.2 at the median, the library's own ratios spread widely.
        {"across the bound", spread_ratios(41, 1.2, 2.4), steady, verdict::inconclusive},
        {"too few rounds", spread_ratios(5, 1.0, 1.0), spread_ratios(5, 1.0, 1.0),
         verdict::inconclusive},
    };
    for (const growth_case& one : table) {
        const bench_support::growth figure =
            bench_support::growth_of(series_of(one.library), series_of(one.floor));
        EXPECT_EQ(word(bench_support::at_most(1.2).decide(figure.value_interval)),
                  word(one.expected))
            << one.what << ": " << figure.value_interval.lower << "-"
            << figure.value_interval.upper;
        if (figure.value_interval.known) {
            EXPECT_LE(figure.value_interval.lower, figure.value) << one.what;
            EXPECT_GE(figure.value_interval.upper, figure.value) << one.what;
        }
    }
}

TEST(Growth, SamePairsGiveTheSameInterval) {
    const paired_ratio library = series_of(spread_ratios(41, 1.2, 2.4));
    const paired_ratio floor_series = series_of(spread_ratios(41, 1.3, 1.9));
    const bench_support::growth first = bench_support::growth_of(library, floor_series);
    const bench_support::growth second = bench_support::growth_of(library, floor_series);
    EXPECT_EQ(first.value_interval.lower, second.value_interval.lower);
    EXPECT_EQ(first.value_interval.upper, second.value_interval.upper);
    EXPECT_LT(first.value_interval.lower, first.value_interval.upper);
}

TEST(CountRows, ExactlyZeroMeetsAndAnyOtherCountMisses) {
    EXPECT_EQ(word(bench_support::count_verdict(0.0)), word(verdict::met));
    EXPECT_EQ(word(bench_support::count_verdict(0.001)), word(verdict::missed));
    EXPECT_EQ(word(bench_support::count_verdict(1.0)), word(verdict::missed));
    EXPECT_EQ(bench_support::count_row_text("allocations", "0.00", 0.0),
              "allocations | 0.00 | 0 | met");
    EXPECT_EQ(bench_support::count_row_text("allocations", "0.00", 0.001),
              "allocations | 0.00 | 0 | missed");
}

TEST(RowText, ShowsTheIntervalAndTheVerdictWord) {
    const paired_ratio result = series_of(spread_ratios(31, 0.90, 1.40));
    const std::string row = bench_support::ratio_row_text("something vs its floor", result,
                                                          bench_support::at_most(1.2));
    EXPECT_EQ(row, "something vs its floor | 1.15x (95% CI 1.05x-1.25x; IQR 1.02x-1.27x; 31 pairs) "
                   "| <= 1.20x | inconclusive");
    const std::string plain =
        bench_support::ratio_row_text("information", result, bench_support::no_goal());
    EXPECT_EQ(plain.substr(plain.size() - 6), " - | -");
}

} // namespace
