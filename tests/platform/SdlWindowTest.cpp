// The SDL window layer on SDL's headless driver: what the program receives for real input events.
#include "platform/FileNames.h"
#include "platform/Window.h"

#include "../support/VirtualScreen.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

    static void PushText(const char* utf8) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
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

TEST_F(SdlWindowTest, CommittedTextArrivesWholeAsUtf16) {
    // A dead key's composition is one character; an input method may commit several at once.
    PushText("\xC3\xA9");
    platform::WindowEvent e = Next();
    ASSERT_EQ(e.type, platform::WindowEventType::TextInput);
    EXPECT_EQ(e.text, u"\u00e9");
    PushText("\xE6\x9D\xB1\xE4\xBA\xAC\xF0\x9F\x8E\xB5");  // two ideographs and a note beyond the basic plane
    e = Next();
    ASSERT_EQ(e.type, platform::WindowEventType::TextInput);
    EXPECT_EQ(e.text, u"\u6771\u4eac\U0001F3B5");
}

TEST_F(SdlWindowTest, TheTextOfAConsumedKeyIsDroppedUntilItsRelease) {
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_E, 0);
    PushText("e");
    PushKey(SDL_KEYUP, SDL_SCANCODE_E, 0);
    // An input method commits without a key-down of its own.
    PushText("\xE6\x9D\xB1");
    ASSERT_EQ(Next().type, platform::WindowEventType::KeyDown);
    window->DropCharactersOfLastKey();
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyUp);
    platform::WindowEvent e = Next();
    ASSERT_EQ(e.type, platform::WindowEventType::TextInput);
    EXPECT_EQ(e.text, u"\u6771");

    // A key that was not consumed keeps its text.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_E, 0);
    PushText("e");
    EXPECT_EQ(Next().type, platform::WindowEventType::KeyDown);
    e = Next();
    ASSERT_EQ(e.type, platform::WindowEventType::TextInput);
    EXPECT_EQ(e.text, u"e");
}

TEST_F(SdlWindowTest, LeftAltTypesNothingAndAltGrTypesItsCharacters) {
    struct Case {
        SDL_Keymod mod;
        bool typed;
    } cases[] = {{KMOD_LALT, false}, {KMOD_RALT, true}, {SDL_Keymod(KMOD_LALT | KMOD_LCTRL), true}, {KMOD_NONE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mod);
        SDL_SetModState(c.mod);
        PushText("@");
        PushKey(SDL_KEYUP, SDL_SCANCODE_Q, c.mod);
        platform::WindowEvent e = Next();
        if (c.typed) {
            ASSERT_EQ(e.type, platform::WindowEventType::TextInput);
            EXPECT_EQ(e.text, u"@");
            e = Next();
        }
        EXPECT_EQ(e.type, platform::WindowEventType::KeyUp);
    }
    SDL_SetModState(KMOD_NONE);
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

// SDL hands each dropped file on its own between a begin and a complete: the program gets one drop
// of all of them, their names kept byte for byte, at the pointer's place read from the desktop.
TEST_F(SdlWindowTest, DroppedFilesArriveTogetherWithTheirNamesKeptAndThePointersPlace) {
    auto push = [](uint32_t type, const char* file) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.drop.file = file ? SDL_strdup(file) : nullptr;
        SDL_PushEvent(&e);
    };
    const std::string latin1 = "/music/\xE9t\xE9 \xFF.wav";  // not UTF-8
    const std::string utf8 = "/music/\xC3\xA9t\xC3\xA9.mp3";
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPFILE, latin1.c_str());
    push(SDL_DROPTEXT, "some text");  // dragged text is not a file
    push(SDL_DROPFILE, utf8.c_str());
    push(SDL_DROPCOMPLETE, nullptr);
    // A drop without files brings nothing.
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPCOMPLETE, nullptr);
    window->PostClose();

    platform::WindowEvent e = Next();
    ASSERT_EQ(e.type, platform::WindowEventType::FileDrop);
    ASSERT_EQ(e.droppedPaths.size(), 2u);
    EXPECT_EQ(e.droppedPaths[0], platform::FileNameFromUtf8(latin1));
    EXPECT_EQ(platform::FileNameToUtf8(e.droppedPaths[0]), latin1);
    EXPECT_EQ(e.droppedPaths[1], u"/music/\u00e9t\u00e9.mp3");
    int32_t x = -1, y = -1;
    ASSERT_TRUE(window->CursorPosition(x, y));
    EXPECT_EQ(e.x, x);
    EXPECT_EQ(e.y, y);
    EXPECT_EQ(Next().type, platform::WindowEventType::Close);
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

// On an X server the frame timer's wait sleeps on the server's connection: what the server sends
// while it sleeps and what the program itself queued before it both end the wait at once, long
// before the next tick is due.
TEST(SdlWindowOnX11, EventsEndTheFrameTimersWaitBeforeTheTick) {
    const virtualscreen::Screen screen(800, 600);
    ASSERT_TRUE(screen.Ok());
    // The other tests' headless driver comes back however this one ends.
    struct Variable {
        const char* name;
        std::string kept;
        bool was;
        Variable(const char* n, const std::string& value) : name(n), was(std::getenv(n) != nullptr) {
            if (was) kept = std::getenv(n);
            setenv(name, value.c_str(), 1);
        }
        ~Variable() {
            if (was)
                setenv(name, kept.c_str(), 1);
            else
                unsetenv(name);
        }
    } driver("SDL_VIDEODRIVER", "x11"), display("DISPLAY", screen.Name());
    {
        auto window = platform::CreateSdlWindowSystem();
        ASSERT_TRUE(window->Open());
        ASSERT_TRUE(window->CreateMainWindow("test", 640, 480));
        window->ShowMainWindow();
        // Ticks every 10 ms until the server shows the window.
        window->SetTimer(10);
        platform::WindowEvent e;
        for (int i = 0; i < 500 && !screen.FillWith(getpid(), std::chrono::milliseconds(20)); ++i)
            ASSERT_TRUE(window->WaitEvent(e));
        // The server's key comes from another connection while the wait sleeps (the sender waits a
        // little so that it comes during the wait; earlier, the wait's first look finds it).
        std::thread sender;
        const std::function<bool()> sources[] = {
            [&] {
                sender = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    EXPECT_TRUE(screen.PressKey(getpid(), 0x20));
                });
                return true;
            },
            [] {
                SDL_Event pushed;
                std::memset(&pushed, 0, sizeof pushed);
                pushed.type = SDL_KEYDOWN;
                pushed.key.state = SDL_PRESSED;
                pushed.key.keysym.scancode = SDL_SCANCODE_SPACE;
                pushed.key.keysym.sym = SDLK_SPACE;
                return SDL_PushEvent(&pushed) == 1;
            },
        };
        const char* names[] = {"sent by the server", "queued by the program"};
        for (size_t i = 0; i < std::size(sources); ++i) {
            SCOPED_TRACE(names[i]);
            // Whatever the showing brought is taken first; the next tick is 20 s away.
            window->SetTimer(20000);
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            ASSERT_TRUE(sources[i]());
            do {
                if (!window->WaitEvent(e) || e.type == platform::WindowEventType::Timer) {
                    ADD_FAILURE() << "the wait lasted until the tick";
                    break;
                }
            } while (e.type != platform::WindowEventType::KeyDown);
            if (e.type == platform::WindowEventType::KeyDown) {
                EXPECT_EQ(e.key.scanCode, 57u);
            }
            if (sender.joinable()) sender.join();
        }
        window->KillTimer();
    }
}

}  // namespace

namespace {

// The keys the keyboard handlers know, by SDL's scan code (the physical key), with their set-1 code.
struct PhysicalKey {
    SDL_Scancode sdl;
    uint32_t scanCode;
};

std::vector<PhysicalKey> HandlerKeys() {
    std::vector<PhysicalKey> keys = {
        {SDL_SCANCODE_ESCAPE, 1},  {SDL_SCANCODE_BACKSPACE, 14}, {SDL_SCANCODE_TAB, 15},   {SDL_SCANCODE_RETURN, 28},
        {SDL_SCANCODE_COMMA, 51},  {SDL_SCANCODE_SLASH, 53},     {SDL_SCANCODE_SPACE, 57}, {SDL_SCANCODE_HOME, 71},
        {SDL_SCANCODE_UP, 72},     {SDL_SCANCODE_PAGEUP, 73},    {SDL_SCANCODE_LEFT, 75},  {SDL_SCANCODE_RIGHT, 77},
        {SDL_SCANCODE_END, 79},    {SDL_SCANCODE_DOWN, 80},      {SDL_SCANCODE_PAGEDOWN, 81},
        {SDL_SCANCODE_DELETE, 83},
    };
    const SDL_Scancode digits[] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5,
                                   SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9, SDL_SCANCODE_0};
    for (uint32_t i = 0; i < 10; ++i) keys.push_back({digits[i], 2 + i});
    const SDL_Scancode top[] = {SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R,
                                SDL_SCANCODE_T, SDL_SCANCODE_Y, SDL_SCANCODE_U, SDL_SCANCODE_I};
    for (uint32_t i = 0; i < 8; ++i) keys.push_back({top[i], 16 + i});
    const SDL_Scancode middle[] = {SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F,
                                   SDL_SCANCODE_G, SDL_SCANCODE_H, SDL_SCANCODE_J, SDL_SCANCODE_K};
    for (uint32_t i = 0; i < 8; ++i) keys.push_back({middle[i], 30 + i});
    const SDL_Scancode bottom[] = {SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C,
                                   SDL_SCANCODE_V, SDL_SCANCODE_B, SDL_SCANCODE_N};
    for (uint32_t i = 0; i < 6; ++i) keys.push_back({bottom[i], 44 + i});
    for (uint32_t i = 0; i < 10; ++i) keys.push_back({static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i), 59 + i});
    return keys;
}

}  // namespace

TEST(SdlKeyMapping, EveryHandlerKeyHasItsSetOneCodeWhateverTheLayout) {
    // The key codes one physical key gives under different layouts (US, French, German, Dvorak, a
    // letter with an accent, none): only the character may follow them.
    const SDL_Keycode layouts[] = {SDLK_q, SDLK_a, SDLK_z, SDLK_QUOTE, 0xE9, SDLK_UNKNOWN};
    for (const PhysicalKey& key : HandlerKeys()) {
        SCOPED_TRACE(SDL_GetScancodeName(key.sdl));
        for (SDL_Keycode layout : layouts) {
            for (uint16_t mod : {uint16_t{0}, uint16_t{KMOD_NUM}, uint16_t{KMOD_LSHIFT | KMOD_CAPS}}) {
                platform::KeyInfo info = platform::KeyInfoFromSdl(key.sdl, layout, mod, false);
                EXPECT_EQ(info.scanCode, key.scanCode) << layout;
                EXPECT_EQ(info.virtualKey, 0u);
            }
        }
    }
    // On a French keyboard the key left of Z types 'w' and the one under 1 'a': the character
    // follows the layout, the code the position.
    platform::KeyInfo w = platform::KeyInfoFromSdl(SDL_SCANCODE_Z, SDLK_w, 0, true);
    EXPECT_EQ(w.scanCode, 44u);
    EXPECT_EQ(w.character, U'w');
    EXPECT_TRUE(w.repeat);
    EXPECT_EQ(platform::KeyInfoFromSdl(SDL_SCANCODE_Q, SDLK_a, 0, false).character, U'a');
    EXPECT_EQ(platform::KeyInfoFromSdl(SDL_SCANCODE_2, 0xE9, 0, false).character, 0u);
}

TEST(SdlKeyMapping, KeypadDigitsAreVirtualKeysWithNumLockAndNavigationKeysWithout) {
    const SDL_Scancode keypad[] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3,
                                   SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7,
                                   SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9};
    // Without Num Lock: Insert, End, Down, Page Down, Left, the centre key, Right, Home, Up, Page Up.
    const uint32_t navigation[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    for (uint32_t digit = 0; digit < 10; ++digit) {
        SCOPED_TRACE(digit);
        platform::KeyInfo on = platform::KeyInfoFromSdl(keypad[digit], SDLK_KP_0, KMOD_NUM | KMOD_LSHIFT, false);
        EXPECT_EQ(on.virtualKey, 96u + digit);
        EXPECT_EQ(on.scanCode, 0u);
        EXPECT_EQ(on.character, 0u);
        platform::KeyInfo off = platform::KeyInfoFromSdl(keypad[digit], SDLK_KP_0, 0, false);
        EXPECT_EQ(off.virtualKey, 0u);
        EXPECT_EQ(off.scanCode, navigation[digit]);
    }
}
