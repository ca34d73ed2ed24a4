// CSmartCrateJournal: the file of one smart crate ("<full name>.scrate" in the home volume's
// "SmartCrates" folder), a journal file of the kind "Velmar Plovastrind Smart Crate", version 1.0.
// It shares the crate file's column, sort and track records and adds its own:
//   "rart"  match all ("brut", one byte)
//   "rlut"  live update ("brut")
//   "rurt"  a rule: "trft" its condition's name, "urkt" its field id, then its value: "trpt" the
//           text as entered (text fields), "urpt" the number (bpm) or "trtt" the day as the user's
//           short date (date added; "NOT IMPLEMENTED" for a time that has no date)
// A full write puts the version, the two settings, the rules in order, the crate's own columns and
// sort (else those of its table), and the crate's songs of this volume that are in the library, in
// that order.
//
// Reading takes a rule only once its condition and field id came before its value and only for a
// condition that fits the field's type; a day reads as the local midnight that starts it (0 for a
// text that names no day after 1970). The file is never appended to: it is written whole, through
// the " (safe)" copy that replaces it only once the copy reads back; a write that fails answers
// false and leaves the old file. A file of another version is neither read nor rewritten; one read
// only up to a damage, or holding a record this version does not know or a path that names no song,
// is not rewritten at exit either, and the crate keeps its file.
//
// Threads: as CCrateJournal; Read on the loading drive thread, WriteAll on the GUI thread at exit.
#pragma once

#include "library/CrateJournal.h"

#include <string>

class CSmartCrate;
class CSmartCrateRule;

class CSmartCrateJournal : public CCrateJournal {
public:
    static constexpr uint32_t kMatchAllRecord = JournalTag("rart");
    static constexpr uint32_t kLiveUpdateRecord = JournalTag("rlut");
    static constexpr uint32_t kRuleRecord = JournalTag("rurt");
    static constexpr std::u16string_view kExtension = u".scrate";

    CSmartCrateJournal(uint16_t driveId, std::u16string rootPath, CSmartCrate* crate);

    // Reads the file into the crate: settings, rules, columns and songs. True whenever the file
    // could be looked at (a file of another version gives the crate nothing).
    bool Read() override;
    bool WriteAll() override { return WriteAll(false); }
    // Writes the whole file anew (see above); with `includeSubCrates` the songs of the crate's tree.
    // False, the old file kept, when anything of the write fails.
    bool WriteAll(bool includeSubCrates);
    // Nothing is ever appended.
    void AppendNextChange() override { delete TakeNextChange(); }
    void FlushFirstChanges(int32_t) override { DeletePendingChanges(); }

    // Build one record in the buffer.
    void WriteFlagRecord(uint32_t tag, bool value);
    void WriteRule(const CSmartCrateRule& rule);

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Smart Crate"; }

private:
    void WriteRuleValue(const CSmartCrateRule& rule);
    // The loaded record's readers. A flag record without "brut" reads as false.
    bool ReadFlagRecord();
    void ReadRule();
    // The file keeps what this version could not take: never rewritten, the volume kept.
    void KeepFile();

    CSmartCrate* mSmartCrate;
};
