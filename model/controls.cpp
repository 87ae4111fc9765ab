// The keys held when a wait ends, applied to the run settings; KEYS checked
// character by character.
#include "model/controls.h"

#include <cstdio>
#include <cstring>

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
    return {false, letter == 'u', letter == 'd', letter == 'l', letter == 'r'};
}

void apply_key_letter(char letter, float& input_current, float& syn_strength)
{
    apply_held_keys(held_keys_of_letter(letter), input_current, syn_strength);
}

namespace {

// The length of the UTF-8 character that starts at text[at], 0 when the
// bytes there are no well-formed character; its code point in code.
size_t utf8_character(const std::string& text, size_t at, unsigned long& code)
{
    const unsigned char lead = (unsigned char)text[at];
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    code = length == 1 ? lead : lead & (0x7fu >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = (unsigned char)text[at + k];
        if ((next >> 6) != 0x2)
            return 0;
        code = (code << 6) | (next & 0x3fu);
    }
    // Overlong forms, surrogates and values past Unicode are no characters.
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return length;
}

// The character or byte at text[at], as a message names it; its length in bytes.
std::string shown_character(const std::string& text, size_t at, size_t& length)
{
    unsigned long code = 0;
    length = utf8_character(text, at, code);
    char name[32];
    if (length == 0) {
        length = 1;
        snprintf(name, sizeof name, "the byte 0x%02x", (unsigned)(unsigned char)text[at]);
        return name;
    }
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
        snprintf(name, sizeof name, "U+%04lX", code);
        return name;
    }
    return "'" + text.substr(at, length) + "'";
}

}  // namespace

bool check_key_letters(const std::string& keys, std::string& why)
{
    // Every letter is one byte: the bytes before the first that is not one
    // are as many characters.
    const size_t bad = strspn(keys.c_str(), KEY_LETTERS);
    if (bad == keys.size())
        return true;
    size_t length = 0;
    why = shown_character(keys, bad, length) + " at position " + std::to_string(bad + 1) +
          " is not one of u d l r .";
    return false;
}

bool check_keys(const std::string& keys, long sweeps, std::string& why)
{
    if (!check_key_letters(keys, why))
        return false;
    const long waits = sweeps - 1;
    if ((long)keys.size() > waits) {
        why = std::to_string(keys.size()) + " keys but " + std::to_string(sweeps) + " sweeps have only " +
              std::to_string(waits) + " waits between them";
        return false;
    }
    return true;
}
