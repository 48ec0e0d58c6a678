/*
 * Keeps named text values, each with a rule, behind one mutex. A vector remembers the order in
 * which names were added while a map finds the entries, and the two grow together. Write checks
 * the rule before it stores; Define and Set store without asking it. A store that changes nothing
 * leaves the counter alone, so observers see real changes. Reads hand out copies, so no reference
 * into the map leaves the lock.
 */
#include "camsim/param_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tessarine::camsim {

namespace {

// Stricter than strtol alone, which skips leading blanks and stops at the first odd character:
// after one optional sign there must be digits up to the end, so " 5", "5x" and "-" fail.
bool ParseLong(const std::string& text, long& out) {
    if (text.empty())
        return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return false;
    }
    // strtol leaves errno as it was on success, so an old error would pass for an overflow.
    errno = 0;
    out = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

bool ParamRule::Accepts(const std::string& value) const {
    switch (kind) {
        case Kind::Any:
            return true;
        case Kind::ReadOnly:
            return false;
        case Kind::Choice:
            return std::find(choices.begin(), choices.end(), value) != choices.end();
        case Kind::Range: {
            long v = 0;
            // Compares numbers, not text: "007" fits a range of 1 to 10, and Write then stores it
            // as "007".
            return ParseLong(value, v) && v >= min && v <= max;
        }
    }
    return false;
}

void ParamStore::Define(const std::string& name, const std::string& value, ParamRule rule) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(name);
    if (inserted)
        order_.push_back(name);
    // A new name counts as a change even if its value equals the empty text of a fresh entry; a
    // change of the rule alone does not count.
    if (it->second.value != value || inserted)
        ++generation_;
    it->second.value = value;
    it->second.rule = std::move(rule);
}

void ParamStore::SetRule(const std::string& name, ParamRule rule) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it != entries_.end())
        it->second.rule = std::move(rule);
}

bool ParamStore::Has(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return entries_.count(name) != 0;
}

std::optional<std::string> ParamStore::Get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return std::nullopt;
    return it->second.value;
}

std::string ParamStore::GetOr(const std::string& name, const std::string& fallback) const {
    auto v = Get(name);
    return v ? *v : fallback;
}

long ParamStore::GetInt(const std::string& name, long fallback) const {
    long v = 0;
    auto text = Get(name);
    // Text that is no whole number, or too large for a long, gives the fallback just as an unknown
    // name does.
    return text && ParseLong(*text, v) ? v : fallback;
}

ParamStore::SetResult ParamStore::Write(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return SetResult::Unknown;
    if (it->second.rule.kind == ParamRule::Kind::ReadOnly)
        return SetResult::ReadOnly;
    if (!it->second.rule.Accepts(value))
        return SetResult::Invalid;
    if (it->second.value != value) {
        it->second.value = value;
        ++generation_;
    }
    return SetResult::Ok;
}

void ParamStore::Set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(name);
    if (inserted)
        order_.push_back(name);
    if (inserted || it->second.value != value)
        ++generation_;
    it->second.value = value;
}

ParamList ParamStore::Select(const std::string& item, char groupSeparator) const {
    std::lock_guard lock(mutex_);
    ParamList out;
    if (item.empty())
        return out;
    auto exact = entries_.find(item);
    if (exact != entries_.end()) {
        out.emplace_back(item, exact->second.value);
        return out;
    }
    // With the separator in the prefix, "videoin_c1" finds "videoin_c1_s0_codectype" but not a
    // name that begins with "videoin_c10".
    const std::string prefix = item + groupSeparator;
    for (const auto& name : order_) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            out.emplace_back(name, entries_.at(name).value);
    }
    return out;
}

ParamList ParamStore::All() const {
    std::lock_guard lock(mutex_);
    ParamList out;
    out.reserve(order_.size());
    for (const auto& name : order_)
        out.emplace_back(name, entries_.at(name).value);
    return out;
}

uint64_t ParamStore::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

}  // namespace tessarine::camsim
