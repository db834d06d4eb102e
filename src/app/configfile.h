// configfile: the settings file "tolvane6.ini" in the per-user folder. It
// keeps the user's preferences between runs: the worker-thread count, the main
// window's place, the folder of the file dialogs, the editor's and the status
// panel's fonts, the editor's colours, the text read before every script and
// the one-time notices. read_config fills the settings record (and THREADS,
// PRESETS and the notices of the run settings) at start-up; write_config
// writes the whole file from it, atomically (a private temporary file renamed
// over the old one), at every exit and whenever a preference that must survive
// a crash changes. The windows keep the fonts here in plain numbers.
#pragma once

#include "problem/config.h"

#include <cstdint>
#include <string>

namespace config {

struct font_spec
{
    int size = 0;   // the status font in pixels, the editor font in points
    int weight = 0; // 0..99, 50 normal, 75 bold
    int italic = 0; // 0 or 1
    std::string family;
};

struct rgb
{
    int red = 0, green = 0, blue = 0;
};

// The settings record beside the run settings (threads, presets, notices).
struct record
{
    std::string path; // the settings file; empty: none is kept
    std::string dir;  // DIR: where the file dialogs open
    font_spec status_font;
    font_spec edit_font;
    bool editcolors_set = false;
    rgb editcolors[4]; // plain text, reserved words, strings, comments
    int window_x = 0, window_y = 0, window_width = 0, window_height = 0;
};

// The process's record. The GUI thread changes it; a solver thread only
// writes the notices, through write_config.
record& settings();
// The fonts before any settings file is read: the status font is the
// toolkit's default (unknown without windows: no family, 12 pixels, normal),
// the editor font "Arial", 9 points, demi-bold.
void default_fonts();

// Resets the record to its defaults and reads home + "tolvane6.ini" (home:
// the per-user folder ending in "/"; empty: no file). A corrupt file is
// reported ("Preference File ... is Corrupt") as a warning titled "Error" and
// rewritten at once with what was read before the fault. Returns the code of
// the fault: 0 none, 0xffff a syntax error, else the stray character's code.
int read_config(const std::string& home);
// Reads settings text (the file's contents) into the record; the code as above.
int parse_config(const std::string& text);
// The file's text for the record, line by line in the file's order.
std::string config_text();
// Writes the file; false (after the "Create failed" question) when it could
// not be written. Edit answers as Continue here: no caller can go back to an
// editor.
bool write_config();
// The text of the last corrupt-file warning, for a report once the windows
// exist; empty when the last read was clean.
const std::string& last_warning();

// The store through which a run writes its notices: the settings file.
class file_store : public settings_store
{
public:
    void write_config(std::uint32_t notices) override;
};
} // namespace config
