// The preset half of the MIDI input manager: reading a preset's input elements into the tables, and
// writing every mapping back as a preset that reads in again to the same tables.
#include "controllers/MIDIInputManager.h"

#include "controllers/ControllerTable.h"
#include "controllers/MIDIPresetFile.h"
#include "userio/UserIO.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/TextUtils.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

// The text is parsed into a document local to this call, so a text that does not parse never
// reaches LoadPreset and the tables stay as they were. The names LoadPreset keeps are copied into
// strings, because the document is gone on return.
bool CMIDIInputManager::LoadPresetText(const char* text, std::string* error) {
    if (!text) return false;
    tinyxml2::XMLDocument document;
    std::string reason;
    if (!midipreset::ParsePresetText(text, document, &reason)) {
        std::fprintf(stderr, "MIDI preset not loaded: %s\n", reason.c_str());
        if (error) *error = reason;
        return false;
    }
    return LoadPreset(document);
}

// Only reads the file; parsing and filling go through LoadPresetText. The text is handed on as a C
// string, so a zero byte inside the file would end it there.
bool CMIDIInputManager::LoadPresetFile(const std::u16string& name, std::string* error) {
    std::string text, reason;
    if (!midipreset::ReadPresetFile(name, text, &reason)) {
        std::fprintf(stderr, "MIDI preset \"%s\" not loaded: %s\n", Utf8FromWide(name).c_str(), reason.c_str());
        if (error) *error = reason;
        return false;
    }
    return LoadPresetText(text.c_str(), error);
}

namespace {

using midipreset::IntAttribute;

// The modifiers an "on_modifier" text names. At each place in the text the longest modifier name
// found there counts (with every modifier of exactly that name), and the search goes on after it, so
// a name that is part of a longer one found at the same place does not count.
std::vector<int32_t> ModifiersNamedIn(std::string_view text, const MIDIModifier* modifiers, int32_t count) {
    // One flag per modifier, so a name that occurs twice in the text still gives its layer once.
    // With modifiers "Shift" (0) and "Shift 2" (1), the text "Shift 2+Shift" matches seven
    // characters at 0 and flags 1, steps over "+", matches five at 8 and flags 0, and returns {0,
    // 1}.
    std::vector<bool> named(static_cast<size_t>(count), false);
    size_t at = 0;
    while (at < text.size()) {
        size_t longest = 0;
        for (int32_t i = 0; i < count; ++i) {
            const std::string& name = modifiers[i].name;
            if (!name.empty() && name.size() > longest && text.compare(at, name.size(), name) == 0) longest = name.size();
        }
        // No name starts here, so the search moves on by one character. This lets any separator
        // stand between names and guarantees that the loop ends.
        if (longest == 0) {
            ++at;
            continue;
        }
        // A second pass, because several modifiers may share the longest name and each of them
        // contributes its layer. The length test comes first, so a shorter name that also matches
        // at this place is left out.
        for (int32_t i = 0; i < count; ++i)
            if (modifiers[i].name.size() == longest && text.compare(at, longest, modifiers[i].name) == 0) named[i] = true;
        at += longest;
    }
    std::vector<int32_t> layers;
    for (int32_t i = 0; i < count; ++i)
        if (named[i]) layers.push_back(i);
    return layers;
}


// A missing attribute reads as empty text, so a comparison with "true" or "Toggle" simply fails.
// The view points into the document and must not outlive it.
std::string_view AttributeText(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value ? std::string_view(value) : std::string_view();
}

// The element's UserIO message, when its "userio_event" names a UserIO message. A name this program
// does not know sends nothing: such an element has no message, as one without "userio_event", so a
// control it names is driven and an element with neither is skipped - and a save, which can write
// only known names, reads back as the same mapping.
std::unique_ptr<UserIO_MessageData> KnownUserIOMessage(const tinyxml2::XMLElement* element) {
    std::unique_ptr<UserIO_MessageData> message(UserIOMessageFromXmlElement(element));
    if (message && !GetUserIOMessageName(message->userio_event)) message.reset();
    return message;
}

// "a:b" as a / b; 1 unless both are non-zero.
float RelativeFactorOf(std::string_view text) {
    // For example "1:4" gives 0.25. A missing attribute arrives as empty text, has no colon and so
    // leaves steps unscaled. The zero test also keeps the division below defined.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return 1.0f;
    const std::u16string a = WideFromUtf8(text.substr(0, colon)), b = WideFromUtf8(text.substr(colon + 1));
    const int32_t numerator = ParseDecimal(a), denominator = ParseDecimal(b);
    if (numerator == 0 || denominator == 0) return 1.0f;
    return static_cast<float>(numerator) / static_cast<float>(denominator);
}

// The shortest "a:b" whose quotient reads back as exactly the factor.
std::string RelativeResolutionText(float factor) {
    // Tries denominators upwards, so the first exact hit has the smallest one. For 0.75 the
    // candidates 1:1, 2:2 and 2:3 read back as other values, and 3:4 is returned.
    for (int32_t denominator = 1; denominator <= 100000; ++denominator) {
        const double numerator = std::round(double(factor) * denominator);
        // A numerator of zero would read back as factor 1, and one beyond the 32-bit range could
        // not be cast below.
        if (numerator == 0 || std::fabs(numerator) > 2147483647.0) continue;
        // This is the same float division as in RelativeFactorOf, so equality here means that a
        // reload gets the identical factor. Change the two together.
        if (static_cast<float>(static_cast<int32_t>(numerator)) / static_cast<float>(denominator) == factor)
            return std::to_string(static_cast<int32_t>(numerator)) + ":" + std::to_string(denominator);
    }
    // No denominator up to 100000 reproduces the float, so the factor is rounded to millionths;
    // this text may read back slightly different.
    return std::to_string(static_cast<int32_t>(std::lround(double(factor) * 1000000))) + ":1000000";
}

}  // namespace

// Elements are applied in document order, each under its own short locks, so the input thread can
// handle messages between them. An element that cannot be used is skipped and the load goes on;
// only a document without a root returns false. A Modifier element must stand before the controls
// whose "on_modifier" names it, because layers are looked up among the modifiers known at that
// moment.
bool CMIDIInputManager::LoadPreset(const tinyxml2::XMLDocument& document) {
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (!root) return false;
    // The "off" messages are collected here and sent after the loop, when no mapping lock is held.
    std::vector<std::unique_ptr<UserIO_IntMessageData>> modifierMessages;
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement()) {
        const std::string_view elementName = element->Name() ? element->Name() : "";
        if (elementName == "Platter") {
            const int32_t type = midipreset::PlatterTypeIndex(element->Attribute("type"));
            // The platter type is a global, not a member, so the setting reaches beyond this
            // manager. An unknown type gives a negative index and keeps the current one.
            if (type >= 0) gPlatterType.store(type);
            continue;
        }
        if (elementName == "Modifier") {
            const char* name = element->Attribute("name");
            int32_t channel = 0, number = 0;
            const char* eventType = element->Attribute("event_type");
            // A missing "event_type" counts as "Note On"; any other type rejects the modifier.
            // Channels are 1 to 16 in the file and 0 to 15 in the tables.
            if (!name || !IntAttribute(element, "channel", channel) || channel < 1 || channel > 16 ||
                (eventType && std::strcmp(eventType, "Note On") != 0) || !IntAttribute(element, "control", number))
                continue;
            // Built before the lock is taken, to keep the time short in which the input thread
            // would drop messages.
            std::unique_ptr<UserIO_MessageData> message = KnownUserIOMessage(element);
            CLockGuard guard(mMappingLock);
            // The slot index is also the layer index, and the layer tables have room for sixteen.
            // Further modifiers are ignored, and since their names are not stored, controls that
            // name only them find no layer.
            if (mModifierCount >= kMaxModifiers) continue;
            MIDIModifier& modifier = mModifiers[mModifierCount++];
            modifier.state = false;
            modifier.channel = channel - 1;
            modifier.number = number;
            modifier.name = name;
            modifier.mode = AttributeText(element, "type") == "Toggle" ? 1 : 0;
            if (message) {
                // A copy with value 0 in a range of 1. It has to be made before the original moves
                // into the modifier below.
                UserIO_IntMessageData* off = MidiMessage(*message, 0, 1);
                off->set_absolute = 1;
                modifierMessages.emplace_back(off);
            }
            modifier.message = std::move(message);
            continue;
        }

        // A control.
        int32_t channel = 0;
        if (!IntAttribute(element, "channel", channel) || channel < 1 || channel > 16) continue;
        --channel;
        // Without a "key" attribute the word is 0, no modifier bits. A key that is not recognised
        // gives a negative word and the whole element is skipped, rather than bound without its
        // modifier.
        int32_t modifierWord = 0;
        if (const char* key = element->Attribute("key")) {
            modifierWord = midipreset::ModifierWordOfKey(key);
            if (modifierWord < 0) continue;
        }
        const char* controlName = element->Attribute("name");
        std::unique_ptr<UserIO_MessageData> message = KnownUserIOMessage(element);
        if (message && AttributeText(element, "is_explicit") == "true") message->set_absolute = 1;
        // With neither a control name nor a known message, the entry would have nowhere to send
        // its value.
        if (!controlName && !message) continue;
        const bool reversed = AttributeText(element, "reversed") == "true";
        int32_t deadzone = 0, minimumPad = 0, maximumPad = 0;
        IntAttribute(element, "deadzone", deadzone);
        IntAttribute(element, "min_pad", minimumPad);
        IntAttribute(element, "max_pad", maximumPad);
        const float factor = RelativeFactorOf(AttributeText(element, "relative_resolution"));
        const int32_t eventType = midipreset::EventTypeIndex(element->Attribute("event_type"));
        const char* onModifier = element->Attribute("on_modifier");
        int32_t number = 0;
        const bool hasNumber = IntAttribute(element, "control", number);

        // The entries the element fills, each with its handling kind.
        struct Target {
            // A plain pointer into the fixed tables. These are made with the manager, so it stays
            // valid while the lock is released between finding the places and filling them. It is
            // null for a parameter target until the parameter tables exist.
            MIDIInputMapping* entry;
            int32_t kind;
            int32_t controlType;
        };
        std::vector<Target> targets;
        int32_t complement = -1;
        bool parameter = false;
        {
            // This first lock only covers finding the places. It must end before
            // EnsureParameterTables, which does its work outside the mapping lock; the entries are
            // then changed under a second lock.
            CLockGuard guard(mMappingLock);
            const std::vector<int32_t> layers =
                onModifier ? ModifiersNamedIn(onModifier, mModifiers, mModifierCount) : std::vector<int32_t>();
            // The tables hold 128 numbers per channel and type, so this check has to precede each
            // look-up by number in them. Parameter numbers have their own limit.
            const bool inRange = hasNumber && number >= 0 && number <= 127;
            switch (eventType) {
                // The pitch wheel has no number, so "control" is not needed here. An "on_modifier"
                // that names no known modifier yields no target, and the element is skipped
                // instead of falling back to the plain entry.
                case kMIDIPitchWheel:
                    if (onModifier) {
                        for (int32_t layer : layers) targets.push_back({&LayerPitchEntry(layer, channel), kMIDIPitchBend, -1});
                    } else {
                        targets.push_back({&PitchEntry(channel), kMIDIPitchBend, -1});
                    }
                    break;
                case kMIDIClockStart:
                case kMIDIClockStop:
                    // Transport events go to the plain table whether or not "on_modifier" is
                    // given.
                    if (inRange)
                        targets.push_back({&PlainEntry(channel, eventType, number),
                                           eventType == kMIDIClockStart ? kMIDITransportStart : kMIDITransportStop, -1});
                    break;
                case kMIDINoteOn: {
                    if (!inRange) break;
                    const char* typeText = element->Attribute("control_type");
                    // Index 0, also used when the attribute is missing, picks the ordinary note
                    // entry and 2 the double-press entry. Any other index adds no target, so the
                    // element is skipped.
                    const int32_t t = typeText ? midipreset::NoteControlTypeIndex(typeText) : 0;
                    if (onModifier && (t == 0 || t == 2)) {
                        for (int32_t layer : layers)
                            targets.push_back({t == 0 ? &LayerEntry(layer, channel, kMIDINoteOn, number)
                                                      : &LayerDoublePressEntry(layer, channel, number),
                                               kMIDIAbsolute7, -1});
                    } else if (t == 0) {
                        targets.push_back({&PlainEntry(channel, kMIDINoteOn, number), kMIDIAbsolute7, -1});
                    } else if (t == 2) {
                        targets.push_back({&DoublePressEntry(channel, number), kMIDIAbsolute7, -1});
                    }
                    break;
                }
                case kMIDIControlChange: {
                    if (!hasNumber) break;
                    const char* typeText = element->Attribute("control_type");
                    const int32_t c = typeText ? midipreset::ControlChangeTypeIndex(typeText) : 0;
                    // 0 is an ordinary control change, 1 an RPN and 2 an NRPN. An unrecognised
                    // "control_type" is negative and skips the element.
                    if (c < 0) break;
                    parameter = c > 0;
                    const int32_t named = midipreset::KindOfDataType(element->Attribute("data_type"), parameter);
                    // An explicit "data_type" wins over the default for the number. Without one,
                    // control 7 becomes the first half of a 14-bit pair, while control 20 is
                    // absolute 7-bit.
                    const int32_t kind = named >= 0 ? named : DefaultControlChangeKind(number);
                    if (parameter) {
                        // Leaves the target list empty, so the parameter tables are not made for a
                        // number that cannot be used.
                        if (number < 0 || number >= kParameterNumbers) break;
                        targets.push_back({nullptr, kind, c});  // the parameter tables are made below
                    } else if (onModifier) {
                        if (!inRange) break;
                        for (int32_t layer : layers)
                            targets.push_back({&LayerEntry(layer, channel, kMIDIControlChange, number), kind, -1});
                    } else if (inRange) {
                        targets.push_back({&PlainEntry(channel, kMIDIControlChange, number), kind, 0});
                        // A complement is read for plain control changes only; layer and parameter
                        // entries take no partner from a preset.
                        int32_t other = -1;
                        if (IntAttribute(element, "complement_control", other) && other >= 0 && other <= 127)
                            complement = other;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (targets.empty()) continue;
        // The tables exist only after EnsureParameterTables, so the entry's address can be looked
        // up no earlier than here. A parameter element has exactly one target.
        if (parameter) {
            EnsureParameterTables();
            targets.front().entry = ParameterEntry(channel, targets.front().controlType == 2, number);
        }

        CLockGuard guard(mMappingLock);
        // Overwrites one entry completely. It breaks an old pair first, since the other half would
        // otherwise still point at an entry that now means something else. The running state (last
        // value, remainder, held) starts afresh, so nothing received under the old mapping mixes
        // with the new one. A negative controlType leaves that field as it was.
        const auto fill = [&](MIDIInputMapping& entry, int32_t kind, int32_t controlType) {
            Unpair(entry);
            entry.kind = kind;
            if (controlType >= 0) entry.controlType = controlType;
            if (controlName)
                BindControlName(entry, WideFromUtf8(controlName));
            else
                UnbindControl(entry);
            // Each entry owns its message, and one element may fill several layers or both halves
            // of a pair, so each gets its own copy.
            entry.message.reset(message ? new UserIO_MessageData(*message) : nullptr);
            entry.modifierWord = modifierWord;
            entry.reversed = reversed;
            entry.deadzone = deadzone;
            entry.minimumPad = minimumPad;
            entry.maximumPad = maximumPad;
            entry.relativeFactor = factor;
            entry.relativeRemainder = 0;
            entry.lastValue = -1;
            entry.held = false;
        };
        for (const Target& target : targets) fill(*target.entry, target.kind, target.controlType);
        if (complement >= 0) {
            // A 14-bit pair: the element's own entry the first half, the complement the second.
            MIDIInputMapping& first = *targets.front().entry;
            MIDIInputMapping& second = PlainEntry(channel, kMIDIControlChange, complement);
            // A complement equal to the control's own number would pair the entry with itself, so
            // it stays a single entry.
            if (&second != &first) {
                // The second half takes the same name, message and settings. The links are set
                // after both fills, because each fill unpairs its entry. With control 20 and
                // complement 52, entry 20 becomes the first half and 52 the second, whatever
                // "data_type" gave for 20.
                fill(second, kMIDILeastSignificant, 0);
                first.kind = kMIDIMostSignificant;
                first.partner = &second;
                second.partner = &first;
            }
        }
    }
    // The modifiers' messages start off.
    for (auto& message : modifierMessages) {
        // The id is read in its own statement: within the call, release() could be evaluated first
        // and leave the pointer null.
        const int32_t id = message->userio_event;
        SendUserIOMessage(id, message.release(), false);
    }
    // On any other thread the names stay waiting until the manager's task runs on the GUI thread,
    // because controls are looked up only there.
    if (gTaskScheduler.IsOwnerThread()) ResolveControlNames();
    return true;
}

// Builds the whole document in memory under the mapping lock and writes it afterwards. What is
// written must follow what LoadPreset reads: attributes are left out when their absence reads back
// as the same value, and modifiers come before the controls that name them.
bool CMIDIInputManager::SavePreset(const std::u16string& path) {
    if (path.empty()) return false;
    tinyxml2::XMLDocument document;
    if (document.Parse("<midi />") != tinyxml2::XML_SUCCESS) return false;
    tinyxml2::XMLElement* root = document.RootElement();
    // Which controller this mapping is of: AUTO_SAVE comes back only to that controller.
    if (mDeviceName && *mDeviceName) root->SetAttribute(midipreset::kDeviceAttribute, Utf8FromWide(mDeviceName).c_str());
    // The document owns the new element. Children are appended, so the order of these calls is the
    // order in the file, on which the look-up of "on_modifier" names depends.
    const auto child = [&](const char* name) {
        tinyxml2::XMLElement* element = document.NewElement(name);
        root->InsertEndChild(element);
        return element;
    };
    const auto setText = [](tinyxml2::XMLElement* element, const char* name, std::u16string_view value) {
        element->SetAttribute(name, Utf8FromWide(value).c_str());
    };
    const auto writeMessage = [&](tinyxml2::XMLElement* element, const UserIO_MessageData& message) {
        if (const char16_t* name = GetUserIOMessageName(message.userio_event)) setText(element, "userio_event", name);
        // The variants with modifier keys are written only when they are set and their event has a
        // name.
        if (const char16_t* name = GetUserIOMessageName(message.ctrl_userio_event); name && message.ctrl_userio_event)
            setText(element, "ctrl_userio_event", name);
        if (const char16_t* name = GetUserIOMessageName(message.ctrl_shift_userio_event); name && message.ctrl_shift_userio_event)
            setText(element, "ctrl_shift_userio_event", name);
        if (const char16_t* name = GetUserIOMessageName(message.ctrl_alt_userio_event); name && message.ctrl_alt_userio_event)
            setText(element, "ctrl_alt_userio_event", name);
        element->SetAttribute("deck_id", message.deck_id);
        element->SetAttribute("deck_set", message.deck_set);
        element->SetAttribute("userio_property", message.userio_property);
    };
    {
        CLockGuard guard(mMappingLock);
        // Maps each entry to its stored name, so that the walk over hundreds of thousands of
        // entries need not search mNamed for each. The pointers lead into mNamed and hold only
        // while the lock is held.
        std::unordered_map<const MIDIInputMapping*, const std::u16string*> names;
        // Names are saved rather than controls, so a binding whose control is absent from the
        // current layout is kept too.
        for (const NamedBinding& binding : mNamed)
            if (!binding.name.empty()) names[binding.entry] = &binding.name;
        const auto nameOf = [&](const MIDIInputMapping& entry) -> const std::u16string* {
            auto found = names.find(&entry);
            return found == names.end() ? nullptr : found->second;
        };

        if (const char* platter = midipreset::PlatterTypeName(gPlatterType.load())) child("Platter")->SetAttribute("type", platter);
        for (int32_t i = 0; i < mModifierCount; ++i) {
            const MIDIModifier& modifier = mModifiers[i];
            tinyxml2::XMLElement* element = child("Modifier");
            element->SetAttribute("name", modifier.name.c_str());
            if (modifier.message) writeMessage(element, *modifier.message);
            element->SetAttribute("event_type", "Note On");
            element->SetAttribute("channel", modifier.channel + 1);
            element->SetAttribute("control", modifier.number);
            // A modifier without "type" reads back as mode 0, on while the note is held.
            if (modifier.mode == 1) element->SetAttribute("type", "Toggle");
        }
        const auto write = [&](const MIDIInputMapping& entry) {
            const std::u16string* name = nameOf(entry);
            // Most entries are unused and end here. A bound control without a stored name does not
            // count, since a preset can refer to a control only by name.
            if (!entry.message && !name) return;
            // The second half of a pair is written by its first half's complement.
            if (entry.partner && entry.partner->partner == &entry && entry.kind == kMIDILeastSignificant) return;
            // An entry does not store its own channel, type or number; they follow from where it
            // lies in the tables.
            const Place place = Locate(&entry);
            tinyxml2::XMLElement* element = child("Control");
            if (name) setText(element, "name", *name);
            // The UserIO reader takes only an element's first 15 attributes: the message's come first.
            if (entry.message) writeMessage(element, *entry.message);
            element->SetAttribute("channel", place.channel + 1);
            element->SetAttribute("event_type", midipreset::EventTypeName(place.type));
            const bool parameter = place.table == Table::kRpn || place.table == Table::kNrpn;
            if (place.type == kMIDIControlChange) {
                const bool paired = entry.partner && entry.partner->partner == &entry;
                const char* dataType = midipreset::DataTypeName(entry.kind);
                // Written where a reload could not work the kind out. An absolute 7-bit control 7
                // needs it, because 7 defaults to a first half; a pair does not, because its
                // complement sets both kinds. Parameter entries carry it whenever their kind has a
                // name.
                if (dataType && (parameter || (!paired && entry.kind != DefaultControlChangeKind(place.number))))
                    element->SetAttribute("data_type", dataType);
            }
            if (place.type != kMIDIPitchWheel) element->SetAttribute("control", place.number);
            if (place.table == Table::kRpn) element->SetAttribute("control_type", "RPN");
            if (place.table == Table::kNrpn) element->SetAttribute("control_type", "NRPN");
            if (place.table == Table::kDouble || place.table == Table::kLayerDouble)
                element->SetAttribute("control_type", "Double Click");
            if (entry.partner && entry.partner->partner == &entry) {
                const Place other = Locate(entry.partner);
                // The reader looks for a complement in the plain table only, so a partner
                // elsewhere is not written.
                if (other.table == Table::kPlain) element->SetAttribute("complement_control", other.number);
            }
            if (entry.reversed) element->SetAttribute("reversed", "true");
            // A word without a key name is left out and reads back as 0.
            if (const char* key = midipreset::KeyOfModifierWord(entry.modifierWord)) element->SetAttribute("key", key);
            if (place.table == Table::kLayer || place.table == Table::kLayerPitch || place.table == Table::kLayerDouble)
                element->SetAttribute("on_modifier", mModifiers[place.layer].name.c_str());
            if (entry.deadzone != 0) element->SetAttribute("deadzone", entry.deadzone);
            if (entry.minimumPad != 0) element->SetAttribute("min_pad", entry.minimumPad);
            if (entry.maximumPad != 0) element->SetAttribute("max_pad", entry.maximumPad);
            // RelativeFactorOf returns 1 for a missing attribute, so that factor needs no text.
            if (entry.relativeFactor != 1.0f)
                element->SetAttribute("relative_resolution", RelativeResolutionText(entry.relativeFactor).c_str());
            if (entry.message && entry.message->set_absolute) element->SetAttribute("is_explicit", "true");
        };
        // This order decides which entry comes first in the file, and so which is filled first on
        // a reload.
        for (int32_t channel = 0; channel < 16; ++channel)
            for (int32_t type = 0; type < kMIDIEventTypes; ++type)
                for (int32_t number = 0; number < 128; ++number) write(PlainEntry(channel, type, number));
        for (int32_t channel = 0; channel < 16; ++channel)
            for (int32_t note = 0; note < 128; ++note) write(DoublePressEntry(channel, note));
        // The layers by modifier, channel, number, then event type.
        for (int32_t layer = 0; layer < mModifierCount; ++layer)
            for (int32_t channel = 0; channel < 16; ++channel)
                for (int32_t number = 0; number < 128; ++number)
                    for (int32_t type = 0; type < kMIDIEventTypes; ++type) write(LayerEntry(layer, channel, type, number));
        // Only layers whose modifier exists are walked, because "on_modifier" is written from the
        // modifier's name.
        for (int32_t layer = 0; layer < mModifierCount; ++layer)
            for (int32_t channel = 0; channel < 16; ++channel)
                for (int32_t note = 0; note < 128; ++note) write(LayerDoublePressEntry(layer, channel, note));
        // Checked before any parameter entry is touched: ParameterEntry gives null while the
        // tables do not exist, and its result is dereferenced below.
        if (mHasParameters.load(std::memory_order_acquire))
            for (int32_t nrpn = 0; nrpn < 2; ++nrpn)
                for (int32_t channel = 0; channel < 16; ++channel)
                    for (int32_t number = 0; number < kParameterNumbers; ++number)
                        write(*ParameterEntry(channel, nrpn == 1, number));
        for (int32_t channel = 0; channel < 16; ++channel) write(PitchEntry(channel));
        for (int32_t layer = 0; layer < mModifierCount; ++layer)
            for (int32_t channel = 0; channel < 16; ++channel) write(LayerPitchEntry(layer, channel));
    }
    // The file is written after the mapping lock: the controller's messages go on meanwhile.
    return midipreset::WritePresetDocument(document, path);
}
