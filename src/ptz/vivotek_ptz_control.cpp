#include "ptz/vivotek_ptz_control.h"

#include <new>

#include "ptz/vivotek_ptz_comm.h"
#include "runtime/time_stamp.h"

namespace velmora {

namespace {
constexpr uint32_t kRepeatIntervalMs = 500;
}

CVivotekPTZControl::CVivotekPTZControl(IDriver* driver, uint32_t channel)
    : CBasePTZControl(driver, channel) {}

CBasePTZComm* CVivotekPTZControl::CreateComm() {
    return new (std::nothrow) CVivotekPTZComm(m_driver, m_channel);
}

void CVivotekPTZControl::ForgetLastMove() {
    m_lastDirection = ipcapture::kPTZNoDirection;
    m_lastSpeed = 0;
    m_lastSendTime = 0;
}

int32_t CVivotekPTZControl::Move(int32_t direction, uint32_t speed) {
    if (!m_comm)
        return ipcapture::kPTZNotQueued;
    if (speed == 0) {
        if (IsMoving())
            ForgetLastMove();
        return CBasePTZControl::Stop();
    }
    // A refused or unqueued move was not sent, so it does not count as the last one: its repeat
    // must be refused again rather than answered with success.
    if (direction == ipcapture::kPTZNoDirection)
        return ipcapture::kPTZInvalidArgument;
    if (direction == m_lastDirection && speed == m_lastSpeed &&
        CTime::GetElapsedMs(m_lastSendTime) <= kRepeatIntervalMs)
        return ipcapture::kPTZSuccess;
    const uint64_t now = CTime::Now();
    const int32_t result = CBasePTZControl::Move(direction, speed);
    if (result == ipcapture::kPTZSuccess) {
        m_lastDirection = direction;
        m_lastSpeed = speed;
        m_lastSendTime = now;
    }
    return result;
}

int32_t CVivotekPTZControl::Stop() {
    if (IsMoving())
        ForgetLastMove();
    return CBasePTZControl::Stop();
}

}  // namespace velmora
