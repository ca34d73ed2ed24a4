/*
 * Reads and writes text files made of records, each a run of "[key]value" lines between a begin
 * and an end line. For reading, ReadRecord loads one record at a time into mItems, and FindItem
 * and FindNextItem move mCurrent through it. For writing, lines go to a replacement file that
 * takes effect only when Close commits it. The two modes share mFile, and opening in either mode
 * closes what was open before.
 */
#include "library/RecordFile.h"

#include "core/TextUtils.h"
#include "platform/FileNames.h"

namespace {

constexpr std::u16string_view kBeginRecord = u"[begin record]";
constexpr std::u16string_view kEndRecord = u"[end record]";

}  // namespace

// Close also commits a write still open here, but its result is lost; a caller who needs it calls
// Close first.
CRecordManager::~CRecordManager() {
    ClearItems();
    Close();
}

void CRecordManager::SetPath(std::u16string path) {
    Close();
    mPath = std::move(path);
}

bool CRecordManager::OpenForRead() {
    Close();
    mFile = platform::OpenFile(mPath, "rb");
    return mFile != nullptr;
}

bool CRecordManager::OpenForWrite() {
    Close();
    auto replacement = std::make_unique<platform::ReplacementFile>();
    if (!replacement->Create(mPath)) return false;
    mFile = replacement->File();
    mReplacement = std::move(replacement);
    mWriteFailed = false;
    return true;
}

bool CRecordManager::Close() {
    bool done = true;
    if (mReplacement) {
        // After a failed write Commit is not called. In this mode mFile came from the replacement,
        // so it is not passed to fclose here.
        done = !mWriteFailed && mReplacement->Commit();
        mReplacement.reset();
    } else if (mFile) {
        std::fclose(mFile);
    }
    mFile = nullptr;
    return done;
}

void CRecordManager::ClearItems() {
    mItems.Lock();
    while (auto* item = static_cast<CRecordItem*>(mItems.PeekFirst())) {
        mItems.Remove(item);
        delete item;
    }
    mItems.Unlock();
    mCurrent = nullptr;
}

bool CRecordManager::ReadLine() {
    char16_t buffer[kMaxLineUnits + 1];
    const char16_t* end = ReadUtf16BELine(buffer, kMaxLineUnits, mFile);
    if (!end) return false;
    // The line ends at its line feed, or after kMaxLineUnits units: the rest is the next line.
    mLine.assign(buffer, static_cast<size_t>(end - buffer));
    return true;
}

bool CRecordManager::ReadRecord() {
    ClearItems();
    if (!mFile || mReplacement) return false;
    bool inRecord = false;
    while (ReadLine()) {
        if (!inRecord) {
            inRecord = mLine == kBeginRecord;
            continue;
        }
        if (mLine == kEndRecord) return true;
        // "[key]value": the key runs from the first "[" to the next "]"; empty keys and values give
        // no item.
        const size_t open = mLine.find(u'[');
        if (open == std::u16string::npos) continue;
        const size_t close = mLine.find(u']', open + 1);
        // "[title]A]b" gives the key "title" and the value "A]b", since only the first "]" after
        // the "[" counts. A begin line inside a record has nothing after its "]" and is passed
        // over here.
        if (close == std::u16string::npos || close == open + 1 || close + 1 >= mLine.size()) continue;
        auto* item = new CRecordItem(mLine.substr(open + 1, close - open - 1), mLine.substr(close + 1));
        mItems.Lock();
        if (!mItems.PushBack(item)) delete item;
        mItems.Unlock();
    }
    ClearItems();
    return false;
}

// The search starts at the first item, or just after `from`. With the keys a, b, a, FindItem(a)
// gives the first item, FindNextItem(a) the third, and another call fails. A failed search sets
// mCurrent to null, so FindNextItem then fails until FindItem succeeds again.
bool CRecordManager::SeekItem(std::u16string_view key, CRecordItem* from) {
    mItems.Lock();
    void* item = mItems.First();
    if (from) {
        while (item && item != from) item = mItems.Next();
        if (item) item = mItems.Next();
    }
    while (item && static_cast<CRecordItem*>(item)->Key() != key) item = mItems.Next();
    mItems.Unlock();
    mCurrent = static_cast<CRecordItem*>(item);
    return mCurrent != nullptr;
}

bool CRecordManager::FindItem(std::u16string_view key) { return SeekItem(key, nullptr); }

bool CRecordManager::FindNextItem(std::u16string_view key) {
    if (!mCurrent) return false;
    return SeekItem(key, mCurrent);
}

std::u16string CRecordManager::GetCurrentKey() const { return mCurrent ? mCurrent->Key() : std::u16string(); }

std::u16string CRecordManager::GetCurrentValue() const { return mCurrent ? mCurrent->Value() : std::u16string(); }

// A failure is remembered, not returned, and stays set until the next OpenForWrite; callers learn
// of it from Close.
void CRecordManager::WriteLine(std::u16string_view text) {
    if (!mReplacement || !mFile) return;
    if (WriteUtf16BE(text, mFile) != static_cast<int32_t>(text.size()) || WriteUtf16BE(u"\n", mFile) != 1)
        mWriteFailed = true;
}

void CRecordManager::BeginRecord() { WriteLine(kBeginRecord); }

void CRecordManager::WriteItem(std::u16string_view key, std::u16string_view value) {
    std::u16string line;
    line.reserve(key.size() + value.size() + 2);
    line += u'[';
    line += key;
    line += u']';
    line += value;
    WriteLine(line);
}

// ReadRecord succeeds only at this line. Without it the following record's items would run into
// this one, or the end of the file would discard them.
void CRecordManager::EndRecord() { WriteLine(kEndRecord); }
