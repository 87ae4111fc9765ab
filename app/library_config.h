// library_config.h - the graphics library's configuration file, looked at
// before the library reads it.
//
// The library reads one configuration file at start-up: the first of
// allegro.cfg beside the program, allegro.cfg in $ALLEGRO, ~/allegro.cfg,
// ~/.allegrorc, /etc/allegro.cfg and /etc/allegrorc that exists and is not a
// directory. It reads the file as UTF-8 text, with a decoder that also takes
// the 5- to 8-byte forms that UTF-8 does not have; a character such a form
// gives from 2^30 up makes the library's encoder count its bits for ever
// (`while (c >= (1 << bits)) bits++`, whose shift wraps at 32), so a file of
// random bytes, or any binary file, had allegro_init spin at full CPU. UTF-8
// text never holds such a form, and every character in it is below 2^21, so
// a file that is UTF-8 text is read as before and any other is refused here.
//
// The configuration's [system] language = XX names a language file that the
// library reads with the same reader: XXtext.cfg (XX in lower case), found
// by the same search as the configuration file (with ~/.XXtextrc and
// /etc/XXtextrc), or the path given when it holds a '/'. It is checked the
// same way.
#pragma once

#include <string>

// The file the library will read as its configuration, or "" if none exists.
std::string library_config_path();

// Says why the library cannot read its configuration file or the language
// file that it names, or "" when it can (no file, an unreadable or empty
// one or a character device, which it takes as empty, or UTF-8 text). A
// file that is not a regular one (a FIFO) is refused without waiting on it.
std::string library_config_problem();
