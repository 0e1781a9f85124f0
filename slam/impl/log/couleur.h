// Couleur: terminal colour sequences (ECMA-48 select graphic rendition) and coloured-text
// wrappers for the SLAM library's console messages, all plain text when colours are disabled.
#pragma once

#include <string>

class Couleur {
public:
    // true at start; false turns every sequence into "" and every wrapper into the bare text.
    // Read without synchronisation: change it while no other thread writes console messages.
    static bool color_is_enabled;

    // ESC "[" code "m"; t_color(1) is bold, t_color(-5) ESC "[-5m".
    template <typename Code>
    std::string t_color(Code code) const {
        return color_is_enabled ? "\x1b[" + std::to_string(code) + "m" : std::string();
    }

    std::string reset() const { return seq("\x1b[0m"); }
    std::string bold() const { return t_color<int>(1); }
    std::string italic() const { return seq("\x1b[3m"); }
    std::string underline() const { return t_color<int>(4); }
    std::string background() const { return t_color<int>(7); }
    std::string barre() const { return t_color<int>(9); }
    std::string black() const { return seq("\x1b[30m"); }
    std::string red() const { return seq("\x1b[31m"); }
    std::string green() const { return seq("\x1b[32m"); }
    std::string orange() const { return seq("\x1b[33m"); }
    std::string blue() const { return seq("\x1b[34m"); }
    std::string magenta() const { return seq("\x1b[35m"); }
    std::string cyan() const { return seq("\x1b[36m"); }
    std::string white() const { return seq("\x1b[37m"); }
    // Code 00, the rendition reset, not a colour: kept as the library has always printed it
    // (orange is the yellow of the terminal, code 33).
    std::string yellow() const { return seq("\x1b[00m"); }

    std::string BOLD(const std::string& text) const { return wrap(bold(), text); }
    std::string RED(const std::string& text) const { return wrap(bold() + red(), text); }
    std::string GREEN(const std::string& text) const { return wrap(bold() + green(), text); }
    std::string CYAN(const std::string& text) const { return wrap(bold() + cyan(), text); }
    std::string red(const std::string& text) const { return wrap(red(), text); }
    std::string green(const std::string& text) const { return wrap(green(), text); }
    std::string yellow(const std::string& text) const { return wrap(yellow(), text); }

private:
    static std::string seq(const char* sequence) {
        return color_is_enabled ? std::string(sequence) : std::string();
    }
    std::string wrap(const std::string& prefix, const std::string& text) const {
        return color_is_enabled ? prefix + text + reset() : text;
    }
};

// The one instance the library's messages use.
inline constexpr Couleur couleur{};
