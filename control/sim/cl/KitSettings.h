#pragma once
// Kit-wide settings that several parts of the kit read: the palette indices of the colour
// slots, the two chord tolerances, the radius-compensation setting and the current view.
// The kit's start-up fills them; until then they keep these values.
#include <cstdint>

namespace control::sim {

constexpr std::int32_t kKitToolColours = 25;

// Palette indices (colour allocator of the window layer). The motion colours are the record
// store's KitMotionColours.
struct KitColourSlotSet {
    std::int32_t background = 0;
    std::int32_t model = 0;   // given to bodies when they are made
    std::int32_t stock = 0;   // also the non-cutting part of a tool
    std::int32_t secondWhite = 0, secondCyan = 0;
    std::int32_t tools[kKitToolColours] = {};
};
extern KitColourSlotSet KitColourSlots;

// Palette index of a tool colour number; a number outside the table draws in tool colour 0.
std::int32_t KitToolColour(std::int32_t number);

// Chord tolerance of the rounded corners of tool profiles.
extern float KitToolProfileTolerance;
// Chord tolerance of model bodies and of the turn of tool solids.
extern float KitModelTolerance;
// Interpolation tolerance a motion state starts with.
extern float KitTolerance;
// 2: the radius correction of a tool is half its diameter; any other value: none.
extern std::int32_t KitRadiusCompensation;
// Index of the current view: 0 model, 1 toolpath, 2 simulation.
extern std::int32_t KitViewMode;

}  // namespace control::sim
