/*
 * Plays a two-paddle ball game whose paddles follow the playback positions of decks 0 and 1. Draw
 * both advances the game and paints it: after a full picture in phase 0 it handles the right
 * paddle, the left paddle and the ball in turn, one per call. The ball's Step moves it, bounces it
 * and counts points, and reports a point by setting its speed to 0, which the next Draw answers
 * with a new serve unless the game is over. The field size is shared through two globals that
 * SetSize changes before it resets the game.
 */
#include "gui/deck/GUIPongGame.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "platform/GdiFont.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <string>

// The area the ball and paddles move in, without the score bar. Positions are relative to it; Draw
// adds the offset to the element.
int32_t gPongFieldWidth = 640;
int32_t gPongFieldHeight = 480;

namespace {

constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kDarkGreen = 0x008000;
constexpr uint32_t kScanline = 0x111111;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int32_t kPongFont = 6;
constexpr uint32_t kLeftCentred = 0x824;
// The two fixed answers of GetUrgency; between them it returns a value that grows with the time
// since the last run.
constexpr float kNotDue = -10.0f;
constexpr float kAtOnce = 100000.0f;
constexpr uint8_t kGreenRgb[3] = {0, 255, 0};
constexpr uint8_t kBlackRgb[3] = {0, 0, 0};

int32_t TextWidth(const std::u16string& text) {
    // Without a font the width is 0, so a text gets an empty rectangle.
    const auto font = GetFont(kPongFont);
    return font ? font->TextWidth(text.c_str()) : 0;
}

}  // namespace

// --- Ball ----------------------------------------------------------------------------------------------

void CPongBall::Centre() {
    const int32_t w = gPongFieldWidth, h = gPongFieldHeight;
    x = std::min(w / 2 - size / 2, w - size);
    y = std::min(h / 2 - size / 2, h - size);
    // Step adds to the exact position and derives the whole one from it, so both must be set
    // together or the ball would jump back at the next step.
    exactX = static_cast<float>(x);
    exactY = static_cast<float>(y);
}

void CPongBall::DeflectUp() {
    // The angle is an index from 0 to 2 into the factor tables, and the limits keep it there. A
    // rising ball (negative vertical) moves one entry up, a falling one moves one entry down.
    if (vertical < 0.0f) angle = std::min(angle + 1, 2);
    else if (vertical > 0.0f) angle = std::max(angle - 1, 0);
}

void CPongBall::DeflectDown() {
    // The mirror image of DeflectUp, with the same limits.
    if (vertical < 0.0f) angle = std::max(angle - 1, 0);
    else if (vertical > 0.0f) angle = std::min(angle + 1, 2);
}

void CPongBall::Deflect(const CPongPaddle& paddle) {
    const int32_t moved = paddle.history[(paddle.historyIndex + 2) % 3] - paddle.y;
    if (moved < 0) DeflectUp();
    if (moved > 0) DeflectDown();
    // The paddle's thirds steer the ball. With the paddle at 100, a height of 60 and a ball of 10,
    // a ball top from 90 to 120 deflects up and one from 140 to 160 down; in between this leaves
    // the angle alone. The upper zone starts one ball size early because the ball's lower edge can
    // touch first.
    if (y >= paddle.y - size && y <= paddle.y + paddle.height / 3) DeflectUp();
    if (y >= paddle.y + (2 * paddle.height) / 3 && y <= paddle.y + paddle.height) DeflectDown();
}

void CPongBall::Step() {
    const int32_t w = gPongFieldWidth, h = gPongFieldHeight;
    const float v = static_cast<float>(speed);
    float hx = horizontal * v * horizontalFactors[angle];
    // Tests the place the ball would reach and turns it before it moves, so that it leaves the
    // wall instead of passing through.
    if (x + hx > w - size || x + hx < 0) {
        horizontal = -horizontal;
        hx = -hx;
    }
    float vx = vertical * v * verticalFactors[angle];
    if (y + vx > h - size || y + vx < 0) {
        vertical = -vertical;
        vx = -vx;
    }
    // Fractions add up here: at 2.5 pixels a step from 0 the whole position goes 2, 5, 7 instead
    // of losing half a pixel each time.
    exactX += hx;
    exactY += vx;
    x = static_cast<int32_t>(exactX);
    y = static_cast<int32_t>(exactY);
    // Each paddle's movement since the step before: the value recorded one step earlier less now.
    for (CPongPaddle* paddle : {&leftPaddle, &rightPaddle}) {
        paddle->history[paddle->historyIndex] = paddle->y;
        paddle->historyIndex = (paddle->historyIndex + 1) % 3;
    }
    // Computed at each call, because a bounce changes the direction and may change the angle
    // between the checks below.
    auto next = [&] { return static_cast<int32_t>(horizontal * v * horizontalFactors[angle]); };
    auto overlaps = [&](const CPongPaddle& p) { return y + size >= p.y && y <= p.y + p.height; };

    const int32_t e = leftPaddle.x + leftPaddle.width;
    int32_t n = x + next();
    // The ball hits if its left or its right edge crosses the paddle's right side in the coming
    // step. With that side at 60, a ball at 64 moving -10 would reach 54, so it is set to 60 and
    // turned. A ball moving right cannot meet either condition, so no direction test is needed.
    if (((n <= e && x >= e) || (n + size <= e && x + size >= e)) && overlaps(leftPaddle)) {
        x = e;
        exactX = static_cast<float>(x);
        horizontal = -horizontal;
        Deflect(leftPaddle);
    }
    // Checked after the paddle, so that a ball just returned does not count as missed. Speed 0
    // tells Draw that a point was made, and the next serve goes to the right. The return skips the
    // right side's checks, as the ball is back in the centre.
    if (x + next() <= 0) {
        speed = 0;
        if (horizontal < 0.0f) horizontal = -horizontal;
        Centre();
        ++rightPaddle.score;
        return;
    }
    const int32_t p = rightPaddle.x, q = rightPaddle.x + rightPaddle.width;
    const int32_t m = next();
    // Here the right side needs m > 0, or a ball already on its way back could be caught again.
    // With p at 580, a ball of 10 at 565 moving 10 has its right edge going from 575 to 585, so it
    // is set to 570 and turned.
    if (((x + size + m >= p && x + size <= q) || (x + m >= p && x <= q)) && overlaps(rightPaddle) && m > 0) {
        x = p - size;
        exactX = static_cast<float>(x);
        horizontal = -horizontal;
        Deflect(rightPaddle);
    }
    // The ball reaches the right edge: the left side scores, and the next serve again goes to the
    // right.
    if (x + size + next() >= w) {
        speed = 0;
        if (horizontal < 0.0f) horizontal = -horizontal;
        Centre();
        ++leftPaddle.score;
    }
}

// --- Game ----------------------------------------------------------------------------------------------

CGUIPongGame::CGUIPongGame() {
    CTask::SetName(u"CGUIPongGame");
    SetResizable(true, true);
    // Each later use tests these pointers, so the game also runs when a deck is missing; that
    // deck's paddle then stands still.
    if (gDeckManager) {
        mLeftEngine = gDeckManager->GetDecoder(0);
        mRightEngine = gDeckManager->GetDecoder(1);
    }
}

CGUIPongGame::~CGUIPongGame() = default;

void CGUIPongGame::CreateObjects() {
    // The ball refers to both paddles, so it has to go before they are replaced.
    mBall.reset();
    mLeftPaddle = std::make_unique<CPongPaddle>();
    mRightPaddle = std::make_unique<CPongPaddle>();
    mBall = std::make_unique<CPongBall>(*mLeftPaddle, *mRightPaddle);
}

void CGUIPongGame::ResetGame() {
    // New paddles also start new scores, which is why a reset begins a whole new game and Serve
    // does not come this way.
    CreateObjects();
    mStepClock = platform::MillisecondClock();
    const int32_t w = gPongFieldWidth, h = gPongFieldHeight;
    CPongPaddle& right = *mRightPaddle;
    right.y = h / 2 - right.height / 2;
    // In a field 640 wide a paddle 10 wide stands at 580, 50 pixels from the edge.
    right.x = std::min(w - right.width - 50, w - right.width);
    std::fill(std::begin(right.history), std::end(right.history), right.y);
    CPongPaddle& left = *mLeftPaddle;
    left.y = h / 2 - left.height;
    left.x = std::min(w - left.width, 50);
    std::fill(std::begin(left.history), std::end(left.history), left.y);
    // Objects start inside a playfield too small for their places.
    for (CPongPaddle* paddle : {&left, &right}) {
        paddle->x = std::max(0, std::min(paddle->x, w - paddle->width));
        paddle->y = std::max(0, std::min(paddle->y, h - paddle->height));
        std::fill(std::begin(paddle->history), std::end(paddle->history), paddle->y);
    }
    mBall->Centre();
    // In a field smaller than the ball, Centre gives a negative place. The exact position has to
    // be corrected along with the whole one.
    mBall->x = std::max(0, mBall->x);
    mBall->y = std::max(0, mBall->y);
    mBall->exactX = static_cast<float>(mBall->x);
    mBall->exactY = static_cast<float>(mBall->y);
    mBall->speed = 10;
    // The paddle moves by the distance from this position, so it starts at rest wherever the deck
    // is playing.
    mLeftReference = mLeftEngine ? mLeftEngine->GetPositionSeconds() : 0.0;
    if (mRightEngine) mRightReference = mRightEngine->GetPositionSeconds();
    mSpeedUpCounter = 0;
    mPhase = 0;
}

void CGUIPongGame::Serve() {
    // Scores and paddle places stay. The clock restarts so that the time since the last step is
    // not played out as a burst of steps on the new ball.
    mStepClock = platform::MillisecondClock();
    mBall->Centre();
    mBall->speed = 10;
    mLeftReference = mLeftEngine ? mLeftEngine->GetPositionSeconds() : 0.0;
    mRightReference = mRightEngine ? mRightEngine->GetPositionSeconds() : 0.0;
    mSpeedUpCounter = 0;
    mPhase = 0;
}

void CGUIPongGame::Show() {
    // The decks' modes are saved only when the game was hidden; a second Show would otherwise save
    // the modes that the game itself has set.
    if (!mVisible) {
        CTurntableDecoder* engines[2] = {mLeftEngine, mRightEngine};
        for (int32_t i = 0; i < 2; ++i) {
            CTurntableDecoder* engine = engines[i];
            if (!engine) continue;
            // Both modes are read before either is changed, as Hide chooses from this pair.
            mSaved[i].internal = engine->mInternalMode.load();
            mSaved[i].relative = engine->mRelativeMode.load();
            if (mSaved[i].internal) engine->SetInternalMode(false);
            engine->mRelativeMode = true;
            engine->mInternalMode = false;
        }
    }
    SetNeedsRedraw(true);
    SetVisibleFlag(true);
    // Comes after the mode changes, so that the paddles' reference positions are read in the new
    // modes.
    ResetGame();
}

void CGUIPongGame::Hide() {
    if (mVisible) {
        CTurntableDecoder* engines[2] = {mLeftEngine, mRightEngine};
        for (int32_t i = 0; i < 2; ++i) {
            CTurntableDecoder* engine = engines[i];
            if (!engine) continue;
            // Internal mode wins if both were on; a deck that had neither goes back to absolute
            // mode.
            const int32_t id = mSaved[i].internal ? kAutoPlayDeck : mSaved[i].relative ? kRelativeModeDeck : kAbsoluteModeDeck;
            PostBusMessage(id, reinterpret_cast<intptr_t>(engine), reinterpret_cast<intptr_t>(this));
        }
    }
    // The game's area is painted over here because Run draws nothing once the game is hidden.
    FillRectWithColour(mRect, GetThemeColor(kRGBBackground) & 0xFFFFFF);
    SetNeedsRedraw(true);
    SetVisibleFlag(false);
}

bool CGUIPongGame::OnMouseDown(int32_t, int32_t, uint16_t) {
    ResetGame();
    return true;
}

void CGUIPongGame::SetSize(int32_t width, int32_t height) {
    CGUITaskElement::SetSize(width, height);
    // The globals must be set before the reset, which places the objects by them.
    gPongFieldWidth = width;
    gPongFieldHeight = height - kScoreBarHeight;
    ResetGame();
    mResized = true;
}

float CGUIPongGame::GetUrgency(uint32_t now) {
    // Phases 2 and 3 follow without waiting, so that the left paddle and the ball are brought up
    // to date right after the right paddle.
    if (mPhase == 2 || mPhase == 3) return kAtOnce;
    if (!mVisible || !NeedsRedraw()) return kNotDue;
    // Unsigned subtraction gives the right interval even when the millisecond clock wraps around.
    const uint32_t since = now - mLastRunTime.load(std::memory_order_relaxed);
    // Turns positive 10 ms after the last run: 25 ms give 0.015, 5 ms give -0.005.
    return static_cast<float>(since) / 1000.0f - 0.01f;
}

void CGUIPongGame::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    if (!mVisible) return;
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    SetNeedsRedraw(false);
}

bool CGUIPongGame::GameOver() const {
    return mLeftPaddle->score >= kWinningScore || mRightPaddle->score >= kWinningScore;
}

void CGUIPongGame::ApplyScanlines(const CBigRect& rect) {
    CGUIBitmap* target = gDrawTarget;
    if (!target || !target->mPixels) return;
    CBigRect area;
    // Clipped to the game and to the bitmap, since the loop below writes straight into the pixels.
    if (!IntersectRects(rect, mRect, area) || !IntersectRects(area, CBigRect(0, target->Height(), 0, target->Width()), area))
        return;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        // Even rows are counted in the bitmap, not in the rectangle, so the lines of pieces
        // painted at different times join up. Pure green turns dark and any other colour becomes
        // the scanline grey. A second pass over the same pixels would turn the dark green grey as
        // well, so an area is filled anew before each pass.
        if (y % 2 != 0) continue;
        uint32_t* row = target->mPixels + static_cast<size_t>(y) * target->mStride;
        for (int32_t x = area.left; x < area.right; ++x)
            row[x] = kOpaque | ((row[x] & 0xFFFFFF) == kGreen ? kDarkGreen : kScanline);
    }
}

void CGUIPongGame::Paint(const CBigRect& rect, uint32_t colour) {
    CBigRect inside;
    if (!IntersectRects(rect, mRect, inside)) return;
    // The fill comes first: it restores the pure colour that the scanline pass looks for.
    FillRectWithColour(inside, colour);
    ApplyScanlines(inside);
}

void CGUIPongGame::FollowEngine(CTurntableDecoder* engine, double& reference, CPongPaddle& paddle) {
    if (!engine) return;
    const double position = engine->GetPositionSeconds();
    const double moved = (position - reference) * kPixelsPerSecond;
    // Rounds to the nearest pixel on both sides of zero: 2.6 gives 3, -2.6 gives -3.
    const auto d = static_cast<int32_t>(moved >= 0.0 ? moved + 0.5 : moved - 0.5);
    if (d == 0) return;  // less than half a pixel: kept until it counts
    // The reference moves on even if the limits below stop the paddle, so a deck turned back moves
    // the paddle away from the edge at once.
    reference = position;
    paddle.y = std::max(0, std::min(paddle.y + d, gPongFieldHeight - paddle.height));
}

void CGUIPongGame::DrawTextInside(const std::u16string& text, const CBigRect& rect) {
    // A game too small for a text leaves it out rather than writing past its edges.
    if (rect.left < mRect.left || rect.right > mRect.right || rect.top < mRect.top || rect.bottom > mRect.bottom) return;
    DrawTextInRect(text.c_str(), &rect, kLeftCentred);
}

void CGUIPongGame::DrawScoreBar() {
    const int32_t half = (mRect.right - mRect.left) / 2;
    const CBigRect bar(mRect.top, mRect.top + kScoreBarHeight, mRect.left, mRect.right);
    SelectFont(kPongFont);
    SetTextColors(kBlackRgb, kGreenRgb);
    CBigRect shown;
    if (IntersectRects(bar, mRect, shown)) FillRectWithColour(shown, kGreen);
    const std::u16string colon = u" : ";
    // The colon sits in the middle and the scores grow outwards. At a width of 640 and a colon of
    // 20 it covers 310 to 330, and a left score 12 wide covers 298 to 310.
    const int32_t c = TextWidth(colon) / 2;
    const CBigRect middle(bar.top, bar.bottom, mRect.left + half - c, mRect.left + half + c);
    DrawTextInside(colon, middle);
    const std::u16string left = WideFromLatin1(std::to_string(mLeftPaddle->score));
    const std::u16string right = WideFromLatin1(std::to_string(mRightPaddle->score));
    const CBigRect leftRect(bar.top, bar.bottom, middle.left - TextWidth(left), middle.left);
    DrawTextInside(left, leftRect);
    const CBigRect rightRect(bar.top, bar.bottom, middle.right, middle.right + TextWidth(right));
    DrawTextInside(right, rightRect);
    // Runs after the texts, so that the lines cross the digits too.
    ApplyScanlines(bar);
    if (GameOver()) {
        SetTextColors(kGreenRgb, kBlackRgb);
        const std::u16string over = u"GAME OVER";
        const int32_t o = TextWidth(over) / 2;
        const int32_t middleY = mRect.top + (mRect.bottom - mRect.top) / 2;
        const CBigRect band(middleY - kScoreBarHeight, middleY, mRect.left + half - o, mRect.left + half + o);
        DrawTextInside(over, band);
        ApplyScanlines(band);
    }
}

void CGUIPongGame::Draw() {
    if (!mBall) ResetGame();
    // Kept as a copy, because Serve may set mPhase to 0 below while this call goes on with the
    // phase it began.
    const int32_t phase = mPhase;
    // Speed 0 without a winner means that a point has just been made. With a winner the ball stays
    // where it is until a reset.
    if (mBall->speed == 0 && !GameOver()) Serve();
    const bool stillAtStart = mBall->speed == 0;
    const int32_t dx = mRect.left, dy = mRect.top + kScoreBarHeight;

    SetDrawColor(0, 0, 0);
    if (phase == 0) {
        FillRectWithColour(mRect, kBlack);
        ApplyScanlines(mRect);
    }
    // Phase 0 handles all three objects, 1 the right paddle, 2 the left one and 3 the ball.
    const bool rightOne = phase == 0 || phase == 1, leftOne = phase == 0 || phase == 2, ballOne = phase == 0 || phase == 3;
    // Erases the objects at their old places. This has to come before they move, as the rectangles
    // are taken from their current positions.
    if (rightOne) Paint(mRightPaddle->GetRect(dx, dy), kBlack);
    if (leftOne) Paint(mLeftPaddle->GetRect(dx, dy), kBlack);
    if (ballOne) Paint(mBall->GetRect(dx, dy), kBlack);

    if (leftOne) FollowEngine(mLeftEngine, mLeftReference, *mLeftPaddle);
    if (rightOne) FollowEngine(mRightEngine, mRightReference, *mRightPaddle);

    if (ballOne && !GameOver()) {
        const uint32_t now = platform::MillisecondClock();
        const uint32_t steps = (now - mStepClock) / kStepMs;
        // The clock advances by whole steps rather than to now: if two and a half steps have
        // passed, two are played and the half counts next time.
        mStepClock += steps * kStepMs;
        for (uint32_t i = 0; i < steps; ++i) {
            mBall->Step();
            // After a point the speed must stay 0 for the rest of the loop, or the ball would set
            // off before Draw sees the point. Otherwise it gains 1 for every 128 steps: 10 up to
            // step 127, 12 at step 256.
            if (mBall->speed != 0) {
                ++mSpeedUpCounter;
                mBall->speed = 10 + mSpeedUpCounter / 128;
            }
        }
    }
    if (rightOne) Paint(mRightPaddle->GetRect(dx, dy), kGreen);
    if (leftOne) Paint(mLeftPaddle->GetRect(dx, dy), kGreen);
    if (ballOne) Paint(mBall->GetRect(dx, dy), kGreen);
    if (phase == 0) DrawScoreBar();

    switch (phase) {
        case 0:
            // The first picture after a resize is followed by a second full one; the phases then
            // run 0, 0, 1, 2, 3, 1 and so on.
            if (mResized) mResized = false;
            else mPhase = 1;
            break;
        case 1: mPhase = 2; break;
        case 2: mPhase = 3; break;
        default: mPhase = 1; break;
    }
    // A point made in this call forces a full picture next, since the score bar is drawn only in
    // phase 0. Once the game is over both sides are equal and the phases run on.
    if ((mBall->speed == 0) != stillAtStart) mPhase = 0;
}
