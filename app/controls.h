// controls.h - what the keys held when a wait ends do to the two run settings.
//
// The program reads the held keys from the graphics library's table; the
// headless tools name them with one letter per wait (u d l r, '.' for any
// other key). Both apply them through apply_held_keys, so a tool's sweeps run
// the program's own rule. Each key is tested on its own, in this order:
// Escape, Up, Down, Left, Right; Up and Down together cancel out, and so do
// Left and Right. The settings have no bounds. No graphics library in here.
#pragma once

constexpr float SETTING_STEP = 0.5f;          // current units: one key's change of a setting
constexpr float START_INPUT_CURRENT = 28.0f;  // current units: "Current" of the first sweep
constexpr float START_SYN_STRENGTH = 30.0f;   // current units: "Syn Str" of the first sweep

// The keys that change anything, as held down when a wait ends.
struct HeldKeys {
    bool escape;
    bool up;
    bool down;
    bool left;
    bool right;
};

// Applies the held keys to the settings; true when Escape asks to quit.
bool apply_held_keys(const HeldKeys& held, float& input_current, float& syn_strength);

// The letters a tool's KEYS argument may hold, one per wait.
constexpr char KEY_LETTERS[] = "udlr.";

// The keys that one KEYS letter stands for ('.' and any other: none).
HeldKeys held_keys_of_letter(char letter);

// Applies the keys of one KEYS letter to the settings, as a wait that ends
// with them held does.
void apply_key_letter(char letter, float& input_current, float& syn_strength);
