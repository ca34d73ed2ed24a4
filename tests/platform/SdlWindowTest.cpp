// The SDL window layer on SDL's headless driver: what the program receives for real input events.
#include "platform/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class SdlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = platform::CreateSdlWindowSystem();
        ASSERT_TRUE(window->Open());
        ASSERT_TRUE(window->CreateMainWindow("test", 1024, 700));
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    static void PushKey(uint32_t type, SDL_Scancode sc, uint16_t mod, bool repeat = false) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }

    // The next event that is not a window-manager notification.
    platform::WindowEvent Next() {
        platform::WindowEvent e;
        EXPECT_TRUE(window->WaitEvent(e));
        return e;
    }

    std::unique_ptr<platform::IWindowSystem> window;
};

TEST_F(SdlWindowTest, KeysArriveWithTheirSetOneScanCodes) {
    struct Case {
        SDL_Scancode sdl;
        uint16_t mod;
        uint32_t scanCode, virtualKey;
        char32_t character;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 0, 1, 0, 0},        {SDL_SCANCODE_BACKSPACE, 0, 14, 0, 0},
        {SDL_SCANCODE_TAB, 0, 15, 0, 0},          {SDL_SCANCODE_RETURN, 0, 28, 0, 0},
        {SDL_SCANCODE_KP_ENTER, 0, 28, 0, 0},     {SDL_SCANCODE_UP, 0, 72, 0, 0},
        {SDL_SCANCODE_PAGEUP, 0, 73, 0, 0},       {SDL_SCANCODE_LEFT, 0, 75, 0, 0},
        {SDL_SCANCODE_RIGHT, 0, 77, 0, 0},        {SDL_SCANCODE_DOWN, 0, 80, 0, 0},
        {SDL_SCANCODE_PAGEDOWN, 0, 81, 0, 0},     {SDL_SCANCODE_DELETE, 0, 83, 0, 0},
        {SDL_SCANCODE_A, 0, 0x1E, 0, U'a'},       {SDL_SCANCODE_1, 0, 0x02, 0, U'1'},
        {SDL_SCANCODE_SPACE, 0, 0x39, 0, U' '},   {SDL_SCANCODE_F1, 0, 0x3B, 0, 0},
        {SDL_SCANCODE_F12, 0, 0x58, 0, 0},        {SDL_SCANCODE_EQUALS, 0, 0x0D, 0, U'='},
        {SDL_SCANCODE_MINUS, 0, 0x0C, 0, U'-'},   {SDL_SCANCODE_KP_PLUS, 0, 0x4E, 0, U'+'},
        {SDL_SCANCODE_KP_MINUS, 0, 0x4A, 0, U'-'}, {SDL_SCANCODE_LALT, 0, 0x38, 0x12, 0},
        // Keypad digits with Num Lock go by key code; without it they are the navigation keys.
        {SDL_SCANCODE_KP_0, KMOD_NUM, 0, 0x60, 0}, {SDL_SCANCODE_KP_5, KMOD_NUM, 0, 0x65, 0},
        {SDL_SCANCODE_KP_9, KMOD_NUM, 0, 0x69, 0}, {SDL_SCANCODE_KP_8, 0, 72, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.sdl));
        PushKey(SDL_KEYUP, c.sdl, c.mod);
        platform::WindowEvent e = Next();
        ASSERT_EQ(e.type, platform::WindowEventType::KeyUp);
        EXPECT_EQ(e.key.scanCode, c.scanCode);
        EXPECT_EQ(e.key.virtualKey, c.virtualKey);
        EXPECT_EQ(e.key.character, c.character);
    }
}

TEST_F(SdlWindowTest, HeldKeyRepeatsAndControlKeysBringTheirCharacters) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, 0, true);
    platform::WindowEvent down = Next();
    ASSERT_EQ(down.type, platform::WindowEventType::KeyDown);
    EXPECT_TRUE(down.key.repeat);
    platform::WindowEvent ch = Next();
    ASSERT_EQ(ch.type, platform::WindowEventType::Character);
    EXPECT_EQ(ch.character, 8);

    // Ctrl+C gives the control character 3.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_C, KMOD_LCTRL);
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyDown);
    ch = Next();
    ASSERT_EQ(ch.type, platform::WindowEventType::Character);
    EXPECT_EQ(ch.character, 3);

    // Alt+Backspace is a system key: no character.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, KMOD_LALT);
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyDown);
    PushKey(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, KMOD_LALT);
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyUp);

    // A consumed key-down takes its character with it.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0);
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyDown);
    window->DropCharactersOfLastKey();
    PushKey(SDL_KEYUP, SDL_SCANCODE_RETURN, 0);
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyUp);
}

TEST_F(SdlWindowTest, TextInputArrivesAsUtf16CodeUnits) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "\xC3\xA9\xF0\x9F\x8E\xB5");  // é and a note beyond the basic plane
    SDL_PushEvent(&e);
    char16_t expected[] = {0xE9, 0xD83C, 0xDFB5};
    for (char16_t unit : expected) {
        platform::WindowEvent ch = Next();
        ASSERT_EQ(ch.type, platform::WindowEventType::Character);
        EXPECT_EQ(ch.character, unit);
    }
}

TEST_F(SdlWindowTest, MouseButtonsWheelAndDoubleClicks) {
    auto pushButton = [](uint32_t type, uint8_t button, uint8_t clicks) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.button.button = button;
        e.button.clicks = clicks;
        e.button.x = 30;
        e.button.y = 40;
        SDL_PushEvent(&e);
    };
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1);
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 2);
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 2);  // no right double click: dropped
    pushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1);
    platform::WindowEvent e = Next();
    EXPECT_EQ(e.type, platform::WindowEventType::MouseDown);
    EXPECT_EQ(e.x, 30);
    EXPECT_EQ(e.y, 40);
    EXPECT_EQ(Next().type, platform::WindowEventType::MouseDoubleClick);
    e = Next();
    EXPECT_EQ(e.type, platform::WindowEventType::MouseUp);
    EXPECT_EQ(e.button, platform::MouseButton::Right);

    for (int y : {1, -1, 3}) {
        SDL_Event w;
        std::memset(&w, 0, sizeof w);
        w.type = SDL_MOUSEWHEEL;
        w.wheel.y = y;
        SDL_PushEvent(&w);
        e = Next();
        ASSERT_EQ(e.type, platform::WindowEventType::MouseWheel);
        EXPECT_EQ(e.wheelDelta > 0, y > 0);
    }
}

TEST_F(SdlWindowTest, PostedCloseAndTimerEventsArrive) {
    window->SetTimer(5);
    platform::WindowEvent e = Next();
    EXPECT_EQ(e.type, platform::WindowEventType::Timer);
    window->KillTimer();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window->PostClose();
    EXPECT_EQ(Next().type, platform::WindowEventType::Close);
}

TEST_F(SdlWindowTest, ClipboardTextRoundTripsAsUtf16) {
    const std::u16string text = u"Caf\u00e9 \u6771\u4eac \U0001F3A7";
    EXPECT_EQ(window->SetClipboardText(text), platform::ClipboardResult::Done);
    std::u16string back;
    ASSERT_TRUE(window->GetClipboardText(back));
    EXPECT_EQ(back, text);
    // What other programs put there arrives the same way.
    ASSERT_EQ(SDL_SetClipboardText("r\xC3\xA9sum\xC3\xA9"), 0);
    ASSERT_TRUE(window->GetClipboardText(back));
    EXPECT_EQ(back, u"r\u00e9sum\u00e9");

    // Before the window system is open there is no clipboard to reach.
    auto closed = platform::CreateSdlWindowSystem();
    EXPECT_EQ(closed->SetClipboardText(u"x"), platform::ClipboardResult::CannotOpen);
    EXPECT_FALSE(closed->GetClipboardText(back));
}

}  // namespace
