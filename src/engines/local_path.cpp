/*
 * Converts between file-system bytes and QString. Valid UTF-8 decodes to its characters, and each
 * other byte from 0x80 up becomes U+DC00 plus that byte; LocalBytes reverses this. The listing,
 * folder test and URL helpers pass through these two functions.
 */
#include "engines/local_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace tevarro {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) <-> U+DC00 + b

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0.
int Utf8Sequence(const unsigned char* s, qsizetype n, qsizetype i, char32_t* cp)
{
    const unsigned char c = s[i];
    int len = 0;
    char32_t min = 0;
    // 0xC0, 0xC1 and 0xF5 and above are never lead bytes. For "é" as 0xC3 0xA9: cp = 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9, with length 2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        *cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        *cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        *cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is not UTF-8, so its bytes are escaped one at a
    // time.
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        *cp = (*cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not
    // UTF-8; they stay bytes.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

QString FromLocalBytes(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (s[i] < 0x80) {
            out += QChar(s[i++]);
            continue;
        }
        char32_t cp = 0;
        const int len = Utf8Sequence(s, n, i, &cp);
        if (len == 0) {
            // Only the bad byte is escaped and the scan goes on at the next one. A trailing
            // Latin-1 0xE9 would start a three-byte sequence past the end, so it becomes U+DCE9.
            out += QChar(char16_t(kEscapeBase + s[i++]));
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
        i += len;
    }
    return out;
}

QByteArray LocalBytes(const QString& path)
{
    QByteArray out;
    out.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path[i].unicode();
        // A well-formed surrogate pair is one code point above U+FFFF, written back as a single
        // four-byte UTF-8 sequence.
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path[i + 1].unicode());
        if (pair) {
            out += QString(path.constData() + i, 2).toUtf8();
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += char(u - kEscapeBase);
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    return out;
}

QStringList LocalFolderEntries(const QString& folder)
{
    QStringList names;
    DIR* dir = opendir(LocalBytes(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names << FromLocalBytes(QByteArray(entry->d_name));
    }
    closedir(dir);
    return names;
}

bool IsLocalFolder(const QString& path)
{
    struct stat st {};
    return stat(LocalBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString LocalFileOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // The fully encoded path is ASCII, so toLatin1 loses nothing. Percent-decoding then yields the
    // raw bytes, which FromLocalBytes reads like any other name.
    return FromLocalBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

}  // namespace tevarro
