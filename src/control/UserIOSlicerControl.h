// CUserIOSlicerControl: the slicer pads and settings of one deck (deck set 0, made by each deck):
// eight pads that hold a slice (the pad's number modulo the slice count), the repeat quantization
// (3, 6, 12 or 24 steps of a 24th of a slice), the number of beats the domain covers and the looped
// and follow options. All state is the deck's slicer's.
//
// Outputs: kSlice1 .. kSlice8 (1 for the pad of the slice playing), kSliceQuantization (the
// quantization / 24), kSliceQuantization3 .. 24 (1 while slicing at that quantization),
// kSliceDomainSize (the slice count).
//
// Threads: inputs run on the sender's thread and write the slicer's atomics, which its render
// block takes.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <cstdint>

class CDeckManager;
class CSlicer;

class CUserIOSlicerControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    CUserIOSlicerControl(int32_t deck, CDeckManager* manager);
    // Unsubscribes and unregisters; once it returns no sender is inside a call.
    ~CUserIOSlicerControl() override;
    CUserIOSlicerControl(const CUserIOSlicerControl&) = delete;
    CUserIOSlicerControl& operator=(const CUserIOSlicerControl&) = delete;

    // Quantization of a knob value v: 3 below 0.1875, 6 below 0.375, 12 below 0.75, else 24.
    static int32_t QuantizationOf(float v);
    // Slice count of a knob value v: 2 to the power (v x 6 + 1.5), the power held to 1..7.
    static int32_t SliceCountOf(float v);

    // No input is handled: others may hear them too.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck's slicer.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

private:
    CSlicer* Slicer();

    int32_t mDeck;
    CDeckManager* mManager;
};
