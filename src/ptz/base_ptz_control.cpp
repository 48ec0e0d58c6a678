#include "ptz/base_ptz_control.h"

#include <cstring>
#include <string>

#include "ptz/base_ptz_comm.h"

namespace velmora {

using namespace ipcapture;

namespace {

int32_t CopyName(bool found, const std::string& name, char* buffer, uint32_t size) {
    if (!found)
        return kPTZPresetNotFound;
    // `size` counts the terminator: a name of 7 characters needs 8 bytes and is refused with 7. A
    // name that does not fit is never cut, and the buffer stays untouched.
    if (buffer == nullptr || name.size() >= size)
        return kPTZInvalidArgument;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return kPTZSuccess;
}

}  // namespace

CBasePTZControl::CBasePTZControl(IDriver* driver, uint32_t channel)
    : m_driver(driver), m_channel(channel), m_presets(channel) {}

CBasePTZControl::~CBasePTZControl() {
    // The qualified name states that this class's own version runs: a derived part is already gone
    // in this destructor.
    CBasePTZControl::CloseComm();
}

void CBasePTZControl::CloseComm() {
    if (!m_comm)
        return;
    // The list holds the command thread's preset interface; it must not outlive it.
    m_presets.Detach();
    // The worker has to end before the delete, while the derived class's overrides still exist. It
    // also has to end before this object goes away, because queued items carry `this` as their
    // parameters.
    if (m_comm->IsRunning())
        m_comm->Stop();
    delete m_comm;
    m_comm = nullptr;
}

bool CBasePTZControl::Open() {
    m_comm = CreateComm();
    if (!m_comm)
        return false;
    if (!m_comm->Open()) {
        if (m_comm->IsRunning())
            m_comm->Stop();
        delete m_comm;
        m_comm = nullptr;
        return false;
    }
    // The presets are read on the command thread, ahead of any motion, so that the host's thread
    // never waits for the device here; preset calls wait for that read instead of starting another.
    if (m_presets.Attach(m_comm, m_comm->GetPresetSlotLimit())) {
        m_presets.BeginLoad();
        m_comm->QueueTask([this] { m_presets.Load(); }, [this] { m_presets.EndLoad(); });
    }
    return true;
}

int32_t CBasePTZControl::IsPTZAvailable() {
    if (!m_comm)
        return kPTZNotQueued;
    // Reduced to 0 or 1, so that a negative answer from the device side cannot be taken for an
    // error code such as kPTZNotQueued.
    return m_comm->IsPTZAvailable(this) != 0 ? 1 : 0;
}

int32_t CBasePTZControl::Move(int32_t direction, uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    if (direction == kPTZNoDirection)
        return kPTZInvalidArgument;
    const int32_t result = m_comm->StartMove(this, direction, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        // Zooming arrives as a direction but needs its own stop command, hence the separate flag.
        // A zoom started here is ended by StopZooming, not StopMoving.
        if (direction == kPTZZoomTele || direction == kPTZZoomWide)
            m_zooming = true;
        else
            m_moving = true;
    }
    return result;
}

int32_t CBasePTZControl::Stop() {
    if (!m_comm)
        return kPTZNotQueued;
    struct Motion {
        // A reference to the member flag: clearing it in the loop clears m_moving, m_zooming and
        // so on.
        bool& running;
        bool (CBasePTZComm::*stop)(IIPParams*);
    };
    const Motion motions[] = {{m_moving, &CBasePTZComm::StopMoving},
                              {m_zooming, &CBasePTZComm::StopZooming},
                              {m_irisChanging, &CBasePTZComm::StopIrisChanging},
                              {m_focusing, &CBasePTZComm::StopFocusing}};
    bool all = true;
    // A refused stop keeps its flag and does not hold up the others. If moving and focusing both
    // run and only the focus stop is refused, the result is kPTZNotQueued and the next Stop()
    // sends just the focus stop. With nothing running, it succeeds without queueing anything.
    for (const Motion& motion : motions) {
        if (!motion.running)
            continue;
        if ((m_comm->*motion.stop)(this))
            motion.running = false;
        else
            all = false;
    }
    return all ? kPTZSuccess : kPTZNotQueued;
}

int32_t CBasePTZControl::Center(uint32_t x, uint32_t y, uint32_t z) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->Center(this, x, y, z);
    // The view no longer matches the preset once this is queued. No motion flag is set, so Stop()
    // sends nothing for centering; Unzoom() and AreaZoom() work the same way.
    if (result == kPTZSuccess)
        m_presets.ResetCurrent();
    return result;
}

int32_t CBasePTZControl::ZoomIn(uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    // Queues the same item as Move() with kPTZZoomTele and leaves the same flag behind, so either
    // can be ended by Stop().
    const int32_t result = m_comm->StartMove(this, kPTZZoomTele, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        m_zooming = true;
    }
    return result;
}

int32_t CBasePTZControl::ZoomOut(uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->StartMove(this, kPTZZoomWide, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        m_zooming = true;
    }
    return result;
}

int32_t CBasePTZControl::Unzoom(uint32_t value) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->Unzoom(this, value);
    if (result == kPTZSuccess)
        m_presets.ResetCurrent();
    return result;
}

int32_t CBasePTZControl::AreaZoom(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->AreaZoom(this, a, b, c, d);
    if (result == kPTZSuccess)
        m_presets.ResetCurrent();
    return result;
}

int32_t CBasePTZControl::FocusNear(uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->StartFocus(this, true, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        // One flag serves both focus directions, since a single stop command ends either. The iris
        // calls share theirs likewise.
        m_focusing = true;
    }
    return result;
}

int32_t CBasePTZControl::FocusFar(uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->StartFocus(this, false, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        m_focusing = true;
    }
    return result;
}

int32_t CBasePTZControl::IrisOpen(uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->StartIris(this, true, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        m_irisChanging = true;
    }
    return result;
}

int32_t CBasePTZControl::IrisClose(uint32_t speed) {
    if (!m_comm)
        return kPTZNotQueued;
    const int32_t result = m_comm->StartIris(this, false, speed);
    if (result == kPTZSuccess) {
        m_presets.ResetCurrent();
        m_irisChanging = true;
    }
    return result;
}

int32_t CBasePTZControl::GetCapabilities(PTZ_CAPABILITIES* record) {
    if (!m_comm)
        return kPTZNotQueued;
    if (record == nullptr)
        return kPTZInvalidArgument;
    // Runs first because it writes fields 1 to 13 as a block; the preset fields are set afterwards
    // so that their values last.
    m_comm->FillCapabilities(record);
    record->field[kPTZCapPresetLimit] = m_presets.GetSlotLimit();
    record->field[kPTZCapPresetCount] = static_cast<uint32_t>(m_presets.Count());
    return kPTZSuccess;
}

int32_t CBasePTZControl::GetPresetCount() {
    return m_presets.Count();
}

int32_t CBasePTZControl::GetPresetName(int32_t position, char* buffer, uint32_t size) {
    std::string name;
    const bool found = m_presets.GetName(position, name);
    // A missing preset is reported before the buffer is checked, so kPTZInvalidArgument here means
    // that the name exists but could not be delivered.
    return CopyName(found, name, buffer, size);
}

int32_t CBasePTZControl::GotoPreset(uint32_t value, const char* name) {
    if (name == nullptr)
        return kPTZInvalidArgument;
    // Any failure of Goto() is reported as kPTZPresetNotFound; the list gives no closer reason.
    // Delete() is treated alike.
    return m_presets.Goto(name, value) ? kPTZSuccess : kPTZPresetNotFound;
}

int32_t CBasePTZControl::AddPreset(const char* name) {
    if (name == nullptr)
        return kPTZInvalidArgument;
    // Unlike Goto() and Delete(), this returns the list's own result code unchanged.
    return m_presets.AddPreposition(name);
}

int32_t CBasePTZControl::DeletePreset(const char* name) {
    if (name == nullptr)
        return kPTZInvalidArgument;
    return m_presets.Delete(name) ? kPTZSuccess : kPTZPresetNotFound;
}

int32_t CBasePTZControl::GetCurrentPreset(char* buffer, uint32_t size) {
    std::string name;
    const bool found = m_presets.GetCurrentName(name);
    return CopyName(found, name, buffer, size);
}

int32_t CBasePTZControl::PassThrough(int32_t value) {
    // Hands the value straight back, without needing an open command object.
    return value;
}

}  // namespace velmora
