// CGUIRecordingManager: the recording panel of the main window ("Recording Manager"): the record and
// save buttons, the recording time, the file-name box, the record source and its menu, and the two
// recording meters, as the GUI face of the audio engine's recorder. So far the least of it: a
// horizontal flow that names itself and joins the layout manager's registry when made, so that the
// layout description places it where it names "Recording Manager", with the width its name box had
// when the panel was made and the two operations the central controller and the layout manager
// call. The panel's children, its messages, the record sources and the saving come with the panel
// itself. Made and deleted by the layout manager; GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>

class CGUIRecordingManager : public CGUIHorizontalFlowContainer {
public:
    // Named "Recording Manager" and registered with the layout manager when one exists.
    CGUIRecordingManager();

    // Remembers the name box's present width as its widest, which the panel gives back when the
    // "Video Button" leaves it room. The name box comes with the panel; until then the width stays 0.
    void RecordNameBoxWidth() {}
    int32_t GetNameBoxWidth() const { return mNameBoxWidth; }
    // Hands the recorder the source ticked in the record source menu for the controller mode. To
    // come with the record sources; nothing happens yet.
    void ApplyRecordSource() {}
    // Refills the record source menu with the sources of the controller mode. To come with the
    // record sources; nothing happens yet.
    void RebuildRecordSourceMenu() {}

private:
    int32_t mNameBoxWidth = 0;
};
