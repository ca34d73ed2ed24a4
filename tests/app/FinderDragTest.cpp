// The file browser of the library's Files mode in the whole program: a song file dragged from one
// of its columns onto deck A loads there.
#include "AppRig.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "gui/library/GUILibraryContainer.h"
#include "platform/Volumes.h"

namespace {

// Drives the program with synthetic mouse events to drag a newly made WAV file out of the browser
// and onto deck A. The helpers turn a column and row into a window point and click there.
// Selecting a row opens the next column, so the test has to click through the columns in order
// before the song's row exists. One press, three moves and a release then make up the drag, and
// the test ticks until deck 0 reports the file's path.
class FinderDrag : public AppRig {
protected:
    void MouseAt(WindowEventType type, int32_t x, int32_t y) {
        window.cursorX = x;
        window.cursorY = y;
        Mouse(type, x, y);
    }
    // The middle of the text of a row of a column.
    void RowPoint(const CGUIFinder& finder, int32_t column, int32_t row, int32_t& x, int32_t& y) {
        const CBigRect r = finder.GetColumn(column)->GetRect();
        x = r.left + 40;
        // Half a row is added to hit the row's middle: row 2 lies two and a half row heights below
        // the column's top.
        y = r.top + row * CGUIFinderElement::kRowHeight + CGUIFinderElement::kRowHeight / 2;
    }
    void ClickRow(const CGUIFinder& finder, int32_t column, int32_t row) {
        int32_t x = 0, y = 0;
        RowPoint(finder, column, row, x, y);
        MouseAt(WindowEventType::MouseDown, x, y);
        MouseAt(WindowEventType::MouseUp, x, y);
        Tick();
    }
};

TEST_F(FinderDrag, InFilesModeASongFileDraggedFromAColumnOntoDeckALoads) {
    std::u16string music;
    ASSERT_TRUE(platform::GetMusicFolder(music));
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::string folder = platform::FileNameToUtf8(music) + "/Finder Drag " + std::to_string(::getpid());
    const std::string wav = folder + "/song.wav";
    ASSERT_TRUE(testfiles::Run("mkdir -p '" + folder + "' && sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2 sine 440"));

    ClickOn(u"Files Button");
    Tick();
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(library, nullptr);
    CGUIFinder& finder = *library->GetFinder();
    ASSERT_TRUE(finder.IsVisible());
    ASSERT_EQ(finder.GetTree(0).NodeAt(0)->name, u"My Music");
    ClickRow(finder, 0, 0);
    int32_t row = 0;
    // Node and row advance together, so the row clicked below is the matching folder's place in
    // the list.
    const CFinderNode* node = finder.GetTree(1).NodeAt(0);
    while (node && platform::FileNameToUtf8(node->path) != folder) node = node->next, ++row;
    ASSERT_NE(node, nullptr) << "the folder is not listed";
    ClickRow(finder, 1, row);
    ASSERT_EQ(finder.GetColumnCount(), 3);

    int32_t x0 = 0, y0 = 0;
    RowPoint(finder, 2, 0, x0, y0);
    const CBigRect deck = RectOf(u"Deck A");
    ASSERT_GT(deck.right - deck.left, 0);
    const int32_t x1 = (deck.left + deck.right) / 2, y1 = deck.top + 20;
    MouseAt(WindowEventType::MouseDown, x0, y0);
    MouseAt(WindowEventType::MouseMove, x0 + 6, y0);
    MouseAt(WindowEventType::MouseMove, (x0 + x1) / 2, (y0 + y1) / 2);
    MouseAt(WindowEventType::MouseMove, x1, y1);
    MouseAt(WindowEventType::MouseUp, x1, y1);
    // The load may finish after the release, so the path is polled over several ticks.
    ASSERT_TRUE(TickUntil([&] {
        const CSongInfo* song = gDeckManager->GetSong(0);
        return song && platform::FileNameToUtf8(song->GetPath()) == wav;
    })) << "the dragged file did not load on deck A";
    EXPECT_EQ(gScratch->mModalElement, nullptr) << "the drag is over";
    gDeckManager->EjectAllDecks();
    testfiles::Run("rm -rf '" + folder + "'");
}

}  // namespace
