/*
 * Reads and rewrites an INI file line by line on every call. ReadLines loads the text with CRLF
 * turned into LF. SectionName and KeyName classify each line, and StoredValue strips a read value.
 * ReadString returns the first matching key found in any section with the matching name.
 * WriteString replaces the key, inserts it into the first matching section, or appends a new
 * section, then writes the whole file through QSaveFile. ParseInteger accepts fewer forms than
 * Qt's own conversion.
 */
#include "app/ini_file.h"

#include "engines/local_path.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <limits>
#include <optional>

namespace tevarro {

namespace {

QStringList ReadLines(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives no lines, so reads fall back and the next write builds
    // the file from nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Bytes that are not UTF-8 (a folder named in Latin-1) are kept as they are.
    QString text = FromLocalBytes(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b", "". Dropping the empty tail keeps the final newline that
    // WriteString adds from growing a blank line on each write.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

std::optional<QString> SectionName(const QString& line)
{
    const QString trimmed = line.trimmed();
    // The brackets must open and close the trimmed line, so "[a] ; note" is not a section. "[
    // Video ]" names "Video".
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
        return trimmed.mid(1, trimmed.size() - 2).trimmed();
    return std::nullopt;
}

std::optional<QString> KeyName(const QString& line)
{
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // A line starting with ';' is skipped even when it holds '='. The key ends at the first '=',
    // so "a=b=c" has key "a".
    if (equals < 0 || line.trimmed().startsWith(QLatin1Char(';')))
        return std::nullopt;
    return line.left(equals).trimmed();
}

// A value as the profile functions give it: blanks around it dropped, then
// one pair of double quotes around the rest.
QString StoredValue(const QString& raw)
{
    QString value = raw;
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && (value[begin] == QLatin1Char(' ') || value[begin] == QLatin1Char('\t')))
        ++begin;
    while (end > begin && (value[end - 1] == QLatin1Char(' ') || value[end - 1] == QLatin1Char('\t')))
        --end;
    value = value.mid(begin, end - begin);
    // Only spaces and tabs are trimmed before this check. A lone '"' has size 1 and stays. "  \"x
    // y\"  " gives x y.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString IniFile::ReadString(const QString& section, const QString& key, const QString& fallback) const
{
    bool inSection = false;
    for (const QString& line : ReadLines(path_)) {
        if (const auto name = SectionName(line)) {
            // The flag resets at each header, so a section name repeated later in the file is
            // searched again.
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        const auto name = KeyName(line);
        if (name && SameName(*name, key))
            return StoredValue(line.mid(line.indexOf(QLatin1Char('=')) + 1));
    }
    return fallback;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int fallback) const
{
    // A missing key reads as empty text, which ParseInteger rejects, so the fallback comes back.
    return ParseInteger(ReadString(section, key, QString()), fallback);
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    QStringList lines = ReadLines(path_);
    const QString entry = key + QLatin1Char('=') + value;

    qsizetype sectionAt = -1;
    qsizetype insertAt = -1;  // after the section's last non-blank line
    bool written = false;
    for (qsizetype i = 0; i < lines.size() && !written; ++i) {
        if (const auto name = SectionName(lines[i])) {
            // Only the first section with that name is searched; the next header ends the scan.
            if (sectionAt >= 0)
                break;  // the section ended without the key
            if (SameName(*name, section)) {
                sectionAt = i;
                insertAt = i + 1;
            }
            continue;
        }
        if (sectionAt < 0)
            continue;
        const auto name = KeyName(lines[i]);
        if (name && SameName(*name, key)) {
            lines[i] = entry;
            written = true;
        } else if (!lines[i].trimmed().isEmpty()) {
            // A new key goes after the section's last non-blank line. With "[S]", "a=1", "",
            // "[T]", insertAt is 2, so the entry lands before the blank line.
            insertAt = i + 1;
        }
    }
    if (!written) {
        if (sectionAt >= 0) {
            lines.insert(insertAt, entry);
        } else {
            // A new section goes at the end of the file, with no blank line before it.
            lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
        }
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file whole.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Every line now ends in LF, including in a file that used CRLF before.
    file.write(LocalBytes(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')));
    return file.commit();
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

int ParseInteger(const QString& text, int fallback)
{
    QString digits = text.trimmed();
    bool negative = false;
    // One sign at most: in "+-5" the second '-' fails the digit check below.
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1Char('$'))) {
        base = 16;
        digits.remove(0, 1);
    } else if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    // Qt would accept a sign or a prefix of its own here; only digits may follow.
    for (const QChar c : digits) {
        // The < 128 test turns away non-ASCII digits that isDigit accepts. Hex digits may be
        // either case.
        const bool digit = base == 10 ? c.isDigit() && c.unicode() < 128 : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!digit)
            return fallback;
    }
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, base);
    // Empty digits, as in "0x" or "", fail here, as does a value too big for qlonglong.
    if (!ok)
        return fallback;
    const qlonglong signedValue = negative ? -value : value;
    // The range is checked after the sign is applied, so "-2147483648" fits and "2147483648" gives
    // the fallback. "-$1F" gives -31.
    if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(signedValue);
}

}  // namespace tevarro
