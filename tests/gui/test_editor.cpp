// The script editor: colouring, Find, Print, the HTML dump, an unreadable file,
// and saves that keep a file's encoding, line ends and permissions.
#include "windowfixture.h"

#include <QPageSize>
#include <QPrinter>
#include <QTextBlock>
#include <QTextLayout>
#include <sys/stat.h>

namespace {

using guitest::read_file;
using guitest::WindowFixture;

// The colour the editor gives the character at column col of line line (from 0).
QColor colour_at(EditPage* e, int line, int col)
{
    QTextBlock b = e->text()->document()->findBlockByNumber(line);
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (col >= r.start && col < r.start + r.length) return r.format.foreground().color();
    return QColor();
}

TEST_F(WindowFixture, KeywordsStringsAndCommentsTakeTheirColours)
{
    PageJob* job =
        open(script("c.pde", "TITLE 'heat'  { a\n  comment }\nVARIABLES u ! note\nEND\n"));
    EditPage* e = stack().editor(job);
    ASSERT_NE(e, nullptr);
    QCoreApplication::processEvents();
    const QColor reserved(205, 0, 0), string(0, 0, 205), comment(0, 128, 0), plain(0, 0, 0);
    struct row
    {
        int line, col;
        QColor colour;
    };
    const row rows[] = {{0, 0, reserved}, {0, 6, string},   {0, 11, string},
                        {0, 14, comment}, {1, 3, comment},  {2, 0, reserved},
                        {2, 10, plain},   {2, 12, comment}, {3, 1, reserved}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.line) + ":" + std::to_string(r.col));
        EXPECT_EQ(colour_at(e, r.line, r.col), r.colour);
    }
    // Closing the comment early turns the next line back into script text.
    QTextCursor c(e->text()->document()->findBlockByNumber(0));
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertText(" }");
    QCoreApplication::processEvents();
    EXPECT_EQ(colour_at(e, 1, 2), plain);
}

TEST_F(WindowFixture, FindMovesPastTheMatchOrWarns)
{
    PageJob* job = open(script("f.pde", "TITLE 'x'\nBOUNDARIES\n  region 1\nEND\n"));
    EditPage* e = stack().editor(job);
    std::deque<QString> inputs = {"REGION", "nothing like it", ""};
    QStringList titles;
    answers.input = [&inputs, &titles](const QString& title, QString& text) {
        titles << title;
        text = inputs.front();
        inputs.pop_front();
        return true;
    };
    window->action("&Find")->trigger();
    EXPECT_EQ(e->text()->textCursor().blockNumber(), 2);
    EXPECT_EQ(e->text()->textCursor().positionInBlock(), 8);
    window->action("&Find")->trigger();
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Find");
    EXPECT_EQ(boxes[0].text, "Not found");
    window->action("&Find")->trigger(); // an empty text searches nothing
    EXPECT_EQ(headless::boxes().size(), 1u);
    answers.input = nullptr;
    // Lines count from 1, as in every message (a fault counted them from 0).
    EXPECT_EQ(titles.join(","), "Find from line 1,Find from line 3,Find from line 3");
}

TEST_F(WindowFixture, PrintWritesEveryLineToAPdf)
{
    std::string text;
    for (int i = 1; i <= 120; ++i)
        text += "{ line " + std::to_string(i) + " }\n";
    PageJob* job = open(script("p.pde", text));
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFileName(QString::fromStdString(dir + "p.pdf"));
    stack().editor(job)->text()->printscript(&printer);
    std::string pdf = read_file(dir + "p.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    std::size_t pages = 0;
    for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos;
         at = pdf.find("/Type /Page\n", at + 1))
        ++pages;
    EXPECT_GE(pages, 2u); // 120 lines do not fit one page
}

TEST_F(WindowFixture, TheFirstScriptIsDumpedAsEscapedHtml)
{
    ccontrol::html_dump = true;
    open(script("d.pde", "TITLE 'a<b & c'\n{ x > y }\nEND\n"));
    EXPECT_FALSE(ccontrol::html_dump); // only the first script
    std::string html = read_file(dir + "d.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE HTML PUBLIC", 0), 0u);
    EXPECT_NE(html.find("<TITLE>d</TITLE>"), std::string::npos);
    EXPECT_NE(html.find("<font class=\"T_reserved\">TITLE</font>&nbsp;"
                        "<font class=\"T_string\">'a&lt;b &amp; c'</font><br>\n"),
              std::string::npos);
    EXPECT_NE(html.find("<font class=\"T_comment\">{&nbsp;x&nbsp;&gt;&nbsp;y&nbsp;}</font>"),
              std::string::npos);
    open(script("e.pde", "END\n"));
    EXPECT_FALSE(std::filesystem::exists(dir + "e.html"));
}

TEST_F(WindowFixture, AnUnreadableFileShowsEmptyAndSaysWhy)
{
    std::string path = script("locked.txt", "secret\n");
    chmod(path.c_str(), 0);
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "the tests run with every right";
    PageJob* job = stack().jobs().GUIcreatejob(path.c_str(), 3, nullptr, false);
    EXPECT_EQ(stack().editor(job)->text()->toPlainText(), "(Empty)");
    ASSERT_EQ(criticals.size(), 1u);
    EXPECT_TRUE(criticals[0].startsWith("Could not open file for reading: "));
}

// Regression: the editor read every script as UTF-8 and wrote UTF-8 with LF
// back, so a save turned each Latin-1 letter into EF BF BD and CR LF into LF.
TEST_F(WindowFixture, ASaveKeepsTheFilesEncodingAndLineEnds)
{
    struct row
    {
        const char* name;
        const char* bytes; // the file as it was
        const char* shown; // its first line in the editor (UTF-8 here)
        const char* saved; // the file after a line typed at the end and a save
        bool by_run;       // saved by Run in place of Save
    };
    const row rows[] = {
        {"latin1_crlf.pde",
         "TITLE 'W\xE4rme 20 \xB0"
         "C'\r\nEND\r\n",
         "TITLE 'Wärme 20 °C'",
         "TITLE 'W\xE4rme 20 \xB0"
         "C'\r\nEND\r\n{ \xB0 }\r\n",
         false},
        {"latin1_lf.pde", "TITLE 'W\xE4rme'\nEND\n", "TITLE 'Wärme'",
         "TITLE 'W\xE4rme'\nEND\n{ \xB0 }\n", true},
        {"utf8_crlf.pde", "TITLE 'W\xC3\xA4rme'\r\nEND\r\n", "TITLE 'Wärme'",
         "TITLE 'W\xC3\xA4rme'\r\nEND\r\n{ \xC2\xB0 }\r\n", false},
        {"utf8_bom.pde", "\xEF\xBB\xBFTITLE 'x'\nEND\n", "TITLE 'x'",
         "\xEF\xBB\xBFTITLE 'x'\nEND\n{ \xC2\xB0 }\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        PageJob* job = open(script(r.name, r.bytes));
        ASSERT_NE(job, nullptr);
        EditPage* e = stack().editor(job);
        EXPECT_EQ(e->text()->document()->firstBlock().text(), QString::fromUtf8(r.shown));
        if (&r == rows) keep_picture("latin1-script.png");
        e->text()->appendPlainText(QString::fromUtf8("{ ° }"));
        if (r.by_run) {
            window->action("&Run Script")->trigger();
            ASSERT_TRUE(serve_until(
                [&] { return job->page->thread->run_state.load() == PDEThread::st_idle; }));
        } else {
            window->action("&Save Script")->trigger();
        }
        EXPECT_FALSE(e->modified());
        EXPECT_EQ(read_file(dir + r.name), r.saved);
    }
    EXPECT_TRUE(criticals.empty());
}

// A character that Latin-1 cannot hold turns the file to UTF-8, and the user is told.
TEST_F(WindowFixture, ALatin1ScriptTakingACharacterBeyondItIsSavedAsUtf8)
{
    PageJob* job = open(script("euro.pde", "TITLE '\xB0'\nEND\n"));
    ASSERT_NE(job, nullptr);
    EditPage* e = stack().editor(job);
    ASSERT_TRUE(e->latin1());
    e->text()->appendPlainText(QString::fromUtf8("{ 5 € }"));
    headless::clear();
    window->action("&Save Script")->trigger();
    EXPECT_EQ(read_file(dir + "euro.pde"), "TITLE '\xC2\xB0'\nEND\n{ 5 \xE2\x82\xAC }\n");
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("saved as UTF-8"), std::string::npos);
    EXPECT_FALSE(e->latin1());
}

// Regression: the save wrote the script in place, so a failed write left it
// cut short. It now goes through a temporary renamed over the file, which
// keeps the file's permissions and, through a link, writes the file linked to.
TEST_F(WindowFixture, ASaveReplacesTheFileWholeKeepingItsModeAndLink)
{
    std::string real = script("real.pde", "TITLE 'a'\nEND\n");
    chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, dir + "link.pde");
    PageJob* job = open(dir + "link.pde");
    ASSERT_NE(job, nullptr);
    stack().editor(job)->text()->appendPlainText("{ b }");
    window->action("&Save Script")->trigger();
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "link.pde"));
    EXPECT_EQ(read_file(real), "TITLE 'a'\nEND\n{ b }\n");
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// Regression: the text after END (answers, notes) was coloured as script.
TEST_F(WindowFixture, TextAfterEndStaysPlain)
{
    PageJob* job = open(script("after.pde", "TITLE 'x'\nEND  { done } TITLE\nTITLE 'y'\n{ c }\n"));
    EditPage* e = stack().editor(job);
    QCoreApplication::processEvents();
    const QColor plain = e->syntax()->colour(0);
    EXPECT_EQ(colour_at(e, 1, 0), e->syntax()->colour(1)); // END itself
    EXPECT_EQ(colour_at(e, 1, 7), plain);
    EXPECT_EQ(colour_at(e, 1, 13), plain);
    EXPECT_EQ(colour_at(e, 2, 0), plain);
    EXPECT_EQ(colour_at(e, 2, 7), plain);
    EXPECT_EQ(colour_at(e, 3, 2), plain);
    // Taking END away colours the rest as script again.
    QTextCursor c(e->text()->document()->findBlockByNumber(1));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    QCoreApplication::processEvents();
    EXPECT_EQ(colour_at(e, 2, 0), e->syntax()->colour(1));
}

} // namespace
