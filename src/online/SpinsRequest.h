// The documents of the play-history submission: the XML request built from history sessions and
// their entries (one tab per nesting level, then two zero bytes, compressed with zlib), and the
// XML reply with the submission id, the page address and the acknowledged sessions.
//
// The builders read sessions and entries: the caller holds the history manager's table lock. The
// reply parser is pure. Any thread (the submission's worker).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

class CSongReviewEntry;
class CSongReviewSession;

// The text without the control characters 1 to 8, 11, 14 to 31 and 127 (tab, line feed, form feed
// and carriage return stay).
std::u16string StripControlChars(std::u16string_view text);

// The root "velmarSMSRequest" with "guid" (when not empty) and "os" (when known), after the XML
// declaration.
tinyxml2::XMLElement* BuildSpinsRequestRoot(tinyxml2::XMLDocument& document, const std::u16string& guid);
// A one-shot session element: its attributes (the program's name and the UTC offset standing in
// for absent ones) and, when `withEntries`, one element per entry.
void BuildSpinsSessionElement(tinyxml2::XMLElement* parent, CSongReviewSession* session, bool withEntries);
// A live session element: its attributes, "live_action" ("stop" for the last request, else
// "start"), and one element per entry not sent yet, each of which is marked as in flight.
void BuildLiveSpinsSessionElement(tinyxml2::XMLElement* parent, CSongReviewSession* session, bool stop);
void BuildSpinsEntryElement(tinyxml2::XMLElement* parent, CSongReviewEntry* entry);
// A one-shot request sends a session's entries unless it was submitted after its last edit.
bool SpinsSessionNeedsEntries(CSongReviewSession* session);

// The printed document with one tab per level, followed by two zero bytes.
std::vector<uint8_t> PrintSpinsRequest(const tinyxml2::XMLDocument& document);
// Replaces the body by its zlib compression; false (body unchanged) when compression fails.
bool CompressSpinsRequest(std::vector<uint8_t>& body);

struct SpinsReply {
    struct Session {
        int32_t historyId = 0;
        std::optional<std::string> sessionId;
    };
    bool parsed = false;  // an XML document with a root element
    std::optional<std::string> guid;
    std::optional<std::string> url;
    // The "session" children of the root whose "history_id" is a decimal number, in order.
    std::vector<Session> sessions;
};
SpinsReply ParseSpinsReply(std::string_view text);
