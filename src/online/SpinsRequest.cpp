/*
 * Turns history sessions and their entries into the body of a submission request, and reads the
 * service's answer back into plain values. A request is made in a fixed order: the root first,
 * since it clears the document, then the session elements with their entries below, then printing,
 * then compression. Attributes of sessions and entries share one path that picks the text form by
 * the field's type and leaves out what is absent. No state is kept here between calls, but
 * building a live session marks its entries as in flight, and the caller has to settle them
 * afterwards.
 */
#include "online/SpinsRequest.h"

#include "core/AppVersion.h"
#include "core/Folders.h"
#include "core/TextUtils.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewSession.h"
#include "media/EntryData.h"

#include <tinyxml2.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The attributes of a session and of an entry, in the order they are written.
constexpr int32_t kSessionFields[] = {41, 43, 44, 45, 47, 1, 54, 55, 56, 57, 58, 59, 63};
constexpr int32_t kEntryFields[] = {1,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 16, 19, 20, 21, 22,
                                    23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 51, 52, 53, 50, 68, 69};
// The substitutes for 57 and 59 are applied inside the loop over kSessionFields, so both ids must
// stay in that list.
constexpr int32_t kApplicationField = 57;
constexpr int32_t kUtcOffsetField = 59;
constexpr int32_t kLastEditField = 54;
constexpr int32_t kLastSubmitField = 56;

// The longest value, "-2147483648", takes 11 characters and a terminator, so 16 bytes are enough.
std::string Decimal(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// The field's value as the service reads it; nothing when the field is absent or empty. Floating
// values are written as the history shows them.
std::optional<std::string> FieldValue(CEntry* entry, int32_t id, CSongReviewEntry* shown) {
    const void* data = entry->GetFieldData(id);
    if (!data) return std::nullopt;
    switch (GetEntryFieldType(id)) {
        case kEntryTypeWideText: {
            // Text made up of nothing but control characters is empty after stripping and counts
            // as absent.
            std::string text = Utf8FromWide(StripControlChars(static_cast<const char16_t*>(data)));
            if (text.empty()) return std::nullopt;
            return text;
        }
        case kEntryTypeNarrowText: {
            // Goes through UTF-16 so that the same control character filter serves both kinds of
            // text.
            const std::u16string wide = WideFromUtf8(static_cast<const char*>(data));
            std::string text = Utf8FromWide(StripControlChars(wide));
            if (text.empty()) return std::nullopt;
            return text;
        }
        case kEntryTypeInt32: {
            int32_t value = 0;
            std::memcpy(&value, data, sizeof value);
            return Decimal(value);
        }
        // False is written as "false", not left out; just empty text and missing data drop the
        // attribute.
        case kEntryTypeBool: return *static_cast<const uint8_t*>(data) != 0 ? "true" : "false";
        case kEntryTypeDateTime:
        case kEntryTypeDate:
        case kEntryTypeTime:
        case kEntryTypeDuration: {
            // With the upper half cut off, 4294967301 is written as 5, and 2147483648 as
            // -2147483648.
            int64_t value = 0;
            std::memcpy(&value, data, sizeof value);
            // The service takes the low 32 bits as a signed number.
            return Decimal(static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)));
        }
        case kEntryTypeFloat:
        case kEntryTypeDouble: {
            // Entries pass themselves as `shown`; sessions pass null and use their own field text,
            // where null counts as empty.
            const std::u16string text = shown ? shown->GetDisplayText(id)
                                              : std::u16string(entry->GetFieldText(id) ? entry->GetFieldText(id) : u"");
            if (text.empty()) return std::nullopt;
            return Utf8FromWide(text);
        }
        default: return std::nullopt;
    }
}

void AddField(tinyxml2::XMLElement* element, CEntry* entry, int32_t id, CSongReviewEntry* shown) {
    const char* key = GetEntryFieldKeyName(id);
    if (!key) return;
    if (const std::optional<std::string> value = FieldValue(entry, id, shown)) element->SetAttribute(key, value->c_str());
}

tinyxml2::XMLElement* NewSessionElement(tinyxml2::XMLElement* parent, CSongReviewSession* session, bool oneShot) {
    tinyxml2::XMLElement* element = parent->GetDocument()->NewElement("session");
    for (int32_t id : kSessionFields) {
        AddField(element, session, id, nullptr);
        // Tests the attribute just written rather than the stored field, so a field that held
        // empty text gets the substitute too. Live sessions get none.
        if (!oneShot || element->Attribute(GetEntryFieldKeyName(id))) continue;
        if (id == kApplicationField) {
            element->SetAttribute(GetEntryFieldKeyName(id), gAppVersion.productName.c_str());
        } else if (id == kUtcOffsetField) {
            element->SetAttribute(GetEntryFieldKeyName(id),
                                  Decimal(static_cast<int32_t>(LocalUtcOffset(SongReviewNow()))).c_str());
        }
    }
    parent->InsertEndChild(element);
    return element;
}

// Prints one tab per nesting level.
class TabPrinter : public tinyxml2::XMLPrinter {
protected:
    // Replaces the printer's default indentation by spaces: an entry, at depth 2, gets two tabs.
    void PrintSpace(int depth) override {
        for (int i = 0; i < depth; ++i) Putc('\t');
    }
};

}  // namespace

std::u16string StripControlChars(std::u16string_view text) {
    std::u16string kept;
    kept.reserve(text.size());
    for (char16_t c : text) {
        // Zero is not in these ranges and is kept. Surrogates lie far above 127, so characters
        // made of two units pass intact.
        const bool control = (c >= 1 && c <= 8) || c == 11 || (c >= 14 && c <= 31) || c == 127;
        if (!control) kept += c;
    }
    return kept;
}

tinyxml2::XMLElement* BuildSpinsRequestRoot(tinyxml2::XMLDocument& document, const std::u16string& guid) {
    // Clearing destroys the document's nodes, so element pointers from an earlier build are
    // invalid after this.
    document.Clear();
    tinyxml2::XMLElement* root = document.NewElement("velmarSMSRequest");
    document.InsertFirstChild(root);
    // Inserted after the root but again as first child, which puts the declaration ahead of it.
    document.InsertFirstChild(document.NewDeclaration("xml version=\"1.0\" encoding=\"utf-8\""));
    if (!guid.empty()) root->SetAttribute("guid", Utf8FromWide(guid).c_str());
    const std::u16string os = GetOsVersionText();
    if (!os.empty()) root->SetAttribute("os", Utf8FromWide(os).c_str());
    return root;
}

// Submitted at 200 and edited at 100 needs no entries; equal times do, and so does a session where
// either time can't be read.
bool SpinsSessionNeedsEntries(CSongReviewSession* session) {
    int64_t submitted = 0;
    int64_t edited = 0;
    return !(GetEntryInt64(session, kLastSubmitField, submitted) && GetEntryInt64(session, kLastEditField, edited) &&
             submitted > edited);
}

void BuildSpinsSessionElement(tinyxml2::XMLElement* parent, CSongReviewSession* session, bool withEntries) {
    tinyxml2::XMLElement* element = NewSessionElement(parent, session, true);
    if (!withEntries) return;
    // NextEntry takes no position, so the session itself keeps the cursor: the loop body must not
    // start another walk over the same session.
    for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
        BuildSpinsEntryElement(element, entry);
    }
}

void BuildLiveSpinsSessionElement(tinyxml2::XMLElement* parent, CSongReviewSession* session, bool stop) {
    tinyxml2::XMLElement* element = NewSessionElement(parent, session, false);
    element->SetAttribute("live_action", stop ? "stop" : "start");
    for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
        // Entries in flight or already sent are skipped, so a "stop" request may well carry a
        // session element without entries.
        if (entry->mSubmission != CSongReviewEntry::Submission::kNotSent) continue;
        entry->mSubmission = CSongReviewEntry::Submission::kInFlight;
        BuildSpinsEntryElement(element, entry);
    }
}

void BuildSpinsEntryElement(tinyxml2::XMLElement* parent, CSongReviewEntry* entry) {
    tinyxml2::XMLElement* element = parent->GetDocument()->NewElement("entry");
    // The entry is passed twice, as the source of the data and as the source of the display text
    // for floating values.
    for (int32_t id : kEntryFields) AddField(element, entry, id, entry);
    parent->InsertEndChild(element);
}

std::vector<uint8_t> PrintSpinsRequest(const tinyxml2::XMLDocument& document) {
    TabPrinter printer;
    document.Print(&printer);
    const char* text = printer.CStr();
    // The text belongs to the printer, which ends with this function, hence the copy.
    std::vector<uint8_t> body(text, text + std::strlen(text));
    body.push_back(0);
    body.push_back(0);
    return body;
}

bool CompressSpinsRequest(std::vector<uint8_t>& body) {
    // `length` goes in as the capacity, the worst case for this input, and comes back as the size
    // really used.
    uLongf length = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> compressed(length);
    if (compress(compressed.data(), &length, body.data(), static_cast<uLong>(body.size())) != Z_OK) return false;
    compressed.resize(length);
    body = std::move(compressed);
    return true;
}

SpinsReply ParseSpinsReply(std::string_view text) {
    SpinsReply reply;
    tinyxml2::XMLDocument document;
    // Empty or malformed text returns with `parsed` false, which the caller can tell from a valid
    // reply that names no sessions.
    if (text.empty() || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return reply;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root) return reply;
    reply.parsed = true;
    if (const char* guid = root->Attribute("guid")) reply.guid = guid;
    if (const char* url = root->Attribute("url")) reply.url = url;
    for (const tinyxml2::XMLElement* child = root->FirstChildElement("session"); child;
         child = child->NextSiblingElement("session")) {
        const char* id = child->Attribute("history_id");
        if (!id) continue;
        SpinsReply::Session session;
        const char* end = id + std::strlen(id);
        const auto [stop, error] = std::from_chars(id, end, session.historyId);
        // The whole text must be a number within 32 bits: "12" and "-5" pass, while "", "12x",
        // "+5" and "3000000000" skip this session and the loop goes on.
        if (error != std::errc() || stop != end) continue;
        if (const char* sessionId = child->Attribute("session_id")) session.sessionId = sessionId;
        reply.sessions.push_back(std::move(session));
    }
    return reply;
}
