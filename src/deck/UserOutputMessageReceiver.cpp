#include "deck/UserOutputMessageReceiver.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "userio/UserIO.h"

CUserOutputMessageReceiver::~CUserOutputMessageReceiver() {
    // From every slot of the ids, not only those of the current deck: the deck id or set may have
    // changed since the subscription, and no list may keep a receiver that is gone.
    if (mOutputId != -1) UnsubscribeUserIOOutputEverywhere(mOutputId, this);
    for (int32_t id : mExtraOutputIds) UnsubscribeUserIOOutputEverywhere(id, this);
}

void CUserOutputMessageReceiver::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                    const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    bool hasOutput = false;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"userio_output") {
            mOutputId = GetMessageIdByName(values[i]);
            hasOutput = true;
        } else if (names[i] == u"userio_property") {
            mUserIOProperty = ParseDecimal(values[i]);
        }
    }
    if (hasOutput) SubscribeUserIOOutput(mOutputId, this, mDeckId, mDeckSet);
}

int32_t CUserOutputMessageReceiver::BindExtraOutput(std::u16string_view attribute, int32_t count,
                                                    const std::u16string_view* names,
                                                    const std::u16string_view* values) {
    int32_t bound = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] != attribute) continue;
        bound = GetMessageIdByName(values[i]);
        SubscribeUserIOOutput(bound, this, mDeckId, mDeckSet);
        mExtraOutputIds.push_back(bound);
    }
    return bound;
}

std::u16string AppendDeckLetter(std::u16string_view text, int32_t deck) {
    std::u16string named(text);
    named.push_back(static_cast<char16_t>(u'A' + deck));
    return named;
}
