// CSongReviewExporter: writes play-history sessions to files the user keeps or imports elsewhere -
// a padded text table, a CSV table or an M3U playlist, UTF-8, one new file per session in the
// "History Export" folder of the data folder, named after the session. An existing file is never
// replaced: the first free " 1", " 2", ... name is taken. A write that fails leaves no file behind
// and no "exported" text on the status bar.
//
// The columns are the history table's (gSongReviewManager), without "period"; while the history
// hides unplayed tracks, an entry that never passed the play threshold is left out (its texts still
// widen the text table's columns).
//
// Threads: the GUI thread; ExportSessions holds the history's table lock.
#pragma once

#include "core/MessageReceiver.h"

#include <cstdint>
#include <string>
#include <vector>

class CSongReviewSession;

inline constexpr const char16_t* kHistoryExportFolderName = u"History Export";

class CSongReviewExporter : public CMessageReceiver {
public:
    enum Format : int32_t { kText = 1, kCsv = 2, kM3u = 3 };

    bool OnMessage(int32_t, intptr_t, intptr_t) override { return false; }

    // Export for each session in order, under the history's table lock.
    void ExportSessions(const std::vector<CSongReviewSession*>& sessions);
    // Writes the session in the current format; posts "Session Exported To: <file>" for 3000 ms.
    // False when the session has no name, no file could be made or the write failed.
    bool Export(CSongReviewSession* session);
    // The file's bytes in the current format.
    std::string Render(CSongReviewSession* session);
    // The export folder, made when missing; false without a data folder.
    static bool GetExportFolder(std::u16string& folder);

    int32_t mFormat = kText;
};
