// The process's shared infrastructure, set up in one fixed order before the application object runs:
// the scheduler that records the GUI thread, the message bus, the library's text metrics and its
// entries' text measure, and the meters' segment sizes, after the probe of the movie decoder. Nothing here reads settings, opens
// windows or starts threads. Main thread, once, before any other thread exists.
#pragma once

void SetUpProcessGlobals();
