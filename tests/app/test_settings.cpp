// The settings file: what a fresh home gets, what is read back, and the
// corrupt files that are reported and replaced.
#include "app/configfile.h"
#include "app/headless.h"
#include "problem/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A per-user folder of its own for each test.
class SettingsFile : public ::testing::Test
{
protected:
    std::string home;
    void SetUp() override
    {
        char pattern[] = "/tmp/tolv_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = std::string(pattern) + "/";
        config::reset();
        config::settings() = config::record();
        config::default_fonts();
        headless::install();
    }
    void TearDown() override
    {
        headless::uninstall();
        std::remove(file().c_str());
        rmdir(home.c_str());
        config::reset();
        config::settings() = config::record();
    }
    std::string file() const { return home + "tolvane6.ini"; }
    void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string get() const
    {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SettingsFile, AFreshHomeGetsTheDefaultLinesInOrderPrivately)
{
    EXPECT_EQ(config::read_config(home), 0);
    EXPECT_EQ(config::threads, 1);
    EXPECT_EQ(config::settings().window_width, 0);
    EXPECT_TRUE(headless::boxes().empty());
    ASSERT_TRUE(config::write_config());
    EXPECT_EQ(get(), "[STATUSFONT] 12 50 0 \"\"\n"
                     "[EDITFONT] 9 63 0 \"Arial\"\n"
                     "[THREADS] 1\n"
                     "[WINDOW] 0 0 0 0\n"
                     "[DIR] \"\"\n");
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, EveryChapterIsReadAndWrittenBack)
{
    const std::string text = "[FINISH]\n"
                             "[SCALAR]\n"
                             "[STATUSFONT] 14 75 1 \"Sans\"\n"
                             "[EDITFONT] 11 50 0 \"Mono\"\n"
                             "[EDITCOLORS]\n  0 0 0\n  203 0 0\n  0 0 205\n  0 100 0\n"
                             "[THREADS] 3\n"
                             "[WINDOW] 20 40 800 600\n"
                             "[DIR] \"/home/u/models\"\n"
                             "[PRESETS] \"SELECT errlim=1e-4\"\n";
    put(text);
    EXPECT_EQ(config::read_config(home), 0);
    EXPECT_TRUE(config::noticed(config::finish_notice));
    EXPECT_TRUE(config::noticed(config::scalar_notice));
    EXPECT_EQ(config::threads, 3);
    EXPECT_EQ(config::presets, "SELECT errlim=1e-4");
    EXPECT_EQ(config::settings().edit_font.family, "Mono");
    EXPECT_EQ(config::settings().editcolors[1].red, 203);
    EXPECT_EQ(config::settings().window_height, 600);
    EXPECT_EQ(config::config_text(), text);
}

TEST_F(SettingsFile, ValuesFollowTheReadersRules)
{
    struct row
    {
        const char* text;
        int threads;
        int edit_size; // 9: the editor font unchanged
    };
    const row rows[] = {
        {"[threads] 5", 5, 9},                        // keywords in any case
        {"[THREADS] 2.7", 2, 9},                      // reals are cut toward zero
        {"[THREADS] -3", -3, 9},                      // a minus sign
        {"[THREADS] 2 [THREADS] 6", 6, 9},            // the last one wins
        {"[OTHER] 1 2 \"x\" [THREADS] 4", 4, 9},      // a chapter of another program is skipped
        {"[COLORS] 2 1 2 3 4 5 6 [THREADS] 7", 7, 9}, // an old colour table is dropped
        {"[EDITFONT] 0 50 0 \"Big\"", 1, 9},          // a font of size 0 changes nothing
        {"[EDITFONT] 12 50 0 'Quoted'", 1, 12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        config::default_fonts();
        put(r.text);
        EXPECT_EQ(config::read_config(home), 0);
        EXPECT_EQ(config::threads, r.threads);
        EXPECT_EQ(config::settings().edit_font.size, r.edit_size);
        EXPECT_TRUE(headless::boxes().empty());
    }
    config::write_config();
    EXPECT_EQ(get().find("OTHER"), std::string::npos); // dropped at the next write
}

TEST_F(SettingsFile, ACorruptFileIsReportedAndReplacedByWhatWasRead)
{
    struct row
    {
        const char* text;
        int code;
        int threads; // what the rewritten file holds
    };
    const row rows[] = {
        {"[THREADS]\n[DIR] \"x\"\n", 0xffff, 1}, // THREADS without its number
        {"[THREADS] 3\n# note\n", 0x23, 1},      // a stray character
        {"", 0xffff, 1},                         // no chapter at all
        {"[THREADS] 3 [DIR] \"open", 0xffff, 3}, // a string without its end
        {"[THREADS] 3 4", 0xffff, 1},            // a value too many
        {"[WINDOW] 1 2 3", 0xffff, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        headless::clear();
        put(r.text);
        EXPECT_EQ(config::read_config(home), r.code);
        std::vector<headless::box> boxes = headless::boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, headless::warning_box);
        EXPECT_EQ(boxes[0].title, "Error");
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "Preference File \"%s\" is Corrupt (err=%x).\nIt will be discarded.",
                      file().c_str(), static_cast<unsigned>(r.code));
        EXPECT_EQ(boxes[0].text, expected);
        EXPECT_NE(get().find("[THREADS] " + std::to_string(r.threads) + "\n"), std::string::npos);
        EXPECT_EQ(config::read_config(home), 0); // the new file reads cleanly
    }
}

TEST_F(SettingsFile, AFileThatCannotBeWrittenIsReportedAndKeepsNothingHalfWritten)
{
    config::read_config(home + "no/such/folder/");
    EXPECT_FALSE(config::write_config());
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, headless::continue_edit_box);
    EXPECT_NE(boxes[0].text.find("Create failed: " + home + "no/such/folder/tolvane6.ini"),
              std::string::npos);
}

TEST_F(SettingsFile, ANoticeOfARunIsSavedAtOnce)
{
    config::read_config(home);
    config::file_store store;
    config::set_store(&store);
    EXPECT_TRUE(config::first_notice(config::finish_notice));
    config::set_store(nullptr);
    EXPECT_EQ(get().rfind("[FINISH]\n", 0), 0u);
}

TEST_F(SettingsFile, TextsWithQuotesSurviveTheRoundTrip)
{
    config::read_config(home);
    config::settings().dir = "/home/u/say \"hi\"";
    config::write_config();
    config::settings().dir.clear();
    EXPECT_EQ(config::read_config(home), 0);
    EXPECT_EQ(config::settings().dir, "/home/u/say \"hi\"");
}

} // namespace
