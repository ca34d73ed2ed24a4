// CSongReviewEntry: one played track of a play-history session - the song's texts, the deck, the
// start and end times and the other fields of a song entry, with no song object behind it. It is
// what a session file (CSongReviewSessionJournal) stores, one record per entry, merged by the
// entry's number (field 1); its session is the one its session id (field 48) names.
//
// Threads: the thread that owns its session; the fields lock themselves as every entry's do.
#pragma once

#include "media/SongEntryData.h"

#include <cstdint>
#include <string>

class CSongReviewEntry : public CSongEntryData {
public:
    // The field of the deck a track was played on; the flag field of a track played with no deck
    // (from the file browser); the tempo in whole beats per minute.
    static constexpr int32_t kDeckField = 31;
    static constexpr int32_t kOfflineField = 39;
    static constexpr int32_t kWholeTempoField = 15;

    CSongReviewEntry() = default;

    // A changed field is written with the entry's session (the history manager's).
    void OnFieldChanged() override;

    // The field a table column of this id shows: the history's title column (41) shows the song's
    // name (6).
    static int32_t MapColumnField(int32_t fieldId) { return fieldId == 41 ? 6 : fieldId; }
    // The text a history table shows for the field: the deck as "left", "right" or "offline" (played
    // off any deck), another deck number as its own text; a whole tempo of 0 as nothing; any other
    // field its own text. Empty when the field has no value.
    std::u16string GetDisplayText(int32_t fieldId);

    // Where the entry stands in a live submission to the online playlist service (kept in memory
    // only; the submission's worker changes it under the history manager's table lock).
    enum class Submission : uint8_t { kNotSent, kInFlight, kSent };
    Submission mSubmission = Submission::kNotSent;
};
