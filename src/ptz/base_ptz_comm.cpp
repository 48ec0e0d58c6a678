#include "ptz/base_ptz_comm.h"

#include <cstdarg>
#include <cstdio>

#include "tessarine/ptz.h"
#include "web/utils.h"

namespace velmora {

namespace {
constexpr uint32_t kMaxQueuedCommands = 8;
}

// Channels count from 0 here, while the thread name and the log show them from 1. The worker is
// not started until Open().
CBasePTZComm::CBasePTZComm(IDriver* driver, uint32_t channel)
    : m_channel(static_cast<uint16_t>(channel)), m_driver(driver) {}

CBasePTZComm::~CBasePTZComm() {
    // The derived part is already destroyed here, so an owner should stop the worker before
    // deleting the object, as CBasePTZControl does. m_opened is still set after such a direct
    // Stop(), which means Stop() is then called a second time.
    Close();
}

uint32_t CBasePTZComm::GetMaxQueuedCommands() {
    return kMaxQueuedCommands;
}

bool CBasePTZComm::Open() {
    if (m_opened)
        return true;
    // Channel 0 gives "BaseIPPTZThread_Ch1". After a failed start the flag stays false, so a later
    // call tries again.
    m_opened = Start(Utils::Format("BaseIPPTZThread_Ch%u", m_channel + 1u));
    if (!m_opened)
        DebugMessage(kLogFailure, "%s: unable to start thread for PTZ channel %u",
                     "velmora::CBasePTZComm::Open", m_channel + 1u);
    return m_opened;
}

void CBasePTZComm::Close() {
    if (!m_opened)
        return;
    Stop();
    m_opened = false;
}

bool CBasePTZComm::Queue(const char* operation, int32_t command, uint32_t subCommand, IIPParams* params,
                         uint32_t value, uint32_t argument1, uint32_t argument2, uint32_t argument3) {
    auto* item = new CWorkItem;
    item->command = command;
    item->subCommand = subCommand;
    // Only the pointer is stored: `params` must stay valid until the worker is done with the item.
    item->params = params;
    item->value = value;
    item->argument1 = argument1;
    item->argument2 = argument2;
    item->argument3 = argument3;
    if (AddWorkItem(item, GetMaxQueuedCommands()))
        return true;
    // Logs the `command` argument rather than the item's field, as the item is not touched again
    // once handed over.
    DebugMessage(kLogFailure, "%s: cannot send message (%d) to thread", operation, command);
    return false;
}

bool CBasePTZComm::QueueTask(std::function<void()> task, std::function<void()> done) {
    return AddWorkItem(new CTaskItem(std::move(task), std::move(done)), GetMaxQueuedCommands());
}

int32_t CBasePTZComm::StartMove(IIPParams* params, int32_t direction, uint32_t speed) {
    // Speed travels in `value` and the direction in argument1. The cast keeps the bits of a
    // negative direction: -1 becomes 0xFFFFFFFF and turns back into -1 when cast to int32_t. Zoom
    // directions also come this way, although they have a stop command of their own.
    return Queue("velmora::CBasePTZComm::StartMove", kPTZCommandMove, 0, params, speed,
                 static_cast<uint32_t>(direction), 0, 0)
               ? ipcapture::kPTZSuccess
               : ipcapture::kPTZNotQueued;
}

int32_t CBasePTZComm::StartFocus(IIPParams* params, bool near, uint32_t speed) {
    // Near with speed 5 becomes command 2, sub-command 2, value 5; far differs only in sub-command
    // 1.
    return Queue("velmora::CBasePTZComm::StartFocus", kPTZCommandFocus, near ? kPTZFocusNear : kPTZFocusFar,
                 params, speed, 0, 0, 0)
               ? ipcapture::kPTZSuccess
               : ipcapture::kPTZNotQueued;
}

int32_t CBasePTZComm::StartIris(IIPParams* params, bool open, uint32_t speed) {
    return Queue("velmora::CBasePTZComm::StartIris", kPTZCommandIris, open ? kPTZIrisOpen : kPTZIrisClose,
                 params, speed, 0, 0, 0)
               ? ipcapture::kPTZSuccess
               : ipcapture::kPTZNotQueued;
}

bool CBasePTZComm::StopMoving(IIPParams* params) {
    // The four stop calls share one signature, which lets CBasePTZControl::Stop() call them
    // through a table of member pointers.
    return Queue("velmora::CBasePTZComm::StopMoving", kPTZCommandStop, kPTZStopMoving, params, 0, 0, 0, 0);
}

bool CBasePTZComm::StopZooming(IIPParams* params) {
    return Queue("velmora::CBasePTZComm::StopZooming", kPTZCommandStop, kPTZStopZooming, params, 0, 0, 0, 0);
}

bool CBasePTZComm::StopFocusing(IIPParams* params) {
    return Queue("velmora::CBasePTZComm::StopFocusing", kPTZCommandStop, kPTZStopFocusing, params, 0, 0, 0,
                 0);
}

bool CBasePTZComm::StopIrisChanging(IIPParams* params) {
    return Queue("velmora::CBasePTZComm::StopIrisChanging", kPTZCommandStop, kPTZStopIrisChanging, params, 0,
                 0, 0, 0);
}

int32_t CBasePTZComm::AreaZoom(IIPParams* params, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The last argument goes into `value` and the others move up: (10, 20, 30, 40) is stored as
    // value 40 and arguments 10, 20, 30. Center() does the same with z.
    return Queue("velmora::CBasePTZComm::AreaZoom", kPTZCommandAreaZoom, 0, params, d, a, b, c)
               ? ipcapture::kPTZSuccess
               : ipcapture::kPTZNotQueued;
}

int32_t CBasePTZComm::Center(IIPParams* params, uint32_t x, uint32_t y, uint32_t z) {
    return Queue("velmora::CBasePTZComm::Center", kPTZCommandCenter, 0, params, z, x, y, 0)
               ? ipcapture::kPTZSuccess
               : ipcapture::kPTZNotQueued;
}

int32_t CBasePTZComm::Unzoom(IIPParams* params, uint32_t value) {
    return Queue("velmora::CBasePTZComm::Unzoom", kPTZCommandUnzoom, 0, params, value, 0, 0, 0)
               ? ipcapture::kPTZSuccess
               : ipcapture::kPTZNotQueued;
}

int32_t CBasePTZComm::FillCapabilities(ipcapture::PTZ_CAPABILITIES* record) {
    uint8_t flags[8] = {};
    GetCapabilityFlags(flags);
    // Flags at indexes 0 to 4 fill fields 1 to 5, and those at 5 to 7 fill fields 11 to 13, so
    // field 11 comes from flags[5]. Non-zero flags become 1, the fields between are cleared, and
    // field 0 is left alone.
    for (uint32_t field = 1; field <= 5; ++field)
        record->field[field] = flags[field - 1] != 0 ? 1 : 0;
    for (uint32_t field = 6; field <= 10; ++field)
        record->field[field] = 0;
    for (uint32_t field = 11; field <= 13; ++field)
        record->field[field] = flags[field - 6] != 0 ? 1 : 0;
    return ipcapture::kPTZSuccess;
}

std::string CBasePTZComm::GetDeviceName() {
    return m_driver->GetDeviceName();
}

void CBasePTZComm::DebugMessage(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted here because a va_list cannot be handed on to another function's "..." parameter.
    const std::string text = Utils::FormatV(format, args);
    va_end(args);
    // The text may hold a preset name with '%' in it: it goes on as text, never as a format.
    m_driver->DebugMessage(level, "%s", text.c_str());
}

}  // namespace velmora
