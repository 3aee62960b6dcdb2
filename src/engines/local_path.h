// File names as the file system's bytes. Qt 6 reads every file name as UTF-8
// and turns bytes that are not UTF-8 (a Latin-1 "caf\xe9.mp4") into U+FFFD,
// which names a different file, or none. These two functions carry such
// bytes through a QString losslessly: each byte that is not part of valid
// UTF-8 becomes the lone surrogate U+DC80..U+DCFF and comes back as the same
// byte. Valid UTF-8 reads as the characters it encodes, so every ordinary
// name looks as Qt would show it.
//
// Every path that reaches the file system (open(), FFmpeg, the settings file)
// goes through LocalBytes; every name that comes from it (argv, directory
// listings, the settings file) through FromLocalBytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tevarro {

QString FromLocalBytes(const QByteArray& bytes);
QByteArray LocalBytes(const QString& path);

// The names in a folder (hidden ones too, without "." and ".."), in the order
// the file system gives them; empty when it cannot be read. QDir would read
// them as UTF-8 and lose the others.
QStringList LocalFolderEntries(const QString& folder);
// True when the path names a folder (links followed).
bool IsLocalFolder(const QString& path);
// The local file a file: URL names, its percent-encoded bytes kept as they
// are; QUrl::toLocalFile reads them as UTF-8.
QString LocalFileOfUrl(const QUrl& url);

}  // namespace tevarro
