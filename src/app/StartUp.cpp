#include "app/StartUp.h"

#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/LibraryMetrics.h"
#include "gui/deck/GUILevelMeter.h"
#include "media/QtExtract.h"
#include "platform/GdiFont.h"

void SetUpProcessGlobals() {
    // Built before main, in static storage, with nothing that depends on their order: the colour
    // manager with its built-in colours, the reference-count lock and the other global locks and
    // lists (constant-initialised), the decoder's synthesis constants, the product version (a
    // generated header) and the UserIO hub, which its own unit makes on this same thread.

    // Fontconfig reads its configuration meanwhile: the first text measured waits for it.
    platform::StartFontSetUp();
    // Whether movies can be decoded.
    ProbeQuickTime();
    // The thread that runs main is the GUI thread; the task list starts empty.
    InitThreadStamp(gTaskScheduler);
    // Receiver lists and the posted-message queue, before anything subscribes or posts.
    InitMessageBus();
    // The library's row and text heights from the default font size.
    InitLibraryTextMetrics();
    // The LED segment pitch of the level meters, from their skin images.
    InitLevelMeterSegments();
    // The single-instance lock, the application object and the drag-and-drop format follow in the
    // application shell.
}
