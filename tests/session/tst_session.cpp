// The notebook's session on its own, as both programs use it: no widget, no
// box. It opens the data folder's notebook, checks the master password once
// for every caller (in the clear and sealed), answers a sealed login on its
// own thread once the key is derived, seals, changes the password and reads
// a copy of the notebook, and says what it came to instead of showing it.
#include "notebook/Session.h"
#include "support/TempDataDir.h"

#include "lockbox_config.h"
#include "platform/Cp936.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <optional>
#include <vector>

using notebook::Files;
using notebook::Message;
using notebook::Opening;
using notebook::Outcome;
using notebook::Session;

// QVariant has to know these enums before a data table can hold them, so they are declared here,
// outside any namespace and ahead of the tests that fetch them.
Q_DECLARE_METATYPE(Opening::Status)
Q_DECLARE_METATYPE(Outcome::Result)
Q_DECLARE_METATYPE(Message::Tone)

namespace
{
// Small enough that a derivation takes microseconds.
constexpr sealed::KdfParams Quick{1, 8192};
// Plain ASCII, so the same bytes come out whether a test passes it as a QByteArray or through
// QString::fromLatin1. It must also stay strong enough for CheckSeal to ask nothing, which one row
// of sealingRefusals relies on.
const QByteArray Master = QByteArrayLiteral("k7#Lq9!vRm2@x");

QByteArray twoEntries()
{
    return fixture::Entry("site-a", "https://a.example", "alice", "pa", "") +
           fixture::Entry("site-b", "https://b.example", "bob", "pb", "");
}

// Names come out in row order, so comparing against a list checks the order of the entries as well
// as their presence.
QByteArrayList websites(const Session &session)
{
    QByteArrayList names;
    for (const TLockboxRecord &r : session.Entries().Rows())
        names << r.Website.Text();
    return names;
}

// A data folder of two entries in the clear under `password`, opened by a
// session as the window program opens it at start-up.
struct Opened {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // session goes before the files it works on, and the folder goes last.
    TempDataDir data;
    Files files;
    std::optional<Session> session;

    explicit Opened(const QByteArray &password, const QByteArray &vault = twoEntries())
    {
        data.writeConfig(fixture::Config(0, password));
        data.writeVault(vault);
        // Built only now, not in the initialiser list, because config.ini and the vault must be on
        // the disk before the session opens them.
        session.emplace(data.dataDir(), files);
        session->OpenSettings();
        // A true result means the entries did not open. qFatal ends the whole run, since a failed
        // QVERIFY in a constructor would only return and leave the test working on a half-opened
        // session.
        if (session->OpenEntries())
            qFatal("the vault did not open");
        session->Entries().Opened();
        session->Entries().Load();
    }
};

// The answer of a login, and the thread it came on; nullopt until it came.
struct Answer {
    // Empty until the callback runs, which lets a test tell "no answer yet" from an answer of
    // whatever status.
    std::optional<Opening> opening;
    QThread *thread = nullptr;
    // The returned function keeps a pointer to this Answer, so the object must stay where it is
    // for as long as the session may still call.
    std::function<void(Opening)> callback()
    {
        return [this](Opening o) {
            opening = std::move(o);
            // Taken inside the call, so it names the thread that delivered the answer and not the
            // one that asked for it.
            thread = QThread::currentThread();
        };
    }
};
} // namespace

// Each test makes its own temporary folder and session, so the tests do not depend on their order.
// The one thing they share is the sealing cost set in initTestCase.
class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The setter is static, so this cost holds for the sessions of all the tests below. It has
        // to come before the first Seal, or that one would run without the small parameters.
        Session::SetSealingCost([] { return Quick; });
    }

    void loginInTheClearIsAnsweredAtOnce_data();
    void loginInTheClearIsAnsweredAtOnce();
    void sealedLoginIsAnsweredOnTheSessionsThread_data();
    void sealedLoginIsAnsweredOnTheSessionsThread();
    void sessionGoneBeforeTheAnswerIsNotCalled();
    void sealingRefusals_data();
    void sealingRefusals();
    void changingThePasswordInTheClear_data();
    void changingThePasswordInTheClear();
    void appendingToAVaultReadForReading();
    void readingACopy_data();
    void readingACopy();
};

void TestSession::loginInTheClearIsAnsweredAtOnce_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("changedOnDisk");
    QTest::addColumn<Opening::Status>("status");
    QTest::newRow("right") << QString::fromLatin1(Master) << QByteArray()
                           << Opening::Status::Opened;
    QTest::newRow("wrong") << QStringLiteral("nope") << QByteArray()
                           << Opening::Status::WrongPassword;
    // The text is the right password plus one character that cannot be encoded. An encoder that
    // silently dropped that character would be left with the right password and let the login in,
    // so this must count as wrong.
    QTest::newRow("not held by code page 936") << QStringLiteral("k7#Lq9!vRm2@x\U0001F600")
                                               << QByteArray() << Opening::Status::WrongPassword;
    // A master password changed on another computer is the one that opens
    // the notebook now; the old one no longer does.
    QTest::newRow("changed on another computer: the new one")
        << QStringLiteral("other-Pass-42") << QByteArray("other-Pass-42")
        << Opening::Status::Opened;
    QTest::newRow("changed on another computer: the old one")
        << QString::fromLatin1(Master) << QByteArray("other-Pass-42")
        << Opening::Status::WrongPassword;
}

void TestSession::loginInTheClearIsAnsweredAtOnce()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, changedOnDisk);
    QFETCH(Opening::Status, status);
    Opened o(Master);
    // The session has already read its settings by now. The rows with a changed password therefore
    // pass only if LogIn looks at config.ini again instead of using what it read at start-up.
    if (!changedOnDisk.isEmpty())
        o.data.writeConfig(fixture::Config(0, changedOnDisk));
    Answer answer;
    o.session->LogIn(typed, answer.callback());
    // No event loop has run since the call, so an answer present here can only have been given
    // from inside LogIn.
    QVERIFY2(answer.opening, "a notebook in the clear is answered before LogIn returns");
    QCOMPARE(answer.opening->status, status);
    QVERIFY(!o.session->Checking());
    if (status == Opening::Status::WrongPassword)
        QCOMPARE(o.session->RefusalText(*answer.opening), Session::WrongPasswordText);
    else
        QVERIFY2(answer.opening->firstOpening, "the first login of the session");
}

void TestSession::sealedLoginIsAnsweredOnTheSessionsThread_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<Opening::Status>("status");
    QTest::newRow("right") << Master << Opening::Status::Opened;
    // Same length as the right password and different only in the last character, so a comparison
    // that stopped early would be noticed.
    QTest::newRow("wrong") << QByteArray("k7#Lq9!vRm2@y") << Opening::Status::WrongPassword;
}

void TestSession::sealedLoginIsAnsweredOnTheSessionsThread()
{
    QFETCH(QByteArray, typed);
    QFETCH(Opening::Status, status);
    TempDataDir data;
    {
        // A separate session does the sealing, so the one tested below has never seen the password
        // or the entries. This folder goes with the block, which is why the files are copied out
        // first.
        Opened o(Master);
        const Outcome sealedNow = o.session->Seal(Master);
        QVERIFY2(sealedNow.Done() && o.session->IsSealed(),
                 qPrintable(sealedNow.messages.value(0).text));
        // The two entries of Opened, sealed: copied to this test's folder.
        data.writeConfig(o.data.readConfig());
        // QFile::copy does not overwrite, so it relies on the target folder holding no sealed file
        // yet. The config.ini copied just before was read after Seal, so it already names the
        // sealed form.
        QVERIFY(QFile::copy(o.data.sealedPath(), data.sealedPath()));
    }
    Files files;
    Session session(data.dataDir(), files);
    session.OpenSettings();
    QVERIFY(!session.OpenEntries());
    QVERIFY2(session.IsSealed(), "config.ini names the sealed file");
    QVERIFY2(session.Entries().Rows().empty(), "nothing is read before the login");

    Answer answer;
    session.LogIn(QString::fromLatin1(typed), answer.callback());
    // Not a race, however quick the derivation is: the answer is due on this very thread, and no
    // event loop has run here since LogIn.
    QVERIFY2(!answer.opening, "the key is derived on a worker thread: no answer yet");
    QVERIFY(session.Checking());
    // The QTRY form keeps the event loop turning while it waits. A plain blocking wait would hold
    // up this thread and the answer could never be delivered.
    QTRY_VERIFY2(answer.opening, "answered once the key is derived");
    QCOMPARE(answer.thread, session.thread());
    QVERIFY(!session.Checking());
    QCOMPARE(answer.opening->status, status);
    if (status == Opening::Status::Opened)
        QCOMPARE(websites(session), (QByteArrayList{"site-a", "site-b"}));
    else
        QVERIFY2(session.Entries().Rows().empty(), "a wrong password opens nothing");
}

void TestSession::sessionGoneBeforeTheAnswerIsNotCalled()
{
    TempDataDir data;
    {
        Opened o(Master);
        QVERIFY(o.session->Seal(Master).Done());
        data.writeConfig(o.data.readConfig());
        QVERIFY(QFile::copy(o.data.sealedPath(), data.sealedPath()));
    }
    Files files;
    // Held by pointer so that it can be destroyed in the middle of a check, while `files` and
    // `called` live on to the end of the test.
    auto session = std::make_unique<Session>(data.dataDir(), files);
    session->OpenSettings();
    QVERIFY(!session->OpenEntries());
    bool called = false;
    session->LogIn(QString::fromLatin1(Master), [&](const Opening &) { called = true; });
    // Shows that a derivation is still pending. Without this the test could pass with nothing left
    // to drop.
    QVERIFY(session->Checking());
    session.reset();
    // Long enough for the derivation to end and find nobody to tell.
    QTest::qWait(300);
    QVERIFY2(!called, "the answer of a session that went is dropped");
}

// An empty `text` marks a check that must succeed. Only then is `asks` compared, and `tone` counts
// only for the refusals, so its value in the last two rows has no effect.
void TestSession::sealingRefusals_data()
{
    QTest::addColumn<QByteArray>("master");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<Message::Tone>("tone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asks");
    QTest::newRow("the initial password, typed right")
        << QByteArray(LOCKBOX_INITIAL_PASSWORD) << QByteArray(LOCKBOX_INITIAL_PASSWORD)
        << Message::Tone::Notice << Session::InitialPasswordText << false;
    // The initial password is reported whatever was typed: "nope" gets the same notice as the
    // right text, not WrongPasswordText.
    QTest::newRow("the initial password, typed wrong")
        << QByteArray(LOCKBOX_INITIAL_PASSWORD) << QByteArray("nope") << Message::Tone::Notice
        << Session::InitialPasswordText << false;
    QTest::newRow("wrong") << Master << QByteArray("nope") << Message::Tone::Warning
                           << Session::WrongPasswordText << false;
    QTest::newRow("weak: asked") << QByteArray("abc") << QByteArray("abc") << Message::Tone::Warning
                                 << QString() << true;
    QTest::newRow("strong: nothing to ask")
        << Master << Master << Message::Tone::Warning << QString() << false;
}

void TestSession::sealingRefusals()
{
    QFETCH(QByteArray, master);
    QFETCH(QByteArray, typed);
    QFETCH(Message::Tone, tone);
    QFETCH(QString, text);
    QFETCH(bool, asks);
    Opened o(master);
    QCOMPARE(o.session->HoldsInitialPassword(), master == LOCKBOX_INITIAL_PASSWORD);
    const Outcome check = o.session->CheckSeal(typed);
    if (!text.isEmpty()) {
        QCOMPARE(check.result, Outcome::Result::Refused);
        QCOMPARE(check.messages, (QList<Message>{{tone, text}}));
    } else {
        QVERIFY2(check.Done(), qPrintable(check.messages.value(0).text));
        // A weak password is no refusal: "abc" gives Done together with a question, and the caller
        // has to put it to the user before sealing.
        QCOMPARE(!check.question.isEmpty(), asks);
    }
    QVERIFY2(!QFile::exists(o.data.sealedPath()), "checking writes nothing");
    QCOMPARE(o.data.readVault(), twoEntries());
}

// `said` is read in two ways: as the error message when the result is Refused, and as the question
// when it is Done. An empty one with Done means there is nothing to ask.
void TestSession::changingThePasswordInTheClear_data()
{
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("again");
    QTest::addColumn<Outcome::Result>("result");
    QTest::addColumn<QString>("said");
    QTest::newRow("old one wrong")
        << QStringLiteral("nope") << QStringLiteral("n3w-Pass") << QStringLiteral("n3w-Pass")
        << Outcome::Result::Refused << Session::OldPasswordWrongText;
    QTest::newRow("typed twice differently")
        << QString::fromLatin1(Master) << QStringLiteral("n3w-Pass") << QStringLiteral("n3w-Pasz")
        << Outcome::Result::Refused << Session::PasswordsDifferText;
    QTest::newRow("empty: asked") << QString::fromLatin1(Master) << QString() << QString()
                                  << Outcome::Result::Done << Session::EmptyPasswordQuestion;
    QTest::newRow("changed") << QString::fromLatin1(Master) << QStringLiteral("n3w-Pass")
                             << QStringLiteral("n3w-Pass") << Outcome::Result::Done << QString();
}

void TestSession::changingThePasswordInTheClear()
{
    QFETCH(QString, old);
    QFETCH(QString, typed);
    QFETCH(QString, again);
    QFETCH(Outcome::Result, result);
    QFETCH(QString, said);
    Opened o(Master);
    // Encode may have no value for text outside the code page. The rows hold only ASCII or empty
    // text, so it can be dereferenced here; a new row with other characters would need a check.
    const QByteArray stored = *cp936::Encode(typed);
    const Outcome check = o.session->CheckPasswordChange(old, typed, again, stored);
    QCOMPARE(check.result, result);
    if (result == Outcome::Result::Refused) {
        QCOMPARE(check.messages, (QList<Message>{{Message::Tone::Error, said}}));
        // A refusal must leave config.ini as it was, byte for byte.
        QCOMPARE(o.data.readConfig(), fixture::Config(0, Master));
        return;
    }
    QCOMPARE(check.question, said);
    // For the empty password this stands for the user having said yes: the check only returns the
    // question, and ChangePassword goes ahead without asking again.
    QVERIFY(o.session->ChangePassword(stored).Done());
    QCOMPARE(o.data.readConfig(), fixture::Config(0, stored));
    QVERIFY2(o.session->PasswordRight(stored), "the new password is the master password");
    // The first half exempts a row that would set the same password again, where the old one
    // rightly still matches.
    QVERIFY2(stored == Master || !o.session->PasswordRight(Master), "the old one is not");
}

void TestSession::appendingToAVaultReadForReading()
{
    // As lockbox-cli opens the notebook: config.ini and the vault read only,
    // the vault opened for writing only to append.
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Master));
    data.writeVault(twoEntries());
    Files files;
    Session session(data.dataDir(), files);
    session.ReadSettings();
    // LogInNow hands its answer back as the return value, so no callback or event loop is needed,
    // and it takes the password as bytes.
    QVERIFY(session.LogInNow(Master).Opened());
    session.ReadEntries();
    QVERIFY(!files.vault.IsWritable());
    // The braces zero every field, so the record's bytes are fully known when they are compared
    // with the end of the file below.
    TLockboxRecord added{};
    added.Website.Assign("site-c");
    session.AppendRows(std::span<const TLockboxRecord>(&added, 1));
    // The rows in memory must show the new entry without the vault being read again; the next
    // check looks at the file itself.
    QCOMPARE(websites(session), (QByteArrayList{"site-a", "site-b", "site-c"}));
    QCOMPARE(data.readVault(),
             twoEntries() + QByteArray(reinterpret_cast<const char *>(&added), sizeof added));
}

// An empty `sealedUnder` means a copy in the clear, and an empty `askedFor` means the user gave no
// password. Where the copy does not open, status is 1 and no entries come back.
void TestSession::readingACopy_data()
{
    QTest::addColumn<QByteArray>("sealedUnder");
    QTest::addColumn<QByteArray>("askedFor");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("entries");
    QTest::newRow("in the clear") << QByteArray() << QByteArray() << 0 << 2;
    QTest::newRow("sealed under the notebook's password") << Master << QByteArray() << 0 << 2;
    QTest::newRow("sealed under another: typed right")
        << QByteArray("0ther-Master") << QByteArray("0ther-Master") << 0 << 2;
    QTest::newRow("sealed under another: typed wrong")
        << QByteArray("0ther-Master") << QByteArray("nope") << 1 << 0;
    QTest::newRow("sealed under another: none typed")
        << QByteArray("0ther-Master") << QByteArray() << 1 << 0;
}

void TestSession::readingACopy()
{
    QFETCH(QByteArray, sealedUnder);
    QFETCH(QByteArray, askedFor);
    QFETCH(int, status);
    QFETCH(int, entries);
    Opened o(sealedUnder.isEmpty() ? Master : sealedUnder);
    QString copyPath = o.data.vaultPath();
    if (!sealedUnder.isEmpty()) {
        QVERIFY(o.session->Seal(sealedUnder).Done());
        copyPath = o.data.sealedPath();
    }
    int asked = 0;
    // Master stands for the open notebook's own password. The function passed in is called only
    // when that one does not open the copy.
    const Session::Copy copy =
        Session::ReadCopy(copyPath, Master, [&]() -> std::optional<QByteArray> {
            ++asked;
            // Returning nullopt says that nothing was typed, which is not the same as typing an
            // empty password.
            if (askedFor.isEmpty())
                return std::nullopt;
            return askedFor;
        });
    QCOMPARE(int(copy.status), status);
    QCOMPARE(qsizetype(copy.records.size()), qsizetype(entries));
    // Also pins down that there is no second try: after the wrong "nope" the count is still 1. A
    // copy in the clear or sealed under Master must not ask at all, so there it is 0.
    QCOMPARE(asked, sealedUnder.isEmpty() || sealedUnder == Master ? 0 : 1);
}

// Runs on a QCoreApplication without a display, which still supplies the event loop that the
// sealed logins need for their answers.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
