// The streaming XML reader on documents written here: what the handler sees of a whole document,
// of one split across read chunks, and of documents built to hurt a reader.
#include "platform/FileNames.h"
#include "platform/SaxReader.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace platform;

namespace {

// Writes what it sees as one line of events: "<name" on a start, ">name" on an end and the texts
// joined between them.
class Recorder : public CSaxHandler {
public:
    std::string events;
    size_t textBytes = 0;
    size_t largestPiece = 0;
    int depth = 0;
    int deepest = 0;

    void StartElement(std::string_view name) override {
        events += '<';
        events += name;
        deepest = std::max(deepest, ++depth);
    }
    void EndElement(std::string_view name) override {
        events += '>';
        events += name;
        --depth;
    }
    void Characters(std::string_view text) override {
        textBytes += text.size();
        largestPiece = std::max(largestPiece, text.size());
        if (textBytes < 4096) events += std::string(text);
    }
};

std::string WriteScratch(const std::string& name, const std::string& bytes) {
    const std::string path = testfiles::ScratchPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

TEST(SaxReader, ReadsAFileAcrossItsChunkEdges) {
    // A text that straddles the first 64 KB edge arrives whole, in pieces.
    const std::string filler(kSaxChunkBytes - 20, 'x');
    const std::string doc = "<plist><dict><key>A</key><string>" + filler + "é</string></dict></plist>";
    Recorder seen;
    EXPECT_EQ(ParseXmlFile(FileNameFromUtf8(WriteScratch("chunks.xml", doc)), seen), SaxResult::Complete);
    EXPECT_EQ(seen.textBytes, 1 + filler.size() + 2);
    EXPECT_EQ(seen.deepest, 3);
    Recorder fromText;
    EXPECT_EQ(ParseXmlText(doc, fromText), SaxResult::Complete);
    EXPECT_EQ(fromText.events, seen.events);
    EXPECT_EQ(fromText.textBytes, seen.textBytes);
}

TEST(SaxReader, AMissingFileIsNotOpened) {
    Recorder seen;
    EXPECT_EQ(ParseXmlFile(u"/nonexistent/velmar/library.xml", seen), SaxResult::NotOpened);
    EXPECT_TRUE(seen.events.empty());
}

TEST(SaxReader, HostileDocumentsEndWithAnErrorAfterWhatCameBefore) {
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<p><q>&i;</q></p>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><p><q>&x;</q></p>";
    struct Case {
        const char* what;
        std::string doc;
        std::string seenBefore;  // what the handler must have seen, from the start
    };
    const Case cases[] = {
        {"entity bomb", bomb, "<p<q"},
        {"external entity", external, "<p<q"},
        {"truncated", "<plist><dict><key>Tracks</key><dict><key>1</key>", "<plist<dict<key"},
        {"bad UTF-8", "<p><q>ok</q><q>\xC3\x28</q></p>", "<p<qok>q<q"},
        {"two roots", "<p></p><p></p>", "<p>p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder seen;
        EXPECT_EQ(ParseXmlText(c.doc, seen), SaxResult::Malformed);
        EXPECT_EQ(seen.events.substr(0, c.seenBefore.size()), c.seenBefore);
        EXPECT_LT(seen.textBytes, size_t{64} << 20);
    }
}

TEST(SaxReader, DeepNestingAndHugeTextsStream) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<d>";
    for (int i = 0; i < 10000; ++i) deep += "</d>";
    Recorder nested;
    EXPECT_EQ(ParseXmlText(deep, nested), SaxResult::Complete);
    EXPECT_EQ(nested.deepest, 10000);

    // 50 MB of one string: delivered in pieces no larger than what one read brought in.
    const std::string huge = "<s>" + std::string(50u << 20, 'z') + "</s>";
    Recorder text;
    EXPECT_EQ(ParseXmlFile(FileNameFromUtf8(WriteScratch("huge.xml", huge)), text), SaxResult::Complete);
    EXPECT_EQ(text.textBytes, size_t{50} << 20);
    EXPECT_LE(text.largestPiece, kSaxChunkBytes);
}
