/*
 * Finds a deck's layer partner by bit arithmetic.
 */
#include "control/LayerPartnerDeck.h"

#include "controllers/ControllerTable.h"

int32_t GetLayerPartnerDeck(int32_t deck) {
    if (deck < 0 || deck > 3 || !gConnectedDeviceRow.load() || GetConnectedDeviceDeckCount() != 4) return -1;
    // Flipping bit 1 is its own inverse: 1 gives 3, 3 gives 1.
    return deck ^ 2;
}
