#pragma once

// The parameter store of a simulated device: every CGI parameter with its current value and the rule
// that decides which values a setparam may write. Names keep their definition order, which is the
// order in which group reads list them, as a device lists its parameters.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::camsim {

using ParamList = std::vector<std::pair<std::string, std::string>>;

// What a setparam may write into one parameter.
struct ParamRule {
    enum class Kind { Any, Choice, Range, ReadOnly };
    Kind kind = Kind::Any;
    std::vector<std::string> choices;  // Choice: the accepted values, compared exactly
    long min = 0;                      // Range: decimal integers from min to max
    long max = 0;

    static ParamRule Any() { return {}; }
    static ParamRule ReadOnly() { return {Kind::ReadOnly, {}, 0, 0}; }
    static ParamRule Choice(std::vector<std::string> values) {
        return {Kind::Choice, std::move(values), 0, 0};
    }
    static ParamRule Range(long lo, long hi) { return {Kind::Range, {}, lo, hi}; }

    bool Accepts(const std::string& value) const;
};

class ParamStore {
  public:
    enum class SetResult { Ok, Unknown, ReadOnly, Invalid };

    // Adds a parameter (or replaces the value and rule of an existing one, keeping its place).
    void Define(const std::string& name, const std::string& value, ParamRule rule = ParamRule::Any());
    void SetRule(const std::string& name, ParamRule rule);

    bool Has(const std::string& name) const;
    std::optional<std::string> Get(const std::string& name) const;
    std::string GetOr(const std::string& name, const std::string& fallback) const;
    long GetInt(const std::string& name, long fallback) const;

    // A write as the device's setparam does it: checked against the rule.
    SetResult Write(const std::string& name, const std::string& value);
    // A write from the simulator's owner: no rule applies; an unknown name is defined.
    void Set(const std::string& name, const std::string& value);

    // The parameters a getparam item names: the parameter itself, or every parameter of the group
    // (names that begin with the item followed by the group separator).
    ParamList Select(const std::string& item, char groupSeparator) const;
    ParamList All() const;

    // Grows by one with every change of a value; lets observers notice changes cheaply.
    uint64_t Generation() const;

  private:
    struct Entry {
        std::string value;
        ParamRule rule;
    };
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, Entry> entries_;
    uint64_t generation_ = 0;
};

}  // namespace tessarine::camsim
