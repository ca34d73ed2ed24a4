// CGUIPongGame: a two-player bat-and-ball game drawn in green on black with a scan-line look, on the
// Pong screen. The paddles follow the play positions of decks A's and B's engines (left and right):
// while the game is shown both engines are in relative mode with internal playback off, and each
// change of an engine's position moves its paddle 250 pixels a second of track. A click starts a new
// game; the first to 5 points ends it with "GAME OVER". The top 50 rows are the score bar. Each
// redraw paints one object (a full redraw on a serve or a point); the ball moves in fixed 20 ms steps.
// GUI thread; the engines' positions are read and their mode flags written without their locks.
#pragma once

#include "core/BigRect.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string>

class CTurntableDecoder;

// The playfield every game shares: the element's size less the score bar.
extern int32_t gPongFieldWidth;
extern int32_t gPongFieldHeight;

struct CPongPaddle {
    int32_t x = 0, y = 0;
    // The last three y values, for the paddle's movement between steps.
    int32_t history[3] = {};
    int32_t historyIndex = 0;
    int32_t width = 10, height = 50;
    int32_t score = 0;
    CBigRect GetRect(int32_t dx, int32_t dy) const { return CBigRect(y + dy, y + dy + height, x + dx, x + dx + width); }
};

struct CPongBall {
    CPongBall(CPongPaddle& left, CPongPaddle& right) : leftPaddle(left), rightPaddle(right) {}
    // One step; a point leaves the ball still in the middle with the scorer's count raised.
    void Step();
    // Steeper upwards, flatter downwards; DeflectDown the opposite.
    void DeflectUp();
    void DeflectDown();
    // The playfield's centre (the exact position too).
    void Centre();
    CBigRect GetRect(int32_t dx, int32_t dy) const { return CBigRect(y + dy, y + dy + size, x + dx, x + dx + size); }

    CPongPaddle& leftPaddle;
    CPongPaddle& rightPaddle;
    int32_t x = 0, y = 0;
    int32_t speed = 0;
    int32_t size = 10;
    int32_t angle = 0;
    float horizontal = 0.33f, vertical = 0.33f;
    float exactX = 0.0f, exactY = 0.0f;
    float horizontalFactors[3] = {0.87f, 0.71f, 0.57f};
    float verticalFactors[3] = {0.24f, 0.5f, 0.68f};

private:
    void Deflect(const CPongPaddle& paddle);
};

class CGUIPongGame : public CGUITaskElement {
public:
    static constexpr int32_t kScoreBarHeight = 50;
    static constexpr int32_t kWinningScore = 5;
    static constexpr uint32_t kStepMs = 20;
    static constexpr double kPixelsPerSecond = 250.0;

    CGUIPongGame();
    ~CGUIPongGame() override;

    // Takes the engines' modes when the game was hidden and puts them into relative mode; then a
    // new game.
    void Show() override;
    // Posts each engine's saved mode back (kAutoPlayDeck, kRelativeModeDeck or kAbsoluteModeDeck)
    // when the game was shown, and fills the element with the background.
    void Hide() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t, int32_t, uint16_t) override { return false; }
    void Tick() override { SetNeedsRedraw(true); }
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override { return 200; }
    int32_t GetLayoutHeight() override { return 150; }
    void Draw() override;
    float GetUrgency(uint32_t now) override;
    // Draws what the phase names; the painted rectangles are the only dirty ones.
    void Run() override;

    void ResetGame();
    void Serve();
    // Green pixels of even rows darken, every other pixel there becomes near black; only inside the
    // draw target and the element.
    void ApplyScanlines(const CBigRect& rect);

    CTurntableDecoder* mLeftEngine = nullptr;
    CTurntableDecoder* mRightEngine = nullptr;
    std::unique_ptr<CPongPaddle> mLeftPaddle;
    std::unique_ptr<CPongPaddle> mRightPaddle;
    std::unique_ptr<CPongBall> mBall;
    int32_t mPhase = 0;

private:
    void CreateObjects();
    void FollowEngine(CTurntableDecoder* engine, double& reference, CPongPaddle& paddle);
    // The rectangle inside the element and the draw target, filled and dirtied, then scan-lined.
    void Paint(const CBigRect& rect, uint32_t colour);
    void DrawScoreBar();
    void DrawTextInside(const std::u16string& text, const CBigRect& rect);
    bool GameOver() const;

    struct SavedMode {
        bool internal = false, relative = false;
    } mSaved[2];
    double mLeftReference = 0.0, mRightReference = 0.0;
    int32_t mSpeedUpCounter = 0;
    uint32_t mStepClock = 0;
    bool mResized = false;
};
