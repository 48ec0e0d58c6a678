#include "ptz/preposition_list.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "ptz/base_ptz_comm.h"
#include "tessarine/ptz.h"

namespace velmora {

namespace {
// A read that failed is tried again only by a call that comes this long after it.
constexpr uint64_t kRetryAfterFailureMs = 2000;
constexpr const char* kAddPreposition = "velmora::CPrepositionList::AddPreposition";
}  // namespace

CPrepositionList::CPrepositionList(uint32_t channel) : m_channel(channel) {}

CPrepositionList::~CPrepositionList() {
    Clear();
}

bool CPrepositionList::Attach(IPrepositionComm* presetInterface, uint32_t slotLimit) {
    if (presetInterface == nullptr || slotLimit == 0)
        return false;
    CFastMutexGuard guard(m_listLock);
    m_presets = presetInterface;
    m_slotLimit = slotLimit;
    return true;
}

void CPrepositionList::BeginLoad() {
    std::lock_guard<std::mutex> lock(m_loadMutex);
    m_loadPending = true;
}

void CPrepositionList::EndLoad() {
    {
        std::lock_guard<std::mutex> lock(m_loadMutex);
        m_loadPending = false;
    }
    m_loadEnded.notify_all();
}

void CPrepositionList::Detach() {
    Clear();
    CFastMutexGuard guard(m_listLock);
    m_presets = nullptr;
}

bool CPrepositionList::Load() {
    Clear();
    IPrepositionComm* presets;
    {
        CFastMutexGuard guard(m_listLock);
        presets = m_presets;
    }
    if (presets == nullptr)
        return false;
    std::vector<IPrepositionComm::PresetEntry> entries;
    bool read = false;
    if (!platform::CallSwallowingExceptions([&] { read = presets->ReadPresets(entries); }) || !read) {
        m_failedAt.store(platform::MonotonicMs());
        return false;
    }
    CFastMutexGuard guard(m_listLock);
    // Detach may have taken the device side meanwhile.
    if (m_presets != presets)
        return false;
    m_slots.clear();
    m_defined.clear();
    m_currentPosition = -1;
    for (const auto& entry : entries) {
        m_slots[entry.slot] = entry.name;
        if (!entry.name.empty())
            m_defined.push_back(entry.slot);
    }
    m_loaded = true;
    m_failedAt.store(0);
    return true;
}

void CPrepositionList::LoadIfNeeded() {
    {
        std::unique_lock<std::mutex> lock(m_loadMutex);
        m_loadEnded.wait(lock, [this] { return !m_loadPending; });
    }
    const uint64_t failedAt = m_failedAt.load();
    if (!m_loaded && (failedAt == 0 || platform::MonotonicMs() - failedAt >= kRetryAfterFailureMs))
        Load();
}

void CPrepositionList::Clear() {
    CFastMutexGuard guard(m_listLock);
    m_slots.clear();
    m_defined.clear();
    m_currentPosition = -1;
    m_loaded = false;
}

void CPrepositionList::ResetCurrent() {
    // Called after every motion: it must not wait for the device, and a list not loaded has no
    // current preset anyway.
    CFastMutexGuard guard(m_listLock);
    m_currentPosition = -1;
}

int32_t CPrepositionList::Count() {
    LoadIfNeeded();
    CFastMutexGuard guard(m_listLock);
    return static_cast<int32_t>(m_defined.size());
}

bool CPrepositionList::GetName(int32_t position, std::string& name) {
    name.clear();
    LoadIfNeeded();
    CFastMutexGuard guard(m_listLock);
    if (position < 0 || position >= static_cast<int32_t>(m_defined.size()))
        return false;
    // The position counts named slots and is not a slot number: with slot 0 "Gate", slot 1 empty
    // and slot 2 "Yard", m_defined is 0, 2, so position 1 gives slot 2 and "Yard".
    const auto slot = m_slots.find(*std::next(m_defined.begin(), position));
    if (slot == m_slots.end())
        return false;
    name = slot->second;
    return true;
}

bool CPrepositionList::GetCurrentName(std::string& name) {
    name.clear();
    LoadIfNeeded();
    CFastMutexGuard guard(m_listLock);
    if (m_currentPosition < 0 || m_currentPosition >= static_cast<int32_t>(m_defined.size()))
        return false;
    const auto slot = m_slots.find(*std::next(m_defined.begin(), m_currentPosition));
    if (slot == m_slots.end())
        return false;
    name = slot->second;
    return true;
}

// Needs the list lock held. The map runs in ascending slot order, so a name stored twice gives the
// lowest slot; no match gives -1.
int32_t CPrepositionList::FindPosition(const std::string& name) {
    for (const auto& [slot, slotName] : m_slots) {
        if (slotName != name)
            continue;
        const auto at = std::find(m_defined.begin(), m_defined.end(), slot);
        if (at != m_defined.end())
            return static_cast<int32_t>(std::distance(m_defined.begin(), at));
    }
    return -1;
}

bool CPrepositionList::IsValidName(const std::string& name) {
    return name.find_first_of("&!<>'\"") == std::string::npos;
}

bool CPrepositionList::Goto(const std::string& name, uint32_t value) {
    bool result = false;
    platform::CallSwallowingExceptions([&] {
        LoadIfNeeded();
        if (name.empty())
            return;
        int32_t position;
        {
            // Held for the lookup only, so the recall request below runs without the list lock.
            CFastMutexGuard guard(m_listLock);
            position = FindPosition(name);
        }
        if (position < 0 || m_presets == nullptr)
            return;
        if (!m_presets->RecallPreset(name, value))
            return;
        CFastMutexGuard guard(m_listLock);
        m_currentPosition = position;
        result = true;
    });
    return result;
}

int32_t CPrepositionList::AddPreposition(const std::string& name) {
    int32_t result = ipcapture::kPTZNotQueued;
    platform::CallSwallowingExceptions([&] {
        LoadIfNeeded();
        if (m_presets == nullptr)
            return;
        if (name.empty() || !IsValidName(name)) {
            const std::string text = std::string(kAddPreposition) + ": A preposition \"" + name +
                                     "\" cannot be added - the name is invalid.";
            m_presets->DebugMessage(kLogFailure, "%s", text.c_str());
            result = ipcapture::kPTZInvalidArgument;
            return;
        }
        const int32_t count = Count();
        CFastMutexGuard guard(m_listLock);
        if (count >= static_cast<int32_t>(m_slotLimit)) {
            m_presets->DebugMessage(
                kLogFailure,
                "%s: A preposition \"%s\" cannot be added. Camera supports saving not more "
                "than %u prepositions.",
                kAddPreposition, name.c_str(), m_slotLimit);
            result = ipcapture::kPTZNoFreePreset;
            return;
        }
        // The list lock stays held during this request, so the order is list lock first, then the
        // lock the device side takes.
        if (!m_presets->AddPreset(name)) {
            result = ipcapture::kPTZInvalidArgument;
            return;
        }
        // The lowest empty slot takes the name, but its position is last: with slots 0 and 2
        // named, the new preset goes to slot 1 and becomes position 2.
        for (auto& [slot, slotName] : m_slots) {
            if (!slotName.empty())
                continue;
            slotName = name;
            m_defined.push_back(slot);
            m_currentPosition = FindPosition(name);
            result = ipcapture::kPTZSuccess;
            return;
        }
    });
    return result;
}

bool CPrepositionList::Delete(const std::string& name) {
    bool result = false;
    platform::CallSwallowingExceptions([&] {
        LoadIfNeeded();
        if (name.empty() || m_presets == nullptr)
            return;
        if (!m_presets->DeletePreset(name))
            return;
        CFastMutexGuard guard(m_listLock);
        for (auto& [slot, slotName] : m_slots) {
            if (slotName != name)
                continue;
            slotName.clear();
            const auto at = std::find(m_defined.begin(), m_defined.end(), slot);
            if (at != m_defined.end()) {
                m_defined.erase(at);
                // Positions behind the erased entry drop by one, so a kept number could point at
                // another preset.
                m_currentPosition = -1;
                result = true;
                return;
            }
        }
    });
    return result;
}

}  // namespace velmora
