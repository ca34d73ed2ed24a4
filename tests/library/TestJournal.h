// A small journal file for the tests: version "1.0/Velmar Test Notes", records "onot" holding one
// text "tnot" each, a queued change per note. Reading collects the notes in file order; a full
// write writes the notes it holds.
#pragma once

#include "library/Journal.h"

#include <string>
#include <vector>

// One queued note. It owns its text, so it stays valid after the string given to QueueNote is
// gone.
class CTestNoteChange : public CJournalQueueObject {
public:
    explicit CTestNoteChange(std::u16string note) : text(std::move(note)) {}
    std::u16string text;
};

class CTestJournal : public CJournal {
public:
    static constexpr uint32_t kNoteRecord = JournalTag("onot");
    static constexpr uint32_t kNoteText = JournalTag("tnot");

    explicit CTestJournal(std::u16string path, uint16_t driveId = 0, std::u16string root = {}, int32_t folderKind = kFolderNone)
        : CJournal(driveId, std::move(root), folderKind) {
        SetPath(std::move(path));
    }

    // The change is allocated here and handed to the queue; AppendNextChange later takes it out
    // and deletes it. The result is what QueueChange returns.
    bool QueueNote(std::u16string note) { return QueueChange(new CTestNoteChange(std::move(note))); }

    // Both results are reset before the file is opened, so a failed open leaves no notes of an
    // earlier read. Once open, the file is closed even when the header is refused.
    bool Read() override {
        notes.clear();
        unknownRecords = 0;
        std::FILE* file = OpenForReading();
        if (!file) return false;
        bool whole = ReadHeader(file);
        if (whole) {
            // A record that was not loaded or has another tag is counted and left before its
            // fields are touched.
            whole = ReadRecords(file, [this](uint32_t tag, bool loaded) {
                if (!loaded || tag != kNoteRecord) {
                    ++unknownRecords;
                    return;
                }
                uint32_t fieldTag = 0, length = 0;
                while (ReadNextField(fieldTag, length)) {
                    // The length counts bytes and ReadText takes UTF-16 units, so a field of 8
                    // bytes is read as 4 units. Other fields must be skipped by their full length,
                    // or the next field would be read from the wrong place.
                    if (fieldTag == kNoteText)
                        notes.push_back(ReadText(length / 2));
                    else
                        SkipValue(length);
                }
            });
        }
        CloseAfterReading(file);
        return whole;
    }

    // One failed write ends the callback with false, which tells ReplaceFile that the new content
    // is incomplete.
    bool WriteAll() override {
        return ReplaceFile([this](int fd) {
            if (!WriteHeader(fd)) return false;
            for (const std::u16string& note : notes) {
                WriteNote(note);
                if (!WriteRecord(fd)) return false;
            }
            return true;
        });
    }

    // The cast relies on QueueNote queuing nothing but CTestNoteChange. With no append file open,
    // the change is still taken and deleted, just not written.
    void AppendNextChange() override {
        auto* change = static_cast<CTestNoteChange*>(TakeNextChange());
        if (!change) return;
        if (GetAppendFile() >= 0) {
            WriteNote(change->text);
            WriteRecord(GetAppendFile());
        }
        delete change;
    }

    bool ReplaceFileForTest(const std::function<bool(int fd)>& writeContent) { return ReplaceFile(writeContent); }

    // Only builds the record; the caller has to follow with WriteRecord to put it into a file,
    // before the next note is begun.
    void WriteNote(const std::u16string& note) {
        BeginRecord(kNoteRecord);
        WriteTextField(kNoteText, note);
        EndRecord();
    }

    std::vector<std::u16string> notes;
    int unknownRecords = 0;

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Test Notes"; }
};
