/*
 * Turns a smart crate's settings, rules and songs into tagged records and back. On reading, each
 * record goes first to the base class, which knows the shared kinds, and then to ReadFlagRecord or
 * ReadRule, which walk its fields. On writing, a record is built in the buffer and written before
 * the next is begun, and the finished copy is checked against the number of records. Content that
 * could not be taken in full leads to KeepFile, which marks the file as not to be rewritten.
 */
#include "library/SmartCrateJournal.h"

#include "core/TextUtils.h"
#include "library/RecordFile.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateRule.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kFlag = JournalTag("brut");
constexpr uint32_t kCondition = JournalTag("trft");
constexpr uint32_t kField = JournalTag("urkt");
constexpr uint32_t kTextValue = JournalTag("trpt");
constexpr uint32_t kNumberValue = JournalTag("urpt");
constexpr uint32_t kDateValue = JournalTag("trtt");

bool IsNumberCondition(SmartCrateCondition condition) { return IsConditionValidForType(condition, kEntryTypeInt32); }
bool IsDateCondition(SmartCrateCondition condition) { return IsConditionValidForType(condition, kEntryTypeDateTime); }

}  // namespace

CSmartCrateJournal::CSmartCrateJournal(uint16_t driveId, std::u16string rootPath, CSmartCrate* crate)
    : CCrateJournal(driveId, std::move(rootPath), crate, kFolderSmartCrates), mSmartCrate(crate) {
    // The tags of the three records added here, rart, rlut and rurt, start with this letter.
    AddRecordLetter('r');
}

void CSmartCrateJournal::KeepFile() {
    SetRewritable(false);
    if (mSmartCrate) mSmartCrate->AddKeptDrive(GetDriveId());
}

// --- Records --------------------------------------------------------------------------------------

void CSmartCrateJournal::WriteFlagRecord(uint32_t tag, bool value) {
    BeginRecord(tag);
    WriteBoolField(kFlag, value);
    EndRecord();
}

void CSmartCrateJournal::WriteRule(const CSmartCrateRule& rule) {
    BeginRecord(kRuleRecord);
    // Condition and field id must precede the value, because ReadRule accepts a value only after
    // both. A condition without a name is left out, and the record then yields no rule when read.
    if (const char16_t* name = GetSmartCrateConditionName(rule.GetCondition())) WriteTextField(kCondition, name);
    WriteU32Field(kField, rule.GetFieldId());
    WriteRuleValue(rule);
    EndRecord();
}

void CSmartCrateJournal::WriteRuleValue(const CSmartCrateRule& rule) {
    const uint32_t field = rule.GetFieldId();
    // The rule's class and its field id must agree; otherwise no value is written and the record
    // reads back as no rule.
    if (const auto* text = dynamic_cast<const CSmartCrateStringRule*>(&rule); text && IsSmartCrateTextField(field))
        WriteTextField(kTextValue, text->GetText());
    else if (const auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&rule); number && field == kSmartCrateBpmField)
        WriteU32Field(kNumberValue, number->GetValue());
    else if (const auto* date = dynamic_cast<const CSmartCrateTimeTRule*>(&rule); date && field == kSmartCrateAddedField)
        WriteTextField(kDateValue, TimeToDateText(date->GetValue()));
}

bool CSmartCrateJournal::ReadFlagRecord() {
    bool value = false;
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        // Noted before the value is read, so that the loop goes on at the next field whatever was
        // consumed: of a four-byte flag one byte is read and three are skipped.
        const uint32_t end = GetReadPos() + length;
        if (tag == kFlag && length >= 1) value = ReadBool();
        SetReadPos(end);
    }
    return value;
}

void CSmartCrateJournal::ReadRule() {
    uint32_t fieldId = 0;
    bool hasField = false;
    SmartCrateCondition condition = nullptr;
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        // Taken from the fields before this one, so a value placed ahead of its condition or field
        // id is passed over.
        const bool pending = hasField && condition;
        std::unique_ptr<CSmartCrateRule> rule;
        if (tag == kCondition) {
            // Text takes two bytes a unit, so a field of 10 bytes is read as 5 units.
            condition = GetSmartCrateCondition(ReadText(length / 2));
        } else if (tag == kField && length >= 4) {
            fieldId = ReadU32();
            hasField = true;
        } else if (tag == kTextValue && pending && IsSmartCrateTextField(fieldId) &&
                   IsConditionValidForType(condition, kEntryTypeWideText)) {
            rule = std::make_unique<CSmartCrateStringRule>(fieldId, condition, ReadText(length / 2));
        } else if (tag == kDateValue && pending && fieldId == kSmartCrateAddedField && IsDateCondition(condition)) {
            rule = std::make_unique<CSmartCrateTimeTRule>(fieldId, condition, DateTextToTime(ReadText(length / 2)));
        } else if (tag == kNumberValue && length >= 4 && pending && fieldId == kSmartCrateBpmField && IsNumberCondition(condition)) {
            rule = std::make_unique<CSmartCrateUInt32Rule>(fieldId, condition, ReadU32());
        }
        if (rule) {
            if (mSmartCrate) mSmartCrate->AddRule(std::move(rule));
            // A further value in the same record needs a condition and field id of its own.
            hasField = false;
            condition = nullptr;
        }
        SetReadPos(end);
    }
}

// --- Reading --------------------------------------------------------------------------------------

bool CSmartCrateJournal::Read() {
    Suspend();
    std::vector<std::u16string> pending;
    std::FILE* file = OpenForReading();
    if (file) {
        if (ReadHeader(file)) {
            const bool whole = ReadRecords(file, [this, &pending](uint32_t tag, bool loaded) {
                if (!loaded) tag = 0;  // too long for any record this version writes
                if (ReadCrateRecord(tag, pending)) return;
                switch (tag) {
                    case kMatchAllRecord:
                        if (mSmartCrate) mSmartCrate->SetMatchAll(ReadFlagRecord());
                        break;
                    case kLiveUpdateRecord:
                        if (mSmartCrate) mSmartCrate->SetLiveUpdate(ReadFlagRecord());
                        break;
                    case kRuleRecord: ReadRule(); break;
                    default: KeepFile(); break;
                }
            });
            mReadWhole.store(whole, std::memory_order_release);
            if (!whole) KeepFile();
        } else {
            mReadWhole.store(false, std::memory_order_release);
            // WriteAll tests this mark and leaves a foreign file alone.
            mForeignFile.store(true, std::memory_order_release);
            KeepFile();
            ReportForeignFile();
        }
        CloseAfterReading(file);
    }
    // The songs enter while the journal is still suspended; Resume therefore comes after this.
    AddReadSongs(pending);
    Resume();
    return true;
}

// --- Writing --------------------------------------------------------------------------------------

bool CSmartCrateJournal::WriteAll(bool includeSubCrates) {
    if (!mSmartCrate || HasWriteFailed() || IsForeignFile()) return false;
    const std::vector<CRecordItem> columns = ViewForRewrite();
    std::vector<CSongInfo*> songs;
    CollectSongs(songs, includeSubCrates);
    const bool done = ReplaceFile([this, &columns, &songs](int fd) {
        if (!WriteHeader(fd)) return false;
        uint32_t records = 0;
        auto put = [this, fd, &records] {
            // An empty buffer counts as success but not as a record, which keeps the count equal
            // to what was written for the check at the end. A crate with 2 rules and 10 songs puts
            // at most 2 + 2 + 10 = 14 records here, the view records apart.
            if (GetLength() == 0) return true;
            ++records;
            return WriteRecord(fd);
        };
        WriteFlagRecord(kMatchAllRecord, mSmartCrate->IsMatchAll());
        if (!put()) return false;
        WriteFlagRecord(kLiveUpdateRecord, mSmartCrate->IsLiveUpdate());
        if (!put()) return false;
        bool written = true;
        mSmartCrate->ForEachRule([this, &put, &written](const CSmartCrateRule& rule) {
            // ForEachRule cannot be stopped from inside, so after a failed write the remaining
            // rules are passed over.
            if (!written) return;
            WriteRule(rule);
            written = put();
        });
        if (!written) return false;
        if (!WriteViewRecords(fd, columns, records)) return false;
        for (CSongInfo* song : songs) {
            WriteTrackRecord(song, true);
            if (!put()) return false;
        }
        return CheckWrittenCopy(fd, records);
    });
    // The references held through the write are given back whether it succeeded or not.
    for (CSongInfo* song : songs) song->Release();
    return done;
}
