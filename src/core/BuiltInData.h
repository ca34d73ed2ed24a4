// The documents the program carries inside itself: the layout description of the main window, the
// built-in MIDI presets and controller data, and the English help text of the tooltips. They are enciphered when the program is built
// (tools/builtin, from resources/) into the generated table kBuiltInBlobs and deciphered when they
// are used. A stored document is its UTF-8 text followed by one zero byte, padded with zero bytes to
// whole blocks (core/EmbeddedBlob), so its end is found again and a wrong key or damaged data shows
// as bytes that are no text. Any thread; the table is constant and nothing keeps state.
#pragma once

#include "core/BuiltInKeys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CBuiltInBlob {
    BuiltInKind kind;
    // The resource file's name without its folder and extension ("layout").
    const char* name;
    const uint8_t* bytes;
    size_t size;
};

// Generated at build time; the layout description is always among them.
extern const CBuiltInBlob kBuiltInBlobs[];
extern const size_t kBuiltInBlobCount;

// The blob of that kind and name; null when there is none.
const CBuiltInBlob* FindBuiltInBlob(BuiltInKind kind, std::string_view name);

// The layout description's blob (resources/layout.xml). The build always stores one; were it
// missing, an empty blob stands in, which does not decipher.
const CBuiltInBlob& GetBuiltInLayoutBlob();

// The text of a built-in document. False, with one sentence saying why in `error`, when the blob is
// damaged or its bytes are no text (a wrong key or damaged blocks); `text` is then empty.
bool DecipherBuiltInText(const CBuiltInBlob& blob, std::string& text, std::string& error);

// The layout description as one UTF-8 XML text; the caller releases it when the tree is built.
// Empty, with the reason in `error` when one is given, when it cannot be deciphered.
std::string GetBuiltInLayoutText(std::string* error = nullptr);
