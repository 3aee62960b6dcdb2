// What a player needs to know of an MP4 file, read from its boxes (ISO/IEC
// 14496-12), without a demuxer: the length, the video codec and the titles.
// Also the PSP's title box, added to a copy by rewriting only the movie
// header (moov).
#pragma once

#include "player/safe_copy.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tevarro::player {

enum class Mp4Video { None, Mpeg4Visual, H264, Other };

struct Mp4Facts {
    bool valid = false;      // a moov with a movie header was found
    qint64 durationMs = 0;
    Mp4Video video = Mp4Video::None;
    QString title;           // ©nam (moov/udta/meta/ilst)
    QString pspTitle;        // the title of the PSP's USMT/MTDT box
    qint64 fileSize = 0;
};

Mp4Facts ReadMp4Facts(const QString& path);

// The PSP's title box: uuid "USMT" + 96-bit id, holding an MTDT list whose
// entry of type 1 is the title in UTF-16BE (what libavformat's psp muxer
// writes).
QByteArray PspTitleBox(const QString& title);

// The pieces of a copy of `path` whose moov also holds PspTitleBox(title):
// the moov is rewritten in memory, every chunk offset (stco/co64) after it
// moved on by the box's size, the rest copied as is. The whole file
// unchanged when it already has a PSP title, or when the layout is not one
// this can rewrite safely (then `why` says so).
std::vector<Piece> PiecesWithPspTitle(const QString& path, const QString& title, QString* why);

}  // namespace tevarro::player
