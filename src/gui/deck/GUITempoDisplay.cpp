#include "gui/deck/GUITempoDisplay.h"

#include "MessageIds.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "media/DecodedBlocks.h"
#include "metadata/Fft.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float kNotDue = -10.0f;
constexpr double kSlowestSpeed = 0.25;
constexpr uint32_t kOpaque = 0xFF000000u;
// Lags below this hold the envelope's own width, not its rhythm.
constexpr int32_t kFirstRhythmLag = 8;

}  // namespace

CGUITempoDisplay::CGUITempoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : mWindow(kPoints), mWork(kPoints), mLags(kLags), mRecords(kPoints + 1) {
    CTask::SetName(u"CGUITempoDisplay");
    for (int32_t i = 0; i < kPoints; ++i) {
        const double s = std::sin(static_cast<double>(i) / kPoints * std::numbers::pi);
        mWindow[static_cast<size_t>(i)] = static_cast<float>(s * s);
    }
    mDecks[0].mDeckId = 0;
    mDecks[1].mDeckId = 1;
    for (CDeckComponent& deck : mDecks) deck.mPlayerManager = gDeckManager;
    BuildFftTables(11);
    ApplyXmlAttributes(count, names, values);
}

void CGUITempoDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                          const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    int32_t minWidth = 0, minHeight = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"min_width") minWidth = ParseDecimal(values[i]);
        if (names[i] == u"min_height") minHeight = ParseDecimal(values[i]);
        if (names[i] == u"deck_id_1") mDecks[0].mDeckId = ParseDecimal(values[i]);
        if (names[i] == u"deck_id_2") mDecks[1].mDeckId = ParseDecimal(values[i]);
    }
    if (minWidth >= 1 && minHeight >= 1) SetSize(minWidth, minHeight);
}

void CGUITempoDisplay::SetSize(int32_t width, int32_t height) {
    CGUITaskElement::SetSize(width, height);
    const int32_t w = std::max(0, mRect.right - mRect.left);
    const int32_t h = std::max(0, mRect.bottom - mRect.top);
    mCoverage.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
}

bool CGUITempoDisplay::OnMouseDown(int32_t, int32_t, uint16_t) {
    PostBusMessage(kDisplayMasterClock, 1, reinterpret_cast<intptr_t>(this));
    return true;
}

float CGUITempoDisplay::GetUrgency(uint32_t now) {
    if (!mVisible || !IsRedrawPending()) return kNotDue;
    const uint32_t since = now - mLastRunTime.load(std::memory_order_relaxed);
    return static_cast<float>(since) * 0.0001f - 0.01f;
}

void CGUITempoDisplay::Tick() {
    if (NeedsRedraw()) return;
    CVirtualPlayerManager* players = mDecks[0].mPlayerManager;
    CScratchDynBuffer* first = players ? players->GetBuffer(mDecks[0].mDeckId) : nullptr;
    CScratchDynBuffer* second = mDecks[1].mPlayerManager ? mDecks[1].mPlayerManager->GetBuffer(mDecks[1].mDeckId) : nullptr;
    if (!first || !second) return;
    if (first->GetSong() || second->GetSong()) SetNeedsRedraw(true);
}

double CGUITempoDisplay::LagWidth(double stableSpeed) {
    const double s = std::isfinite(stableSpeed) ? std::max(stableSpeed, kSlowestSpeed) : kSlowestSpeed;
    return 1.0 / (2.4 * s);
}

void CGUITempoDisplay::Autocorrelate(const StepRecord* records, float* work, float* lags) const {
    for (int32_t i = 0; i < kPoints; ++i) {
        float sum = 0.0f;
        for (float band : records[i].bands) sum += band;
        work[i] = sum * mWindow[static_cast<size_t>(i)];
    }
    const float* cosines = GetFftCosineTable(11);
    const uint16_t* reversal = GetFftBitReverseTable(5);
    FftBitReverse(work, 10, 0.5f, reversal);
    FftRadix4Pass(work, 10, cosines, 2, 1, 5);
    RealFftForwardPost(work, 11, cosines);
    // Each of the 1024 pairs becomes its power (the first pair holds the two real bins); the three
    // lowest are the envelope's mean and slow drift.
    for (int32_t k = 0; k < kLags; ++k) {
        const float re = work[2 * k], im = work[2 * k + 1];
        work[2 * k] = k < 3 ? 0.0f : re * re + im * im;
        work[2 * k + 1] = 0.0f;
    }
    RealFftInversePre(work, cosines);
    FftBitReverse(work, 10, 1.0f / kPoints, reversal);
    FftRadix4PassInverse(work, 10, cosines, 2, 1, 5);

    const float* largest = std::max_element(work + kFirstRhythmLag, work + kLags);
    const float scale = *largest > 0.0f ? 1.0f / *largest : 1.0f;
    for (int32_t i = 0; i < kLags; ++i) lags[i] = work[i] * scale;
}

void CGUITempoDisplay::AccumulateBars(const float* lags, double lagWidth, int32_t width, int32_t height,
                                      uint16_t* coverage) {
    auto add = [&](int32_t row, int32_t column, int32_t amount) {
        uint16_t& cell = coverage[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)];
        cell = static_cast<uint16_t>(std::min<int32_t>(0xFFFF, cell + amount));
    };
    double x = 0.0;
    for (int32_t i = 0; i < kLags; ++i, x += lagWidth) {
        const double m = x + std::max(lagWidth, 1.0);
        const double bar = static_cast<double>(lags[i]) * height;
        const int32_t rows = bar >= height ? height : static_cast<int32_t>(bar);
        if (rows <= 0) continue;
        int32_t j = static_cast<int32_t>(x);
        for (; j < static_cast<int32_t>(m) && j < width; ++j)
            for (int32_t r = 0; r < rows; ++r) add(r, j, 255);
        if (j < width) {
            const auto part = static_cast<int32_t>((m - j) * 255.0);
            for (int32_t r = 0; r < rows; ++r) add(r, j, part);
        }
    }
}

uint32_t CGUITempoDisplay::AddSaturating(uint32_t pixel, uint32_t colour) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t sum = ((pixel >> shift) & 0xFF) + ((colour >> shift) & 0xFF);
        out |= std::min<uint32_t>(sum, 0xFF) << shift;
    }
    return out;
}

void CGUITempoDisplay::DrawDeck(int32_t index, uint32_t colour) {
    CDeckComponent& deck = mDecks[index];
    CScratchDynBuffer* buffer = deck.mPlayerManager ? deck.mPlayerManager->GetBuffer(deck.mDeckId) : nullptr;
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    if (!buffer || width <= 0 || height <= 0 || mCoverage.size() != static_cast<size_t>(width) * height) return;
    {
        CLockGuard guard(buffer->GetLock());
        const int32_t perBlock = buffer->GetRecordsPerBlock();
        int32_t heldFirst = 0, heldEnd = 0;
        buffer->GetFilledRange(heldFirst, heldEnd);
        if (perBlock <= 0 || heldEnd - heldFirst <= (kPoints + perBlock - 1) / perBlock) return;
        const int64_t current = int64_t(perBlock) * buffer->GetCurrentBlock();
        const int64_t heldStart = int64_t(perBlock) * heldFirst;
        int64_t start = 0, end = 0;
        if (current - kPoints / 2 < heldStart) {
            start = heldStart;
            end = start + kPoints;
        } else {
            end = std::min(int64_t(perBlock) * (heldEnd - 2), current + kPoints / 2);
            start = end - kPoints;
        }
        int32_t copied = 0;
        buffer->CopyStepRecordsPadded(start, end + 1, mRecords.data(), copied);
        if (copied <= kPoints) return;
    }
    Autocorrelate(mRecords.data(), mWork.data(), mLags.data());
    CTurntableDecoder* decoder = deck.GetDecoder();
    const double lagWidth = LagWidth(decoder ? decoder->GetStableSpeed() : kSlowestSpeed);
    std::fill(mCoverage.begin(), mCoverage.end(), 0);
    AccumulateBars(mLags.data(), lagWidth, width, height, mCoverage.data());

    CGUIBitmap* target = gDrawTarget;
    if (!target || !target->mPixels) return;
    const CBigRect& area = target->mRect;
    for (int32_t j = 0; j < width; ++j) {
        const int32_t x = mRect.left + j;
        if (x < 0 || x >= area.right - area.left) continue;
        for (int32_t r = 0; r < height; ++r) {
            const uint16_t c = mCoverage[static_cast<size_t>(r) * width + j];
            if (c == 0) break;
            const int32_t y = index == 0 ? mRect.top + r : mRect.bottom - 1 - r;
            if (y < 0 || y >= area.bottom - area.top) continue;
            uint32_t& pixel = target->mPixels[static_cast<size_t>(y) * static_cast<size_t>(target->mStride) + x];
            if (c >= 255) {
                pixel = kOpaque | colour;
            } else {
                const uint32_t scaled = ((c * ((colour >> 16) & 0xFF) / 256) << 16) |
                                        ((c * ((colour >> 8) & 0xFF) / 256) << 8) | (c * (colour & 0xFF) / 256);
                pixel = kOpaque | AddSaturating(pixel, scaled);
            }
        }
    }
}

void CGUITempoDisplay::Draw() {
    FillRectWithColour(mRect, GetThemeColor(kRGBInfoDisplay));
    DrawDeck(0, kFirstDeckColour);
    DrawDeck(1, kSecondDeckColour);
    SetNeedsRedraw(false);
}
