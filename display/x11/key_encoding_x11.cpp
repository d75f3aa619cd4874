// SPDX-License-Identifier: MIT
// X key presses in the facility's encoding (display/key_table.h).
#include "display/x11/key_encoding_x11.h"

#include <X11/keysym.h>

#include <cstdint>

namespace {

constexpr char kEnter = 13;
constexpr char kEscape = 27;
constexpr char kBackspace = 8;
constexpr char kTab = 9;

struct ExtendedKey {
    KeySym sym;
    uint8_t scan_code;
};

#define BMP_X11_EXTENDED_KEY(sdl_key, windows_key, x_keysym, scan_code) {x_keysym, scan_code},
constexpr ExtendedKey kExtendedKeys[] = {BMP_EXTENDED_KEYS(BMP_X11_EXTENDED_KEY)};
#undef BMP_X11_EXTENDED_KEY

// The keypad's digit keys type digits with Num Lock on and act as the grey
// cursor keys with it off, as on the PC; 5 then has no function. Their first
// keysym is the cursor one whatever Num Lock says.
struct KeypadKey {
    KeySym sym;
    char with_num_lock;
    KeySym grey_key;  // NoSymbol: nothing without Num Lock
};

constexpr KeypadKey kKeypadKeys[] = {
    {XK_KP_Insert, '0', XK_Insert}, {XK_KP_End, '1', XK_End},       {XK_KP_Down, '2', XK_Down},
    {XK_KP_Next, '3', XK_Next},     {XK_KP_Left, '4', XK_Left},     {XK_KP_Begin, '5', NoSymbol},
    {XK_KP_Right, '6', XK_Right},   {XK_KP_Home, '7', XK_Home},     {XK_KP_Up, '8', XK_Up},
    {XK_KP_Prior, '9', XK_Prior},   {XK_KP_Delete, '.', XK_Delete},
    // Keymaps that give the keypad its digits first.
    {XK_KP_0, '0', XK_Insert},      {XK_KP_1, '1', XK_End},         {XK_KP_2, '2', XK_Down},
    {XK_KP_3, '3', XK_Next},        {XK_KP_4, '4', XK_Left},        {XK_KP_5, '5', NoSymbol},
    {XK_KP_6, '6', XK_Right},       {XK_KP_7, '7', XK_Home},        {XK_KP_8, '8', XK_Up},
    {XK_KP_9, '9', XK_Prior},       {XK_KP_Decimal, '.', XK_Delete},
};

// The keys that type the same character whatever the modifiers.
struct PlainKey {
    KeySym sym;
    char typed;
};

constexpr PlainKey kPlainKeys[] = {
    {XK_space, ' '},         {XK_Return, kEnter},     {XK_KP_Enter, kEnter},
    {XK_Escape, kEscape},    {XK_BackSpace, kBackspace}, {XK_Tab, kTab},
    {XK_ISO_Left_Tab, kTab}, {XK_KP_Divide, '/'},     {XK_KP_Multiply, '*'},
    {XK_KP_Subtract, '-'},   {XK_KP_Add, '+'},        {XK_KP_Equal, '='},
};

// The digit and punctuation keys of a US keyboard and what Shift makes of
// them; their keysyms are their ASCII codes. Caps Lock leaves them alone.
struct ShiftedKey {
    KeySym sym;
    char shifted;
};

constexpr ShiftedKey kShiftedKeys[] = {
    {XK_1, '!'},          {XK_2, '@'},           {XK_3, '#'},         {XK_4, '$'},
    {XK_5, '%'},          {XK_6, '^'},           {XK_7, '&'},         {XK_8, '*'},
    {XK_9, '('},          {XK_0, ')'},           {XK_minus, '_'},     {XK_equal, '+'},
    {XK_bracketleft, '{'}, {XK_bracketright, '}'}, {XK_backslash, '|'},
    {XK_semicolon, ':'},  {XK_apostrophe, '"'},  {XK_comma, '<'},     {XK_period, '>'},
    {XK_slash, '?'},      {XK_grave, '~'},
};

// Keys of other layouts that type a Latin-1 letter (a German o umlaut, a
// French e acute) have it as their keysym, whose value is its Latin-1 code;
// they queue it unshifted. 255 is left out: it would read as the prefix.
constexpr KeySym kFirstLatin1Printable = 0xA0;
constexpr KeySym kLastLatin1Printable = 0xFE;

std::string one_character(char c) { return std::string(1, c); }

std::string extended_key(KeySym sym) {
    for (const ExtendedKey& ext : kExtendedKeys) {
        if (sym == ext.sym) return std::string{kExtendedKeyPrefix, static_cast<char>(ext.scan_code)};
    }
    return std::string();
}

}  // namespace

std::string encode_x11_key_press(KeySym unshifted, const KeyModifiers& modifiers) {
    if (modifiers.alt) return std::string();
    for (const KeypadKey& keypad : kKeypadKeys) {
        if (unshifted != keypad.sym) continue;
        if (modifiers.num_lock) return one_character(keypad.with_num_lock);
        return keypad.grey_key == NoSymbol ? std::string() : extended_key(keypad.grey_key);
    }
    if (std::string code = extended_key(unshifted); !code.empty()) return code;
    for (const PlainKey& plain : kPlainKeys) {
        if (unshifted == plain.sym) return one_character(plain.typed);
    }
    if (unshifted >= XK_a && unshifted <= XK_z) {
        const int letter = static_cast<int>(unshifted - XK_a);
        if (modifiers.ctrl) return one_character(static_cast<char>(1 + letter));
        const bool upper = modifiers.shift != modifiers.caps_lock;
        return one_character(static_cast<char>((upper ? 'A' : 'a') + letter));
    }
    for (const ShiftedKey& shifted : kShiftedKeys) {
        if (unshifted == shifted.sym) {
            return one_character(modifiers.shift ? shifted.shifted : static_cast<char>(shifted.sym));
        }
    }
    if (unshifted >= kFirstLatin1Printable && unshifted <= kLastLatin1Printable) {
        return one_character(static_cast<char>(unshifted));
    }
    // Modifiers, lock keys, F10, Print Screen, Pause, media keys.
    return std::string();
}
