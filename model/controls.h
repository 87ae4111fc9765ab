// controls.h - what the keys held when a wait ends do to the two run
// settings, and the KEYS that name them. Beside the model, for the program,
// the tools and the Python module alike; no graphics library in here.
//
// The program reads the held keys from the graphics library's table; the
// headless tools and the module name them with one letter per wait (u d l r,
// '.' for any other key). Both apply them through apply_held_keys, so a
// tool's sweeps run the program's own rule. Each key is tested on its own, in
// this order: Escape, Up, Down, Left, Right; Up and Down together cancel out,
// and so do Left and Right. The settings have no bounds.
//
// KEYS is text: its characters are counted and named as UTF-8, so a message
// never shows half a character. A character that cannot be shown as it is (a
// control character, NUL included) is named by its code point (U+0000), and a
// byte that is no UTF-8 by its value (the byte 0xe9).
#pragma once

#include <string>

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

// The letters a KEYS text may hold, one per wait.
constexpr char KEY_LETTERS[] = "udlr.";

// The keys that one KEYS letter stands for ('.' and any other: none).
HeldKeys held_keys_of_letter(char letter);

// Applies the keys of one KEYS letter to the settings, as a wait that ends
// with them held does.
void apply_key_letter(char letter, float& input_current, float& syn_strength);

// True when every character of keys is one of KEY_LETTERS; false with the
// reason for the first that is not ("'é' at position 2 is not one of u d l r
// .", positions counted in characters from 1).
bool check_key_letters(const std::string& keys, std::string& why);

// True when keys fits a run of `sweeps` sweeps: its letters as above, and at
// most one per wait between them (sweeps - 1); false with the reason.
bool check_keys(const std::string& keys, long sweeps, std::string& why);
