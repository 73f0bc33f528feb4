// The I/O failure: codes, their messages, the text of the error box, and how
// operating system errors become codes.
#include "platform/Guard.h"
#include "platform/IoError.h"
#include "platform/MessageBox.h"
#include "support/MessageRecorder.h"

#include <QTest>

#include <cerrno>
#include <new>
#include <stdexcept>

// Runs as a Qt Test program without a window: each slot whose name ends in _data fills a table,
// and the slot of the same name without that ending runs once for each row. The first tables
// follow a code to its message and on to the shown text with its full stop. The errno tables then
// check the way in, from a system error to a code, and from there to the same shown text. The last
// slots leave the I/O codes and check the box's title and what Guarded shows for exceptions of
// other kinds. The rows share no state.
class TestIoError : public QObject
{
    Q_OBJECT

private slots:
    void messageAndErrorBoxText_data();
    void messageAndErrorBoxText();
    void fullStopRule_data();
    void fullStopRule();
    void codeFromErrno_data();
    void codeFromErrno();
    void failedSystemCall_data();
    void failedSystemCall();
    void errorBoxTitle_data();
    void errorBoxTitle();
    void escapedFailureShownInChinese_data();
    void escapedFailureShownInChinese();
};

// The shown column is the message put through the full stop rule, written out by hand so that a
// mistake in that rule shows here too.
void TestIoError::messageAndErrorBoxText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("2 file not found") << 2 << "File not found"
                                      << "File not found.";
    QTest::newRow("3 missing folder") << 3 << "Invalid filename"
                                      << "Invalid filename.";
    QTest::newRow("4 too many open files") << 4 << "Too many open files"
                                           << "Too many open files.";
    QTest::newRow("5 access denied") << 5 << "File access denied"
                                     << "File access denied.";
    QTest::newRow("100 short read") << 100 << "Read beyond end of file"
                                    << "Read beyond end of file.";
    QTest::newRow("101 disk full") << 101 << "Disk full"
                                   << "Disk full.";
    // A code without words of its own falls back to "I/O error" and its number. 103 takes that
    // path just as 21 does, although the codes around it have messages.
    QTest::newRow("103 file not open") << 103 << "I/O error 103"
                                       << "I/O error 103.";
    QTest::newRow("106 invalid numeric input") << 106 << "Invalid numeric input"
                                               << "Invalid numeric input.";
    QTest::newRow("21 any other error shows its number") << 21 << "I/O error 21"
                                                         << "I/O error 21.";
}

// Checks four views of one object. what() has to give the UTF-8 bytes of the shown text, full stop
// included, and not the bare message, so a handler that prints what() tells the user the same as
// the box.
void TestIoError::messageAndErrorBoxText()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    const EInOutError e(code);
    QCOMPARE(e.ErrorCode(), code);
    QCOMPARE(e.Message(), message);
    QCOMPARE(e.DisplayText(), shown);
    QCOMPARE(QString::fromUtf8(e.what()), shown);
}

// The rows pin down a comparison, not a list of punctuation marks: a stop is added when the last
// character sorts after "." (0x2E). So "/" (0x2F), digits and letters get one, while "-" (0x2D),
// "," (0x2C), ")" (0x29), "!" (0x21) and the space (0x20) do not. "Done." stays as it is because
// its last character equals the stop.
void TestIoError::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty stays empty") << ""
                                       << "";
    QTest::newRow("letter") << "Disk full"
                            << "Disk full.";
    QTest::newRow("digit") << "I/O error 7"
                           << "I/O error 7.";
    QTest::newRow("slash sorts after the full stop") << "a/"
                                                     << "a/.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("space") << "Done "
                           << "Done ";
    QTest::newRow("exclamation mark") << "Done!"
                                      << "Done!";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("hyphen sorts before the full stop") << "a-"
                                                       << "a-";
}

void TestIoError::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(io::WithFullStop(message), shown);
}

// Several errnos share one code: EACCES, EPERM and EROFS all become 5, EMFILE and ENFILE become 4,
// ENOSPC and EDQUOT become 101. The mapping therefore cannot be turned back into an errno.
void TestIoError::codeFromErrno_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::newRow("ENOENT") << ENOENT << 2;
    QTest::newRow("ENOTDIR") << ENOTDIR << 3;
    QTest::newRow("EACCES") << EACCES << 5;
    QTest::newRow("EPERM") << EPERM << 5;
    QTest::newRow("EROFS") << EROFS << 5;
    QTest::newRow("EMFILE") << EMFILE << 4;
    QTest::newRow("ENFILE") << ENFILE << 4;
    QTest::newRow("ENOSPC") << ENOSPC << 101;
    QTest::newRow("EDQUOT") << EDQUOT << 101;
    QTest::newRow("EISDIR keeps its number") << EISDIR << EISDIR;
    QTest::newRow("EFBIG keeps its number") << EFBIG << EFBIG;
}

void TestIoError::codeFromErrno()
{
    QFETCH(int, err);
    QFETCH(int, code);
    QCOMPARE(io::CodeFromErrno(err), code);
}

// What the error box says when a system call fails with an errno: the
// program's own message where it has a code for the errno, otherwise the
// errno's number, even where that number is also a code of the table.
void TestIoError::failedSystemCall_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("EACCES") << EACCES << 5 << "File access denied.";
    QTest::newRow("ENOSPC") << ENOSPC << 101 << "Disk full.";
    QTest::newRow("ENOENT") << ENOENT << 2 << "File not found.";
    // EIO is 5 on Linux, the same number as the program's own "access denied". The object has to
    // remember that its number came from an errno: FromErrno(EIO) reads "I/O error 5.", while
    // EInOutError(5) in the first table reads "File access denied.". Deciding the text from the
    // number alone would break this row.
    QTest::newRow("EIO is 5 but no denial") << EIO << 5 << "I/O error 5.";
    QTest::newRow("EISDIR") << EISDIR << EISDIR << "I/O error 21.";
}

void TestIoError::failedSystemCall()
{
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(QString, shown);
    const EInOutError e = EInOutError::FromErrno(err);
    QCOMPARE(e.ErrorCode(), code);
    QCOMPARE(e.DisplayText(), shown);
}

// The error box's title: the program file's name without its folder and
// without everything from its first ".", every character after the first in
// lower case.
void TestIoError::errorBoxTitle_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain name") << "/usr/bin/lockbox"
                                << "lockbox";
    QTest::newRow("first letter kept") << "/opt/LockBox"
                                       << "Lockbox";
    QTest::newRow("from the first dot on") << "/x/Project1.tar.exe"
                                           << "Project1";
    // The folder has to go before the cut at the first dot. Cutting first would leave "/a" of this
    // path, and the title would be "A" or "a" instead of "Lockbox".
    QTest::newRow("dots in the folder") << "/a.b/c.d/LOCKBOX"
                                        << "Lockbox";
    QTest::newRow("one letter") << "/bin/L.exe"
                                << "L";
}

void TestIoError::errorBoxTitle()
{
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(ProgramTitleFrom(program), title);
}

// Selects what the guarded command throws; the row carries this value because the exception itself
// is made inside the lambda.
enum class Escaping { OutOfMemory, OtherException };

void TestIoError::escapedFailureShownInChinese_data()
{
    QTest::addColumn<Escaping>("escaping");
    QTest::addColumn<QString>("shown");
    QTest::newRow("memory ran out") << Escaping::OutOfMemory << "内存不足";
    QTest::newRow("anything else") << Escaping::OtherException << "意外的错误";
}

// What escapes a command of the window is shown in the error box in the
// program's language, never as the library's English text.
void TestIoError::escapedFailureShownInChinese()
{
    QFETCH(Escaping, escaping);
    QFETCH(QString, shown);
    // The recorder has to exist before Guarded runs, since it collects the boxes shown during its
    // life.
    MessageRecorder boxes;
    Guarded([&] {
        if (escaping == Escaping::OutOfMemory)
            throw std::bad_alloc();
        // The text imitates what the C++ library puts into such an exception, so the check below
        // can tell whether it leaked into the box.
        throw std::length_error("basic_string::_M_create");
    });
    const QStringList texts = boxes.texts();
    // The size is tested first, because first() must not be called on an empty list. Two boxes for
    // one failure fail as well.
    QVERIFY2(texts.size() == 1 && texts.first().contains(shown) &&
                 !texts.first().contains(QLatin1String("bad_alloc")) &&
                 !texts.first().contains(QLatin1String("basic_string")),
             qPrintable(texts.join(QLatin1Char('|'))));
}

QTEST_GUILESS_MAIN(TestIoError)
#include "tst_ioerror.moc"
