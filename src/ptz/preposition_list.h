#pragma once

// The preset positions of one PTZ channel as the device stores them: a fixed number of numbered
// slots, each with a name or empty. The host knows a preset by its name and by its position among
// the named slots: the named slots in ascending order as read, then the presets added since, in the
// order added. Each change is asked of the device first and applied here only when it accepted it.
//
// Threads: host threads, and the command thread for the first read (see BeginLoad). The list lock
// guards the slots, the defined list, the current position and the preset interface; no device
// request is made under it except the add, which must not race another change.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "runtime/fast_mutex.h"

namespace velmora {

class IPrepositionComm;

class CPrepositionList {
  public:
    explicit CPrepositionList(uint32_t channel);
    virtual ~CPrepositionList();
    CPrepositionList(const CPrepositionList&) = delete;
    CPrepositionList& operator=(const CPrepositionList&) = delete;

    virtual int32_t Count();
    virtual bool GetName(int32_t position, std::string& name);
    virtual bool GetCurrentName(std::string& name);
    virtual bool Goto(const std::string& name, uint32_t value);
    // 1, or -3 (invalid name, or the device refused), -18 (no device side) or -26 (no free slot).
    virtual int32_t AddPreposition(const std::string& name);
    virtual bool Delete(const std::string& name);

    // Takes the device side; false with a null interface or no slots (then unattached). The presets
    // are read later: by a Load that BeginLoad announced, or by the first call that needs them.
    bool Attach(IPrepositionComm* presetInterface, uint32_t slotLimit);
    // Announces a Load on another thread: calls that need the presets wait for it (it is bounded by
    // the device request) instead of asking the device themselves. EndLoad ends the wait, whether
    // the Load ran or not.
    void BeginLoad();
    void EndLoad();
    // Forgets the device side and the presets: later calls find nothing and add nothing.
    void Detach();
    bool Load();
    void Clear();
    void ResetCurrent();
    uint32_t GetSlotLimit() const { return m_slotLimit; }
    uint32_t GetChannel() const { return m_channel; }

    // None of "&!<>'\"".
    static bool IsValidName(const std::string& name);

  private:
    int32_t FindPosition(const std::string& name);
    void LoadIfNeeded();

    uint32_t m_channel;
    IPrepositionComm* m_presets = nullptr;
    uint32_t m_slotLimit = 0;
    int32_t m_currentPosition = -1;
    CFastMutex m_listLock;
    std::map<uint32_t, std::string> m_slots;
    std::list<uint32_t> m_defined;
    std::atomic<bool> m_loaded{false};  // read by every host call before it takes the lock
    std::mutex m_loadMutex;
    std::condition_variable m_loadEnded;
    bool m_loadPending = false;
    // When the last read failed (monotonic ms, 0 for none): the host's next calls, made right after it,
    // answer from the empty list rather than each waiting out the device again.
    std::atomic<uint64_t> m_failedAt{0};
};

}  // namespace velmora
