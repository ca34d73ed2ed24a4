// Text record files: the small settings of the library and of the library browser ("neworder.pref",
// "order.pref" and "collapsed.pref" in a library folder, the older ".qxc" crate files, "window.pref"
// in the data folder). A file is UTF-16 big-endian text without byte-order mark, in lines ended by a
// line feed alone. A record is the line "[begin record]", item lines "[key]value", and the line
// "[end record]"; lines outside records are ignored. Keys compare exactly (case counts): every key
// of the program is written and looked up in one spelling.
//
// CRecordManager reads such a file one record at a time and writes one record after another. A file
// is never rewritten in place: OpenForWrite writes a temporary file beside it that Close puts in its
// place in one step (platform/FileReplace), so a crash or a full disk leaves the old file whole.
//
// One thread at a time per manager.
#pragma once

#include "core/LinkedContainerList.h"
#include "platform/FileReplace.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// One item of a record: a key and its value.
class CRecordItem {
public:
    CRecordItem(std::u16string key, std::u16string value) : mKey(std::move(key)), mValue(std::move(value)) {}
    virtual ~CRecordItem() = default;

    std::u16string GetKey() const { return mKey; }
    std::u16string GetValue() const { return mValue; }
    const std::u16string& Key() const { return mKey; }
    const std::u16string& Value() const { return mValue; }
    bool operator==(const CRecordItem& other) const { return mKey == other.mKey && mValue == other.mValue; }

private:
    std::u16string mKey;
    std::u16string mValue;
};

class CRecordManager {
public:
    // Lines longer than this many units are read as several lines.
    static constexpr uint32_t kMaxLineUnits = 2047;

    CRecordManager() = default;
    // Deletes the items; a file open for writing is put in place as Close does.
    virtual ~CRecordManager();
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    // Closes an open file and takes the path.
    void SetPath(std::u16string path);
    const std::u16string& GetPath() const { return mPath; }
    // Closes an open file and opens the path for reading; false when it does not open.
    bool OpenForRead();
    // Closes an open file and starts the new version of the path; false when it cannot be made.
    bool OpenForWrite();
    // Closes the file. A file being written replaces the old one here; false when any of its writes
    // failed or it could not be put in place (the old file then stays as it was).
    bool Close();
    bool IsOpen() const { return mFile != nullptr; }

    // Reads the next record into the items: false when no whole record is left (a record without
    // its closing line is dropped).
    bool ReadRecord();
    void ClearItems();
    int32_t GetItemCount() const { return mItems.Count(); }

    // Puts the cursor on the first item of the key; false (the cursor on no item) when there is none.
    bool FindItem(std::u16string_view key);
    // Moves the cursor one item on and then to the next item of the key; false when there is none.
    bool FindNextItem(std::u16string_view key);
    // The cursor item's key and value; empty while the cursor is on no item.
    std::u16string GetCurrentKey() const;
    std::u16string GetCurrentValue() const;

    // Calls `visit` with every item of the record in file order; the cursor stays.
    template <class Visit>
    void ForEachItem(Visit&& visit) {
        mItems.Lock();
        mItems.FindItem([&visit](void* item) {
            visit(*static_cast<const CRecordItem*>(item));
            return false;
        });
        mItems.Unlock();
    }

    // Each writes its line while a file is open for writing, else does nothing.
    void BeginRecord();
    void WriteItem(std::u16string_view key, std::u16string_view value);
    void EndRecord();

private:
    // One line into mLine without its line feed; false at the end of the file or at a unit 0.
    bool ReadLine();
    void WriteLine(std::u16string_view text);
    // Moves the cursor on from the item after `from` (the first item when null) to one of the key.
    bool SeekItem(std::u16string_view key, CRecordItem* from);

    std::u16string mPath;
    std::FILE* mFile = nullptr;  // read: the open file; write: the replacement's
    std::unique_ptr<platform::ReplacementFile> mReplacement;
    bool mWriteFailed = false;
    CLinkedContainerList mItems;  // CRecordItem*, owned, in file order
    CRecordItem* mCurrent = nullptr;
    std::u16string mLine;
};
