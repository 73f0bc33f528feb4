// One table of CSV files as each program writes them (column layouts from
// their documentation), imported by the built lockbox-cli into a notebook
// that holds one entry; the vault's bytes afterwards are the verdict.
#include "CliKit.h"

#include <QStringEncoder>
#include <QTest>

using fixture::Entry;
using fixture::Gbk;

namespace
{
// The vault's content before each import. Its name is stored in code page 936, not UTF-8, so the
// expected vaults can be built by joining encoded entries: Old alone means nothing was written,
// Old + Entry(...) means one entry was appended after it.
const QByteArray Old = Entry(Gbk("旧条目"), "https://old.example", "old", "oldpw", "");

// Keeps the literal's bytes unconverted, so a row can carry a byte-order mark or a stray byte such
// as \xE9. The wrapper is needed: a bare string literal streamed into a test row becomes a
// QString, which does not fit the QByteArray column. It stops at the first NUL, so UTF-16 samples
// go through Utf16() instead.
QByteArray U(const char *utf8)
{
    return QByteArray(utf8);
}

// The text as Windows Notepad's "Unicode" and "Unicode big endian" save it,
// with or without the byte-order mark.
QByteArray Utf16(const char *utf8, QStringConverter::Encoding encoding, bool mark)
{
    // The encoding argument decides the width and byte order, so one row also passes Utf32LE. With
    // the Default flag no mark is written.
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom
                                          : QStringConverter::Flag::Default);
    // encode() returns a lazy object that refers to the encoder; converting it to the returned
    // QByteArray does the work while the encoder still exists.
    return encoder.encode(QString::fromUtf8(utf8));
}
} // namespace

// One table and one body: Qt Test pairs import_data() with import() by the name and its _data
// suffix, and runs the body once per row. A new case therefore needs only a new row.
class TestSamples : public QObject
{
    Q_OBJECT
private slots:
    void import_data();
    void import();
};

// Each row streams its values in the order of the columns below. Every row with exit code 1
// expects the vault to be Old alone: an import is refused as a whole, even when earlier rows of
// the file were good.
void TestSamples::import_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    // The whole vault, Old included, so order and untouched bytes are checked as well as the new
    // entries.
    QTest::addColumn<QByteArray>("vault"); // after the import
    // Any substring of standard output and standard error joined, so a row need not say which of
    // the two carries it.
    QTest::addColumn<QString>("told");     // in what it printed

    const QStringList none;
    const QStringList cut{QStringLiteral("--cut")};

    // Line breaks are treated by position: CRLF between rows ends a row, CRLF inside the quoted
    // note stays in the remark. The doubled quote collapses, so "p,w""d" is stored as p,w"d.
    QTest::newRow("chrome: Chinese, quotes, commas, newlines, CRLF")
        << U("name,url,username,password,note\r\n"
             "网易邮箱,https://mail.163.com/,张三,\"p,w\"\"d\",\"多行\r\n备注\"\r\n"
             "GitHub,https://github.com/login,octo,s3cret,\r\n")
        << none << 0
        << Old +
               Entry(Gbk("网易邮箱"), "https://mail.163.com/", Gbk("张三"), "p,w\"d",
                     Gbk("多行\r\n备注")) +
               Entry("GitHub", "https://github.com/login", "octo", "s3cret", "")
        << "added 2, duplicates 0, skipped 0, cut 0";

    QTest::newRow("edge: no note column; no name, so the host")
        << U("name,url,username,password\n"
             ",https://login.live.com/oauth,李四,pw1\n")
        << none << 0
        << Old + Entry("login.live.com", "https://login.live.com/oauth", Gbk("李四"), "pw1", "")
        << "added 1,";

    // The mark must be dropped before the header is matched, or the first column would not read as
    // url. This layout has no title column, so the host serves as website.
    QTest::newRow("firefox: byte-order mark, every field quoted, no title")
        << U("\xEF\xBB\xBF\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\","
             "\"guid\",\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
             "\"https://www.taobao.com\",\"王五\",\"密码一\",\"\",\"https://www.taobao.com\","
             "\"{0b7e3c52}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\n")
        << none << 0
        << Old + Entry("www.taobao.com", "https://www.taobao.com", Gbk("王五"), Gbk("密码一"), "")
        << "added 1,";

    // Columns are matched by header, not position: here the address comes after the password.
    // Group, TOTP and the other extra columns leave no trace in the entry.
    QTest::newRow("keepassxc: group path, notes with a comma, further columns")
        << U("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
             "\"Last Modified\",\"Created\"\n"
             "\"Root/网购\",\"京东\",\"zhao\",\"a\"\"b\",\"https://www.jd.com\",\"备注, "
             "逗号\",\"\","
             "\"0\",\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n")
        << none << 0
        << Old + Entry(Gbk("京东"), "https://www.jd.com", "zhao", "a\"b", Gbk("备注, 逗号"))
        << "added 1,";

    QTest::newRow("bitwarden: a login, and a secure note skipped")
        << U("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
             "login_password,login_totp\n"
             "社交,1,login,微博,\"第一行\n第二行\",,0,https://weibo.com,qian,weibo-pw,\n"
             ",,note,Wi-Fi,家里的密码,,0,,,,\n")
        << none << 0
        << Old + Entry(Gbk("微博"), "https://weibo.com", "qian", "weibo-pw", Gbk("第一行\n第二行"))
        << "line 4: not a login (type \"note\"), skipped";

    QTest::newRow("bitwarden: several addresses do not fit")
        << U("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
             "login_password,login_totp\n"
             ",,login,QQ,,,0,\"https://qq.com,https://mail.qq.com\",10001,qqpw,\n")
        << none << 1 << Old << "line 2: address: only one is kept, 1 more addresses";

    // The same bytes as the row above; only the option differs. The dropped address counts as one
    // cut.
    QTest::newRow("bitwarden: several addresses, --cut keeps the first")
        << U("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
             "login_password,login_totp\n"
             ",,login,QQ,,,0,\"https://qq.com,https://mail.qq.com\",10001,qqpw,\n")
        << cut << 0 << Old + Entry("QQ", "https://qq.com", "10001", "qqpw", "")
        << "added 1, duplicates 0, skipped 0, cut 1";

    // Unlike the browser layout above, an empty website here is not filled from the host, so an
    // entry without one comes back unchanged.
    QTest::newRow("lockbox: its own layout keeps an empty website")
        << U("网站,网址,用户名,密码,备注\n"
             ",https://example.com,u,p,\n")
        << none << 0 << Old + Entry("", "https://example.com", "u", "p", "") << "added 1,";

    // No header at all is an error, while the next row's header without entries is a valid file
    // that adds nothing.
    QTest::newRow("empty file") << QByteArray() << none << 1 << Old << "the file is empty";
    QTest::newRow("header only") << U("name,url,username,password,note\r\n") << none << 0 << Old
                                 << "added 0, duplicates 0, skipped 0, cut 0";
    QTest::newRow("unknown format")
        << U("title,login,secret\nmail,me,pw\n") << none << 1 << Old << "unknown format";
    QTest::newRow("a row with too few fields stops the import")
        << U("name,url,username,password,note\n"
             "GitHub,https://github.com,octo,s3cret,\n"
             "Gitee,https://gitee.com,octo\n")
        << none << 1 << Old << "line 3: 3 fields where the header row has 5";
    QTest::newRow("wrong quoting") << U("name,url,username,password\n"
                                        "ab\"c,https://a.com,u,p\n")
                                   << none << 1 << Old << "line 2: wrong quoting";
    // Shared ending of the messages for every encoding refusal. + binds tighter than <<, so it
    // joins the text before the row receives it.
    const QString mustBeUtf8 = QStringLiteral("; the file must be UTF-8: save it as UTF-8");
    // The header is plain ASCII and reads the same in both encodings, so the first bad line is 2.
    // In the next row the header itself is in code page 936, and the encoding is named rather than
    // an unknown format.
    QTest::newRow("not UTF-8: one row in code page 936")
        << U("name,url,username,password\n") + Gbk("网站") + U(",https://a.com,u,p\n") << none << 1
        << Old << "line 2: not UTF-8 text" + mustBeUtf8;
    QTest::newRow("not UTF-8: the lockbox layout saved in code page 936")
        << Gbk("网站,网址,用户名,密码,备注\r\n百度,https://www.baidu.com,u,p,\r\n") << none << 1
        << Old << "line 1: not UTF-8 text" + mustBeUtf8;
    // \xE9 would open a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
    QTest::newRow("not UTF-8: keepassxc notes in Latin-1")
        << U("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\n"
             "\"Root\",\"Caf\xE9\",\"u\",\"p\",\"https://cafe.example\",\"\"\n")
        << none << 1 << Old << "line 2: not UTF-8 text" + mustBeUtf8;
    // A good file when saved as UTF-8, so the encoding alone causes the refusals below.
    const char *chromeFile = "name,url,username,password,note\r\n"
                             "GitHub,https://github.com/login,octo,s3cret,\r\n";
    QTest::newRow("not UTF-8: UTF-16 little endian with a byte-order mark")
        << Utf16(chromeFile, QStringConverter::Utf16LE, true) << none << 1 << Old
        << "the file is UTF-16 text (it begins with a UTF-16 byte-order mark)" + mustBeUtf8;
    QTest::newRow("not UTF-8: UTF-16 big endian with a byte-order mark")
        << Utf16(chromeFile, QStringConverter::Utf16BE, true) << none << 1 << Old
        << "the file is UTF-16 text (it begins with a UTF-16 byte-order mark)" + mustBeUtf8;
    // Without a mark only the zero bytes give it away: "n" becomes 6E 00. NUL is valid UTF-8, so a
    // check for malformed sequences alone would miss it.
    QTest::newRow("not UTF-8: UTF-16 without a byte-order mark")
        << Utf16(chromeFile, QStringConverter::Utf16LE, false) << none << 1 << Old
        << "line 1: it holds NUL bytes, as UTF-16 text does" + mustBeUtf8;
    // The UTF-32 little endian mark, FF FE 00 00, begins with the UTF-16 one, FF FE. The longer
    // mark has to be tried first, or this file would be called UTF-16.
    QTest::newRow("not UTF-8: UTF-32 with a byte-order mark")
        << Utf16(chromeFile, QStringConverter::Utf32LE, true) << none << 1 << Old
        << "the file is UTF-32 text (it begins with a UTF-32 byte-order mark)" + mustBeUtf8;

    const QByteArray longRows = U("name,url,username,password,note\n"
                                  "GitHub,https://github.com,octo,s3cret,\n"
                                  "中华人民共和国国家图书馆,"
                                  "https://www.nlc.cn/web/index.shtml?from=search&q=abcdefghij,"
                                  "读者,pw,一二三四五六七八九十一二三四五六七八九十一二三四五六\n");
    QTest::newRow("too long: nothing written")
        << longRows << none << 1 << Old << "line 3: website: 24 bytes, more than 20";
    // The website keeps 10 characters, exactly 20 bytes, and the remark 25, or 50 bytes. The
    // address is not cut at a length but reduced to scheme and host, as a part of a path or query
    // would lead nowhere useful.
    QTest::newRow("too long, --cut: cut at a character, the address to scheme and host")
        << longRows << cut << 0
        << Old + Entry("GitHub", "https://github.com", "octo", "s3cret", "") +
               Entry(Gbk("中华人民共和国国家图"), "https://www.nlc.cn", Gbk("读者"), "pw",
                     Gbk("一二三四五六七八九十一二三四五六七八九十一二三四五"))
        << "line 3: address cut: \"https://www.nlc.cn/web/index.shtml?from=search&q=abcdefghij\" "
           "-> \"https://www.nlc.cn\"";

    // The last password has 21 digits, one byte over the limit of 20.
    const QByteArray longPassword = U("name,url,username,password\n"
                                      "GitHub,https://github.com,octo,s3cret\n"
                                      "Bank,https://bank.example,me,123456789012345678901\n");
    QTest::newRow("password too long: nothing written")
        << longPassword << none << 1 << Old << "line 3: password: 21 bytes, more than 20";
    // A shortened password would be a wrong one, so the row counts as skipped, not cut, and the
    // other row is still added with exit code 0.
    QTest::newRow("password too long, --cut: the row is skipped, never cut")
        << longPassword << cut << 0
        << Old + Entry("GitHub", "https://github.com", "octo", "s3cret", "")
        << "added 1, duplicates 0, skipped 1, cut 0";

    QTest::newRow("a character code page 936 cannot store")
        << U("name,url,username,password,note\n"
             "Mail,https://mail.example,me,pw,心情 😀\n")
        << none << 1 << Old << "line 2: remark: holds \"😀\", which code page 936 cannot store";

    // The file holds the name in UTF-8 and the vault in code page 936, so the two match only when
    // compared in the same encoding.
    QTest::newRow("duplicate of an entry in the vault")
        << U("name,url,username,password,note\n"
             "旧条目,https://old.example,old,oldpw,\n"
             "GitHub,https://github.com,octo,s3cret,\n")
        << none << 0 << Old + Entry("GitHub", "https://github.com", "octo", "s3cret", "")
        << "added 1, duplicates 1, skipped 0, cut 0";
    // Only a row identical in all five fields is a duplicate: another address
    // or remark is another entry, and a restore must bring it back.
    QTest::newRow("same website, user name and password, other address and remark: added")
        << U("name,url,username,password,note\n"
             "旧条目,https://another.example,old,oldpw,other remark\n")
        << none << 0
        << Old + Entry(Gbk("旧条目"), "https://another.example", "old", "oldpw", "other remark")
        << "added 1, duplicates 0, skipped 0, cut 0";

    // Identical entries of one file are all entries: a notebook may hold
    // an entry twice, and its export must come back whole.
    QTest::newRow("the same row twice in one file: both added")
        << U("name,url,username,password,note\r\n"
             "GitHub,https://github.com/login,octo,s3cret,\r\n"
             "Gitee,https://gitee.com,octo,s3cret,\r\n"
             "GitHub,https://github.com/login,octo,s3cret,\r\n")
        << none << 0
        << Old + Entry("GitHub", "https://github.com/login", "octo", "s3cret", "") +
               Entry("Gitee", "https://gitee.com", "octo", "s3cret", "") +
               Entry("GitHub", "https://github.com/login", "octo", "s3cret", "")
        << "added 3, duplicates 0, skipped 0, cut 0";
    // Copy for copy: the vault's one copy matches one row, the other comes in.
    QTest::newRow("an entry of the vault twice in the file: one more copy added")
        << U("name,url,username,password,note\n"
             "旧条目,https://old.example,old,oldpw,\n"
             "旧条目,https://old.example,old,oldpw,\n")
        << none << 0 << Old + Old
        << "line 2: duplicate of an entry in the vault (all five fields the same), skipped\n"
           "added 1, duplicates 1, skipped 0, cut 0";
    // The rows differ only in form origin and guid, which an entry does not store. What is left is
    // identical, and both copies are kept.
    QTest::newRow("firefox: one login saved for two form origins is added twice")
        << U("\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\","
             "\"guid\",\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
             "\"https://www.taobao.com\",\"wang\",\"pw\",\"\",\"https://www.taobao.com\","
             "\"{1}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\n"
             "\"https://www.taobao.com\",\"wang\",\"pw\",\"\",\"https://login.taobao.com\","
             "\"{2}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\n")
        << none << 0
        << Old + Entry("www.taobao.com", "https://www.taobao.com", "wang", "pw", "") +
               Entry("www.taobao.com", "https://www.taobao.com", "wang", "pw", "")
        << "added 2, duplicates 0, skipped 0, cut 0";
    // The counts are those a real import would give, while the vault stays as it was.
    QTest::newRow("the same row twice, dry run: both counted, nothing written")
        << U("name,url,username,password\n"
             "GitHub,https://github.com,octo,s3cret\n"
             "GitHub,https://github.com,octo,s3cret\n")
        << QStringList{QStringLiteral("--dry-run")} << 0 << Old
        << "Dry run, nothing written: added 2, duplicates 0, skipped 0, cut 0";
    // The tripled quotes leave one pair inside the field after CSV parsing. That inner pair marks
    // the comma as part of the address, where the unquoted comma in the earlier rows separates two
    // addresses; the pair itself is not stored.
    QTest::newRow("bitwarden: a quoted address keeps its comma")
        << U("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
             "login_password,login_totp\n"
             ",,login,Search,,,0,\"\"\"https://s.example/?q=a,b\"\"\",me,pw,\n")
        << none << 0 << Old + Entry("Search", "https://s.example/?q=a,b", "me", "pw", "")
        << "added 1, duplicates 0, skipped 0, cut 0";

    QTest::newRow("dry run writes nothing") << U("name,url,username,password\n"
                                                 "GitHub,https://github.com,octo,s3cret\n")
                                            << QStringList{QStringLiteral("--dry-run")} << 0 << Old
                                            << "line 2: add \"GitHub\" \"octo\"";
}

// Runs one row in a data folder of its own, so no row sees what another imported.
void TestSamples::import()
{
    // Names and types here must match the columns declared in import_data(), or the row fails when
    // fetched.
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, vault);
    QFETCH(QString, told);

    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Old);
    // The sample lies in the base folder, beside the data folder rather than in it.
    const QString file = data.base() + QStringLiteral("/sample.csv");
    clikit::WriteFile(file, csv);

    const clikit::Result r =
        clikit::Run(data, QStringList{QStringLiteral("import"), file} + options);
    // Checked first, with the run's description as the message: a failed check ends the row, and
    // the description tells more than a difference in vault bytes.
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.Describe()));
    QVERIFY2((r.out + r.err).contains(told), qPrintable(r.Describe()));
    // Compared after refusals and dry runs too, which is what proves that nothing was written.
    QCOMPARE(data.readVault(), vault);
}

// Starts a QCoreApplication only, so the suite needs no display.
QTEST_GUILESS_MAIN(TestSamples)
#include "tst_samples.moc"
