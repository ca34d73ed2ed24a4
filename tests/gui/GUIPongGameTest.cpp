// The Pong screen's game on a canvas without a window, on a clock the test moves: the start of a
// game, the paddles following their decks' positions, points, the end of a game, the modes the decks
// get back when the screen is left, and a game too small for its objects.
#include "../support/BusSpy.h"
#include "ControlFixture.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/deck/GUIPongGame.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kLeft = 20, kTop = 10;

class GUIPongGameTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        gDeckManager = manager = new CDeckManager(CDeckManager::kMaxDecks);
        game = std::make_unique<CGUIPongGame>();
        game->MoveTo(kLeft, kTop);
        game->SetSize(200, 150);
    }
    void TearDown() override {
        game.reset();
        gDeckManager = nullptr;
        delete manager;
        ControlFixture::TearDown();
    }
    void Draw() {
        BeginDrawToTarget();
        game->Draw();
        EndDrawToTarget();
    }
    CDeckManager* manager = nullptr;
    std::unique_ptr<CGUIPongGame> game;
};

TEST_F(GUIPongGameTest, ANewGameStartsFromItsPlaces) {
    EXPECT_EQ(gPongFieldWidth, 200);
    EXPECT_EQ(gPongFieldHeight, 100);
    EXPECT_EQ(game->mRightPaddle->x, 140);
    EXPECT_EQ(game->mRightPaddle->y, 25);
    EXPECT_EQ(game->mLeftPaddle->x, 50);
    EXPECT_EQ(game->mLeftPaddle->y, 0) << "a whole paddle height above the middle";
    EXPECT_EQ(game->mBall->x, 95);
    EXPECT_EQ(game->mBall->y, 45);
    EXPECT_EQ(game->mBall->speed, 10);
    Draw();
    // The score bar is green with its scan lines; the ball is drawn at its place below it.
    EXPECT_EQ(BackBufferPixel(kLeft + 5, kTop + 1), 0x00FF00u);
    EXPECT_EQ(BackBufferPixel(kLeft + 5, kTop + 2), 0x008000u);
    EXPECT_EQ(BackBufferPixel(kLeft + 97, kTop + 50 + 47), 0x00FF00u);
}

TEST_F(GUIPongGameTest, PaddlesFollowTheirDecksHalfAPixelAtATime) {
    CTurntableDecoder* left = manager->GetDecoder(0);
    left->mPlayPosition = 0.001;  // a quarter pixel
    game->mPhase = 2;
    Draw();
    EXPECT_EQ(game->mLeftPaddle->y, 0);
    left->mPlayPosition = 0.002;  // half a pixel since the reference, which was kept
    game->mPhase = 2;
    Draw();
    EXPECT_EQ(game->mLeftPaddle->y, 1);
    left->mPlayPosition = 10.0;
    game->mPhase = 2;
    Draw();
    EXPECT_EQ(game->mLeftPaddle->y, 50) << "held at the bottom of the playfield";
    left->mPlayPosition = -10.0;
    game->mPhase = 2;
    Draw();
    EXPECT_EQ(game->mLeftPaddle->y, 0);
    left->mPlayPosition = 0.0;
}

TEST_F(GUIPongGameTest, FivePointsEndTheGameAndAClickRestartsIt) {
    CPongBall& ball = *game->mBall;
    // The right paddle out of the way: the ball runs past it.
    game->mRightPaddle->y = 0;
    game->mPhase = 3;
    gNow += 2000;
    Draw();
    EXPECT_EQ(game->mLeftPaddle->score, 1);
    EXPECT_EQ(ball.speed, 0);
    EXPECT_EQ(game->mPhase, 0) << "a point brings a full redraw";
    Draw();  // serves again
    EXPECT_EQ(ball.speed, 10);
    EXPECT_EQ(ball.x, 95);
    EXPECT_GT(ball.horizontal, 0.0f) << "towards the right player";

    game->mLeftPaddle->score = 5;
    ball.speed = 0;
    game->mPhase = 0;
    Draw();
    EXPECT_EQ(ball.speed, 0) << "no serve after the game";
    bool overShown = false;
    for (int32_t x = kLeft; x < kLeft + 200 && !overShown; ++x)
        for (int32_t y = kTop + 75 - 50; y < kTop + 75; ++y) overShown |= BackBufferPixel(x, y) == 0x00FF00u;
    EXPECT_TRUE(overShown) << "GAME OVER in green over the middle";

    EXPECT_TRUE(game->OnMouseDown(kLeft + 10, kTop + 80, 0));
    EXPECT_EQ(game->mLeftPaddle->score, 0);
    EXPECT_EQ(game->mBall->speed, 10);
}

TEST_F(GUIPongGameTest, LeavingTheScreenGivesEachDeckItsModeBack) {
    CTurntableDecoder* left = manager->GetDecoder(0);
    CTurntableDecoder* right = manager->GetDecoder(1);
    left->mInternalMode = true;
    right->mInternalMode = false;
    right->mRelativeMode = true;
    game->SetVisibleFlag(false);
    game->Show();
    EXPECT_FALSE(left->mInternalMode.load());
    EXPECT_TRUE(left->mRelativeMode.load());
    DiscardPostedMessages();
    BusSpy spy({kAutoPlayDeck, kRelativeModeDeck, kAbsoluteModeDeck});
    game->Hide();
    DispatchPostedMessages();
    const auto posted = spy.Entries();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].id, kAutoPlayDeck) << "deck A played by itself before the game";
    EXPECT_EQ(posted[0].p, reinterpret_cast<intptr_t>(left));
    EXPECT_EQ(posted[1].id, kRelativeModeDeck);
    EXPECT_EQ(posted[1].p, reinterpret_cast<intptr_t>(right));
    game->Hide();
    DispatchPostedMessages();
    EXPECT_EQ(spy.Entries().size(), 2u) << "a hidden game posts nothing";
}

TEST_F(GUIPongGameTest, ATinyGameDrawsOnlyInsideItself) {
    // Around a 20 x 20 game: every pixel outside it keeps its colour.
    FillRectWithColour(CBigRect(0, 200, 0, 300), 0x123456);
    game->MoveTo(100, 100);
    game->SetSize(20, 20);
    for (int32_t phase : {0, 1, 2, 3}) {
        game->mPhase = phase;
        gNow += 100;
        Draw();
    }
    for (int32_t y = 80; y < 140; ++y)
        for (int32_t x = 80; x < 140; ++x)
            if (x < 100 || x >= 120 || y < 100 || y >= 120) {
                EXPECT_EQ(BackBufferPixel(x, y), 0x123456u) << x << "," << y;
            }
}

}  // namespace
