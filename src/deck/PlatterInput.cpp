/*
 * Translates wheel movement into changes of a deck's decoder, with RevolutionSeconds as the common
 * scale for scratching and jogging. A hold begins with Touch or StartHold, is moved by ScratchBy
 * and finishes in EndHold, which also drops a pending release.
 */
#include "deck/PlatterInput.h"

#include "deck/TurntableDecoder.h"

#include <cmath>

namespace platter {

double RevolutionSeconds(const CTurntableDecoder& decoder) {
    const double factor = decoder.mPlatterSpeedFactor.load(std::memory_order_relaxed);
    // A factor of 2.0 gives 0.9 s per revolution.
    return std::isfinite(factor) && factor > 0.0 ? kRevolutionSeconds / factor : kRevolutionSeconds;
}

void Touch(CTurntableDecoder& decoder, bool ring) { decoder.TouchPlatter(ring); }

void StartHold(CTurntableDecoder& decoder, bool ring) {
    if (ring)
        decoder.BeginScratchHoldAlt();
    else
        decoder.BeginScratchHold(false);
}

void MarkReleased(CTurntableDecoder& decoder) {
    decoder.mStartRampTime = 0.0;
    decoder.mReleasePending = true;
}

void ClearReleased(CTurntableDecoder& decoder) { decoder.mReleasePending = false; }

void EndHold(CTurntableDecoder& decoder, double rampTime, double startFraction, bool ring) {
    decoder.mReleasePending = false;
    decoder.ReleasePlatter(rampTime, startFraction, ring);
}

void ScratchBy(CTurntableDecoder& decoder, double revolutions) {
    const double ms = RevolutionSeconds(decoder) * revolutions * 1000.0;
    // These are running sums, so a NaN added once would stay in them. A quarter turn at factor 1.0
    // is 450 ms; position and target move alike, which keeps their distance.
    if (!std::isfinite(ms) || ms == 0.0) return;
    decoder.mHoldPosition.fetch_add(ms);
    decoder.mHoldTarget.fetch_add(ms);
}

void JogBy(CTurntableDecoder& decoder, double revolutions) {
    decoder.JogNudge(RevolutionSeconds(decoder) * revolutions);
}

void EditLoopBy(CTurntableDecoder& decoder, double ms) {
    if (std::isfinite(ms)) decoder.AddJogLoopDelta(ms);
}

void ShuttleBy(CTurntableDecoder& decoder, double seconds) {
    if (!std::isfinite(seconds) || seconds == 0.0) return;
    decoder.SeekSeconds(decoder.GetPositionSeconds() + seconds, false, true);
}

void PushRingSpeed(CTurntableDecoder& decoder, float speed) {
    const int32_t next = (decoder.mPlatterWriteIndex.load(std::memory_order_relaxed) + 1) % CTurntableDecoder::kPlatterRingSize;
    // The remainder of a negative index can be negative, so such a value falls back to slot 0.
    const int32_t index = next < 0 ? 0 : next;
    decoder.mPlatterSpeeds[index].store(speed, std::memory_order_relaxed);
    // The index is published after its speed, with release order, so a reader that acquires the
    // index finds the entry written.
    decoder.mPlatterWriteIndex.store(index, std::memory_order_release);
}

void RestartRing(CTurntableDecoder& decoder) {
    decoder.mPlatterReadIndex = decoder.mPlatterWriteIndex.load();
    decoder.mPlatterReset = 1;
}

}  // namespace platter
