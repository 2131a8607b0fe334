/*
 * Runs the settings file, the sealed passwords and the choice of the settings folder against real
 * files, and compares bytes, modes, owners and folder listings as well as the values read back. A
 * slot ending in _data fills a table, and the slot of the same name then runs once per row and
 * fetches its columns by name. Tests about two programs saving at once start the settings_writer
 * helper through startWriter, which waits for the helper's first line before the test goes on. The
 * key folder m_keys is shared by tests that seal with a good key; tests that create or spoil a key
 * make a folder of their own. Rows that need root, or need a user other than root, skip
 * themselves.
 */
#include "platform/errors.h"
#include "platform/profile/ini_file.h"
#include "platform/secret/secret_store.h"
#include "services/dashboard_session.h"
#include "services/settings_at_start.h"
#include "services/settings_file.h"
#include "services/settings_location.h"
#include "services/transfer_settings.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The fixture spells the second of these sections "[ EVO ]", so asking for it by this name also
// exercises case and blanks in section names.
const QString nex = QStringLiteral("nex");
const QString evo = QStringLiteral("evo");
// Handed to readString as the default. No value in the fixture equals it, so getting it back
// proves the key was not found, while an empty string means it was found with nothing after the
// "=".
const QString fallback = QStringLiteral("<default>");

// As a file edited by hand and then by the Windows profile functions may look. The last line has
// no line end. Lines are joined with the line end under test.
const QList<QByteArray> fixtureLines = {
    "; settings of Quorvane Remote 2",
    "orphan=outside any section",
    "[nex]",
    "xboxip=192.168.0.5",
    "  XBOXUSER = xbox  ",
    "\txboxpass\t=  \"quoted pass\"  ",
    "xboxxml='/c/'",
    "compsip=\"mismatched'",
    "novalue",
    "#xboxip=hash is no comment to Windows",
    ";xboxuser=commented out",
    "xboxip=second one",
    "=no name",
    "",
    "[ EVO ]",
    "xboxip=10.0.0.2",
    "xboxini=",
    "xboxpass=\"\"",
    "xboxuser=\"",
    ";compsip=commented out",
    "[nex]",
    "extra=in the second nex section",
    "[Theme]",
    "CurrTheme = WinXP",
};

// mixed: CR LF and LF take turns.
QByteArray fixture(const QByteArray& style)
{
    QByteArray data;
    for (qsizetype i = 0; i < fixtureLines.size(); ++i) {
        data += fixtureLines[i];
        if (i + 1 < fixtureLines.size())
            data += style != "mixed" ? style : i % 2 ? QByteArray("\n") : QByteArray("\r\n");
    }
    return data;
}

// Changes the first occurrence only. The text must be there: a row whose search text no longer
// matches the fixture stops at the assertion instead of expecting an unchanged file.
QByteArray replaced(QByteArray data, const QByteArray& from, const QByteArray& to)
{
    const qsizetype at = data.indexOf(from);
    Q_ASSERT(at >= 0);
    return data.replace(at, from.size(), to);
}

// Turns a refused write into a value the tests can compare: the error's text, or nullopt when the
// write went through. Only FileError is caught; another exception type leaves through the test.
std::optional<QString> writeError(IniFile& file, const QString& section, const QString& key, const QString& value)
{
    try {
        file.writeString(section, key, value);
    } catch (const FileError& error) {
        return error.text();
    }
    return std::nullopt;
}

// Permission bits of what the path leads to, symbolic links followed. A path that cannot be looked
// up gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so the result
    // compares directly with an octal literal such as 0600.
    return static_cast<int>(st.st_mode & 07777);
}

// Hidden and System make the list complete: dot files, FIFOs and dangling links show up too. A
// lock or temporary file left behind by a save would appear here whatever its name. The names come
// sorted, so tests compare against a fixed list.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Uses lstat, so a symbolic link is described itself and not its target. unsafeKeyIsRefused relies
// on that to see that the link in the key's place was left alone.
struct stat statOf(const QString& path)
{
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Sets access and modification time alike. The status change time cannot be set this way: the
// kernel moves it to now, so a file whose old time was put back still differs in that one field.
bool setModificationTime(const QString& path, const timespec& when)
{
    const timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// chown takes a bare number, so the fallback works even on a system with no such account. What
// counts for the tests is that the owner is not the user running them.
uid_t nobodyUid()
{
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// Another running copy of the program, writing to or locking the settings file.
std::unique_ptr<QProcess> startWriter(const QStringList& arguments, const QByteArray& says)
{
    // The helper is owned by the caller through the returned pointer; destroying a QProcess that
    // still runs kills it, so the early returns leave no helper behind. Null means it did not
    // start, stayed silent for 30 seconds or said something else first.
    auto process = std::make_unique<QProcess>();
    // The helper's error output goes straight to the test's own, which keeps it out of the line
    // read below and still shows why a helper failed.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QString::fromUtf8(QR_SETTINGS_WRITER), arguments);
    if (!process->waitForStarted(30000))
        return nullptr;
    // Output may arrive in pieces, so this loops until a whole line is there. There is no running
    // event loop; waitForReadyRead does the reading itself.
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(30000))
            return nullptr;
    }
    if (process->readLine().trimmed() != says)
        return nullptr;
    return process;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is no test
// itself but is called before its namesake. Each test makes its own temporary folder for the files
// it writes, so apart from m_keys nothing is carried from one row to the next.
class TestSettingsFile : public QObject
{
    Q_OBJECT

    enum Refusal { FolderIsAFile, FileIsAFolder, DiskFull, ReadOnlyFile, ReadOnlyFolder };

private slots:
    void initTestCase();

    void readsWindowsFile_data();
    void readsWindowsFile();
    void missingFileReadsDefault();
    void charset_data();
    void charset();
    void longValueIsCut_data();
    void longValueIsCut();

    void writeInPlace_data();
    void writeInPlace();
    void newFileInOrderOfWrites();
    void writeSectionAtOnce_data();
    void writeSectionAtOnce();
    void sectionsAndKeysListed();
    void writeKeepsModeAndOwner_data();
    void writeKeepsModeAndOwner();
    void refusedWrite_data();
    void refusedWrite();
    void refusedCreate_data();
    void refusedCreate();
    void copiesSavingAtOnceKeepEveryKey_data();
    void copiesSavingAtOnceKeepEveryKey();
    void lockOfAnotherCopy_data();
    void lockOfAnotherCopy();
    void readSeesEveryChange_data();
    void readSeesEveryChange();
    void ftpTimeoutAtStart_data();
    void ftpTimeoutAtStart();
    void transferSettingsAtStart_data();
    void transferSettingsAtStart();

    void settingsLocation_data();
    void settingsLocation();

    void sealRoundTrip_data();
    void sealRoundTrip();
    void emptyPasswordStaysEmpty();
    void unsealedValueIsThePassword_data();
    void unsealedValueIsThePassword();
    void keyFileCreatedOnceAndPrivate();
    void damagedKeyIsNeverReplaced_data();
    void damagedKeyIsNeverReplaced();
    void unsafeKeyIsRefused_data();
    void unsafeKeyIsRefused();

private:
    // Lives as long as the test object. That matters to unsealedValueIsThePassword: its table is
    // sealed with the key in this folder and its rows are opened later with the same key.
    QTemporaryDir m_keys;
};

// Runs once before the tests; when it fails, Qt Test runs none of them.
void TestSettingsFile::initTestCase()
{
    QVERIFY(m_keys.isValid());
    // A file size limit must fail the write, not end the test program.
    std::signal(SIGXFSZ, SIG_IGN);
}

// 18 cases in 3 line end styles make 54 rows. The expected value does not depend on the style, so
// a reader that left a CR in a value, or split only at CR LF, fails under one label and passes
// under another.
void TestSettingsFile::readsWindowsFile_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    struct Case
    {
        const char* name;
        const char* section;
        const char* key;
        QString expected;
    };
    // The rules these rows hold: the first match wins, names ignore case and surrounding blanks,
    // and a value loses its outer blanks first and then one pair of equal quotes. So a tab, two
    // blanks and "quoted pass" in quotes give the bare words, while a lone quote has no partner
    // and stays. Only a line that starts with ";" is a comment.
    const QList<Case> cases = {
        {"first of two equal keys", "nex", "xboxip", "192.168.0.5"},
        {"blanks and case around key", "nex", "xboxuser", "xbox"},
        {"case of asked names", "NEX", "XboxUser", "xbox"},
        {"tabs, blanks and double quotes", "nex", "xboxpass", "quoted pass"},
        {"single quotes", "nex", "xboxxml", "/c/"},
        {"quotes that do not match stay", "nex", "compsip", "\"mismatched'"},
        {"line without =", "nex", "novalue", fallback},
        {"# is an ordinary key name", "nex", "#xboxip", "hash is no comment to Windows"},
        {"; comment line", "evo", "compsip", fallback},
        {"key before any section", "nex", "orphan", fallback},
        {"blanks inside brackets", "evo", "xboxip", "10.0.0.2"},
        {"empty value is not the default", "evo", "xboxini", ""},
        {"empty quotes", "evo", "xboxpass", ""},
        {"lone quote stays", "evo", "xboxuser", "\""},
        {"second section of a name is not read", "nex", "extra", fallback},
        {"last line without line end", "theme", "currtheme", "WinXP"},
        {"missing section", "message", "showmessage", fallback},
        {"missing key", "evo", "xboxxml", fallback},
    };
    // Every style gets the same cases; the label goes in front of the case name because row names
    // should differ within one table.
    for (const QByteArray& style : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("mixed")}) {
        const QByteArray label = style == "\r\n" ? "CR LF" : style == "\n" ? "LF" : "mixed";
        for (const Case& c : cases) {
            QTest::addRow("%s: %s", label.constData(), c.name)
                << fixture(style) << QString::fromLatin1(c.section) << QString::fromLatin1(c.key) << c.expected;
        }
    }
}

void TestSettingsFile::readsWindowsFile()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(writeFile(path, data));
    QCOMPARE(IniFile(path).readString(section, key, fallback), expected);
    // Reading must leave the file byte for byte as it was, odd spacing and mixed line ends
    // included.
    QCOMPARE(readFile(path), data);
}

// A missing file is no error: readString gives the default it was handed, or an empty string
// without one. Asking must not create the file either.
void TestSettingsFile::missingFileReadsDefault()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QCOMPARE(IniFile(path).readString(nex, "xboxip", fallback), fallback);
    QCOMPARE(IniFile(path).readString(nex, "xboxip"), QString());
    QVERIFY(!QFile::exists(path));
}

// The same text is stored in two encodings: é is C3 A9 in UTF-8 and E9 in Windows-1252, € is E2 82
// AC and 80. Both must read as the same string.
void TestSettingsFile::charset_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ASCII") << QByteArray("[nex]\r\nxboxuser=admin\r\n") << "admin";
    QTest::newRow("UTF-8") << QByteArray("[nex]\r\nxboxuser=caf\xC3\xA9 \xE2\x82\xAC\r\n") << u"café €"_s;
    QTest::newRow("Windows-1252") << QByteArray("[nex]\r\nxboxuser=caf\xE9 \x80\r\n") << u"café €"_s;
    // 93 and 94 are curly quotes in Windows-1252 but control codes in Latin-1, so this row tells
    // the two apart. Curly quotes are also part of the value and are not stripped as straight ones
    // are.
    QTest::newRow("Windows-1252 quotes") << QByteArray("[nex]\r\nxboxuser=\x93hi\x94\r\n") << u"\u201Chi\u201D"_s;
    // The asked value holds EF followed by a plain "v", which is not valid UTF-8, while the line
    // before it is. Valid UTF-8 elsewhere in the file must not settle how this value is decoded.
    QTest::newRow("UTF-8 and 1252 in one file")
        << QByteArray("[nex]\r\nxboxip=caf\xC3\xA9\r\nxboxuser=na\xEFve\r\n") << u"na\u00EFve"_s;
    // If the mark were taken as part of the first line, "[nex]" would not be recognised and the
    // read would give the default.
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF[nex]\r\nxboxuser=admin\r\n") << "admin";
}

void TestSettingsFile::charset()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(writeFile(path, data));
    QCOMPARE(IniFile(path).readString(nex, "xboxuser", fallback), expected);
}

// A value is read up to 2047 characters. 2046 and 2047 come back whole; 2048 and 5000 come back as
// 2047.
void TestSettingsFile::longValueIsCut_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");

    for (int length : {2046, 2047, 2048, 5000}) {
        const QByteArray value(length, 'x');
        QTest::addRow("%d characters", length) << value << QString(qMin(length, 2047), QLatin1Char('x'));
    }
    // Quotes come off before the cut. The other way round the cut would drop the closing quote,
    // and the result would be the opening quote and 2046 letters instead of 2047 letters.
    QTest::newRow("2048 characters in quotes")
        << QByteArray('"' + QByteArray(2048, 'q') + '"') << QString(2047, QLatin1Char('q'));
    // The limit counts characters and not bytes: 2100 accents take 4200 bytes, and cutting at 2047
    // bytes would leave only 1023 whole ones.
    QByteArray accents;
    for (int i = 0; i < 2100; ++i)
        accents += "\xC3\xA9";
    QTest::newRow("2100 two-byte characters") << accents << QString(2047, QChar(0xE9));
}

void TestSettingsFile::longValueIsCut()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(writeFile(path, "[nex]\r\nxboxxml=" + stored + "\r\nxboxip=1\r\n"));
    IniFile file(path);
    QCOMPARE(file.readString(nex, "xboxxml"), expected);
    // The key after the long one is still found, so the cut shortens only the value and does not
    // end the reading of the file.
    QCOMPARE(file.readString(nex, "xboxip"), "1");
}

// Each row gives the whole file before and after one write. Most of the expected files come from
// replaced() on the same fixture, so every line other than the written one has to survive
// unchanged, comments, duplicates and broken lines included.
void TestSettingsFile::writeInPlace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("readBack");

    const QByteArray crlf = fixture("\r\n");
    const QByteArray lf = fixture("\n");
    const QByteArray mixed = fixture("mixed");

    // What stands left of the value stays: the name as spelled, the "=" and the blanks around it.
    // From the value to the line end all is replaced, so old quotes and trailing blanks go. A
    // missing key is put after the last key line of the section's first occurrence, the one that
    // is read, and so before blank lines or comments that close the section. A missing section
    // goes to the end of the file, after a line end if the last line has none.
    struct Case
    {
        const char* name;
        QByteArray before;
        QString section;
        QString key;
        QString value;
        // Added lines follow the file: LF in an LF file, CR LF in a CR LF file and in an empty
        // one. New text is written as UTF-8, yet Windows-1252 bytes on other lines are not
        // converted.
        QByteArray after;
        // Differs from the value written in one row: CR and LF each become a blank, so "x", CR,
        // LF, "xboxip=evil" reads back with two blanks in the middle and stays one line.
        QString readBack;
    };
    // clang-format off
    const QList<Case> cases = {
        {"replace a value", crlf, nex, "xboxip", "10.1.1.1",
         replaced(crlf, "xboxip=192.168.0.5", "xboxip=10.1.1.1"), "10.1.1.1"},
        {"name's case and blanks kept", crlf, "NEX", "XboxUser", "newuser",
         replaced(crlf, "  XBOXUSER = xbox  ", "  XBOXUSER = newuser"), "newuser"},
        {"quoted value written plain", crlf, nex, "xboxpass", "p w",
         replaced(crlf, "\txboxpass\t=  \"quoted pass\"  ", "\txboxpass\t=  p w"), "p w"},
        {"empty value filled", crlf, evo, "xboxini", "/e/",
         replaced(crlf, "xboxini=\r\n", "xboxini=/e/\r\n"), "/e/"},
        {"value emptied", crlf, nex, "xboxip", "",
         replaced(crlf, "xboxip=192.168.0.5", "xboxip="), ""},
        {"LF file", lf, nex, "xboxip", "10.1.1.1",
         replaced(lf, "xboxip=192.168.0.5\n", "xboxip=10.1.1.1\n"), "10.1.1.1"},
        {"mixed file, each line keeps its end", mixed, evo, "xboxip", "1",
         replaced(mixed, "xboxip=10.0.0.2", "xboxip=1"), "1"},
        {"new key after the first section's last key", crlf, nex, "xboxini", "/c/",
         replaced(crlf, "=no name\r\n", "=no name\r\nxboxini=/c/\r\n"), "/c/"},
        {"new key before a trailing comment", crlf, evo, "compsip", "1.2.3.4",
         replaced(crlf, "xboxuser=\"\r\n", "xboxuser=\"\r\ncompsip=1.2.3.4\r\n"), "1.2.3.4"},
        {"new key after a last line without line end", crlf, "theme", "showmessage", "Yes",
         crlf + "\r\nshowmessage=Yes\r\n", "Yes"},
        {"new section after a last line without line end", crlf, "message", "showmessage", "No",
         crlf + "\r\n[message]\r\nshowmessage=No\r\n", "No"},
        {"new section in an LF file", "[nex]\nxboxip=1\n", evo, "xboxip", "2",
         "[nex]\nxboxip=1\n[evo]\nxboxip=2\n", "2"},
        {"new key in a section without keys", "[nex]\r\n[evo]\r\nxboxip=1\r\n", nex, "xboxuser", "u",
         "[nex]\r\nxboxuser=u\r\n[evo]\r\nxboxip=1\r\n", "u"},
        {"key before any section untouched", "orphan=1\r\n", nex, "orphan", "2",
         "orphan=1\r\n[nex]\r\norphan=2\r\n", "2"},
        {"empty file", "", nex, "xboxip", "1",
         "[nex]\r\nxboxip=1\r\n", "1"},
        {"new value as UTF-8", "[nex]\r\nxboxuser=old\r\n", nex, "xboxuser", u"café€"_s,
         "[nex]\r\nxboxuser=caf\xC3\xA9\xE2\x82\xAC\r\n", u"café€"_s},
        {"Windows-1252 bytes elsewhere kept", "[nex]\r\nxboxuser=caf\xE9\r\nxboxip=1\r\n", nex, "xboxip", "2",
         "[nex]\r\nxboxuser=caf\xE9\r\nxboxip=2\r\n", "2"},
        {"byte order mark kept", "\xEF\xBB\xBF[nex]\r\nxboxip=1\r\n", nex, "xboxip", "2",
         "\xEF\xBB\xBF[nex]\r\nxboxip=2\r\n", "2"},
        {"a line break cannot add a key", "[nex]\r\nxboxuser=a\r\n", nex, "xboxuser", "x\r\nxboxip=evil",
         "[nex]\r\nxboxuser=x  xboxip=evil\r\n", "x  xboxip=evil"},
    };
    // clang-format on
    for (const Case& c : cases)
        QTest::newRow(c.name) << c.before << c.section << c.key << c.value << c.after << c.readBack;
}

// Bytes and reading are both checked, since a file can look right and still be read wrongly. The
// read uses the object that wrote, so it must not answer with what it knew before the write.
void TestSettingsFile::writeInPlace()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, readBack);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(writeFile(path, before));
    IniFile file(path);
    file.writeString(section, key, value);
    QCOMPARE(readFile(path), after);
    QCOMPARE(file.readString(section, key, fallback), readBack);
}

// A section written anew in one save leaves the bytes that taking it out and writing its keys
// one by one leaves (what the list of consoles did before), in every kind of file.
void TestSettingsFile::writeSectionAtOnce_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");

    // nex stands twice in the fixture, so this row also settles what becomes of the second one:
    // whatever removeSection does with it, writeSection must do too.
    QTest::newRow("CR LF file, a section twice, the first one in the middle") << fixture("\r\n") << nex;
    QTest::newRow("LF file, the section spelled otherwise") << fixture("\n") << "evo";
    QTest::newRow("mixed file, the last section without line end") << fixture("mixed") << "theme";
    QTest::newRow("a new section after a last line without line end") << fixture("\r\n") << "consoles";
    QTest::newRow("empty file") << QByteArray() << "consoles";
    // With its only section taken out, the file has no other line to take a line end from; both
    // ways must still choose the same one.
    QTest::newRow("the file's only section") << QByteArray("[consoles]\norder=1,2\n") << "consoles";
    QTest::newRow("byte order mark before the section") << QByteArray("\xEF\xBB\xBF[consoles]\r\norder=1\r\n[nex]\r\nxboxip=1\r\n") << "consoles";
}

// The expected file is made by removeSection and writeString and not spelled out, so this shows
// that the two ways agree. That the single steps write the right bytes is what writeInPlace shows.
void TestSettingsFile::writeSectionAtOnce()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    // The names are out of alphabetical order on purpose, since order must be kept. The values
    // bring in a non-ASCII character, a line break that would otherwise start a new key, and an
    // empty value.
    const QList<std::pair<QString, QString>> keys{
        {"order", "1,3,2"}, {"current", "3"}, {"name.1", u"Café"_s}, {"name.3", "a\r\nb=c"}, {"name.2", ""}};

    QTemporaryDir dir;
    const QString oneByOne = dir.filePath("one.ini");
    const QString atOnce = dir.filePath("once.ini");
    QVERIFY(writeFile(oneByOne, before));
    QVERIFY(writeFile(atOnce, before));
    IniFile expected(oneByOne);
    expected.removeSection(section);
    for (const auto& [key, value] : keys)
        expected.writeString(section, key, value);
    IniFile file(atOnce);
    file.writeSection(section, keys);
    QCOMPARE(readFile(atOnce), readFile(oneByOne));
    // Equal files could be equally wrong, so one value is also read back, through the object that
    // has just saved.
    QCOMPARE(file.readString(section, "name.1"), u"Café"_s);
}

void TestSettingsFile::sectionsAndKeysListed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    // Made before the file exists. It lists nothing at first and must notice the file once it is
    // written below.
    IniFile file(path);
    QCOMPARE(file.sectionNames(), QStringList());
    QCOMPARE(file.keyNames(nex), QStringList());
    // The leading CR LF ends the fixture's last line, which has none. Added are a section without
    // keys and one whose name holds a Windows-1252 byte; the mark in front must not spoil the
    // first line.
    QVERIFY(writeFile(path, "\xEF\xBB\xBF" + fixture("\r\n") + "\r\n[nex.2]\r\n[caf\xE9]\r\nk=1"));
    // A later section of a name is never read: it is not listed either.
    QCOMPARE(file.sectionNames(), (QStringList{"nex", "EVO", "Theme", "nex.2", u"café"_s}));
    // Key names come in file order, spelled as in the file and with repeats: xboxip is there
    // twice. "=no name" counts as a key with an empty name; "novalue" has no "=" and is left out,
    // as are comment lines. "extra" belongs to the second nex section and is missing for that
    // reason.
    QCOMPARE(file.keyNames("NEX"),
             (QStringList{"xboxip", "XBOXUSER", "xboxpass", "xboxxml", "compsip", "#xboxip", "xboxip", ""}));
    QCOMPARE(file.keyNames("nex.2"), QStringList());
    QCOMPARE(file.keyNames("missing"), QStringList());
}

// Starts without a file: the first write creates it together with its section. Each further key
// goes below the last one, so the file ends up in the order of the writes.
void TestSettingsFile::newFileInOrderOfWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    // Two accessors on one file, as two windows hold them: neither caches.
    IniFile writer(path);
    // Made before the first write and asked after each write to nex, so it has to notice a change
    // made through another object every time.
    const IniFile reader(path);
    const QStringList nexKeys = {"xboxip", "xboxuser", "xboxpass", "xboxxml", "compsip"};
    const QStringList evoKeys = {"xboxip", "xboxuser", "xboxpass", "xboxini", "compsip"};
    for (const QString& key : nexKeys) {
        writer.writeString(nex, key, "n-" + key);
        QCOMPARE(reader.readString(nex, key), "n-" + key);
    }
    for (const QString& key : evoKeys)
        writer.writeString(evo, key, "e-" + key);
    // Writing a key again changes its line where it stands: xboxuser stays second and is not moved
    // to the end.
    writer.writeString(nex, "xboxuser", "again");
    QCOMPARE(reader.readString(nex, "xboxuser"), "again");

    QCOMPARE(readFile(path),
             QByteArray("[nex]\r\nxboxip=n-xboxip\r\nxboxuser=again\r\nxboxpass=n-xboxpass\r\n"
                        "xboxxml=n-xboxxml\r\ncompsip=n-compsip\r\n"
                        "[evo]\r\nxboxip=e-xboxip\r\nxboxuser=e-xboxuser\r\nxboxpass=e-xboxpass\r\n"
                        "xboxini=e-xboxini\r\ncompsip=e-compsip\r\n"));
}

// None of these modes is 0644, which a new file gets under the usual umask of 022. A save that
// forgot to carry the mode over to the new file would therefore show in at least some rows.
void TestSettingsFile::writeKeepsModeAndOwner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("othersFile"); // owned by nobody, written by root
    QTest::newRow("0600") << 0600 << false;
    QTest::newRow("0640") << 0640 << false;
    QTest::newRow("0664") << 0664 << false;
    QTest::newRow("0606") << 0606 << false;
    // Without read permission only root gets past the access check in the test, so this row and
    // the next are skipped for other users.
    QTest::newRow("0200, not readable by its owner") << 0200 << false;
    QTest::newRow("0220") << 0220 << false;
    QTest::newRow("0640, another user's file") << 0640 << true;
}

// The file is saved beside and renamed into place; what it was allowed before it still is,
// and the settings of a user that root saves stay that user's.
void TestSettingsFile::writeKeepsModeAndOwner()
{
    QFETCH(int, mode);
    QFETCH(bool, othersFile);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(writeFile(path, "[nex]\r\nxboxip=1\r\n"));
    if (othersFile) {
        if (::geteuid() != 0)
            QSKIP("needs root to give the file away");
        // Only the owner changes and the group stays, so a save that put the file under root's
        // name shows up in st_uid alone.
        QCOMPARE(::chown(name.constData(), nobodyUid(), statOf(path).st_gid), 0);
    }
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    // Asked after chmod and chown, when the file has its final owner and mode. The system answers
    // for the real user, so root passes whatever the bits say.
    if (::access(name.constData(), R_OK | W_OK) != 0)
        QSKIP("this user cannot read or write the file; only root can");
    const struct stat before = statOf(path);

    // Two saves, one changing a line and one adding a section. The second starts from the file the
    // first one left, so mode and owner must survive being carried over twice.
    IniFile file(path);
    file.writeString(nex, "xboxip", "2");
    file.writeString(evo, "xboxip", "3");
    QCOMPARE(readFile(path), QByteArray("[nex]\r\nxboxip=2\r\n[evo]\r\nxboxip=3\r\n"));
    const struct stat after = statOf(path);
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // Neither the file written beside nor the lock stays in the folder after a successful save.
    QCOMPARE(entriesOf(dir.path()), QStringList{"settings.ini"});
}

// The reason travels through the table as an int; the two switches in the test compare it with the
// enumerators again.
void TestSettingsFile::refusedWrite_data()
{
    QTest::addColumn<int>("refusal");
    QTest::newRow("folder replaced by a file") << int(FolderIsAFile);
    QTest::newRow("folder in the file's place") << int(FileIsAFolder);
    QTest::newRow("disk full while writing") << int(DiskFull);
    QTest::newRow("read-only file") << int(ReadOnlyFile);
    QTest::newRow("read-only folder") << int(ReadOnlyFolder);
}

// The writer's first key goes through, then the system refuses: the error names the file, the
// first key stays written and the file is not touched by the refused write.
void TestSettingsFile::refusedWrite()
{
    QFETCH(int, refusal);

    QTemporaryDir root;
    // A folder inside the temporary one, so that the folder itself can be moved aside or made
    // read-only while its surroundings stay usable.
    const QString dir = root.filePath("app");
    const QString path = dir + "/settings.ini";
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(writeFile(path, "; kept\r\n[nex]\r\nxboxip=old\r\nxboxuser=olduser\r\n"));
    IniFile file(path);
    // This save goes through and the same object is used for the refused one. The error must
    // therefore appear even after a success, and the first key must not be lost with the second.
    file.writeString(nex, "xboxip", "new");
    const QByteArray written = readFile(path);
    QVERIFY(written.contains("xboxip=new\r\n"));

    const QByteArray dirName = QFile::encodeName(dir);
    const QByteArray fileName = QFile::encodeName(path);
    const QString aside = root.filePath("aside");
    rlimit oldLimit{};
    switch (refusal) {
    // With a plain file under the folder's name, every path below it fails to resolve, for root as
    // well. The real folder waits under "aside" with its content unchanged.
    case FolderIsAFile:
        QVERIFY(QDir().rename(dir, aside));
        QVERIFY(writeFile(dir, "not a folder"));
        break;
    // A file cannot be renamed over a folder, so even a complete new file could not be put in
    // place here.
    case FileIsAFolder:
        QVERIFY(QFile::rename(path, aside));
        QVERIFY(QDir().mkdir(path));
        break;
    // Stands in for a full disk: past 8 bytes, writes to a file fail for this process. Only the
    // soft limit is lowered and the hard one is kept, so an ordinary user can raise it again. With
    // SIGXFSZ ignored the write returns an error instead of ending the process.
    case DiskFull: {
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        rlimit small = oldLimit;
        small.rlim_cur = 8;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        break;
    }
    // Renaming a new file into place needs only a writable folder, so the system would let this
    // save through. The row passes only if the writer itself respects the file's missing write
    // permission.
    case ReadOnlyFile:
        QCOMPARE(::chmod(fileName.constData(), 0444), 0);
        break;
    case ReadOnlyFolder:
        QCOMPARE(::chmod(dirName.constData(), 0555), 0);
        break;
    }
    // Undoes the case set up above and says whether that worked. Where something was put in the
    // way it is removed first, because its name must be free before the original is renamed back.
    const auto restore = [&] {
        switch (refusal) {
        case FolderIsAFile:
            return QFile::remove(dir) && QDir().rename(aside, dir);
        case FileIsAFolder:
            return QDir().rmdir(path) && QFile::rename(aside, path);
        case DiskFull:
            return ::setrlimit(RLIMIT_FSIZE, &oldLimit) == 0;
        case ReadOnlyFile:
            return ::chmod(fileName.constData(), 0644) == 0;
        case ReadOnlyFolder:
            return ::chmod(dirName.constData(), 0755) == 0;
        }
        return false;
    };
    bool restored = false;
    // QSKIP and a failed check return from the function early. The guard then undoes the refusal,
    // or the size limit would stay on for later tests and a read-only folder could not be emptied.
    // It is declared after root and so runs before root deletes its folder.
    const auto restoreOnSkip = qScopeGuard([&] {
        if (!restored)
            restore();
    });
    // Windows lets nobody replace a read-only file, so root is refused one too; a folder has no
    // such attribute there.
    if (refusal == ReadOnlyFolder && ::access(dirName.constData(), W_OK) == 0)
        QSKIP("this user writes through permission bits (root); the other rows refuse for root too");

    // Nothing is checked between this write and restore(). The lowered file size limit covers the
    // whole process, including a test log that goes to a file, so it is lifted before a result can
    // be reported.
    const std::optional<QString> error = writeError(file, nex, "xboxuser", "newuser");
    // Set before the call and not after it, so that the guard does not restore a second time if
    // restore() reports a failure.
    restored = true;
    QVERIFY(restore());

    QVERIFY2(error, "the write went through");
    QCOMPARE(*error, "Unable to write to " + path);
    // The refused save leaves exactly the bytes of the first one: not a shortened file, not a
    // half-written one, and not the old content either.
    QCOMPARE(readFile(path), written);
    QCOMPARE(file.readString(nex, "xboxip"), "new");
    QCOMPARE(file.readString(nex, "xboxuser"), "olduser");
    // A refused save must also take away what it had begun: no temporary file and no lock remains.
    QCOMPARE(entriesOf(dir), QStringList{"settings.ini"});
}

void TestSettingsFile::refusedCreate_data()
{
    QTest::addColumn<QString>("path");
    // The process id in the name makes it unlikely that such a folder exists. A save does not
    // create missing folders; it fails.
    QTest::newRow("folder does not exist")
        << QDir::tempPath() + "/quorvane-no-such-folder-" + QString::number(::getpid()) + "/settings.ini";
    // The kernel refuses new files in /proc even to root.
    QTest::newRow("system folder") << QStringLiteral("/proc/quorvane-settings.ini");
}

void TestSettingsFile::refusedCreate()
{
    QFETCH(QString, path);

    const QString folder = QFileInfo(path).absolutePath();
    // Compared again after the write: /proc is there before and after, and the missing folder must
    // still be missing.
    const bool folderExisted = QFileInfo::exists(folder);
    IniFile file(path);
    QCOMPARE(writeError(file, nex, "xboxip", "1"), std::optional<QString>("Unable to write to " + path));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QFileInfo::exists(folder), folderExisted);
}

// The long rows keep two programs saving over each other for 150 saves each. The short one repeats
// the start ten times, where sections are still missing and all copies want to add theirs: 4
// copies with 5 keys make 20 saves a round.
void TestSettingsFile::copiesSavingAtOnceKeepEveryKey_data()
{
    QTest::addColumn<int>("copies"); // this process and copies - 1 others
    QTest::addColumn<int>("keys");   // written by each copy, one save each
    QTest::addColumn<bool>("oneSection");
    QTest::addColumn<int>("rounds");
    QTest::newRow("two copies, 150 keys each, one section") << 2 << 150 << true << 1;
    QTest::newRow("two copies, 150 keys each, own sections") << 2 << 150 << false << 1;
    QTest::newRow("four copies saving five keys, 10 times") << 4 << 5 << false << 10;
}

// Every save of every copy reads, changes and writes the whole file; none may undo another's.
void TestSettingsFile::copiesSavingAtOnceKeepEveryKey()
{
    QFETCH(int, copies);
    QFETCH(int, keys);
    QFETCH(bool, oneSection);
    QFETCH(int, rounds);

    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        // The start signal. The helpers wait for this file to exist and look for it every 200
        // microseconds, so they all begin at nearly the same moment.
        const QString go = dir.filePath("go");
        QVERIFY(writeFile(path, "[message]\r\nshowmessage=Yes\r\n"));
        IniFile file(path);
        // Read first, so that what this process knows of the file is out of date once the others write.
        QCOMPARE(file.readString("message", "showmessage"), "Yes");

        // Copy 0 is this process. The copy's number is part of each key, so no two copies write
        // the same key even in one section: copy 1 writes c1k17 with "value of copy 1, key 17". A
        // missing key can then only mean a lost save.
        const auto sectionOf = [&](int copy) { return oneSection ? nex : QStringLiteral("copy%1").arg(copy); };
        const auto keyOf = [](int copy) { return QStringLiteral("c%1k").arg(copy); };
        const auto valueOf = [](int copy) { return QStringLiteral("value of copy %1, key ").arg(copy); };
        std::vector<std::unique_ptr<QProcess>> others;
        for (int copy = 1; copy < copies; ++copy) {
            // The helper adds the running number to the key and value prefixes, just as the loop
            // of this process does below; the check at the end relies on both building the same
            // names.
            others.push_back(startWriter({"write", path, sectionOf(copy), keyOf(copy), valueOf(copy),
                                          QString::number(keys), go},
                                         "ready"));
            // startWriter returns once the helper has said "ready", so by the end of this loop
            // every copy is waiting and none has saved yet.
            QVERIFY(others.back());
        }
        QVERIFY(writeFile(go, {}));
        for (int i = 0; i < keys; ++i)
            file.writeString(sectionOf(0), keyOf(0) + QString::number(i), valueOf(0) + QString::number(i));
        for (const auto& other : others) {
            // Five minutes each, since every save may have to wait its turn for the lock.
            QVERIFY(other->waitForFinished(300000));
            // Asked before the exit code, which means nothing for a process that crashed.
            QCOMPARE(other->exitStatus(), QProcess::NormalExit);
            QCOMPARE(other->exitCode(), 0);
        }

        // Losses are gathered instead of stopping at the first, because their number and names say
        // more about what went wrong. The message lists at most ten.
        QStringList lost;
        // Has read nothing before and so shows what is on the disk. Comparing it with the object
        // that took part in the saving also catches one that answers from an outdated copy.
        const IniFile fresh(path);
        for (int copy = 0; copy < copies; ++copy) {
            for (int i = 0; i < keys; ++i) {
                const QString key = keyOf(copy) + QString::number(i);
                const QString expected = valueOf(copy) + QString::number(i);
                const QString section = sectionOf(copy);
                if (file.readString(section, key) != expected || fresh.readString(section, key) != expected)
                    lost << section + '/' + key;
            }
        }
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("round %1 lost %2 of %3 keys: %4")
                                                .arg(round)
                                                .arg(lost.size())
                                                .arg(copies * keys)
                                                .arg(lost.mid(0, 10).join(", "))));
        // A key that no copy writes must come through all the saves as well.
        QCOMPARE(file.readString("message", "showmessage"), "Yes");
        // "go" is the test's own. Anything else besides the settings would be a lock or temporary
        // file some copy had left.
        QCOMPARE(entriesOf(dir.path()), (QStringList{"go", "settings.ini"}));
    }
}

void TestSettingsFile::lockOfAnotherCopy_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("held by a running copy") << false;
    QTest::newRow("left by a copy that was killed") << true;
}

// A save waits a little for another copy's save; a lock that stays is named in the error, and
// a lock whose copy is gone is taken over.
void TestSettingsFile::lockOfAnotherCopy()
{
    QFETCH(bool, killed);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QString lockPath = path + ".lock";
    const QByteArray before = "[nex]\r\nxboxip=old\r\n";
    QVERIFY(writeFile(path, before));
    // When the helper says "locked", it holds the lock; without that wait the save below could
    // come first and succeed.
    const std::unique_ptr<QProcess> other = startWriter({"hold", path}, "locked");
    QVERIFY(other);
    // Shows that the helper locks under the name this test expects and that the error must
    // mention.
    QVERIFY(QFileInfo::exists(lockPath));
    if (killed) {
        // The kill gives the helper no chance to remove its lock file, as after a crash.
        other->kill();
        // Waiting also collects the dead process. Until then its id would still exist, and the
        // lock would look as if a running program held it.
        QVERIFY(other->waitForFinished(30000));
        QVERIFY(QFileInfo::exists(lockPath));
    }

    IniFile file(path);
    const std::optional<QString> error = writeError(file, nex, "xboxip", "new");
    if (!killed) {
        // The end of its input lets the helper leave its read loop and return from main, which
        // releases the lock and removes the lock file. Waiting for its exit makes sure of that
        // before the folder is listed.
        other->closeWriteChannel();
        QVERIFY(other->waitForFinished(30000));
        QCOMPARE(other->exitCode(), 0);
        QVERIFY2(error, "saved while another copy held the lock");
        QCOMPARE(*error, QStringLiteral("Unable to write to %1: another copy of the program is saving to it. "
                                        "If none is running, delete %2")
                             .arg(path, lockPath));
        QCOMPARE(readFile(path), before);
        // One name only: the helper has removed its lock, and the refused save has added nothing.
        QCOMPARE(entriesOf(dir.path()), QStringList{"settings.ini"});
        // Once the other copy is done, the same save goes through.
        QCOMPARE(writeError(file, nex, "xboxip", "new"), std::nullopt);
    } else {
        // The lock file names a process that no longer runs, so the save takes the lock over and
        // needs no help from the user.
        QCOMPARE(error, std::nullopt);
    }
    QCOMPARE(readFile(path), QByteArray("[nex]\r\nxboxip=new\r\n"));
    QCOMPARE(entriesOf(dir.path()), QStringList{"settings.ini"});
}

// The rows differ in what gives the change away. In place with the old time put back, size,
// modification time and inode are all the same and only the status change time has moved.
// Replaced, the size and times match but the inode is another one.
void TestSettingsFile::readSeesEveryChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("saved by this program") << "save" << "xboxip" << "2";
    QTest::newRow("saved by another copy") << "other copy" << "xboxip0" << "20"; // key and value numbered
    QTest::newRow("rewritten in place, same size") << "in place" << "xboxip" << "2";
    QTest::newRow("rewritten in place, old time put back") << "in place, old time" << "xboxip" << "2";
    QTest::newRow("replaced by a file of the same size and times") << "replaced" << "xboxip" << "2";
    QTest::newRow("deleted") << "deleted" << "xboxip" << fallback;
}

// Reads are answered from what was read before only while the file is the same.
void TestSettingsFile::readSeesEveryChange()
{
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(writeFile(path, "[nex]\r\nxboxip=1\r\n"));
    // A file last changed an hour ago, as at most start-ups.
    const timespec anHourAgo{::time(nullptr) - 3600, 0};
    // With a modification time an hour back, a reader cannot excuse a stale answer by the file
    // having been too fresh to remember.
    QVERIFY(setModificationTime(path, anHourAgo));
    const IniFile reader(path);
    // This read gives the object something to remember; without it the reads after the change
    // would prove nothing.
    QCOMPARE(reader.readString(nex, "xboxip", fallback), "1");
    // The second read may be answered from memory. In the other copy's row the key is xboxip0,
    // which does not exist yet, so the default is expected.
    QCOMPARE(reader.readString(nex, key, fallback), key == "xboxip" ? "1" : fallback);

    if (change == "save") {
        IniFile(path).writeString(nex, "xboxip", "2");
    } else if (change == "other copy") {
        const QString go = dir.filePath("go");
        // Written before the helper starts, so that it does not wait: only one save is wanted
        // here, not a race.
        QVERIFY(writeFile(go, {}));
        const std::unique_ptr<QProcess> other = startWriter({"write", path, nex, "xboxip", "2", "1", go}, "ready");
        QVERIFY(other);
        QVERIFY(other->waitForFinished(30000));
        QCOMPARE(other->exitCode(), 0);
    } else if (change.startsWith("in place")) {
        // The unchanged inode proves that writeFile overwrote the file itself. If it had put a new
        // one in its place, this row would only repeat the "replaced" one.
        const ino_t inode = statOf(path).st_ino;
        QVERIFY(writeFile(path, "[nex]\r\nxboxip=2\r\n"));
        QCOMPARE(statOf(path).st_ino, inode);
        if (change.endsWith("old time"))
            QVERIFY(setModificationTime(path, anHourAgo));
    } else if (change == "replaced") {
        // Prepared in the same folder, so that rename stays on one file system and swaps the file
        // in a single step. Same length and same times leave size and modification time without a
        // hint.
        const QString copy = dir.filePath("copy");
        QVERIFY(writeFile(copy, "[nex]\r\nxboxip=2\r\n"));
        QVERIFY(setModificationTime(copy, anHourAgo));
        QCOMPARE(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
    } else if (change == "deleted") {
        QVERIFY(QFile::remove(path));
    }
    // The reader that already knew the old content must give the new answer. The fresh one on the
    // next line confirms that the file really holds it.
    QCOMPARE(reader.readString(nex, key, fallback), expected);
    QCOMPARE(IniFile(path).readString(nex, key, fallback), expected);
}

void TestSettingsFile::ftpTimeoutAtStart_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("seconds");
    // Valid are whole numbers from 1 to 3600; all else gives 30 and is not moved to the nearest
    // bound, so 3601 becomes 30 and not 3600. 4294967297 is 2 to the 32nd plus 1 and would turn
    // into a valid 1 if cut to 32 bits. The whole text must be a number: "10s" is not 10, and
    // "0x10" is not 16.
    const struct
    {
        const char* name;
        QByteArray data;
        int seconds;
    } cases[] = {
        {"no file", QByteArray(), 30},
        {"no section", "[evo]\r\ntimeout=5\r\n", 30},
        {"no key", "[ftp]\r\nother=5\r\n", 30},
        {"empty", "[ftp]\r\ntimeout=\r\n", 30},
        {"lowest", "[ftp]\r\ntimeout=1\r\n", 1},
        {"highest", "[ftp]\r\ntimeout=3600\r\n", 3600},
        {"in between, blanks and quotes", "[ftp]\r\ntimeout = \"45\" \r\n", 45},
        {"names in other case", "[FTP]\r\nTimeOut=90\r\n", 90},
        {"zero", "[ftp]\r\ntimeout=0\r\n", 30},
        {"one past the highest", "[ftp]\r\ntimeout=3601\r\n", 30},
        {"negative", "[ftp]\r\ntimeout=-5\r\n", 30},
        {"past int", "[ftp]\r\ntimeout=4294967297\r\n", 30},
        {"with a unit", "[ftp]\r\ntimeout=10s\r\n", 30},
        {"fraction", "[ftp]\r\ntimeout=1.5\r\n", 30},
        {"hexadecimal", "[ftp]\r\ntimeout=0x10\r\n", 30},
        {"words", "[ftp]\r\ntimeout=long\r\n", 30},
    };
    for (const auto& c : cases)
        QTest::newRow(c.name) << c.data << c.seconds;
}

// [ftp] timeout as the dashboard session takes it at start; a later change waits for the next start.
void TestSettingsFile::ftpTimeoutAtStart()
{
    QFETCH(QByteArray, data);
    QFETCH(int, seconds);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    // A null array means no file at all, which is not the same as an empty file.
    if (!data.isNull())
        QVERIFY(writeFile(path, data));
    SettingsFile settings(path, m_keys.path());
    SettingsAtStart start;

    // Copies the value into start, and the write after it changes only the file. 7 is expected in
    // no row, so a value read from the file after all would be noticed.
    DashboardSession::takeSettingsAtStart(start, settings);
    settings.write(Settings::ftp, Settings::timeout, QStringLiteral("7"));

    QCOMPARE(start.readNumber(Settings::ftp, Settings::timeout), seconds);
    // The text form is that of the number in use and not of the file: the quoted "45" gives 45
    // without quotes, and a rejected "10s" gives 30.
    QCOMPARE(start.read(Settings::ftp, Settings::timeout), QString::number(seconds));
}

// Waits and timeout stand in seconds in the file and come out in milliseconds: "1, 2,3" gives
// 1000, 2000 and 3000, and a timeout of 12 gives 12000. Each key falls back by itself, so one bad
// value leaves the others alone.
void TestSettingsFile::transferSettingsAtStart_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("workers");
    QTest::addColumn<QList<int>>("waits");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("timeoutMs");
    const QList<int> usual{5000, 10000, 20000};
    QTest::newRow("no file") << QByteArray() << 2 << usual << 32 << 30000;
    QTest::newRow("all set") << QByteArray("[browser]\r\nmaxtransfers=4\r\nretrywaits=1, 2,3\r\nmaxdepth=5\r\n[ftp]\r\ntimeout=12\r\n")
                             << 4 << QList<int>{1000, 2000, 3000} << 5 << 12000;
    QTest::newRow("one at a time") << QByteArray("[browser]\r\nmaxtransfers=1\r\n") << 1 << usual << 32 << 30000;
    // Too many is not lowered to the highest number allowed; like 0 in the next row, it gives the
    // default of 2.
    QTest::newRow("too many") << QByteArray("[browser]\r\nmaxtransfers=9\r\n") << 2 << usual << 32 << 30000;
    QTest::newRow("none") << QByteArray("[browser]\r\nmaxtransfers=0\r\n") << 2 << usual << 32 << 30000;
    // One bad entry drops the whole list: the usual three waits come back, not the 5 that could be
    // read.
    QTest::newRow("waits not numbers") << QByteArray("[browser]\r\nretrywaits=5,soon\r\n") << 2 << usual << 32 << 30000;
    // A single 0 is a valid list with one wait of zero length, so it is neither rejected nor taken
    // as missing.
    QTest::newRow("no waiting") << QByteArray("[browser]\r\nretrywaits=0\r\n") << 2 << QList<int>{0} << 32 << 30000;
}

// The transfer keys as the engine takes them at start; what is out of bounds keeps the default.
void TestSettingsFile::transferSettingsAtStart()
{
    QFETCH(QByteArray, data);
    QFETCH(int, workers);
    QFETCH(QList<int>, waits);
    QFETCH(int, depth);
    QFETCH(int, timeoutMs);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    if (!data.isNull())
        QVERIFY(writeFile(path, data));
    const SettingsFile settings(path, m_keys.path());
    SettingsAtStart start;
    // The values go from the file into start and from there into the struct. fromStart gets no
    // access to the file, so whatever takeAtStart did not take over cannot appear below.
    transfersettings::takeAtStart(start, settings);
    const TransferSettings taken = transfersettings::fromStart(start);
    QCOMPARE(taken.maxWorkers, workers);
    QCOMPARE(taken.retryWaitsMs, waits);
    QCOMPARE(taken.maxDepth, depth);
    QCOMPARE(taken.timeoutMs, timeoutMs);
}

// The passwords are those a settings line would harm if stored as they are: outer blanks would be
// trimmed and a non-ASCII text depends on the encoding. The last one begins like a sealed value,
// and seal must still seal it instead of passing it on.
void TestSettingsFile::sealRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("ASCII") << "hunter2";
    QTest::newRow("non-ASCII") << u"pässwörd € 密码"_s;
    QTest::newRow("blanks, = and ;") << " a=b; c ";
    QTest::newRow("long") << QString(300, QLatin1Char('k'));
    QTest::newRow("looks like the sealed form") << "sodium:ab!";
}

void TestSettingsFile::sealRoundTrip()
{
    QFETCH(QString, password);

    const SecretStore store(m_keys.path());
    const QString sealed = store.seal(password);
    QVERIFY(SecretStore::looksSealed(sealed));
    QVERIFY2(!sealed.contains(password), qPrintable(sealed));
    QCOMPARE(store.open(sealed), password);
    // A second store has only the key file to go by, as the program has at its next start.
    QCOMPARE(SecretStore(m_keys.path()).open(sealed), password);
    QVERIFY(store.seal(password) != sealed); // a fresh nonce every time

    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    IniFile file(path);
    // The sealed text has to survive the rules of the settings file, with no quotes or blanks to
    // lose and no line break, or it would not open after being read back.
    file.writeString(nex, "xboxpass", sealed);
    const QByteArray onDisk = readFile(path);
    QVERIFY(!onDisk.contains(password.toUtf8()));
    QCOMPARE(store.open(file.readString(nex, "xboxpass")), password);
}

// An empty password is not sealed, so "none set" can still be seen in the file. Sealing and
// opening it must not even create the key folder, which is why the store points at one that does
// not exist.
void TestSettingsFile::emptyPasswordStaysEmpty()
{
    QTemporaryDir keys;
    const SecretStore store(keys.filePath("quorvane-remote"));
    QCOMPARE(store.seal(QString()), QString());
    QCOMPARE(store.open(QString()), QString());
    QVERIFY(!QFileInfo::exists(keys.filePath("quorvane-remote")));
}

// What cannot be opened comes back unchanged and is taken as the password itself. That keeps files
// with plain passwords working, and passwords that merely begin with the prefix.
void TestSettingsFile::unsealedValueIsThePassword_data()
{
    QTest::addColumn<QString>("stored");

    const SecretStore store(m_keys.path());
    const QString sealed = store.seal("hunter2");
    // Index of the first character after the colon, where the encoded part begins.
    const qsizetype prefix = sealed.indexOf(':') + 1;
    QString tampered = sealed;
    // Swaps one character for another letter, A for B and anything else for A, so the text is sure
    // to differ. Both letters are base64, so it still decodes and only the check of the seal
    // itself can reject it.
    tampered[prefix + 40] = tampered[prefix + 40] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // Removed together with its key when this function ends. The row needs only the text, sealed
    // with a key other than the one in m_keys.
    QTemporaryDir otherKeys;
    const QString otherUsers = SecretStore(otherKeys.path()).seal("hunter2");

    QTest::newRow("plain password of an older file") << "hunter2";
    QTest::newRow("prefix alone") << "sodium:";
    QTest::newRow("not base64") << "sodium:***secret***";
    QTest::newRow("non-ASCII after the prefix") << u"sodium:pässwort"_s;
    QTest::newRow("too short to be sealed") << "sodium:" + QString::fromLatin1(QByteArray(20, 'x').toBase64());
    QTest::newRow("sealed, then changed") << tampered;
    QTest::newRow("sealed, cut short") << sealed.left(sealed.size() - 8);
    QTest::newRow("sealed under another key") << otherUsers;
}

void TestSettingsFile::unsealedValueIsThePassword()
{
    QFETCH(QString, stored);
    // Opened with the key that sealed the changed and the shortened rows, so they are turned away
    // for the damage and not for want of the key.
    QCOMPARE(SecretStore(m_keys.path()).open(stored), stored);
}

void TestSettingsFile::keyFileCreatedOnceAndPrivate()
{
    QTemporaryDir base;
    // Two folder levels are missing here, as in a new home folder; the first seal has to create
    // both.
    const QString keyDir = base.filePath("config/quorvane-remote");
    const QString keyFile = keyDir + "/secret.key";
    const SecretStore store(keyDir);

    // Opening needs no key of its own: nothing is created before the first seal.
    const QString unopenable = "sodium:" + QString::fromLatin1(QByteArray(60, 'x').toBase64());
    // With no key to try, open gives the text back as it is and reports no error.
    QCOMPARE(store.open(unopenable), unopenable);
    QVERIFY(!QFileInfo::exists(keyDir));

    const QString sealed = store.seal("hunter2");
    // The folder is closed to others as well as the file: whoever can write to the folder could
    // put another key in the file's place.
    QCOMPARE(modeOf(keyDir), 0700);
    QCOMPARE(modeOf(keyFile), 0600);
    const QByteArray key = readFile(keyFile);
    QCOMPARE(key.size(), 32);
    QCOMPARE(entriesOf(keyDir), QStringList{"secret.key"});

    // A later store must take the key it finds. If it made a new one, the password sealed above
    // could no longer be opened, which the last check would show.
    SecretStore(keyDir).seal("other");
    QCOMPARE(readFile(keyFile), key);
    QCOMPARE(SecretStore(keyDir).open(sealed), "hunter2");
}

// A key is 32 bytes long. One less, one more and none at all are each refused; a longer file is
// not simply cut to size.
void TestSettingsFile::damagedKeyIsNeverReplaced_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("31 bytes") << QByteArray(31, 'k');
    QTest::newRow("33 bytes") << QByteArray(33, 'k');
}

void TestSettingsFile::damagedKeyIsNeverReplaced()
{
    QFETCH(QByteArray, damaged);

    QTemporaryDir keyDir;
    const QString keyFile = keyDir.filePath("secret.key");
    // Sealing first creates a good key and a password that depends on it. After that only the
    // content is spoiled, so the length is the only thing to object to.
    const QString sealed = SecretStore(keyDir.path()).seal("hunter2");
    QVERIFY(writeFile(keyFile, damaged));

    const SecretStore store(keyDir.path());
    // Reading stays quiet and gives the stored text, while sealing must throw: a new key written
    // over the damaged one would end all hope of opening what the old one sealed, should it be
    // restored.
    QCOMPARE(store.open(sealed), sealed);
    QVERIFY_THROWS_EXCEPTION(FileError, store.seal("hunter2"));
    QCOMPARE(readFile(keyFile), damaged);
}

void TestSettingsFile::unsafeKeyIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    // Becomes the end of the error text, so the rows fix the exact reason shown to the user.
    QTest::addColumn<QString>("problem"); // empty: the key is used

    const QString open = QStringLiteral("other users have access to it (chmod 600 makes it private)");
    QTest::newRow("private key") << "good" << "";
    QTest::newRow("readable by everyone (0644)") << "0644" << open;
    QTest::newRow("readable by the group (0640)") << "0640" << open;
    QTest::newRow("FIFO") << "fifo" << "it is not a regular file";
    // The key behind the link is private and valid; the link alone is the reason to refuse it.
    QTest::newRow("symbolic link to a good key") << "symlink" << "it is a symbolic link";
    QTest::newRow("another user's file") << "nobody" << "it belongs to another user";
    QTest::newRow("folder") << "folder" << "it is not a regular file";
}

// A key others can read or swap is no key; it is refused, and left where it is. Nothing here
// may block: a FIFO in the key's place must not hang the program's start.
void TestSettingsFile::unsafeKeyIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);

    QTemporaryDir base;
    const QString keyDir = base.filePath("keys");
    const QString keyFile = keyDir + "/secret.key";
    const QByteArray keyName = QFile::encodeName(keyFile);
    // The first seal creates the folder and the key that the branches below then spoil. "good" has
    // no branch and keeps the key as it is.
    const QString sealed = SecretStore(keyDir).seal("hunter2");
    const QString moved = base.filePath("moved.key");
    if (kind == "0644" || kind == "0640" || kind == "fifo") {
        QVERIFY(spoilKey(keyDir, kind));
    } else if (kind == "symlink") {
        // Moved out of the key folder, so that the folder still holds a single name and the
        // listing at the end fits this row too.
        QVERIFY(QFile::rename(keyFile, moved));
        QVERIFY(QFile::link(moved, keyFile));
    } else if (kind == "nobody") {
        if (::geteuid() != 0)
            QSKIP("needs root to give the key away");
        QCOMPARE(::chown(keyName.constData(), nobodyUid(), statOf(keyFile).st_gid), 0);
    } else if (kind == "folder") {
        QVERIFY(QFile::remove(keyFile));
        QVERIFY(QDir().mkdir(keyFile));
    }
    // Taken after the spoiling, as the state that must still be there at the end.
    const struct stat before = statOf(keyFile);

    const SecretStore store(keyDir);
    if (problem.isEmpty()) {
        QCOMPARE(store.open(sealed), "hunter2");
        // A good key serves for sealing too, not only for opening what was sealed before.
        QCOMPARE(store.open(store.seal("other")), "other");
        return;
    }
    // Not opened: the sealed text stays what the settings hold, as with another user's key.
    QCOMPARE(store.open(sealed), sealed);
    // Stays nullopt if seal does not throw, and the comparison below then fails, so going ahead
    // with the refused key cannot pass unnoticed.
    std::optional<QString> error;
    try {
        store.seal("hunter2");
    } catch (const FileError& e) {
        error = e.text();
    }
    QCOMPARE(error,
             std::optional<QString>(QStringLiteral("The password key %1 is not used: %2").arg(keyFile, problem)));
    const struct stat after = statOf(keyFile);
    // Same inode, mode and owner: the key was not replaced, and its permissions were not quietly
    // corrected. Putting it right is left to the user, whom the message tells what is wrong.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(entriesOf(keyDir), QStringList{"secret.key"});
}

// The rules the rows hold: a program that is not installed keeps its settings beside the
// executable, whatever the environment says. An installed one takes XDG_CONFIG_HOME if that is an
// absolute path, else .config in HOME if that is absolute, else .config in the account's home.
void TestSettingsFile::settingsLocation_data()
{
    // Layouts: "build" (the executable and its module in a build folder), "unpacked" (the same,
    // copied into a folder of the user's), "installed" (<prefix>/bin and <prefix>/lib/quorvane-remote),
    // "bin only" (a folder named bin with no library folder beside it).
    // Paths: PLACE = the executable's folder, ROOT = the temporary folder everything lies in.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("installFolderWritable"); // as for root: the rule must not depend on it
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("home");
    // The home folder from the user's account, which counts only when HOME is empty or relative.
    QTest::addColumn<QString>("accountHome");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("modules");

    QTest::newRow("build folder, user") << "build" << true << "/home/ann/.cfg" << "/home/ann" << "/home/ann"
                                        << "PLACE/settings.ini" << "PLACE";
    QTest::newRow("build folder, root") << "build" << true << "" << "/root" << "/root" << "PLACE/settings.ini"
                                        << "PLACE";
    // The place stays beside the executable even where nothing can be written. Saving will then
    // fail there; the settings do not move elsewhere unasked.
    QTest::newRow("unpacked folder, user, read-only") << "unpacked" << false << "" << "/home/ann" << "/home/ann"
                                                      << "PLACE/settings.ini" << "PLACE";
    QTest::newRow("unpacked folder, root") << "unpacked" << true << "/root/.cfg" << "/root" << "/root"
                                           << "PLACE/settings.ini" << "PLACE";
    QTest::newRow("folder named bin, no library folder") << "bin only" << true << "" << "/home/ann" << "/home/ann"
                                                         << "PLACE/settings.ini" << "PLACE";
    QTest::newRow("installed, user, XDG_CONFIG_HOME set")
        << "installed" << false << "/home/ann/.cfg" << "/home/ann" << "/home/ann"
        << "/home/ann/.cfg/quorvane-remote/settings.ini" << "ROOT/usr/lib/quorvane-remote";
    QTest::newRow("installed, user, XDG_CONFIG_HOME unset")
        << "installed" << false << "" << "/home/ann" << "/home/ann" << "/home/ann/.config/quorvane-remote/settings.ini"
        << "ROOT/usr/lib/quorvane-remote";
    // Two things in one row: the relative "cfg" is passed over, and the slash at the end of HOME
    // must not lead to a double one in the result.
    QTest::newRow("installed, user, XDG_CONFIG_HOME relative")
        << "installed" << false << "cfg" << "/home/ann/" << "/home/ann"
        << "/home/ann/.config/quorvane-remote/settings.ini" << "ROOT/usr/lib/quorvane-remote";
    QTest::newRow("installed, root, folder writable")
        << "installed" << true << "" << "/root" << "/root" << "/root/.config/quorvane-remote/settings.ini"
        << "ROOT/usr/lib/quorvane-remote";
    QTest::newRow("installed, root, XDG_CONFIG_HOME set")
        << "installed" << true << "/root/.xdg" << "/root" << "/root" << "/root/.xdg/quorvane-remote/settings.ini"
        << "ROOT/usr/lib/quorvane-remote";
    QTest::newRow("installed, root, HOME unset") << "installed" << true << "" << "" << "/root"
                                                 << "/root/.config/quorvane-remote/settings.ini"
                                                 << "ROOT/usr/lib/quorvane-remote";
    QTest::newRow("installed, user, HOME relative") << "installed" << false << "" << "ann" << "/home/ann"
                                                    << "/home/ann/.config/quorvane-remote/settings.ini"
                                                    << "ROOT/usr/lib/quorvane-remote";
    // With nothing to go by, the location is empty and not a path made up from parts. The module
    // folder does not depend on a home and is still found.
    QTest::newRow("installed, no home at all") << "installed" << true << "" << "" << "" << ""
                                               << "ROOT/usr/lib/quorvane-remote";
}

void TestSettingsFile::settingsLocation()
{
    QFETCH(QString, layout);
    QFETCH(bool, installFolderWritable);
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, home);
    QFETCH(QString, accountHome);
    QFETCH(QString, settings);
    QFETCH(QString, modules);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Resolves symbolic links in the temporary path, so that the text comparisons below do not
    // fail over two spellings of one folder.
    const QString rootPath = QDir(root.path()).canonicalPath();
    QString place;
    QString moduleFolder;
    if (layout == u"installed") {
        place = rootPath + u"/usr/bin"_s;
        moduleFolder = rootPath + u"/usr/lib/quorvane-remote"_s;
    } else {
        // In these layouts the module lies beside the executable. The last one is called bin but
        // has no library folder next to it, so the name alone must not make it an installed
        // program.
        place = rootPath + (layout == u"build" ? u"/build"_s : layout == u"unpacked" ? u"/QuorvaneRemote"_s : u"/bin"_s);
        moduleFolder = place;
    }
    QVERIFY(QDir().mkpath(place));
    QVERIFY(QDir().mkpath(moduleFolder));
    QVERIFY(writeFile(place + u"/quorvane-remote"_s, "program"));
    QVERIFY(writeFile(moduleFolder + u"/qr_log_page_web.so"_s, "module"));
    const QByteArray placeName = QFile::encodeName(place);
    // Comes after the files are written, since a read-only folder would take no new ones.
    if (!installFolderWritable)
        QCOMPARE(::chmod(placeName.constData(), 0555), 0);
    // Gives the write permission back on every way out, failed checks included. It runs before
    // root is destroyed, which could not empty a read-only folder.
    const auto restore = qScopeGuard([&] { ::chmod(placeName.constData(), 0755); });

    // The table was filled before this folder existed, so the placeholders get their real paths
    // only now. QFETCH made local copies, which may be changed freely.
    settings.replace(u"PLACE"_s, place).replace(u"ROOT"_s, rootPath);
    modules.replace(u"PLACE"_s, place).replace(u"ROOT"_s, rootPath);
    // The three values are handed over and not set in the environment, so the rows do not affect
    // each other or the rest of the process.
    const ConfigHome configHome { xdgConfigHome, home, accountHome };
    const QString found = settingsFileLocation(place, configHome);
    QCOMPARE(found, settings);
    QCOMPARE(moduleLocation(place), modules);
    QCOMPARE(isInstalledProgram(place), layout == u"installed");
    // An installed program never writes where it is installed.
    if (layout == u"installed")
        QVERIFY2(!found.startsWith(rootPath), qPrintable(found));
    // The executable's folder as Qt gives it may end in a separator or hold "..": the same answer.
    QCOMPARE(settingsFileLocation(place + u"/../"_s + QFileInfo(place).fileName() + u"/"_s, configHome), settings);
}

// Sets up an application object without a display, so the tests run on a machine that has none.
// The class is declared in this source file, so the code moc makes for it has to be included here.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
