#pragma once

// Random bus messages aimed at the notification path: mostly well-formed
// notifications, and around them everything that is nearly one. The
// envelope's module and method may be right, a near miss ("Proxy", "proxy ",
// "proxy_changedx", "proxy_type_change"), of another kind or absent; the
// properties of any of the four notifications may be present or not, of any
// kind, with edge values (the low-32-bit boundaries, -1, 2^32 + 1, the 64-bit
// extremes) and UTF-16 texts from empty to thousands of units, clustered
// around the 259 units that a proxy_set field holds. A property may be set
// twice; the later set replaces the earlier value and kind.
//
// The same seed gives the same messages, on every machine. Planted texts
// (a test's secret user name and password, say) turn up now and then as the
// value of "user_name" and "password", never of another property.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pk_test {

inline constexpr std::int32_t kind_integer = 1;
inline constexpr std::int32_t kind_text = 2;  // 8-bit
inline constexpr std::int32_t kind_wtext = 3; // UTF-16

// One set call on the message; only the value of its kind is meaningful.
struct generated_property {
    std::string name;
    std::int32_t kind = kind_integer;
    std::int64_t integer = 0;
    std::string text;
    std::wstring wtext;
};

// The set calls that build a message, in their order.
using generated_message = std::vector<generated_property>;

class message_generator {
public:
    message_generator(std::uint64_t seed, std::vector<std::wstring> planted)
        : random_(seed), planted_(std::move(planted)) {}

    [[nodiscard]] generated_message next();

private:
    [[nodiscard]] bool chance(double p);
    [[nodiscard]] std::size_t below(std::size_t n);
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

    [[nodiscard]] generated_property module_property();
    [[nodiscard]] generated_property method_property(const std::string& aimed_at);
    [[nodiscard]] std::string near_miss(const std::string& name);
    [[nodiscard]] generated_property value_of_kind(std::string name, std::int32_t kind);
    [[nodiscard]] std::int64_t integer_for(const std::string& name);
    [[nodiscard]] std::wstring wide_text(const std::string& name);
    [[nodiscard]] std::string narrow_text();

    std::mt19937_64 random_;
    std::vector<std::wstring> planted_;
};

// "name:kind=value" for each set call, texts shortened; for failure reports.
[[nodiscard]] std::string describe(const generated_message& message);

} // namespace pk_test
