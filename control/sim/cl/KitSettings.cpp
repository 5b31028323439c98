/*
 * Defines the kit's shared settings with their start values, and looks up tool colours.
 */
#include "control/sim/cl/KitSettings.h"

namespace control::sim {

KitColourSlotSet KitColourSlots;
float KitToolProfileTolerance = 0.05f;
float KitModelTolerance = 0.5f;
float KitTolerance = 0.05f;
std::int32_t KitRadiusCompensation = 1;
std::int32_t KitViewMode = 0;

std::int32_t KitToolColour(std::int32_t number) {
    // A number out of range, such as -1 or kKitToolColours itself, gets slot 0's colour.
    if (number < 0 || number >= kKitToolColours) number = 0;
    return KitColourSlots.tools[number];
}

}  // namespace control::sim
