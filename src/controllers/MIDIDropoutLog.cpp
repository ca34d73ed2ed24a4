/*
 * Turns the count of owed time faults into log lines on a thread of its own, so the counting side
 * never touches the file.
 */
#include "controllers/MIDIDropoutLog.h"

#include "core/TextUtils.h"

#include <string>

MIDIDropoutCounts gMIDIDropouts;

namespace {
constexpr uint32_t kWritePeriodMs = 250;
}  // namespace

CMIDIDropoutLog::CMIDIDropoutLog() {
    mWriter = std::thread([this] {
        while (mRunning.load()) {
            mWake.Wait(kWritePeriodMs);
            WriteOwedLines();
        }
        WriteOwedLines();
    });
}

CMIDIDropoutLog::~CMIDIDropoutLog() { Stop(); }

void CMIDIDropoutLog::Stop() {
    mRunning.store(false);
    mWake.Set();
    if (mWriter.joinable()) mWriter.join();
}

int32_t CMIDIDropoutLog::WriteOwedLines() {
    // Reading and zeroing are one atomic step, so a fault counted meanwhile stays owed to the next
    // pass.
    const int32_t owed = gMIDIDropouts.unloggedTimeFaults.exchange(0);
    const std::u16string line(kNoTimeDiffLine);
    for (int32_t i = 0; i < owed; ++i) AppendToDataFile(line.c_str(), kMIDIDropoutLogName, true);
    return owed > 0 ? owed : 0;
}
