// The keys held when a wait ends, applied to the run settings.
#include "app/controls.h"

// Adds steps to the caller's two floats in place; a letter is first turned into a HeldKeys, then
// takes the same path.
bool apply_held_keys(const HeldKeys& held, float& input_current, float& syn_strength)
{
    if (held.up)
        input_current += SETTING_STEP;
    if (held.down)
        input_current -= SETTING_STEP;
    if (held.left)
        syn_strength -= SETTING_STEP;
    if (held.right)
        syn_strength += SETTING_STEP;
    return held.escape;
}

HeldKeys held_keys_of_letter(char letter)
{
    // The values follow the field order of HeldKeys, escape first.
    return {false, letter == 'u', letter == 'd', letter == 'l', letter == 'r'};
}

void apply_key_letter(char letter, float& input_current, float& syn_strength)
{
    // The result can be dropped: no letter sets escape, so it is false.
    apply_held_keys(held_keys_of_letter(letter), input_current, syn_strength);
}
