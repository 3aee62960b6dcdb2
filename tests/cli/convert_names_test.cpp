// tevarro-convert's lines for names a script could misread, and its words
// when it has no folder to write into.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tevarro::test {
namespace {

const QString kConvert = QStringLiteral(TEVARRO_CONVERT_PATH);

// Every name with a control character or a backslash is printed on one line,
// escaped as --help says; the files on disk keep their real names.
TEST(ConvertNames, ControlCharactersAndBackslashesAreEscapedOnOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = Clip16x9(2.5);
    ASSERT_FALSE(source.isEmpty());
    struct Case {
        QString name;   // as on disk, without the extension
        QString shown;  // as printed
    };
    const Case cases[] = {
        {QStringLiteral("two\nlines"), QStringLiteral("two\\x0Alines")},
        {QStringLiteral("tab\tand\\slash"), QStringLiteral("tab\\x09and\\\\slash")},
        {QStringLiteral("esc\x1b[2Jbell\x07"), QStringLiteral("esc\\x1B[2Jbell\\x07")},
        {QStringLiteral("next\u0085line"), QStringLiteral("next\\xC2\\x85line")},
        {QStringLiteral("plain caf\u00e9"), QStringLiteral("plain caf\u00e9")},
    };
    const QString out = dir.filePath(QStringLiteral("out"));
    QStringList files;
    QString expected;
    for (const Case& c : cases) {
        const QString file = dir.filePath(c.name + QStringLiteral(".mp4"));
        ASSERT_TRUE(QFile::copy(source, file));
        files << file;
        expected += QStringLiteral("OK ") + out + QLatin1Char('/') + c.shown + QStringLiteral(".mp4\n");
    }
    // A file that is no video fails, and its name is escaped the same way.
    const QString text = dir.filePath(QStringLiteral("not\na video.avi"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text\n");
    }
    files << text;

    const ToolRun run = RunTool(kConvert, QStringList{QStringLiteral("-o"), out} + files, 120000);
    EXPECT_EQ(run.exitCode, 1);
    const QString printed = QString::fromUtf8(run.out);
    const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases)) + 1) << printed.toStdString();
    EXPECT_EQ(printed.left(expected.size()), expected);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("FAILED ") + dir.path() + QStringLiteral("/not\\x0Aa video.avi: ")))
        << lines.last().toStdString();
    for (const Case& c : cases)
        EXPECT_TRUE(QFile::exists(out + QLatin1Char('/') + c.name + QStringLiteral(".mp4"))) << c.shown.toStdString();
    // The progress lines on the error output are escaped too.
    EXPECT_FALSE(QString::fromUtf8(run.err).contains(QStringLiteral("two\nlines")));

    const ToolRun help = RunTool(kConvert, {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("\\xHH")) << help.out.toStdString();
}

// Started in a folder that has since been deleted, without -o, it says so.
TEST(ConvertNames, AGoneWorkingFolderIsNamedAsTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString gone = dir.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkdir(gone));
    const ToolRun run = RunTool(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && rmdir \"$1\" && exec \"$2\" any.avi"),
                                 QStringLiteral("sh"), gone, kConvert});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("tevarro-convert: the working folder is gone")) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());

    // An empty -o is still a wrong argument of its own.
    const ToolRun empty = RunTool(kConvert, {QStringLiteral("-o"), QString(), QStringLiteral("any.avi")});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_TRUE(empty.err.startsWith("tevarro-convert: -o needs a folder")) << empty.err.toStdString();
}

}  // namespace
}  // namespace tevarro::test
