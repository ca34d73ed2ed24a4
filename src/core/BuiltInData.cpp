/*
 * Looks up an embedded document by kind and name, deciphers it with the key of its kind and hands
 * out its text only after checking that the bytes look like text. Failures come back as a sentence
 * naming the document, never as partial text. The layout description takes the same path through a
 * fixed lookup, with a placeholder entry when the table has none.
 */
#include "core/BuiltInData.h"

#include "core/EmbeddedBlob.h"

#include <cstring>

namespace {

std::string DocumentName(const CBuiltInBlob& blob) {
    switch (blob.kind) {
        case BuiltInKind::kLayout:
            return "The built-in layout description";
        case BuiltInKind::kMidiPreset:
            return std::string("The built-in MIDI preset \"") + blob.name + "\"";
        case BuiltInKind::kHelpText:
            return std::string("The built-in help text \"") + blob.name + "\"";
        case BuiltInKind::kControllerData:
            // Leaves the switch for the return below it, so the function also has a result for a
            // value outside the enumeration.
            break;
    }
    return std::string("The built-in controller data \"") + blob.name + "\"";
}

// The document's text ends at its zero byte; only the zeros of the padding (at most one block of
// them) may follow it, and the text holds no control characters but tab, line feed and carriage
// return, as XML allows. Deciphered with another key the bytes are noise, which fails this.
bool IsTextWithItsEnd(const uint8_t* bytes, size_t length, size_t& textLength) {
    // Nothing to search, so the data pointer is not touched.
    if (length == 0) return false;
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, length));
    if (!end) return false;
    textLength = size_t(end - bytes);
    // A text that fills its blocks exactly puts its zero byte into a further block, so a whole
    // block of zeros is still valid and only more is refused.
    if (length - textLength > CEmbeddedBlob::kBlockSize) return false;
    for (size_t i = textLength; i < length; ++i)
        if (bytes[i] != 0) return false;
    // The bytes are unsigned, so those of multi-byte UTF-8 characters, 80 and above, pass this
    // test.
    for (size_t i = 0; i < textLength; ++i)
        if (bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') return false;
    return true;
}

}  // namespace

const CBuiltInBlob* FindBuiltInBlob(BuiltInKind kind, std::string_view name) {
    // A linear search in which the first match wins; the result points into the constant table and
    // needs no release.
    for (size_t i = 0; i < kBuiltInBlobCount; ++i)
        if (kBuiltInBlobs[i].kind == kind && name == kBuiltInBlobs[i].name) return &kBuiltInBlobs[i];
    return nullptr;
}

bool DecipherBuiltInText(const CBuiltInBlob& blob, std::string& text, std::string& error) {
    text.clear();
    error.clear();
    CEmbeddedBlob plain;
    // The deciphered bytes live in this local object, so the text has to be copied out before the
    // return.
    if (!plain.Decipher(blob.bytes, blob.size, BuiltInBlobKey(blob.kind))) {
        error = DocumentName(blob) + " is damaged: its stored length does not match its enciphered blocks.";
        return false;
    }
    size_t textLength = 0;
    if (!IsTextWithItsEnd(plain.GetData(), plain.GetLength(), textLength)) {
        error = DocumentName(blob) + " could not be deciphered: its key does not fit or its data is damaged.";
        return false;
    }
    // Assigned only after both checks, which keeps the text empty on every failure. The length
    // leaves out the zero byte and the padding.
    text.assign(reinterpret_cast<const char*>(plain.GetData()), textLength);
    return true;
}

const CBuiltInBlob& GetBuiltInLayoutBlob() {
    // Static, because a reference to it is returned.
    static constexpr CBuiltInBlob kMissing = {BuiltInKind::kLayout, "layout", nullptr, 0};
    const CBuiltInBlob* blob = FindBuiltInBlob(BuiltInKind::kLayout, "layout");
    return blob ? *blob : kMissing;
}

std::string GetBuiltInLayoutText(std::string* error) {
    std::string text;
    std::string reason;
    // The result can be dropped: a failure already shows as an empty text with a reason, and
    // success leaves the reason empty, which also clears the caller's old error.
    DecipherBuiltInText(GetBuiltInLayoutBlob(), text, reason);
    if (error) *error = reason;
    return text;
}
