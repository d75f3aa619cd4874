// SPDX-License-Identifier: MIT
// SDL key presses in the facility's encoding (display/key_table.h).
#include "display/sdl/key_encoding.h"

#include <cstdint>
#include <string>

#include <SDL_keyboard.h>

namespace {

constexpr char kEnter = 13;
constexpr char kEscape = 27;
constexpr char kBackspace = 8;
constexpr char kTab = 9;

struct ExtendedKey {
    SDL_Keycode sym;
    uint8_t scan_code;
};

#define BMP_SDL_EXTENDED_KEY(sdl_key, windows_key, x_keysym, scan_code) {sdl_key, scan_code},
constexpr ExtendedKey kExtendedKeys[] = {BMP_EXTENDED_KEYS(BMP_SDL_EXTENDED_KEY)};
#undef BMP_SDL_EXTENDED_KEY

// The keypad's digit keys type digits with Num Lock on and act as the grey
// cursor keys with it off, as on the PC; 5 then has no function and queues
// nothing.
struct KeypadKey {
    SDL_Scancode scancode;
    char with_num_lock;
    SDL_Keycode grey_key;  // SDLK_UNKNOWN: nothing without Num Lock
};

constexpr KeypadKey kKeypadKeys[] = {
    {SDL_SCANCODE_KP_0, '0', SDLK_INSERT},   {SDL_SCANCODE_KP_1, '1', SDLK_END},
    {SDL_SCANCODE_KP_2, '2', SDLK_DOWN},     {SDL_SCANCODE_KP_3, '3', SDLK_PAGEDOWN},
    {SDL_SCANCODE_KP_4, '4', SDLK_LEFT},     {SDL_SCANCODE_KP_5, '5', SDLK_UNKNOWN},
    {SDL_SCANCODE_KP_6, '6', SDLK_RIGHT},    {SDL_SCANCODE_KP_7, '7', SDLK_HOME},
    {SDL_SCANCODE_KP_8, '8', SDLK_UP},       {SDL_SCANCODE_KP_9, '9', SDLK_PAGEUP},
    {SDL_SCANCODE_KP_PERIOD, '.', SDLK_DELETE},
};

// The keys that type the same character whatever the modifiers.
struct PlainKey {
    SDL_Keycode sym;
    char typed;
};

constexpr PlainKey kPlainKeys[] = {
    {SDLK_SPACE, ' '},       {SDLK_RETURN, kEnter},  {SDLK_RETURN2, kEnter},
    {SDLK_KP_ENTER, kEnter}, {SDLK_ESCAPE, kEscape}, {SDLK_BACKSPACE, kBackspace},
    {SDLK_TAB, kTab},        {SDLK_KP_DIVIDE, '/'},  {SDLK_KP_MULTIPLY, '*'},
    {SDLK_KP_MINUS, '-'},    {SDLK_KP_PLUS, '+'},    {SDLK_KP_EQUALS, '='},
};

// The digit and punctuation keys of a US keyboard and what Shift makes of
// them. Caps Lock does not touch these, only letters.
struct ShiftedKey {
    SDL_Keycode sym;
    char shifted;
};

constexpr ShiftedKey kShiftedKeys[] = {
    {SDLK_1, '!'},          {SDLK_2, '@'},         {SDLK_3, '#'},      {SDLK_4, '$'},
    {SDLK_5, '%'},          {SDLK_6, '^'},         {SDLK_7, '&'},      {SDLK_8, '*'},
    {SDLK_9, '('},          {SDLK_0, ')'},         {SDLK_MINUS, '_'},  {SDLK_EQUALS, '+'},
    {SDLK_LEFTBRACKET, '{'}, {SDLK_RIGHTBRACKET, '}'}, {SDLK_BACKSLASH, '|'},
    {SDLK_SEMICOLON, ':'},  {SDLK_QUOTE, '"'},     {SDLK_COMMA, '<'},  {SDLK_PERIOD, '>'},
    {SDLK_SLASH, '?'},      {SDLK_BACKQUOTE, '~'},
};

// Keys of other layouts that type a Latin-1 letter (a German ö, a French é)
// report it as their key code; they queue it unshifted rather than nothing,
// so that every character key still counts as a key. 255 is left out: it
// would read as the extended prefix.
constexpr SDL_Keycode kFirstLatin1Printable = 0xA0;
constexpr SDL_Keycode kLastLatin1Printable = 0xFE;

std::string one_character(char c) { return std::string(1, c); }

std::string extended(uint8_t scan_code) {
    return std::string{kExtendedKeyPrefix, static_cast<char>(scan_code)};
}

// 255 and the scan code for a key of the shared list; empty for any other.
std::string extended_key(SDL_Keycode sym) {
    for (const ExtendedKey& ext : kExtendedKeys) {
        if (sym == ext.sym) return extended(ext.scan_code);
    }
    return std::string();
}

}  // namespace

std::string encode_key_press(const SDL_Keysym& key) {
    const uint16_t mod = key.mod;
    if ((mod & KMOD_ALT) != 0) return std::string();
    const bool shift = (mod & KMOD_SHIFT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool caps_lock = (mod & KMOD_CAPS) != 0;
    const bool num_lock = (mod & KMOD_NUM) != 0;

    // The keypad is told apart by position: its key codes depend on how the
    // system maps Num Lock, its scan codes do not.
    for (const KeypadKey& keypad : kKeypadKeys) {
        if (key.scancode != keypad.scancode) continue;
        if (num_lock) return one_character(keypad.with_num_lock);
        return extended_key(keypad.grey_key);
    }
    if (std::string code = extended_key(key.sym); !code.empty()) return code;
    for (const PlainKey& plain : kPlainKeys) {
        if (key.sym == plain.sym) return one_character(plain.typed);
    }
    if (key.sym >= SDLK_a && key.sym <= SDLK_z) {
        const int letter = key.sym - SDLK_a;
        if (ctrl) return one_character(static_cast<char>(1 + letter));
        const bool upper = shift != caps_lock;
        return one_character(static_cast<char>((upper ? 'A' : 'a') + letter));
    }
    for (const ShiftedKey& shifted : kShiftedKeys) {
        if (key.sym == shifted.sym) {
            return one_character(shift ? shifted.shifted : static_cast<char>(shifted.sym));
        }
    }
    if (key.sym >= kFirstLatin1Printable && key.sym <= kLastLatin1Printable) {
        return one_character(static_cast<char>(key.sym));
    }
    // Modifiers, lock keys, F10, Print Screen, Pause, media keys.
    return std::string();
}
