// Journal files: any bytes must be refused or read without reading past them or sizing anything from
// a stored length; every field reader is run on the kind of field its tag names. What was read,
// written back record by record through the field writers and read again, must be the same fields.
#include "library/Journal.h"
#include "MemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One field as its kind's reader gives it.
struct Field {
    // The top byte is the kind letter and decides which one of the text, the bytes and the number
    // is filled: 0x75000001 >> 24 is 0x75, 'u', a number. The other two keep their defaults, so
    // comparing all the members works for each kind.
    uint32_t tag = 0;
    std::u16string text;
    std::vector<uint8_t> bytes;
    uint32_t number = 0;
    bool operator==(const Field&) const = default;
};

struct Record {
    uint32_t tag = 0;
    std::vector<Field> fields;
    bool operator==(const Record&) const = default;
};

// Exposes the base class's protected reading and writing to the round trip below. The overrides do
// no file work of their own, as records are read and written only through ReadAllRecords and
// Write.
class FuzzJournal : public CJournal {
public:
    FuzzJournal() : CJournal(0, u"", kFolderNone) {}
    bool Read() override { return false; }
    bool WriteAll() override { return false; }
    // TakeNextChange hands over ownership, so the change is deleted here instead of being written.
    void AppendNextChange() override { delete TakeNextChange(); }

    // The version field's acceptance, then every record, each field read by its kind.
    std::vector<Record> ReadAllRecords(std::FILE* file, bool& accepted) {
        std::vector<Record> records;
        // A refused header does not stop the reading: the records are still tried, and the caller
        // decides what the refusal means.
        accepted = ReadHeader(file);
        ReadRecords(file, [&](uint32_t tag, bool loaded) {
            // A record that was not loaded has no fields to walk and is left out of the result.
            if (!loaded) return;
            Record record{tag, {}};
            uint32_t fieldTag = 0, length = 0;
            while (ReadNextField(fieldTag, length)) {
                const uint32_t start = GetReadPos();
                Field field{fieldTag, {}, {}, 0};
                bool keep = true;
                switch (fieldTag >> 24) {
                    // Lengths are in bytes and texts in 16-bit units, so 7 bytes give 3 units and
                    // leave one byte over.
                    case 'p': field.text = ReadPath(length / 2); keep = !field.text.empty(); break;
                    case 't':
                    case 'v': field.text = ReadText(length / 2); keep = !field.text.empty(); break;
                    case 'a': field.bytes = ReadBytes(length); keep = !field.bytes.empty(); break;
                    // The length is checked before the read, so a number field too short for its
                    // type is dropped without taking bytes of the field after it.
                    case 'u': keep = length >= 4; if (keep) field.number = ReadU32(); break;
                    case 's': keep = length >= 2; if (keep) field.number = ReadU16(); break;
                    case 'b': keep = length >= 1; if (keep) field.number = ReadBool() ? 1 : 0; break;
                    default: keep = false; break;
                }
                // Moves to the field's stated end however much its reader took. A 'u' field of 6
                // bytes gives a number from the first 4 and skips 2; an unknown kind is skipped
                // whole.
                SetReadPos(start + length);
                if (keep) record.fields.push_back(field);
            }
            records.push_back(record);
        });
        return records;
    }

    // Writes the record; false when it does not fit the write buffer whole.
    bool Write(const Record& record, int fd) {
        // Counts 8 bytes of head for the record and for each field, plus the payload. A 'u' field
        // and a text of 3 units make 8 + (8 + 4) + (8 + 6) = 34.
        uint64_t size = 8;
        for (const Field& field : record.fields) size += 8 + (field.tag >> 24 == 'p' || field.tag >> 24 == 't' || field.tag >> 24 == 'v'
                                                                   ? 2 * field.text.size()
                                                               : field.tag >> 24 == 'a' ? field.bytes.size()
                                                               : field.tag >> 24 == 'u' ? 4
                                                               : field.tag >> 24 == 's' ? 2
                                                                                        : 1);
        // Decided before BeginRecord, so a record that is too large leaves nothing half built.
        if (size > kMaxWriteLength) return false;
        BeginRecord(record.tag);
        for (const Field& field : record.fields) {
            switch (field.tag >> 24) {
                case 'p': WritePathField(field.tag, field.text); break;
                case 't':
                case 'v': WriteTextField(field.tag, field.text); break;
                case 'a': WriteBytesField(field.tag, field.bytes.data(), static_cast<uint32_t>(field.bytes.size())); break;
                case 'u': WriteU32Field(field.tag, field.number); break;
                // The number came from ReadU16, so the cast loses nothing.
                case 's': WriteU16Field(field.tag, static_cast<uint16_t>(field.number)); break;
                // Only 'b' gets here, since ReadAllRecords keeps no unknown kinds.
                default: WriteBoolField(field.tag, field.number != 0); break;
            }
        }
        EndRecord();
        return WriteRecord(fd);
    }

    using CJournal::WriteHeader;

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Fuzz"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile input("journal");
    static const fuzzing::MemoryFile output("journal-copy");
    // Both files outlive the call, so the copy is emptied of the previous input's records.
    if (!input.Hold(data, size) || !output.Hold(nullptr, 0)) return 0;
    FuzzJournal journal;
    std::FILE* file = std::fopen(platform::FileNameToUtf8(input.Path()).c_str(), "rb");
    if (!file) return 0;
    bool accepted = false;
    const std::vector<Record> records = journal.ReadAllRecords(file, accepted);
    std::fclose(file);

    std::FILE* copy = std::fopen(platform::FileNameToUtf8(output.Path()).c_str(), "w+b");
    if (!copy) return 0;
    journal.WriteHeader(::fileno(copy));
    // Holds only the records that Write took, which are the ones the copy must give back.
    std::vector<Record> written;
    for (const Record& record : records)
        if (journal.Write(record, ::fileno(copy))) written.push_back(record);
    // The writes went through the descriptor, whose offset the stream shares, so it must return to
    // the start before reading.
    std::rewind(copy);
    bool copyAccepted = false;
    const std::vector<Record> again = journal.ReadAllRecords(copy, copyAccepted);
    std::fclose(copy);
    // Only the copy's header must be accepted, being the journal's own; the input's may be
    // anything. Order and count of the records must match too.
    if (!copyAccepted || again != written) __builtin_trap();
    return 0;
}
