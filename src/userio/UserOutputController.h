// CUserOutputController: a source of output values (the control classes, the mixer and its faders,
// the decks' engines). The hub keeps one binding per registered (id, deck set, deck, property) and,
// at every poll on the GUI thread, asks the controller for the current value through Update; when
// the controller names a setting, the hub restores it at registration and writes every change of it.
//
// Also here: MakeBoolOutput, the on/off value most controllers give.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CDeckManager;
class CUserOutputValueReceiver;
class UserIO_MessageData;

class CUserOutputController {
public:
    virtual ~CUserOutputController() = default;

    // The poll of one binding, under the hub's bindings lock on the GUI thread: asks GetOutputValue
    // for the current value (filling the scratch message when there is one); when it differs from
    // the previous value (or either is marked force_update), hands it to every receiver of the list
    // whose property is the value's, clears the previous value's force_update and writes the named
    // setting. Returns the changed value (the scratch message itself or a new one) for the hub to
    // keep as the new previous value; null when nothing changed (an unchanged new message is freed).
    virtual UserIO_MessageData* Update(const std::vector<CUserOutputValueReceiver*>& receivers,
                                       UserIO_MessageData* previous, UserIO_MessageData* scratch, int32_t id,
                                       int32_t deck);

    // Fills the scratch message (or makes a new one when none is given) with the current value of
    // the id; null when there is no value now.
    virtual UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                               int32_t property) = 0;
    // Whether asking for the id's value only reads: GetOutputValue fills no menu, changes no state
    // (a cache that only it reads aside), posts or broadcasts nothing that acts and makes nothing
    // the program later relies on; and the setting it names for the id is fixed once it is
    // registered. Then, while no output receiver shows the value and no setting keeps it, the hub
    // leaves the binding unasked: nothing would come of the answer. False unless a source says so:
    // a source whose answer does something is asked at every poll whether or not anything shows
    // it. Asked once per binding, at its registration.
    virtual bool OutputValueOnlyReads(int32_t id) const {
        (void)id;
        return false;
    }
    // A count the source moves whenever the id's value for the deck may have changed, and whenever
    // asking for it would do anything again: it moves after the change is made (release order), so
    // that a poll which reads the moved count also sees the change. While the count stands where it
    // stood when the binding was last asked, the hub does not ask it again: the answer would be the
    // one it already has. Null (the default) for a source that keeps no such count, or cannot see
    // every change of the value (one made by the audio thread, a clock, another object's state): it
    // is asked at every poll. Asked once per binding, at its registration; the count lives at least
    // as long as the binding.
    virtual const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const {
        (void)id, (void)deck;
        return nullptr;
    }
    // The name of the setting that holds the id's value, empty for none; persist 1 or more lets
    // the hub read and write it.
    virtual std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) {
        (void)id, (void)deck, (void)property;
        persist = 0;
        return {};
    }
    // 1 float (stored as value x 10000), 0 integer, anything else boolean.
    virtual int32_t GetValueKind(int32_t id) {
        (void)id;
        return 0;
    }
    // The value used while the setting is absent.
    virtual float GetDefaultValue(int32_t id) {
        (void)id;
        return 0.0f;
    }

    // An integer message of this controller's deck set: 1 when the flag is set, else 0, property 0.
    UserIO_MessageData* MakeBoolOutput(UserIO_MessageData* scratch, int32_t id, bool flag, int32_t deck) const;

    int32_t mOutputDeckSet = 0;
    CDeckManager* mOutputDeckManager = nullptr;
    int32_t mPropertyCount = 1;
    int32_t mFirstProperty = 0;
};

// How a float value is kept in a setting: value x 10000 truncated toward zero to a signed 32-bit
// number (held to its range; not-a-number gives 0), stored as its two's complement; and back.
uint32_t StoredUserIOFloat(float value);
float UserIOFloatFromStored(uint32_t stored);
