#pragma once

// Paired measurements, the one way every benchmark turns times into a ratio,
// and the one way a ratio meets its goal or misses it.
//
// A ratio is never taken between two series measured apart (the best of
// one against the best of the other): a busy spell of the machine that hits
// one series and not the other moves such a ratio by tens of per cent. Here
// each pair runs the measured thing and its baseline back to back, at the
// same setting, the order alternating from pair to pair; every pair gives
// one ratio, and the result is the median of those ratios with their
// interquartile range. A slow spell then spoils a pair or two, whose ratios
// fall in the tails, and leaves the median where it was. A growth figure
// (how a ratio changes from one setting to another) is a ratio of such
// medians.
//
// A goal is decided on a 95% confidence interval of the ratio, not on the
// median alone: met when the whole interval is within the goal, missed when
// the whole interval is past it, and inconclusive when the interval holds
// the goal's bound, which says that this run cannot tell, not that the goal
// held. Counts (allocations, calls of Sleep) are exact and are decided by
// the count.
//
// Each side is a callable returning one sample: nanoseconds per call of
// what it measures, or per notification, or whatever the two share.

#include "bench_timing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench_support {

// The fewest pairs behind a ratio with a goal.
inline constexpr int least_pairs = 31;

// The median and the quartiles of some values.
struct spread {
    double median = 0;
    double lower_quartile = 0;
    double upper_quartile = 0;
};

// Quantile q of sorted values, interpolated between the two nearest.
inline double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty())
        return 0;
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = at - static_cast<double>(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

inline spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75)};
}

// ---------------------------------------------------------------------------
// Intervals

// A 95% confidence interval; `known` is false when the values are too few
// to give one.
struct interval {
    double lower = 0;
    double upper = 0;
    bool known = false;
};

// P(X <= k) for X binomial with n trials of probability one half.
inline double binomial_half_at_most(int n, int k) {
    // Each term from the one before: C(n, i) = C(n, i - 1) (n - i + 1) / i.
    double term = 1;
    double sum = 0;
    for (int i = 0; i <= k && i <= n; ++i) {
        if (i > 0)
            term = term * (n - i + 1) / i;
        sum += term;
    }
    for (int i = 0; i < n; ++i)
        sum /= 2;
    return sum;
}

// The rank k (from 1) of the distribution-free 95% interval of the median of
// n values: the k-th smallest to the k-th largest. The median lies below the
// k-th smallest value only when fewer than k of the n values lie below it,
// which for independent values has the probability P(X <= k - 1), X
// binomial(n, 1/2); likewise above. The largest k with P(X <= k - 1) <=
// 2.5% holds the median with at least 95% (for 31 values k is 10 and the
// confidence 97.1%; for 41, 14 and 97.8%). It assumes nothing about the
// values' distribution, which for ratios under a changing load is not
// normal. 0 when n is too small (below 6) for any interval.
inline int median_rank(int n) {
    int rank = 0;
    while (rank + 1 <= n && binomial_half_at_most(n, rank) <= 0.025)
        ++rank;
    return rank;
}

inline interval median_interval(std::vector<double> values) {
    const int rank = median_rank(static_cast<int>(values.size()));
    if (rank == 0)
        return {};
    std::sort(values.begin(), values.end());
    return {values[static_cast<std::size_t>(rank - 1)], values[values.size() - rank], true};
}

// ---------------------------------------------------------------------------
// Pairs

// What a series of pairs gave: the per-pair ratios (in the order taken),
// their spread and the interval of their median, and each side's median
// sample for the details.
struct paired_ratio {
    spread ratio;
    interval ratio_interval;
    std::vector<double> ratios;
    double measured_ns = 0;
    double baseline_ns = 0;
    int pairs = 0;
};

// Collects the samples of the pairs of one setting. Benchmarks that take
// several settings in turn within each round (so that a slow spell hits all
// of them alike) keep one per setting and add a pair to each per round.
class pair_series {
public:
    void add(double measured, double baseline) {
        measured_.push_back(measured);
        baseline_.push_back(baseline);
        ratios_.push_back(measured / std::max(baseline, 1e-3));
    }

    [[nodiscard]] paired_ratio result() const {
        return {spread_of(ratios_),
                median_interval(ratios_),
                ratios_,
                spread_of(measured_).median,
                spread_of(baseline_).median,
                static_cast<int>(ratios_.size())};
    }

private:
    std::vector<double> measured_;
    std::vector<double> baseline_;
    std::vector<double> ratios_;
};

// Runs one pair: both sides back to back, the measured one first in even
// pairs and the baseline first in odd ones.
template <typename Measured, typename Baseline>
void run_pair(pair_series& series, int index, Measured& measured, Baseline& baseline) {
    if (index % 2 == 0) {
        const double m = measured();
        series.add(m, baseline());
    } else {
        const double b = baseline();
        series.add(measured(), b);
    }
}

// `pairs` pairs of one setting after one pair that warms both sides up and
// counts for nothing.
template <typename Measured, typename Baseline>
paired_ratio measure_pairs(Measured&& measured, Baseline&& baseline, int pairs = least_pairs) {
    pair_series warm_up;
    run_pair(warm_up, 0, measured, baseline);
    pair_series series;
    for (int i = 0; i < pairs; ++i)
        run_pair(series, i, measured, baseline);
    return series.result();
}

// A sampler for measure_pairs: one run of `count` calls of body a sample.
template <typename Body>
auto per_call(Body body, int count) {
    return [body, count] { return ns_per_call(body, count); };
}

// ---------------------------------------------------------------------------
// Growth

// A growth figure: the median of one series' ratios over the median of
// another's, and its 95% interval.
struct growth {
    double value = 0;
    interval value_interval;
    int rounds = 0;
};

// The resamples behind a growth figure's interval, and the fixed seed that
// makes the interval the same for the same pairs.
inline constexpr int growth_resamples = 2000;
inline constexpr std::uint64_t growth_seed = 0x9E3779B97F4A7C15ULL;

// splitmix64: small, and the same sequence on every compiler, which the
// standard library's distributions are not.
inline std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The growth of `at` over `from`, the pairs of both taken in turn, round by
// round (pair i of each in round i). No rank interval exists for a ratio of
// two medians, so its interval is a bootstrap over the rounds: each
// resample draws rounds with replacement and takes the ratio of the two
// medians over them, and the interval is the resamples' 2.5% to 97.5%.
// A round is drawn whole, both of its pairs together: they ran back to back,
// and a busy spell that moved one moved the other, which is what the growth
// figure is meant to cancel, so their dependence stays in every resample.
// Splitting the pairs into a few rounds of several pairs, each giving its
// own growth, keeps that too, but 41 pairs make about 8 such rounds, each a
// ratio of medians of 5, and 8 values give no rank interval of the median
// narrower than their extremes at 95%: the bootstrap uses every pair. The
// seed is fixed, so the same pairs always give the same interval. With
// fewer rounds than a median's interval needs the interval is unknown.
inline growth growth_of(const paired_ratio& at, const paired_ratio& from) {
    growth result;
    result.value = at.ratio.median / from.ratio.median;
    const std::size_t rounds = std::min(at.ratios.size(), from.ratios.size());
    result.rounds = static_cast<int>(rounds);
    if (median_rank(static_cast<int>(rounds)) == 0)
        return result;
    std::uint64_t state = growth_seed;
    std::vector<double> estimates;
    std::vector<double> at_drawn(rounds);
    std::vector<double> from_drawn(rounds);
    for (int resample = 0; resample < growth_resamples; ++resample) {
        for (std::size_t i = 0; i < rounds; ++i) {
            const auto drawn = static_cast<std::size_t>((next_random(state) >> 32) * rounds >> 32);
            at_drawn[i] = at.ratios[drawn];
            from_drawn[i] = from.ratios[drawn];
        }
        estimates.push_back(spread_of(at_drawn).median / spread_of(from_drawn).median);
    }
    std::sort(estimates.begin(), estimates.end());
    result.value_interval = {quantile(estimates, 0.025), quantile(estimates, 0.975), true};
    return result;
}

// ---------------------------------------------------------------------------
// Rows: "name | measured | goal | met", the measured cell a median with its
// 95% interval, interquartile range and pair count, the last cell the
// verdict: met, missed or inconclusive ("-" for a row without a goal).

enum class goal_kind { none, at_most, at_least };

enum class verdict { none, met, missed, inconclusive };

struct goal {
    goal_kind kind = goal_kind::none;
    double value = 0;

    // The verdict on an interval of the measured value: met when all of it
    // is within the goal, missed when all of it is past the goal, and
    // inconclusive when it holds the bound or is unknown.
    [[nodiscard]] verdict decide(const interval& measured) const {
        if (kind == goal_kind::none)
            return verdict::none;
        if (!measured.known)
            return verdict::inconclusive;
        if (kind == goal_kind::at_most) {
            if (measured.upper <= value)
                return verdict::met;
            if (measured.lower > value)
                return verdict::missed;
        } else {
            if (measured.lower >= value)
                return verdict::met;
            if (measured.upper < value)
                return verdict::missed;
        }
        return verdict::inconclusive;
    }
};

inline goal at_most(double value) {
    return {goal_kind::at_most, value};
}
inline goal at_least(double value) {
    return {goal_kind::at_least, value};
}
inline goal no_goal() {
    return {};
}

// An exact count whose goal is none at all: met by zero, missed by any
// other count, with no interval.
inline verdict count_verdict(double count) {
    return count == 0.0 ? verdict::met : verdict::missed;
}

inline const char* verdict_text(verdict decided) {
    switch (decided) {
    case verdict::met:
        return "met";
    case verdict::missed:
        return "missed";
    case verdict::inconclusive:
        return "inconclusive";
    case verdict::none:
        break;
    }
    return "-";
}

inline std::string goal_text(const goal& wanted) {
    if (wanted.kind == goal_kind::none)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%s %.2fx",
                  wanted.kind == goal_kind::at_most ? "<=" : ">=", wanted.value);
    return text;
}

inline std::string interval_text(const interval& range) {
    if (!range.known)
        return "95% CI unknown, too few";
    char text[64];
    std::snprintf(text, sizeof text, "95%% CI %.2fx-%.2fx", range.lower, range.upper);
    return text;
}

inline std::string row_text(const std::string& name, const std::string& measured,
                            const std::string& goal, verdict decided) {
    return name + " | " + measured + " | " + goal + " | " + verdict_text(decided);
}

// A ratio's row: its median, then its interval, interquartile range and
// pair count; decided on the interval.
inline std::string ratio_row_text(const std::string& name, const paired_ratio& result,
                                  const goal& wanted) {
    char measured[160];
    std::snprintf(measured, sizeof measured, "%.2fx (%s; IQR %.2fx-%.2fx; %d pairs)",
                  result.ratio.median, interval_text(result.ratio_interval).c_str(),
                  result.ratio.lower_quartile, result.ratio.upper_quartile, result.pairs);
    return row_text(name, measured, goal_text(wanted), wanted.decide(result.ratio_interval));
}

// A growth figure's row: the ratio of two ratios' medians with its
// bootstrap interval (growth_of), the two medians and their interquartile
// ranges beside it; decided on the interval.
inline std::string growth_row_text(const std::string& name, const paired_ratio& at,
                                   const paired_ratio& from, const goal& wanted) {
    const growth figure = growth_of(at, from);
    char measured[240];
    std::snprintf(measured, sizeof measured,
                  "%.2fx (%s, bootstrap over %d rounds; medians %.2fx / %.2fx; IQRs %.2fx-%.2fx / "
                  "%.2fx-%.2fx)",
                  figure.value, interval_text(figure.value_interval).c_str(), figure.rounds,
                  at.ratio.median, from.ratio.median, at.ratio.lower_quartile,
                  at.ratio.upper_quartile, from.ratio.lower_quartile, from.ratio.upper_quartile);
    return row_text(name, measured, goal_text(wanted), wanted.decide(figure.value_interval));
}

// An exact count's row, goal 0.
inline std::string count_row_text(const std::string& name, const std::string& measured,
                                  double count) {
    return row_text(name, measured, "0", count_verdict(count));
}

inline void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

inline void ratio_row(const std::string& name, const paired_ratio& result, const goal& wanted) {
    print_line(ratio_row_text(name, result, wanted));
}

inline void growth_row(const std::string& name, const paired_ratio& at, const paired_ratio& from,
                       const goal& wanted) {
    print_line(growth_row_text(name, at, from, wanted));
}

inline void count_row(const std::string& name, const std::string& measured, double count) {
    print_line(count_row_text(name, measured, count));
}

// The absolute figures behind a ratio, as a detail line.
inline void detail(const std::string& what, const paired_ratio& result, const char* measured,
                   const char* baseline) {
    std::printf("# %s: %s %.1f ns, %s %.1f ns (medians of %d samples each)\n", what.c_str(),
                measured, result.measured_ns, baseline, result.baseline_ns, result.pairs);
}

} // namespace bench_support
